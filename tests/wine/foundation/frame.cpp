// Frames: clear, read-back, present.
#include "winetest.h"

namespace {

using vx::torgba;

// Clears through x_clear, then expects that colour and no GL error, 20 pixels in from the edges.
class frametest : public vx::displaytest {};

TEST_F(frametest, clearcolourreadsback) {
    vx.x_clear(1, 1, 0.25f, 0.5f, 1.0f);
    EXPECT_NO_GL_ERROR();
    EXPECT_AREA(20, 20, width - 40, height - 40, torgba(0.25f, 0.5f, 1.0f), 2);
}

} // namespace
