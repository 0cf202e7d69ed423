// x_open and x_close in a real host window: the child window, the class,
// the host's new size, and the two failures that a host can provoke.
#include <string.h>

#include <string>

#include "winetest.h"

namespace {

// Drives x_init, x_open and x_close on a real window and checks the outcome through Win32 queries.
// The opening suite hooks window creation on its own thread, so it can compare both the creation
// arguments and the window that resulted; display_window starts from the display its base fixture
// has opened. The open_failure tests provoke a message box first and then expect a retry to work.
// The window class is state shared by the whole process, so the tests outside display_window end
// with x_close to free its name.
const DWORD childstyle = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS;

HWND findchild(HWND host) { return FindWindowExA(host, nullptr, "Quorvel", nullptr); }

// Passing the last hit back in continues the search after it. Children of any class count, so a
// stray helper window would raise the result above 1.
int countchildren(HWND host) {
    int n = 0;
    for (HWND w = FindWindowExA(host, nullptr, nullptr, nullptr); w != nullptr;
         w = FindWindowExA(host, w, nullptr, nullptr))
        n++;
    return n;
}

// A class is identified by name and module together, so the lookup has to use the plug-in's
// module; only the success of the call matters, not wc.
bool classregistered() {
    WNDCLASSA wc;
    return GetClassInfoA(vx::theplugin().module, "Quorvel", &wc) != 0;
}

// What CreateWindowExA was given, seen by a CBT hook on this thread:
// Wine clears WS_EX_TOPMOST on a child afterwards, so only the creation
// arguments show it.
struct creation {
    // menu and params start as null, which is also what the test expects, so those comparisons
    // prove something only once this is true.
    bool seen = false;
    DWORD style = 0, exstyle = 0;
    std::string classname, title;
    int x = -1, y = -1, cx = -1, cy = -1;
    HWND parent = nullptr;
    HMENU menu = nullptr;
    HINSTANCE instance = nullptr;
    void *params = nullptr;
};

// A hook procedure gets no user pointer, so its findings travel through this variable.
creation captured;

LRESULT CALLBACK cbthook(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTA *cs = reinterpret_cast<CBT_CREATEWNDA *>(l)->lpcs;
        char cls[64] = "";
        // Asked of the window itself, because lpszClass in the creation data may be an atom
        // instead of a string.
        GetClassNameA(reinterpret_cast<HWND>(w), cls, sizeof cls);
        if (strcmp(cls, "Quorvel") == 0) {
            captured.seen = true;
            captured.style = (DWORD)cs->style;
            captured.exstyle = cs->dwExStyle;
            captured.classname = cls;
            captured.title = cs->lpszName != nullptr ? cs->lpszName : "";
            captured.x = cs->x;
            captured.y = cs->y;
            captured.cx = cs->cx;
            captured.cy = cs->cy;
            captured.parent = cs->hwndParent;
            captured.menu = cs->hMenu;
            captured.instance = cs->hInstance;
            captured.params = cs->lpCreateParams;
        }
    }
    // A nonzero result for HCBT_CREATEWND would stop the creation, so the chain's answer is passed
    // on.
    return CallNextHookEx(nullptr, code, w, l);
}

struct sizecase {
    int width, height;
};

class opening : public ::testing::TestWithParam<sizecase> {
protected:
    // Shares its name with the namespace; vx:: still finds the namespace, since lookup before ::
    // skips variables.
    const vx::plugin &vx = vx::theplugin();
    vx::hostwindow host;
};

