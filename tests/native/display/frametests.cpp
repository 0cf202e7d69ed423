// Frame operations: viewport with the narrow-viewport shift, clear,
// read-back, present, flush, the x87 precision switch, and the two that do
// nothing.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>

#include "stand.h"
#include "vx_x87.h"

namespace {

using stand::f;

class frames : public standtest {};

TEST_F(frames, viewport_table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        int renderw, renderh;
        float x0, y0, x1, y1;
        const char *call;
    } rows[] = {
        {640, 480, 0, 0, 640, 480, "glViewport(0, 0, 640, 480)"},
        // narrow: moved down by half the render height
        {640, 480, 0, 240, 320, 480, "glViewport(0, 0, 320, 240)"},
        // the threshold is the render width less 50, inclusive
        {640, 480, 10, 100, 600, 400, "glViewport(10, 100, 590, 300)"},
        {640, 480, 10, 100, 599.5f, 400, "glViewport(10, -140, 589, 300)"},
        // shifted in floating point, then truncated toward zero
        {640, 480, 0, 10.5f, 320, 250.5f, "glViewport(0, -229, 320, 240)"},
        {640, 480, 0.75f, 0, 320.25f, 480, "glViewport(0, -240, 319, 480)"},
        // half the height is an integer division: 481 / 2 = 240
        {640, 481, 0, 0.25f, 320, 240.25f, "glViewport(0, -239, 320, 240)"},
        // a width that is not a number takes the shifted branch
        {640, 480, 0, 300, nan, 400, "glViewport(0, 60, 0, 100)"},
        {640, 480, nan, 0, 640, 480, "glViewport(0, -240, 0, 480)"},
        {640, 480, 0, nan, 640, 480, "glViewport(0, 0, 640, 0)"},
        // a negative width is narrow
        {640, 480, 100, 0, 50, 480, "glViewport(100, -240, -50, 480)"},
        // out of the 32-bit range: saturated
        {640, 480, 0, 0, 1e10f, 480, "glViewport(0, 0, 2147483647, 480)"},
        {640, 480, -1e10f, 0, 0, 480,
         "glViewport(-2147483648, 0, 2147483647, 480)"},
        {640, 480, 0, -3e9f, 640, 0,
         "glViewport(0, -2147483648, 640, 2147483647)"},
        // a render width under 50 gives a negative threshold: nothing is
        // narrow then
        {40, 100, 5, 5, 5, 10, "glViewport(5, 5, 0, 5)"},
        {320, 200, 0, 0, 270, 200, "glViewport(0, 0, 270, 200)"},
        {320, 200, 0, 0, 269, 200, "glViewport(0, -100, 269, 200)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.call);
        stand::reset();
        open(r.renderw, r.renderh);
        x_viewport(r.x0, r.y0, r.x1, r.y1);
        EXPECT_CALLS(r.call);
    }
}

TEST_F(frames, clear_table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        int colour, depth;
        float r, g, b;
        stand::calllist calls;
    } rows[] = {
        {0, 0, 0.25f, 0.5f, 0.75f, {"glClear(0)"}},
        // without the colour flag the colours are not read
        {0, 0, nan, nan, nan, {"glClear(0)"}},
        {0, 1, nan, nan, nan, {"glClear(GL_DEPTH_BUFFER_BIT)"}},
        {1, 0, 0.25f, 0.5f, 0.75f,
         {"glClearColor(0.25, 0.5, 0.75, 0)", "glClear(GL_COLOR_BUFFER_BIT)"}},
        {1, 1, 1, 0, 0.1f,
         {"glClearColor(1, 0, " + f(0.1f) + ", 0)",
          "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)"}},
        // any nonzero flag counts
        {-1, 0x100, 0, 0, 0,
         {"glClearColor(0, 0, 0, 0)",
          "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)"}},
    };
    open();
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.colour << ", " << r.depth);
        x_clear(r.colour, r.depth, r.r, r.g, r.b);
        EXPECT_CALLS(r.calls);
    }
}

