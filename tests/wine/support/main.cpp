// The entry point of every Wine test program.
#include "winetest.h"

int main(int argc, char **argv) {
    // Headless: no window manager runs on the tests' display.  A crash ends
    // the program with a failure at once instead of waiting in Wine's
    // debugger until ctest's timeout.
    vxcommon::choose_window_manager(false);
    vxcommon::install_crash_filter("winetest");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
