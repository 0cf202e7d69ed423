// Module entry, the information record and its boxes, x_init, x_deinit and
// the fatal-error box.
#include "stand.h"

namespace {

class shell : public standtest {};

TEST_F(shell, attachkeepstheinstanceandclosesnothing) {
    EXPECT_EQ(stand::instance(), plugstate.instance);
    EXPECT_EQ(0, plugstate.isopen);
    EXPECT_EQ(NULL, plugstate.childwnd);
    EXPECT_CALLS();
}

} // namespace