TEST_F(frames, readfb_flushes_then_reads_into_the_host_buffer) {
    open();
    unsigned char buffer[4 * 8 * 2];
    stand::nameptr(buffer, "buffer");
    for (int first : {0, 1, -1, 0x7fffffff}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(1, x_readfb(first, 3, 5, 8, 2, buffer));
        EXPECT_CALLS("glFlush()",
                     "glReadPixels(3, 5, 8, 2, GL_RGBA, GL_UNSIGNED_BYTE, buffer)");
    }
    // Arguments go through untested.
    EXPECT_EQ(1, x_readfb(0, -1, -2, -3, -4, nullptr));
    EXPECT_CALLS("glFlush()",
                 "glReadPixels(-1, -2, -3, -4, GL_RGBA, GL_UNSIGNED_BYTE, NULL)");
}

TEST_F(frames, finish_ends_the_batch_and_swaps) {
    open();
    EXPECT_EQ(TRUE, x_finish());
    EXPECT_CALLS("glDisable(GL_FOG)", "glDisable(GL_BLEND)", "SwapBuffers(dc1)");
    stand::faults().swapbuffers = true;
    EXPECT_EQ(FALSE, x_finish());
    EXPECT_CALLS("glDisable(GL_FOG)", "glDisable(GL_BLEND)", "SwapBuffers(dc1)");
}

TEST_F(frames, finish_when_closed_swaps_nothing) {
    EXPECT_EQ(FALSE, x_finish());
    EXPECT_CALLS("glDisable(GL_FOG)", "glDisable(GL_BLEND)", "SwapBuffers(NULL)");
}

TEST_F(frames, flush_is_one_flush) {
    open();
    x_flush();
    EXPECT_CALLS("glFlush()");
}

TEST_F(frames, fullscreen_and_reset_do_nothing) {
    open();
    static plugstaterecord before;
    before = plugstate;
    x_fullscreen();
    x_reset();
    EXPECT_CALLS();
    EXPECT_EQ(0, memcmp(&before, &plugstate, sizeof before));
}

// The x87 control word, loaded and read by the test itself.
class fpu : public standtest {
protected:
    unsigned short saved = 0;
    void SetUp() override {
        standtest::SetUp();
        saved = vx_controlword();
    }
    void TearDown() override { vx_loadcontrolword(saved); }
    static void load(unsigned short word) { vx_loadcontrolword(word); }
    static unsigned short current() { return vx_controlword(); }
};

TEST_F(fpu, control_word_arithmetic) {
    struct row {
        unsigned short start;
        int on;
        unsigned int result;
    } rows[] = {
        // 53-bit, all masked, to nearest
        {0x027F, 1, 0x007F},
        {0x027F, 0, 0x02FF},
        {0x027F, 5, 0x007F},
        {0x027F, -1, 0x007F},
        // 64-bit, the usual start
        {0x037F, 1, 0x007F},
        {0x037F, 0, 0x02FF},
        // truncating rounding survives both ways
        {0x0E7F, 1, 0x0C7F},
        {0x0E7F, 0, 0x0EFF},
        // 24-bit already; infinity control and partial masks kept
        {0x1072, 1, 0x1072},
        {0x1072, 0, 0x12FF},
        {0x1372, 0, 0x12FF},
        // upward rounding (the unit stores bit 6 set, bit 7 clear)
        {0x0A7F, 1, 0x087F},
        {0x0A7F, 0, 0x0AFF},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << r.start << " on " << std::dec << r.on);
        load(r.start);
        EXPECT_EQ(r.result, x_fastfpu(r.on));
        // Reading back shows the reserved bits as the unit keeps them; the
        // rest is what was loaded.
        EXPECT_EQ(r.result & 0x1F3Fu, current() & 0x1F3Fu);
    }
    EXPECT_CALLS();
}

TEST_F(fpu, fast_then_back_from_the_same_word) {
    load(0x027F);
    EXPECT_EQ(0x007Fu, x_fastfpu(1));
    EXPECT_EQ(0x02FFu, x_fastfpu(0));
    load(0x0E7F);
    EXPECT_EQ(0x0C7Fu, x_fastfpu(1));
    EXPECT_EQ(0x0EFFu, x_fastfpu(0));
    // The fast word stays on the thread until the next switch.
    EXPECT_EQ(0x0C7Fu, x_fastfpu(1));
    EXPECT_EQ(0x0C7Fu & 0x1F3Fu, current() & 0x1F3Fu);
}

} // namespace
