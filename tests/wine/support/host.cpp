// The host's window and the open display around each test.
#include "winetest.h"

namespace vx {

static const char hostclass[] = "vxtesthost";

static LRESULT CALLBACK hostproc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
    return DefWindowProcA(wnd, msg, w, l);
}

static void registerhostclass() {
    static bool done = false;
    if (done)
        return;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = hostproc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(GRAY_BRUSH);
    wc.lpszClassName = hostclass;
    done = RegisterClassA(&wc) != 0;
}

void pumpmessages() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

hostwindow::hostwindow(int width, int height) {
    registerhostclass();
    wnd = CreateWindowExA(0, hostclass, "Valdorix test host",
                          WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, width,
                          height, NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (wnd != NULL) {
        ShowWindow(wnd, SW_SHOWNORMAL);
        UpdateWindow(wnd);
        pumpmessages();
    }
}

hostwindow::~hostwindow() {
    if (wnd != NULL)
        DestroyWindow(wnd);
    pumpmessages();
}

RECT hostwindow::clientrect() const {
    RECT r = {};
    GetClientRect(wnd, &r);
    return r;
}

displaytest::displaytest(int w, int h)
    : vx(theplugin()), width(w), height(h) {}

void displaytest::SetUp() {
    ASSERT_NE(host.hwnd(), (HWND)NULL) << "no host window";
    vx.x_init();
    ASSERT_EQ(vx.x_open(0, host.hwnd(), width, height), 1) << "x_open failed";
    pumpmessages();
}

void displaytest::TearDown() {
    vx.x_close(0);
    pumpmessages();
}

} // namespace vx
