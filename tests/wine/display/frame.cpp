// Frames: clear, read-back in its documented layout, present.
#include "winetest.h"

namespace {

using vx::rect;
using vx::rgb;

class frames : public vx::displaytest {
protected:
    // The surface but for a margin of 20 pixels.
    vx::area inside() const { return rect(20, 20, width - 40, height - 40); }
};

const vx::colour black = rgb(0, 0, 0);

TEST_F(frames, clear_colour_reads_back) {
    const vx::colour colours[] = {
        {0.25f, 0.5f, 1.0f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
        {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
    for (const vx::colour &c : colours) {
        vx.x_clear(1, 1, c.r, c.g, c.b);
        EXPECT_NO_GL_ERROR();
        EXPECT_COLOUR_WITHIN("cleared to " + vx::describe(c), inside(), c, 2);
        GLfloat v[4];
        vx::glfloat4(GL_COLOR_CLEAR_VALUE, v);
        EXPECT_FLOAT_EQ(c.r, v[0]);
        EXPECT_FLOAT_EQ(c.g, v[1]);
        EXPECT_FLOAT_EQ(c.b, v[2]);
        EXPECT_FLOAT_EQ(0.0f, v[3]) << "the host's clears are transparent";
    }
}

TEST_F(frames, clear_with_neither_flag_changes_nothing) {
    vx.x_clear(1, 1, 1, 0, 0);
    vx.x_clear(0, 0, 0, 1, 0);
    EXPECT_NO_GL_ERROR();
    EXPECT_COLOUR_WITHIN("after clears with neither flag", inside(), rgb(1, 0, 0), 2);
    GLfloat v[4];
    vx::glfloat4(GL_COLOR_CLEAR_VALUE, v);
    EXPECT_FLOAT_EQ(1.0f, v[0]) << "the clear colour stays";
    EXPECT_FLOAT_EQ(0.0f, v[1]);
}

// The depth flag alone resets depth and keeps colour; the colour flag
// alone keeps depth.  A far quad shows which depth is left: it passes the
// LEQUAL test only against a cleared depth buffer.
TEST_F(frames, colour_and_depth_flags_clear_only_their_buffer) {
    vx::setprojection();
    vx.x_clear(1, 1, 0, 0, 0);
    vx::drawquad(-1, -1, 1, 1, 2, {1, 0, 0, 1}); // near
    vx.x_clear(1, 0, 0, 0, 1);                   // colour only
    vx::drawquad(-1, -1, 1, 1, 50, {0, 1, 0, 1}); // far: hidden by depth
    EXPECT_COLOUR_WITHIN("far quad after a colour-only clear", inside(), rgb(0, 0, 1), 2);
    vx.x_clear(0, 1, 1, 1, 1);                   // depth only
    EXPECT_COLOUR_WITHIN("after a depth-only clear", inside(), rgb(0, 0, 1), 2);
    vx::drawquad(-1, -1, 1, 1, 50, {0, 1, 0, 1}); // far: now passes
    EXPECT_COLOUR_WITHIN("far quad after a depth-only clear", inside(), rgb(0, 1, 0), 2);
    EXPECT_NO_GL_ERROR();
}

// Bottom row first, left to right, 4 bytes a pixel in red, green, blue,
// alpha order, rows without gaps: a quad over the bottom half only shows
// in the first rows of the buffer.
TEST_F(frames, read_back_is_bottom_row_first_rgba) {
    vx::setprojection();
    vx.x_clear(1, 1, 0, 0, 0);
    vx::drawquad(-1, -1, 1, 0, 2, {1, 0, 0, 1});
    vx::frame f = vx::readframe(0, 0, width, height);
    ASSERT_EQ((size_t)width * height * 4, f.bytes.size());
    for (int row : {2, height / 4, height / 2 - 3}) {
        const uint8_t *p = &f.bytes[((size_t)row * width + width / 2) * 4];
        EXPECT_EQ(255, p[0]) << "red of row " << row;
        EXPECT_EQ(0, p[1]) << "green of row " << row;
        EXPECT_EQ(0, p[2]) << "blue of row " << row;
    }
    for (int row : {height / 2 + 3, 3 * height / 4, height - 3}) {
        const uint8_t *p = &f.bytes[((size_t)row * width + width / 2) * 4];
        EXPECT_EQ(0, p[0] | p[1] | p[2]) << "row " << row << " is black";
    }
}

TEST_F(frames, read_back_of_a_rectangle_offset_in_x_and_y) {
    vx::setprojection();
    vx.x_clear(1, 1, 0, 0, 0);
    vx::drawquad(-1, -1, 0, 1, 2, {0, 1, 0, 1}); // left half
    const int x = width / 2 - 10, y = 30;
    // Each probe reads its own rectangle with x_readfb, offset in x and y.
    EXPECT_COLOUR_WITHIN("left of the middle", rect(x, y, 8, 3), rgb(0, 1, 0), 2);
    EXPECT_COLOUR_WITHIN("right of the middle", rect(x + 12, y, 8, 3), black, 2);
}

TEST_F(frames, readfb_returns_one_whatever_its_first_argument) {
    uint8_t px[4];
    EXPECT_EQ(1, vx.x_readfb(0, 0, 0, 1, 1, px));
    EXPECT_EQ(1, vx.x_readfb(7, 0, 0, 1, 1, px));
    EXPECT_EQ(1, vx.x_readfb(-1, 0, 0, 1, 1, px));
    EXPECT_NO_GL_ERROR();
}

// Under Wine neither a front-buffer read nor GDI on the screen sees a
// child window's swapped frame, so the swap is checked by its result.
TEST_F(frames, finish_swaps_and_ends_blend_and_fog) {
    vx.x_clear(1, 1, 0, 0, 1);
    glEnable(GL_BLEND);
    glEnable(GL_FOG);
    EXPECT_NE(vx.x_finish(), 0) << "SwapBuffers succeeded";
    EXPECT_FALSE(vx::glon(GL_BLEND));
    EXPECT_FALSE(vx::glon(GL_FOG));
    EXPECT_NE(vx.x_finish(), 0) << "also with nothing drawn";
    vx.x_flush();
    EXPECT_NO_GL_ERROR();
}

TEST_F(frames, fullscreen_and_reset_do_nothing) {
    vx.x_clear(1, 1, 1, 1, 0);
    vx.x_fullscreen();
    vx.x_reset();
    EXPECT_NO_GL_ERROR();
    EXPECT_COLOUR_WITHIN("after x_fullscreen and x_reset", inside(), rgb(1, 1, 0), 2);
    GLint v[4];
    vx::glint4(GL_VIEWPORT, v);
    EXPECT_EQ(width, v[2]);
}

} // namespace
