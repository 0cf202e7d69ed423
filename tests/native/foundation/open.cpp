// Opening and closing the display: the exact platform and OpenGL calls,
// every failure path with its box, and the state record afterwards.
#include <string.h>

#include <functional>
#include <string>

#include "stand.h"

// Checks how the display opens and closes by comparing the whole log of platform and OpenGL calls,
// as text, with lists joined from small builders, one for each stage. opensequence and
// closesequence chain the stages for an ordinary run; the failure table cuts the same stages short
// at the failing call and appends the message box and the releases. A test sets faults or the
// host's frame first, then opens, compares the log, and reads plugstate and the counts of live
// handles. Comparing or taking the log empties it, so each check sees only the calls made since
// the last one.
extern "C" void glActiveTextureARB(GLenum texture);
// Both entry points are declared here for their addresses, which the tests compare with the
// pointers that the open stored in plugstate.
extern "C" void glMultiTexCoord3fARB(GLenum target, GLfloat s, GLfloat t,
                                     GLfloat r);

namespace {

using stand::calllist;

std::string num(int value) { return std::to_string(value); }

// The handles of one open: the n-th window, device context and context
// handed out since the reset.
struct names {
    // The defaults fit the first open after a reset. Closing does not restart the numbering, so a
    // second open in the same test needs wnd2, dc2 and glrc2.
    std::string wnd = "wnd1", dc = "dc1", glrc = "glrc1";
};

// The log text shows five fields of the request; openstatefields compares the whole record, so it
// also covers those not shown here.
const std::string request32 =
    "&pixfmt {nSize 40, nVersion 1, "
    "dwFlags PFD_DOUBLEBUFFER|PFD_DRAW_TO_WINDOW|PFD_SUPPORT_OPENGL, "
    "cColorBits 32, cDepthBits 32}";
// Expected only after the 32-bit request was refused; it differs from that one in the colour and
// depth bits alone.
const std::string request16 =
    "&pixfmt {nSize 40, nVersion 1, "
    "dwFlags PFD_DOUBLEBUFFER|PFD_DRAW_TO_WINDOW|PFD_SUPPORT_OPENGL, "
    "cColorBits 16, cDepthBits 16}";

// The cursor is loaded first because its handle goes into the class record. The failure test picks
// the RegisterClassA line out by index 1, so the order of these two entries matters there as well.
calllist registercalls() {
    return {"LoadCursorA(NULL, IDC_ARROW)",
            "RegisterClassA({style CS_CLASSDC, lpfnWndProc DefWindowProcA, "
            "cbClsExtra 0, cbWndExtra 0, hInstance instance, hIcon NULL, "
            "hCursor arrowcursor, hbrBackground NULL, lpszMenuName NULL, "
            "lpszClassName \"Quorvel\"})"};
}

calllist createcall(int w, int h) {
    return {"CreateWindowExA(WS_EX_TOPMOST, \"Quorvel\", \"Quorvel\", "
            "WS_CHILD|WS_VISIBLE|WS_DISABLED|WS_CLIPSIBLINGS, 0, 0, " +
            num(w) + ", " + num(h) + ", hostwnd, NULL, instance, NULL)"};
}

// The host's window: a first outer size, the frame measured, then the
// outer size that leaves a client area of w by h + 20.
calllist fitcalls(int w, int h, int framew, int frameh, const names &n) {
    // For 640 by 480 the first outer size is 648 by 557. With a frame measured as 16 by 39 the
    // second is 16 + 640 = 656 by 39 + 480 + 20 = 539. The child window is then sized to the bare
    // 640 by 480 and shown before its device context is fetched.
    return {"SetWindowPos(hostwnd, NULL, 0, 0, " + num(w + 8) + ", " +
                num(h + 77) + ", SWP_NOMOVE|SWP_NOZORDER)",
            "GetWindowRect(hostwnd)",
            "GetClientRect(hostwnd)",
            "SetWindowPos(hostwnd, NULL, 0, 0, " + num(framew + w) + ", " +
                num(frameh + h + 20) + ", SWP_NOMOVE|SWP_NOZORDER)",
            "SetWindowPos(" + n.wnd + ", NULL, 0, 0, " + num(w) + ", " +
                num(h) + ", SWP_NOMOVE|SWP_SHOWWINDOW)",
            "SetForegroundWindow(" + n.wnd + ")",
            "GetDC(" + n.wnd + ")"};
}

// The context must be current before the next two stages, because wglGetProcAddress and the OpenGL
// calls work on the current context.
calllist contextcalls(const names &n) {
    return {"wglCreateContext(" + n.dc + ")",
            "wglMakeCurrent(" + n.dc + ", " + n.glrc + ")"};
}

calllist procaddresscalls() {
    return {"wglGetProcAddress(\"glMultiTexCoord3fARB\")",
            "wglGetProcAddress(\"glActiveTextureARB\")"};
}

// The size reaches the viewport alone. glGenTextures has to stay the last entry: the failure test
// takes it as the sign that a later open ran to its end.
calllist initialstate(int w, int h) {
    return {"glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST)",
            "glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST)",
            "glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST)",
            "glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST)",
            "glHint(GL_FOG_HINT, GL_FASTEST)",
            "glShadeModel(GL_SMOOTH)",
            "glPolygonMode(GL_FRONT, GL_FILL)",
            "glDisable(GL_CULL_FACE)",
            "glDisable(GL_LIGHTING)",
            "glClearColor(0, 0, 0, 1)",
            "glClearDepth(1)",
            "glDepthFunc(GL_LEQUAL)",
            "glEnable(GL_DEPTH_TEST)",
            "glViewport(0, 0, " + num(w) + ", " + num(h) + ")",
            "glEnableClientState(GL_COLOR_ARRAY)",
            "glEnableClientState(GL_VERTEX_ARRAY)",
            "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
            "glGenTextures(2048, texnames)"};
}

// The frame defaults are the host window's measures when a test sets none. The 7 in SetPixelFormat
// is the index the stand returns for the 32-bit request; the 16-bit one gets 3. The format is set
// before the context is created, as wglCreateContext requires.
calllist opensequence(int w, int h, const names &n = names(), int framew = 16,
                      int frameh = 39) {
    return registercalls() + createcall(w, h) +
           fitcalls(w, h, framew, frameh, n) +
           calllist{"ChoosePixelFormat(" + n.dc + ", " + request32 + ")",
                    "SetPixelFormat(" + n.dc + ", 7, &pixfmt)"} +
           contextcalls(n) + procaddresscalls() + initialstate(w, h);
}

// Releases run in reverse order of acquiring. The textures go while the context is still current,
// the context is deselected before it is deleted, and the class comes last because it cannot be
// unregistered while a window of it exists.
calllist closesequence(const names &n = names()) {
    return {"glFlush()",
            "glDeleteTextures(2048, texnames)",
            "wglMakeCurrent(NULL, NULL)",
            "wglDeleteContext(" + n.glrc + ")",
            "ReleaseDC(" + n.wnd + ", " + n.dc + ")",
            "DestroyWindow(" + n.wnd + ")",
            "UnregisterClassA(\"Quorvel\", instance)"};
}

// The text is given as the log prints it, so a line break in the message is written here as a
// backslash and an n.
std::string box(const std::string &escaped) {
    return "MessageBoxA(NULL, \"" + escaped + "\", \"Valdorix\", MB_OK)";
}

class display : public standtest {
protected:
    // Hands back the result of x_open without asserting on it, so the failure tests can expect 0.
    // It leaves x_init to the caller.
    int openhost(int w = 640, int h = 480) {
        return x_open(0, stand::hostwnd(), w, h);
    }
};

TEST_F(display, opensuccesssequence) {
    x_init();
    EXPECT_EQ(1, openhost());
    // The expected list starts with LoadCursorA, so this also shows that x_init makes no recorded
    // call.
    EXPECT_CALLS(opensequence(640, 480));
}

TEST_F(display, openstatefields) {
    x_init();
    ASSERT_EQ(1, openhost(800, 600));
    EXPECT_EQ(1, plugstate.isopen);
    EXPECT_EQ(800, plugstate.renderwidth);
    EXPECT_EQ(600, plugstate.renderheight);
    EXPECT_EQ(stand::hostwnd(), plugstate.parentwnd);
    EXPECT_EQ("wnd1", stand::ptrname(plugstate.childwnd));
    EXPECT_EQ("dc1", stand::ptrname(plugstate.childdc));
    EXPECT_EQ("glrc1", stand::ptrname(plugstate.glcontext));
    EXPECT_EQ(plugstate.glcontext, stand::live().current);
    EXPECT_EQ(1, plugstate.multitex);
    EXPECT_EQ(&glMultiTexCoord3fARB, plugstate.glMultiTexCoord3fARB);
    EXPECT_EQ(&glActiveTextureARB, plugstate.glActiveTextureARB);

    PIXELFORMATDESCRIPTOR want;
    // Clearing first matters, since memcmp below looks at every byte: a field not named here is
    // expected to be zero.
    memset(&want, 0, sizeof want);
    want.nSize = 40;
    want.nVersion = 1;
    // 0x25 is 0x20 for OpenGL support, 0x04 for drawing to a window and 0x01 for double buffering.
    want.dwFlags = 0x25;
    want.iPixelType = 0;
    want.cColorBits = 32;
    want.cDepthBits = 32;
    want.iLayerType = 0;
    EXPECT_EQ(0, memcmp(&want, &plugstate.pixfmt, sizeof want));

    // The names the driver handed out, and every slot free.
    for (int i = 0; i < texslotcount; i++) {
        // The stand numbers texture names from 1, so slot 0 holds name 1. ASSERT ends the test at
        // the first bad slot instead of reporting each one.
        ASSERT_EQ((GLuint)(i + 1), plugstate.texnames[i]) << i;
        const texslot &slot = plugstate.texslots[i];
        ASSERT_TRUE(slot.used == 0 && slot.width == 0 && slot.height == 0 &&
                    slot.flags == 0)
            << i;
    }
    stand::accounting held = stand::live();
    EXPECT_EQ(1, held.classes);
    EXPECT_EQ(1, held.windows);
    EXPECT_EQ(1, held.dcs);
    EXPECT_EQ(1, held.contexts);
}

TEST_F(display, opencleansslotsleftbyanearlieropen) {
    // The stale slot is planted before x_init, so the test shows that init and open together clear
    // it, not which of them does.
    plugstate.texslots[7] = texslot{1, 64, 64, 0x200};
    x_init();
    ASSERT_EQ(1, openhost());
    EXPECT_EQ(0, plugstate.texslots[7].used);
    EXPECT_EQ(0, plugstate.texslots[7].width);
    EXPECT_EQ(0u, plugstate.texslots[7].flags);
}

// The second outer size comes from the frame as measured, whatever it is,
// and leaves a client area of width by height + 20.
TEST_F(display, fitparentmeasurestheframe) {
    struct row {
        // The 8 by 57 frame is the one for which the first outer size is already right: 640 + 8 is
        // 648, and 480 + 77 equals 57 + 480 + 20. Both SetWindowPos calls are still expected.
        int framew, frameh, w, h;
    } rows[] = {{16, 39, 640, 480}, {8, 57, 640, 480}, {0, 0, 320, 200},
                {30, 100, 512, 384}, {4, 23, 1, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.framew << "x" << r.frameh);
        // Needed for each row: with the display still open from the row before, x_open would make
        // no call, and the handle names would not start again at 1.
        stand::reset();
        stand::sethostframe(r.framew, r.frameh);
        stand::sethostpos(250, 130);
        x_init();
        ASSERT_EQ(1, openhost(r.w, r.h));
        EXPECT_CALLS(opensequence(r.w, r.h, names(), r.framew, r.frameh));
        RECT outer = stand::hostrect();
        // With the 30 by 100 frame and 512 by 384, the outer size is 542 by 504; less the frame
        // that leaves 512 by 404, which is the height plus 20.
        EXPECT_EQ(r.w, outer.right - outer.left - r.framew);
        EXPECT_EQ(r.h + 20, outer.bottom - outer.top - r.frameh);
        EXPECT_EQ(250, outer.left); // the position is kept
        EXPECT_EQ(130, outer.top);
    }
}

TEST_F(display, sixteenbitfallback) {
    stand::faults().choosepixelformat = stand::choosefail32;
    x_init();
    EXPECT_EQ(1, openhost());
    names n;
    EXPECT_CALLS(registercalls() + createcall(640, 480) +
                 fitcalls(640, 480, 16, 39, n) +
                 calllist{"ChoosePixelFormat(dc1, " + request32 + ")",
                          "ChoosePixelFormat(dc1, " + request16 + ")",
                          "SetPixelFormat(dc1, 3, &pixfmt)"} +
                 contextcalls(n) + procaddresscalls() +
                 initialstate(640, 480));
    // The record keeps the request that succeeded, not the first one tried.
    EXPECT_EQ(16, plugstate.pixfmt.cColorBits);
    EXPECT_EQ(16, plugstate.pixfmt.cDepthBits);
    EXPECT_EQ(40, plugstate.pixfmt.nSize);
    EXPECT_EQ(0x25u, plugstate.pixfmt.dwFlags);
    EXPECT_EQ(1, plugstate.isopen);
}

// Each failure: its box, what was acquired released again, result 0,
// nothing left live, and the next open builds everything anew.
TEST_F(display, everyfailurereleasesandalateropensucceeds) {
    names n;
    // These lists grow from one another, each ending with the call that the next stage follows, so
    // a change in an early stage carries through to the later rows.
    calllist upto_getdc =
        registercalls() + createcall(640, 480) + fitcalls(640, 480, 16, 39, n);
    calllist upto_choose =
        upto_getdc + calllist{"ChoosePixelFormat(dc1, " + request32 + ")"};
    calllist upto_setformat =
        upto_choose + calllist{"SetPixelFormat(dc1, 7, &pixfmt)"};
    // The release lists nest the same way, latest acquired first: the device context goes before
    // the window, and the window before its class.
    calllist releasewindow = {"DestroyWindow(wnd1)",
                              "UnregisterClassA(\"Quorvel\", instance)"};
    calllist releasedc = calllist{"ReleaseDC(wnd1, dc1)"} + releasewindow;

    struct row {
        const char *what;
        // Sets one switch on otherwise clean faults, so just the named call fails.
        std::function<void(stand::faultswitches &)> fault;
        calllist before;  // calls up to the failing one
        std::string text; // the box text, escaped as logged
        calllist release;
    } rows[] = {
        {"RegisterClassA", [](stand::faultswitches &f) { f.registerclass = true; },
         registercalls(), "RegisterClass failed!", {}},
        {"CreateWindowExA", [](stand::faultswitches &f) { f.createwindow = true; },
         registercalls() + createcall(640, 480), "Can't create window.",
         {"UnregisterClassA(\"Quorvel\", instance)"}},
        {"GetDC", [](stand::faultswitches &f) { f.getdc = true; }, upto_getdc,
         "GetDC on main window failed", releasewindow},
        {"ChoosePixelFormat",
         [](stand::faultswitches &f) { f.choosepixelformat = stand::choosefailall; },
         upto_choose + calllist{"ChoosePixelFormat(dc1, " + request16 + ")"},
         "Graphics mode not available\\n", releasedc},
        {"SetPixelFormat", [](stand::faultswitches &f) { f.setpixelformat = true; },
         upto_setformat, "SetPixelFormat failed\\n", releasedc},
        {"wglCreateContext",
         [](stand::faultswitches &f) { f.createcontext = true; },
         upto_setformat + calllist{"wglCreateContext(dc1)"},
         "wglCreateContext failed!\\n", releasedc},
        {"wglMakeCurrent", [](stand::faultswitches &f) { f.makecurrent = true; },
         upto_setformat + contextcalls(n), "wglMakeCurrent failed!\\n",
         calllist{"wglMakeCurrent(NULL, NULL)", "wglDeleteContext(glrc1)"} +
             releasedc},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        stand::reset();
        r.fault(stand::faults());
        x_init();
        EXPECT_EQ(0, openhost());
        // The box comes straight after the failing call and before the first release. A failed
        // RegisterClassA has nothing to release, so its list is empty.
        EXPECT_CALLS(r.before + calllist{box(r.text)} + r.release);
        EXPECT_TRUE(stand::nothinglive());
        EXPECT_EQ(0, plugstate.isopen);
        EXPECT_EQ(NULL, plugstate.childwnd);
        EXPECT_EQ(NULL, plugstate.childdc);
        EXPECT_EQ(NULL, plugstate.glcontext);
        ASSERT_EQ(1u, stand::boxes().size());
        EXPECT_EQ("Valdorix", stand::boxes()[0].caption);
        // The failure left nothing open, so there is nothing to close.
        EXPECT_EQ(0, x_close(0));
        EXPECT_CALLS();

        // Only the faults are cleared. Without a reset, the next open has to cope with the state
        // the failure left behind.
        stand::faults() = stand::faultswitches();
        EXPECT_EQ(1, openhost());
        // Just the two ends of this log are checked, because the handle names in between depend on
        // how far the failed open got: wnd2 after a failed GetDC, but wnd1 after a failed
        // RegisterClassA.
        std::vector<std::string> again = stand::take();
        ASSERT_GE(again.size(), 2u);
        EXPECT_EQ(registercalls().lines[1], again[1]);
        EXPECT_EQ("glGenTextures(2048, texnames)", again.back());
        EXPECT_EQ(1, plugstate.isopen);
        stand::accounting held = stand::live();
        EXPECT_EQ(1, held.classes);
        EXPECT_EQ(1, held.windows);
        EXPECT_EQ(1, held.dcs);
        EXPECT_EQ(1, held.contexts);
        EXPECT_EQ(plugstate.glcontext, held.current);
    }
}

TEST_F(display, secondopenkeepsthefirst) {
    x_init();
    ASSERT_EQ(1, openhost(640, 480));
    stand::take();
    // The result is 1 although the new size is ignored, so a caller cannot tell from it that the
    // earlier display was kept.
    EXPECT_EQ(1, x_open(0, stand::hostwnd(), 1024, 768));
    EXPECT_CALLS();
    EXPECT_EQ(640, plugstate.renderwidth);
    EXPECT_EQ(480, plugstate.renderheight);
    EXPECT_EQ(1, stand::live().windows);
}

TEST_F(display, multitexneedsbothentrypoints) {
    struct row {
        bool nomultitexcoord, noactivetexture;
        int multitex;
    } rows[] = {{false, false, 1}, {true, false, 0}, {false, true, 0},
                {true, true, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.nomultitexcoord << r.noactivetexture);
        stand::reset();
        stand::faults().nomultitexcoord = r.nomultitexcoord;
        stand::faults().noactivetexture = r.noactivetexture;
        x_init();
        EXPECT_EQ(1, openhost());
        // A missing entry point is no failure: same calls, no box.
        EXPECT_CALLS(opensequence(640, 480));
        EXPECT_EQ(r.multitex, plugstate.multitex);
        // Each stored as returned, null included.
        EXPECT_EQ(r.nomultitexcoord ? nullptr : &glMultiTexCoord3fARB,
                  plugstate.glMultiTexCoord3fARB);
        EXPECT_EQ(r.noactivetexture ? nullptr : &glActiveTextureARB,
                  plugstate.glActiveTextureARB);
    }
}

TEST_F(display, alateropenwithoutentrypointsclearsmultitex) {
    x_init();
    ASSERT_EQ(1, openhost());
    ASSERT_EQ(1, plugstate.multitex);
    ASSERT_EQ(TRUE, x_close(0));
    // x_init is not called again before the second open, so it is x_open that has to overwrite the
    // old flag and pointer.
    stand::faults().noactivetexture = true;
    ASSERT_EQ(1, openhost());
    EXPECT_EQ(0, plugstate.multitex);
    EXPECT_EQ(nullptr, plugstate.glActiveTextureARB);
}

TEST_F(display, closesequence) {
    open();
    // Taken after the open and before the close, so that the comparison below covers the calls of
    // x_close alone.
    int offcontext = stand::live().offcontext;
    EXPECT_EQ(TRUE, x_close(0));
    EXPECT_CALLS(closesequence());
    // The names were deleted while the context was still current.
    EXPECT_EQ(offcontext, stand::live().offcontext);
    EXPECT_TRUE(stand::nothinglive());
    EXPECT_EQ(0, plugstate.isopen);
    EXPECT_EQ(NULL, plugstate.childwnd);
    EXPECT_EQ(NULL, plugstate.childdc);
    EXPECT_EQ(NULL, plugstate.glcontext);
}

TEST_F(display, closekeepssizepixelformatandmultitex) {
    open(800, 600);
    PIXELFORMATDESCRIPTOR before = plugstate.pixfmt;
    ASSERT_EQ(TRUE, x_close(0));
    EXPECT_EQ(800, plugstate.renderwidth);
    EXPECT_EQ(600, plugstate.renderheight);
    EXPECT_EQ(stand::hostwnd(), plugstate.parentwnd);
    EXPECT_EQ(0, memcmp(&before, &plugstate.pixfmt, sizeof before));
    // The flag and both pointers outlive the close, so a set multitex does not mean that a display
    // is open; isopen tells that.
    EXPECT_EQ(1, plugstate.multitex);
    EXPECT_EQ(&glActiveTextureARB, plugstate.glActiveTextureARB);
    EXPECT_EQ(&glMultiTexCoord3fARB, plugstate.glMultiTexCoord3fARB);
}

TEST_F(display, closereturnstheclassremoval) {
    open();
    // The class removal is the last of the seven closing calls, so its failure changes the result
    // but stops none of the others, and isopen still drops to 0.
    stand::faults().unregisterclass = true;
    EXPECT_EQ(FALSE, x_close(0));
    EXPECT_CALLS(closesequence());
    EXPECT_EQ(0, plugstate.isopen);
}

TEST_F(display, closewhenclosedmakesnocall) {
    EXPECT_EQ(0, x_close(0));
    open();
    ASSERT_EQ(TRUE, x_close(0));
    stand::take();
    // With nothing open the argument makes no difference: 0 and 1 both return 0 without a call.
    EXPECT_EQ(0, x_close(0));
    EXPECT_EQ(0, x_close(1));
    EXPECT_CALLS();
}

TEST_F(display, openclose_open_buildsanew) {
    open();
    ASSERT_EQ(TRUE, x_close(0));
    stand::take();
    EXPECT_EQ(1, openhost(320, 240));
    // The stand was not reset since the first open, so the second window, device context and
    // context carry the number 2, and the close must release these and not the first ones.
    names second{"wnd2", "dc2", "glrc2"};
    EXPECT_CALLS(opensequence(320, 240, second));
    EXPECT_EQ(320, plugstate.renderwidth);
    EXPECT_EQ(TRUE, x_close(0));
    EXPECT_CALLS(closesequence(second));
    EXPECT_TRUE(stand::nothinglive());
}

} // namespace
