// The host side of every Wine test: load the real DLL, give it a real
// top-level window, read its pixels and OpenGL state back, and answer the
// modal boxes it shows.
//
// The test program is the host.  It calls the plug-in on its main thread,
// where x_open makes the rendering context current, so the test may query
// OpenGL directly between plug-in calls (the plug-in itself never does).
//
// A program is declared in its folder's CMakeLists.txt with
// add_wine_test(NAME sources...): it links this library (and its main) and
// runs under Wine through ctest.  It loads the DLL by the build's own path,
// compiled in as a Z: path (Wine's drive for the Unix root); VX_DLL in the
// environment names another build of the DLL instead.  main() tells Wine's
// X11 driver that no window manager runs on the display, which saves two
// seconds each time a top-level window or a box goes away.  The window, the
// loader's export table, the crash filter and that setting come from the
// support library in tools/common.
#pragma once

#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "valdorix.h"
#include "vxcommon.h"

namespace vx {

// ------------------------------------------------------------------ loading

// One pointer per export, typed from the interface header, and the names
// in ordinal order (export_names[0] is ordinal 1): both derived from
// valdorix_exports.h by the support library.
using vxcommon::plugin;
using vxcommon::export_names;
enum { exportcount = VX_EXPORTCOUNT };

// Every export resolved with GetProcAddress, by name or by ordinal.  A
// missing export leaves its pointer null.
using vxcommon::resolve_by_name;
using vxcommon::resolve_by_ordinal;

// Where the DLL is: VX_DLL from the environment, else the build's own DLL.
std::string dllpath();

// LoadLibraryA of the DLL; NULL on failure (GetLastError tells why).
HMODULE loadplugin();

// The process's one loaded plug-in, resolved by name.  Loaded on first use
// and kept for the life of the program, as a host keeps it; a failure to
// load is a fatal test failure.
const plugin &theplugin();

// ------------------------------------------------------------ host window

// Sends every pending message of this thread to its window procedures.
using vxcommon::pump_messages;

// A real top-level WS_OVERLAPPEDWINDOW window of the tests' own class,
// visible on the display, destroyed with the object.
class hostwindow {
public:
    hostwindow(int width = 400, int height = 300);
    ~hostwindow();
    hostwindow(const hostwindow &) = delete;
    hostwindow &operator=(const hostwindow &) = delete;
    HWND hwnd() const { return wnd; }
    RECT clientrect() const;

private:
    HWND wnd;
};

// x_init, then x_open(0, host window, width, height), which must return 1;
// x_close after each test.  Derive and set width and height in the
// constructor for another render size.
class displaytest : public ::testing::Test {
protected:
    displaytest(int w = 320, int h = 240);
    void SetUp() override;
    void TearDown() override;

    const plugin &vx;
    int width, height;
    hostwindow host;
};

// ------------------------------------------------------------ pixels

struct rgba {
    uint8_t r, g, b, a;
};

std::string describe(rgba c);

// A rectangle read with x_readfb: rows bottom to top, as the plug-in
// delivers them.
struct frame {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> bytes;
    // (col, row) relative to the rectangle, row 0 the bottom row.
    rgba at(int col, int row) const;
};

frame readframe(int x, int y, int w, int h);

// ------------------------------------------------------------ drawing

struct colour {
    float r, g, b, a;
};

// One vertex: eye-space position and its attributes (both units' texture
// coordinates are the same s, t).
struct vertex {
    float x, y, z;
    colour c;
    float s = 0, t = 0;
};

// x_projmatrix(0) then x_projection(fovy, znear, zfar).  With fovy 90 a
// position (x, y, z) lands at normalised device coordinates (x/z, y/z).
void setprojection(float fovy = 90.0f, float znear = 1.0f,
                   float zfar = 100.0f);

// For the projection of setprojection(90, ...): the eye-space vertex at
// depth z that lands at normalised device coordinates (nx, ny).
vertex ndc(float nx, float ny, float z, colour c, float s = 0, float t = 0);

// x_begin(code), one x_vx per vertex, x_end.
void drawprimitive(int code, const std::vector<vertex> &vertices);

// A quad over the device-coordinate rectangle (nx0, ny0)-(nx1, ny1) at
// depth z, counter-clockwise (front-facing), texture coordinates 0..1 from
// the lower left; drawn with X_QUADS.
void drawquad(float nx0, float ny0, float nx1, float ny1, float z, colour c);

// ------------------------------------------------------------ probes

// A rectangle of the frame buffer, lower-left origin.
struct area {
    int x, y, w, h;
};

// A rectangle, and one pixel, for the macros below (whose arguments cannot
// hold a braced list).
inline area rect(int x, int y, int w, int h) { return {x, y, w, h}; }
inline area pixelat(int x, int y) { return {x, y, 1, 1}; }

// An opaque colour.
inline colour rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }

// The colour probe of every Wine test.  Every pixel of the area matches the
// expected colour within the tolerance, red, green and blue, and alpha too
// when withalpha is set and the surface has alpha bits.  The tolerance is in
// 8-bit units; a channel of fewer bits (a 16-bit screen) gets one step of
// that channel more, read from GL_RED_BITS and its peers, since OpenGL fixes
// a value only to the nearest representable one.  A failure names the
// caller's line, what was drawn, the expected value, the worst pixel and
// its deviation, and how many pixels are off.
void expectcolour(const char *file, int line, const std::string &what,
                  area where, colour expected, int tolerance, bool withalpha);
// The same on pixels read already (glReadPixels, where no plug-in is open).
void expectcolour(const char *file, int line, const std::string &what,
                  const frame &pixels, colour expected, int tolerance,
                  bool withalpha);

// The tolerance of formulas computed in floats: llvmpipe rounds each stage
// to 8 bits (texels, the combiner, the blend and fog results), so a result
// may land a few units away; 3 of 255 still tells the formulas apart.
constexpr int tolerance = 3;

#define EXPECT_COLOUR(what, where, expected)                                 \
    ::vx::expectcolour(__FILE__, __LINE__, (what), (where), (expected),      \
                       ::vx::tolerance, false)
#define EXPECT_COLOUR_WITHIN(what, where, expected, tolerance)               \
    ::vx::expectcolour(__FILE__, __LINE__, (what), (where), (expected),      \
                       (tolerance), false)

// The colour as 8-bit units, one decimal: "(229.5, 127.5, 25.5, 153.0)".
std::string describe(colour c);

// ------------------------------------------------------------ OpenGL

GLint glint(GLenum name);
void glint4(GLenum name, GLint out[4]);
void glfloat4(GLenum name, GLfloat out[4]);
bool glon(GLenum capability);
GLint texparam(GLenum name); // of the texture bound to GL_TEXTURE_2D

// The OpenGL error flags are all clear; the message names every error
// that was set.
::testing::AssertionResult noglerror();

#define EXPECT_NO_GL_ERROR() EXPECT_TRUE(::vx::noglerror())

// ------------------------------------------------------------ boxes

// Watches, on its own thread, for a modal box ("#32770") with the given
// caption that belongs to THIS process (ctest runs several programs on one
// display), reads its text and closes it with OK.  Start it before the call
// that shows the box; result() then waits for the box.  If no such box
// appears within the timeout, the watcher closes any box of this process
// instead (recording it), so that a wrong caption fails the test instead of
// blocking it forever.
class boxwatcher {
public:
    struct seen {
        bool found = false;       // the box with the caption was closed
        std::string text;         // its text, as GetDlgItemTextW gives it (UTF-8)
        std::string others;       // captions of other boxes closed
    };

    explicit boxwatcher(const char *caption, DWORD timeoutms = 10000);
    ~boxwatcher();
    boxwatcher(const boxwatcher &) = delete;
    boxwatcher &operator=(const boxwatcher &) = delete;

    // Waits until the box was found or the timeout passed.
    seen result();

private:
    static DWORD WINAPI threadmain(void *self);
    void run();

    std::string caption;
    DWORD timeoutms;
    HANDLE thread;
    HANDLE donewaiting; // set by result() or the destructor
    seen outcome;
};

} // namespace vx
