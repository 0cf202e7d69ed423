// What a native unit test sees of the test doubles: the one call log shared
// by the recording OpenGL and the stand-in Windows services, the fault
// switches, the accounting of live platform objects, and a fixture base.
//
// Log lines read like calls: glEnable(GL_DEPTH_TEST),
// CreateWindowExA(WS_EX_TOPMOST, "Quorvel", ...), with handles named in the
// order they were handed out since the last reset (wnd1, dc1, glrc1, ...),
// the host's window "hostwnd", the module instance "instance", floats as
// %.9g and doubles as %.17g (a NaN as nan), and pointers by a name that a
// test registered (nameptr) or "@0x..." otherwise.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "shell/plugstate.h"

namespace stand {

// The fault switches and the accounting are the platform's (platform.h),
// shared with the do-nothing stand-ins.
using vxplatform::choosefault;
using vxplatform::choosefine;
using vxplatform::choosefail32;
using vxplatform::choosefailall;
using vxplatform::faultswitches;
using vxplatform::accounting;

struct box {
    std::string text;
    std::string caption;
};

// Everything back to a freshly loaded module: log, faults, accounting,
// names, the host window, plugstate zeroed and then the attach notification
// DllMain(instance(), DLL_PROCESS_ATTACH, NULL) (whose calls, none, are
// dropped from the log).
void reset();

// The log since the last take (or reset).
std::vector<std::string> take();
// The log since the last take, left in place.
const std::vector<std::string> &peek();

faultswitches &faults();
accounting live();
// True when no class, window, device context or rendering context is held
// and no context is current.
bool nothinglive();

HWND hostwnd();
HINSTANCE instance();
// The host window's frame: outer size less client size.  The outer size is
// what SetWindowPos last gave it; GetClientRect reports the rest.
void sethostframe(int framewidth, int frameheight);
void sethostpos(int left, int top);
RECT hostrect(); // the host window's outer rectangle now

// Message boxes shown since the reset, and what the next ones return
// (IDOK unless set).
std::vector<box> boxes();
void setboxresult(int result);

// Pointer names in the log.  reset() names plugstate.texnames "texnames",
// &plugstate.pixfmt "&pixfmt" and plugstate.fogcolor "fogcolor".
void nameptr(const void *pointer, const char *name);
std::string ptrname(const void *pointer);

// glGenTextures fills first, first + 1, ... (1 unless set).
void setfirstname(GLuint first);

// True while a stand-in is recording: its own allocations are the
// recorder's, not the plug-in's.
bool inside();

// The log's renderings, for building expected lines.
std::string f(float value);
std::string d(double value);

// An expected or recorded call list; lists concatenate with +.
struct calllist {
    std::vector<std::string> lines;
    calllist() = default;
    calllist(std::initializer_list<std::string> list) : lines(list) {}
    calllist(std::vector<std::string> list) : lines(std::move(list)) {}
    calllist operator+(const calllist &more) const;
};

// Passes when both lists are equal; otherwise the message is a line diff,
// "- " for an expected call that did not come, "+ " for a call that came
// unexpected.
::testing::AssertionResult samecalls(const char *expectedtext,
                                     const char *actualtext,
                                     const calllist &expected,
                                     const calllist &actual);

} // namespace stand

// EXPECT_CALLS("glFlush()", "glEnable(GL_FOG)") compares the log since the
// last take with the calls listed, and takes it.  Pass a calllist or a
// vector of strings as the single argument where the list is built.
#define EXPECT_CALLS(...)                                                   \
    EXPECT_PRED_FORMAT2(::stand::samecalls, (::stand::calllist{__VA_ARGS__}), \
                        ::stand::calllist(::stand::take()))

// A fixture base: every test starts from a freshly loaded module.
class standtest : public ::testing::Test {
protected:
    void SetUp() override { stand::reset(); }

    // x_init, then x_open(0, hostwnd, width, height) succeeding; the log is
    // cleared afterwards.
    void open(int width = 640, int height = 480);
};