TEST_P(opening, child_covers_the_render_area_and_the_host_grows_by_20_rows) {
    const sizecase size = GetParam();
    // Clears the record of the previous size, which could otherwise satisfy the checks.
    captured = creation();
    HHOOK hook = SetWindowsHookExA(WH_CBT, cbthook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    vx.x_init();
    int opened = vx.x_open(0, host.hwnd(), size.width, size.height);
    // Removed before the result is checked, since a failing ASSERT returns at once and would leave
    // the hook in place.
    UnhookWindowsHookEx(hook);
    ASSERT_EQ(1, opened);
    vx::pump_messages();

    RECT client = host.clientrect();
    EXPECT_EQ(size.width, client.right - client.left);
    // For 320 x 240 the host's client area becomes 320 x 260 while the child stays 320 x 240.
    EXPECT_EQ(size.height + 20, client.bottom - client.top);

    HWND child = findchild(host.hwnd());
    ASSERT_NE(child, nullptr) << "no Quorvel child in the host window";
    EXPECT_EQ(1, countchildren(host.hwnd()));
    EXPECT_EQ(host.hwnd(), GetParent(child));
    char text[64] = "", cls[64] = "";
    GetWindowTextA(child, text, sizeof text);
    GetClassNameA(child, cls, sizeof cls);
    EXPECT_STREQ("Quorvel", text);
    EXPECT_STREQ("Quorvel", cls);

    RECT r;
    GetWindowRect(child, &r);
    // Treats the RECT as two points and moves them from screen to host client coordinates, where
    // the expected corner is (0, 0).
    MapWindowPoints(HWND_DESKTOP, host.hwnd(), reinterpret_cast<POINT *>(&r), 2);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(size.width, r.right - r.left);
    EXPECT_EQ(size.height, r.bottom - r.top);
    DWORD style = (DWORD)GetWindowLongA(child, GWL_STYLE);
    // A live window may carry further style bits, so only the wanted ones are tested; the exact
    // value is compared on the hooked arguments below.
    EXPECT_EQ(childstyle, style & childstyle) << std::hex << style;
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_FALSE(IsWindowEnabled(child));

    ASSERT_TRUE(captured.seen) << "the CBT hook saw no Quorvel window";
    EXPECT_EQ(childstyle, captured.style) << std::hex << captured.style;
    EXPECT_EQ((DWORD)WS_EX_TOPMOST, captured.exstyle) << std::hex
                                                     << captured.exstyle;
    EXPECT_EQ("Quorvel", captured.title);
    EXPECT_EQ(0, captured.x);
    EXPECT_EQ(0, captured.y);
    EXPECT_EQ(size.width, captured.cx);
    EXPECT_EQ(size.height, captured.cy);
    EXPECT_EQ(host.hwnd(), captured.parent);
    EXPECT_EQ(nullptr, captured.menu);
    EXPECT_EQ((HINSTANCE)vx.module, captured.instance);
    EXPECT_EQ(nullptr, captured.params);

    EXPECT_NE(vx.x_close(0), 0) << "the class removal succeeded";
}

INSTANTIATE_TEST_SUITE_P(sizes, opening,
                         ::testing::Values(sizecase{320, 240},
                                           sizecase{640, 480},
                                           sizecase{500, 300}),
                         [](const ::testing::TestParamInfo<sizecase> &i) {
                             // Gives names such as 320x240; they must be unique and made of
                             // letters, digits or underscores.
                             return std::to_string(i.param.width) + "x" +
                                    std::to_string(i.param.height);
                         });

class display_window : public vx::displaytest {};

TEST_F(display_window, the_class_is_the_dlls_own) {
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(vx.module, "Quorvel", &wc));
    EXPECT_EQ((UINT)CS_CLASSDC, wc.style);
    EXPECT_EQ(0, wc.cbClsExtra);
    EXPECT_EQ(0, wc.cbWndExtra);
    EXPECT_EQ(nullptr, wc.hIcon);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), wc.hCursor);
    EXPECT_EQ(nullptr, wc.hbrBackground);
    EXPECT_EQ(nullptr, wc.lpszMenuName);
    // The child handles no message itself.
    HWND child = findchild(host.hwnd());
    EXPECT_EQ((LONG_PTR)GetProcAddress(GetModuleHandleA("user32.dll"),
                                       "DefWindowProcA"),
              GetWindowLongPtrA(child, GWLP_WNDPROC));
}

TEST_F(display_window, close_removes_child_and_class) {
    HWND child = findchild(host.hwnd());
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(classregistered());
    EXPECT_NE(vx.x_close(0), 0);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(nullptr, findchild(host.hwnd()));
    EXPECT_EQ(0, countchildren(host.hwnd()));
    EXPECT_FALSE(classregistered());
    EXPECT_EQ(0, vx.x_close(0)) << "a second close finds nothing open";
}

