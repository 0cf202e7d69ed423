// The OpenGL state that x_open leaves, the viewport and the x87 precision
// switch, read back from the real context and the real FPU.
#include <math.h>

#include "driver.h"
#include "vx_x87.h"
#include "winetest.h"

namespace {

using vx::glint;
using vx::glon;

// Nothing here draws or changes state before it reads, so each test sees what the fixture's set-up
// left behind.
class initial_state : public vx::displaytest {};

// A new context starts these hints at GL_DONT_CARE, so GL_FASTEST shows that they were set
// explicitly.
TEST_F(initial_state, hints_are_fastest) {
    const GLenum hints[] = {GL_PERSPECTIVE_CORRECTION_HINT, GL_POINT_SMOOTH_HINT,
                            GL_LINE_SMOOTH_HINT, GL_POLYGON_SMOOTH_HINT,
                            GL_FOG_HINT};
    for (GLenum hint : hints)
        EXPECT_EQ(GL_FASTEST, glint(hint)) << "hint 0x" << std::hex << hint;
    EXPECT_NO_GL_ERROR();
}

TEST_F(initial_state, raster_state) {
    EXPECT_EQ(GL_SMOOTH, glint(GL_SHADE_MODEL));
    // GL_POLYGON_MODE yields two values, front then back; the last two elements are not checked.
    GLint mode[4];
    vx::glint4(GL_POLYGON_MODE, mode);
    EXPECT_EQ(GL_FILL, mode[0]) << "front";
    EXPECT_EQ(GL_FILL, mode[1]) << "back";
    EXPECT_FALSE(glon(GL_CULL_FACE));
    EXPECT_FALSE(glon(GL_LIGHTING));
}

TEST_F(initial_state, clear_values_and_depth) {
    GLfloat c[4];
    vx::glfloat4(GL_COLOR_CLEAR_VALUE, c);
    EXPECT_FLOAT_EQ(0.0f, c[0]);
    EXPECT_FLOAT_EQ(0.0f, c[1]);
    EXPECT_FLOAT_EQ(0.0f, c[2]);
    EXPECT_FLOAT_EQ(1.0f, c[3]) << "opaque, unlike a new context's 0";
    // -1 lies outside the 0..1 range of a clear depth, so a query that wrote nothing would fail
    // the check below.
    GLfloat depth = -1;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    EXPECT_FLOAT_EQ(1.0f, depth);
    // OpenGL's own default is GL_LESS. With GL_LEQUAL a fragment at exactly the stored depth
    // passes, so geometry can be drawn again over itself.
    EXPECT_EQ(GL_LEQUAL, glint(GL_DEPTH_FUNC));
    EXPECT_TRUE(glon(GL_DEPTH_TEST));
    EXPECT_GT(glint(GL_DEPTH_BITS), 0) << "the format has a depth buffer";
    EXPECT_TRUE(glint(GL_DOUBLEBUFFER));
}

TEST_F(initial_state, viewport_covers_the_render_area) {
    GLint v[4];
    vx::glint4(GL_VIEWPORT, v);
    EXPECT_EQ(0, v[0]);
    EXPECT_EQ(0, v[1]);
    EXPECT_EQ(width, v[2]);
    EXPECT_EQ(height, v[3]);
}

// glIsEnabled answers for client arrays as well as for server capabilities. The normal array stays
// off, so array draws take the current normal.
TEST_F(initial_state, the_three_client_arrays_are_enabled) {
    EXPECT_TRUE(glon(GL_COLOR_ARRAY));
    EXPECT_TRUE(glon(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glon(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glon(GL_NORMAL_ARRAY));
}

TEST_F(initial_state, the_rest_keeps_the_new_contexts_defaults) {
    EXPECT_FALSE(glon(GL_BLEND));
    EXPECT_FALSE(glon(GL_ALPHA_TEST));
    EXPECT_FALSE(glon(GL_FOG));
    EXPECT_FALSE(glon(GL_TEXTURE_2D));
    // The GL_TEXTURE_2D switch belongs to the active texture unit, so the check above speaks for
    // unit 0 only.
    EXPECT_EQ(GL_TEXTURE0_ARB, glint(GL_ACTIVE_TEXTURE_ARB));
    // On a driver that carries this mark the check is expected to fail, and a pass is itself
    // reported as a failure; on other drivers it is an ordinary check.
    DRIVER_FAULT_OF(vx::zinkmatrixmode)
        EXPECT_EQ(GL_MODELVIEW, glint(GL_MATRIX_MODE));
    EXPECT_NO_GL_ERROR();
}

// ------------------------------------------------------------ viewport

// The narrow-viewport rule needs a render width well above 50: the
// examples are for 640 x 480.
class viewport : public vx::displaytest {
protected:
    // The size fixes the numbers in the cases: the narrow limit is 640 - 50 = 590, and a moved
    // viewport goes down by half the height, 240.
    viewport() : vx::displaytest(640, 480) {}
};

// The floats are the two corners handed to x_viewport; the integers are the origin and size that
// GL_VIEWPORT must then report.
struct viewportcase {
    const char *what;
    float x0, y0, x1, y1;
    GLint x, y, w, h;
};

// The width is x1 - x0, compared before truncation: 600 - 10.5 = 589.5 is below 590, so y becomes
// 100 - 240 = -140 and the width 589. Truncation comes after the move: 10.5 - 240 = -229.5 gives
// -229, where rounding down would give -230. A NaN width fails every ordered comparison, yet must
// count as narrow: 300 - 240 = 60.
TEST_F(viewport, corners_become_glviewport) {
    const float nan = NAN;
    const viewportcase cases[] = {
        {"the whole area", 0, 0, 640, 480, 0, 0, 640, 480},
        {"narrow: moved down by 240", 0, 240, 320, 480, 0, 0, 320, 240},
        {"exactly 590 wide keeps y", 10, 100, 600, 300, 10, 100, 590, 200},
        {"589.5 wide is moved", 10.5f, 100, 600, 300, 10, -140, 589, 200},
        {"y truncates toward zero", 0, 10.5f, 100, 110.5f, 0, -229, 100, 100},
        {"wider than the area", -20, 0, 700, 480, -20, 0, 720, 480},
        {"a width that is not a number is moved", 0, 300, nan, 400, 0, 60,
         0, 100},
    };
    for (const viewportcase &c : cases) {
        vx.x_viewport(c.x0, c.y0, c.x1, c.y1);
        EXPECT_NO_GL_ERROR();
        GLint v[4];
        vx::glint4(GL_VIEWPORT, v);
        EXPECT_EQ(c.x, v[0]) << c.what;
        EXPECT_EQ(c.y, v[1]) << c.what;
        EXPECT_EQ(c.w, v[2]) << c.what;
        EXPECT_EQ(c.h, v[3]) << c.what;
    }
}

TEST_F(viewport, a_negative_size_is_refused_by_opengl_and_changes_nothing) {
    // Sets a known viewport, so that the sizes read at the end can only come from this call.
    vx.x_viewport(0, 0, 640, 480);
    vx.x_viewport(0, 0, -10, 100);
    // glGetError also clears the flag, so the expected error does not linger.
    EXPECT_EQ((GLenum)GL_INVALID_VALUE, glGetError());
    GLint v[4];
    vx::glint4(GL_VIEWPORT, v);
    EXPECT_EQ(640, v[2]);
    EXPECT_EQ(480, v[3]);
}

// A narrow viewport given in the host's coordinates of a surface twice as
// tall lands in the bottom half: drawing fills only its rectangle.
TEST_F(viewport, drawing_stays_inside_the_moved_viewport) {
    // glClear ignores the viewport, so the whole surface turns black and the probes outside the
    // rectangle have a known colour.
    vx.x_clear(1, 1, 0, 0, 0);
    vx.x_viewport(0, 240, 320, 480); // glViewport(0, 0, 320, 240)
    vx::setprojection();
    vx::drawquad(-1, -1, 1, 1, 2, {1, 1, 0, 1});
    // The probes keep 10 pixels away from the edges at x = 320 and y = 240, so rounding at the
    // border cannot matter.
    EXPECT_COLOUR_WITHIN("inside the viewport", vx::rect(10, 10, 300, 220), vx::rgb(1, 1, 0), 2);
    EXPECT_COLOUR_WITHIN("right of it", vx::rect(330, 10, 300, 220), vx::rgb(0, 0, 0), 2);
    EXPECT_COLOUR_WITHIN("above it", vx::rect(10, 250, 620, 220), vx::rgb(0, 0, 0), 2);
}

// ------------------------------------------------------------ x87 word

// Under Wine a stored word shows bit 6 set and bit 7 clear whatever was
// loaded, so a word read back is compared on the bits that hold: the
// exception masks (0-5), precision (8-9), rounding (10-11) and infinity
// control (12).
const unsigned short heldbits = 0x1F3F;

// The word loaded first, the argument to x_fastfpu, and the full word it must return.
struct fpucase {
    const char *what;
    unsigned short start;
    int on;
    unsigned int expected;
};

// Fast mode clears only the precision bits 8-9: 0x1A7F becomes 0x187F. The way back keeps bits 10
// and up, selects 53-bit precision and fills the low byte: 0x0C7F becomes 0x0C00 | 0x02FF =
// 0x0EFF. So 64-bit precision is not restored, and exceptions unmasked before come back masked.
TEST(fast_fpu, returns_the_new_word_and_loads_it) {
    const fpucase cases[] = {
        {"fast from 53-bit, all masked, nearest", 0x027F, 1, 0x007F},
        {"any nonzero argument is fast", 0x027F, 5, 0x007F},
        {"fast from 64-bit", 0x037F, 1, 0x007F},
        {"fast keeps truncating rounding", 0x0E7F, 1, 0x0C7F},
        {"fast keeps unmasked exceptions", 0x0272, 1, 0x0072},
        {"fast keeps infinity control and round-up", 0x1A7F, 1, 0x187F},
        {"back from fast: 53-bit, low byte all ones", 0x007F, 0, 0x02FF},
        {"back keeps truncating rounding", 0x0C7F, 0, 0x0EFF},
        {"back masks every exception", 0x0072, 0, 0x02FF},
        {"back from 64-bit", 0x037F, 0, 0x02FF},
        {"back keeps infinity control", 0x107F, 0, 0x12FF},
    };
    const unsigned short saved = vx_controlword();
    for (const fpucase &c : cases) {
        // No floating-point work between loading the word and reading it
        // back: some starting words unmask exceptions.
        vx_loadcontrolword(c.start);
        unsigned int returned = vx::theplugin().x_fastfpu(c.on);
        unsigned short loaded = vx_controlword();
        // Restored before the checks, which may use floating point and must not run with
        // exceptions unmasked or reduced precision.
        vx_loadcontrolword(saved);
        // The returned word is compared in full, since it is computed; only the word read back
        // from the FPU needs the mask.
        EXPECT_EQ(c.expected, returned)
            << c.what << std::hex << ": from 0x" << c.start;
        EXPECT_EQ(c.expected & heldbits, loaded & heldbits)
            << c.what << std::hex << ": loaded 0x" << loaded;
    }
}

// The trip does not end on the starting word: 0x027F comes back as 0x02FF. They differ in bit 7
// alone, which heldbits leaves out, so both mask to 0x023F.
TEST(fast_fpu, a_round_trip_from_the_default_word) {
    const unsigned short saved = vx_controlword();
    vx_loadcontrolword(0x027F);
    unsigned int fast = vx::theplugin().x_fastfpu(1);
    unsigned int back = vx::theplugin().x_fastfpu(0);
    unsigned short loaded = vx_controlword();
    vx_loadcontrolword(saved);
    EXPECT_EQ(0x007Fu, fast);
    EXPECT_EQ(0x02FFu, back);
    EXPECT_EQ(0x02FF & heldbits, loaded & heldbits);
}

// Single precision really is in force: 1 + 2^-30 rounds to 1 in a 24-bit
// significand and not in a 53-bit one.
TEST(fast_fpu, fast_mode_rounds_to_single_precision) {
    const unsigned short saved = vx_controlword();
    // volatile makes the compiler keep both operands in memory, and the sum is done in x87
    // instructions because ordinary C++ arithmetic may use SSE, which ignores the control word.
    volatile double one = 1.0, tiny = 1.0 / 1073741824.0;
    double sum;
    vx::theplugin().x_fastfpu(1);
    // Loading a double is exact; the addition rounds to the precision in force. Above 1 the next
    // 24-bit value is 1 + 2^-23, so 2^-30 is lost.
    __asm__ __volatile__("fldl %1\n\tfaddl %2\n\tfstpl %0"
                         : "=m"(sum)
                         : "m"(one), "m"(tiny));
    vx_loadcontrolword(saved);
    EXPECT_EQ(1.0, sum);
    // Starts from the saved word and selects 53 bits, where the step above 1 is 2^-52 and the same
    // sum keeps its 2^-30.
    vx::theplugin().x_fastfpu(0);
    __asm__ __volatile__("fldl %1\n\tfaddl %2\n\tfstpl %0"
                         : "=m"(sum)
                         : "m"(one), "m"(tiny));
    vx_loadcontrolword(saved);
    EXPECT_GT(sum, 1.0);
}

} // namespace
