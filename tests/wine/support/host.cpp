// The host's window and the open display around each test.
#include "winetest.h"

namespace vx {

hostwindow::hostwindow(int width, int height)
    : wnd(vxcommon::make_host_window("Valdorix test host", 40, 40, width, height,
                                   GRAY_BRUSH)) {}

hostwindow::~hostwindow() {
    if (wnd != NULL)
        DestroyWindow(wnd);
    // Handles whatever the destruction left in this thread's queue before another window is made.
    pump_messages();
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
    pump_messages();
}

// GoogleTest calls this even when an assertion in SetUp failed, so x_close(0) may follow an x_open
// that did not return 1.
void displaytest::TearDown() {
    vx.x_close(0);
    pump_messages();
}

} // namespace vx