TEST_F(display_window, a_second_open_builds_nothing_and_keeps_the_first_size) {
    HWND child = findchild(host.hwnd());
    // Asks for 500 x 400; had that been applied, the client height would be 420 and the viewport
    // 500 x 400.
    EXPECT_EQ(1, vx.x_open(0, host.hwnd(), 500, 400));
    EXPECT_EQ(child, findchild(host.hwnd()));
    EXPECT_EQ(1, countchildren(host.hwnd()));
    RECT client = host.clientrect();
    EXPECT_EQ(width, client.right - client.left);
    EXPECT_EQ(height + 20, client.bottom - client.top);
    GLint viewport[4];
    vx::glint4(GL_VIEWPORT, viewport);
    EXPECT_EQ(width, viewport[2]);
    EXPECT_EQ(height, viewport[3]);
}

TEST_F(display_window, close_then_open_builds_a_new_child_and_context) {
    HWND firstchild = findchild(host.hwnd());
    HGLRC firstcontext = wglGetCurrentContext();
    ASSERT_NE(firstcontext, nullptr);
    ASSERT_NE(vx.x_close(0), 0);
    EXPECT_EQ(nullptr, wglGetCurrentContext()) << "released on close";
    ASSERT_EQ(1, vx.x_open(0, host.hwnd(), width, height));
    HWND secondchild = findchild(host.hwnd());
    ASSERT_NE(secondchild, nullptr);
    EXPECT_FALSE(IsWindow(firstchild));
    EXPECT_NE(wglGetCurrentContext(), nullptr);
    // CS_CLASSDC gives the class's windows one shared device context, so GetDC can be compared by
    // handle and needs no release.
    EXPECT_EQ(GetDC(secondchild), wglGetCurrentDC()) << "current on the child";
    EXPECT_TRUE(classregistered());
}

// A class of the same name and instance, registered by someone else, makes
// registration fail; nothing was acquired, so once it is gone an open
// succeeds.
TEST(open_failure, registerclass_failed_box) {
    const vx::plugin &vx = vx::theplugin();
    vx::hostwindow host;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = vx.module;
    wc.lpszClassName = "Quorvel";
    ASSERT_NE(RegisterClassA(&wc), 0);

    vx.x_init();
    int opened;
    vx::boxwatcher::seen box;
    {
        // Has to exist before the call, because a modal box keeps x_open from returning.
        vx::boxwatcher watch("Valdorix");
        opened = vx.x_open(0, host.hwnd(), 320, 240);
        box = watch.result();
    }
    EXPECT_EQ(0, opened);
    ASSERT_TRUE(box.found) << "other boxes: " << box.others;
    EXPECT_EQ("RegisterClass failed!", box.text);
    EXPECT_EQ(nullptr, findchild(host.hwnd()));

    // Also shows that the failed open left no window of this class, since unregistering fails
    // while one exists.
    ASSERT_TRUE(UnregisterClassA("Quorvel", vx.module));
    vx::boxwatcher nobox("Valdorix", 1000);
    EXPECT_EQ(1, vx.x_open(0, host.hwnd(), 320, 240));
    EXPECT_FALSE(nobox.result().found);
    EXPECT_NE(findchild(host.hwnd()), nullptr);
    EXPECT_NE(vx.x_close(0), 0);
}

// An invalid parent makes window creation fail after the class is
// registered; the class is released again, so the next open with a real
// window succeeds instead of failing at registration.
TEST(open_failure, cant_create_window_box) {
    const vx::plugin &vx = vx::theplugin();
    vx.x_init();
    int opened;
    vx::boxwatcher::seen box;
    {
        vx::boxwatcher watch("Valdorix");
        opened = vx.x_open(0, reinterpret_cast<HWND>(0x12345), 320, 240);
        box = watch.result();
    }
    EXPECT_EQ(0, opened);
    ASSERT_TRUE(box.found) << "other boxes: " << box.others;
    EXPECT_EQ("Can't create window.", box.text);
    EXPECT_FALSE(classregistered());
    EXPECT_EQ(nullptr, wglGetCurrentContext());
    EXPECT_EQ(0, vx.x_close(0)) << "nothing counts as open";

    vx::hostwindow host;
    vx::boxwatcher nobox("Valdorix", 1000);
    // No second x_init comes before the retry, so a failed open must leave the plug-in ready to
    // open again.
    EXPECT_EQ(1, vx.x_open(0, host.hwnd(), 320, 240));
    EXPECT_FALSE(nobox.result().found);
    EXPECT_NE(findchild(host.hwnd()), nullptr);
    EXPECT_NE(wglGetCurrentContext(), nullptr);
    EXPECT_NE(vx.x_close(0), 0);
}

} // namespace
