// Depth codes, dithering, blend factors, polygon offset and the alpha test.
#include <cfloat>
#include <cmath>
#include <limits>

#include "pixelrows.h"

namespace drawstate {
namespace {

class pixelstate : public drawstatetest {};

// Both columns at once: every code as source against every code as
// destination, blending switched on first each time.
TEST_F(pixelstate, blend_maps_each_code_by_its_column) {
    opendisplay();
    for (const blendrow &s : blendrows) {
        for (const blendrow &d : blendrows) {
            SCOPED_TRACE("source " + hexcode(s.code) + ", destination " +
                         hexcode(d.code));
            EXPECT_EQ(1, x_blend(s.code, d.code));
            EXPECT_SAMECALLS((calllist{"glEnable(GL_BLEND)",
                                       std::string("glBlendFunc(") + s.source +
                                           ", " + d.destination + ")"}),
                             calls());
        }
    }
}

// The first two words are ignored, whatever they hold.
TEST_F(pixelstate, mask_acts_on_the_third_argument_only) {
    opendisplay();
    const int ignored[][2] = {{0, 0},
                              {-1, INT_MIN},
                              {X_ENABLE, X_DISABLE},
                              {X_CMP_LESS, 0x1234}};
    for (const coderow &row : maskrows) {
        for (const auto &words : ignored) {
            SCOPED_TRACE(std::string(row.name) + " " + hexcode(row.code) +
                         ", ignored " + hexcode(words[0]) + " " +
                         hexcode(words[1]));
            EXPECT_EQ(0, x_mask(words[0], words[1], row.code));
            EXPECT_SAMECALLS(row.calls, calls());
        }
    }
}

// Only an X_ENABLE on a 16-bit surface dithers; every other case switches
// dithering off, and the depth test is never touched.
TEST_F(pixelstate, dither_enables_only_for_enable_on_16_bits) {
    struct surface {
        const char *what;
        bool open;
        stand::choosefault choose;
        int bits;
    };
    const surface surfaces[] = {
        {"before any open", false, stand::choosefine, 0},
        {"32-bit surface", true, stand::choosefine, 32},
        {"16-bit surface", true, stand::choosefail32, 16},
    };
    const int modes[] = {X_ENABLE, X_DISABLE, 0, 0x1000, 0x1003, 16, -1};
    for (const surface &s : surfaces) {
        stand::reset();
        if (s.open)
            opendisplay(true, s.choose);
        ASSERT_EQ(s.bits, plugstate.pixfmt.cColorBits) << s.what;
        for (int mode : modes) {
            SCOPED_TRACE(std::string(s.what) + ", mode " + hexcode(mode));
            const bool on = mode == X_ENABLE && s.bits == 16;
            EXPECT_EQ(0, x_dither(mode));
            EXPECT_SAMECALLS(
                calllist{on ? "glEnable(GL_DITHER)" : "glDisable(GL_DITHER)"},
                calls());
        }
    }
}

TEST_F(pixelstate, zrange_makes_no_call) {
    opendisplay();
    EXPECT_EQ(1, x_zrange());
    EXPECT_SAMECALLS(calllist{}, calls());
}

// The off value is 1.0 exactly, and a NaN, which compares with nothing;
// everything else, however close to 1, is on and passed as it came.
struct offvalue {
    const char *what;
    float value;
    bool on;
};

const offvalue offvalues[] = {
    {"1.0", 1.0f, false},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
    {"-NaN", -std::numeric_limits<float>::quiet_NaN(), false},
    {"0.0", 0.0f, true},
    {"-0.0", -0.0f, true},
    {"-2.0", -2.0f, true},
    {"1.5", 1.5f, true},
    {"0.5", 0.5f, true},
    {"denormal", std::numeric_limits<float>::denorm_min(), true},
    {"just below 1", std::nextafter(1.0f, 0.0f), true},
    {"just above 1", std::nextafter(1.0f, 2.0f), true},
    {"+inf", std::numeric_limits<float>::infinity(), true},
    {"-inf", -std::numeric_limits<float>::infinity(), true},
};

TEST_F(pixelstate, zdecal_switches_off_only_at_1_and_nan) {
    opendisplay();
    for (const offvalue &v : offvalues) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(1, x_zdecal(v.value));
        if (v.on)
            EXPECT_SAMECALLS((calllist{"glEnable(GL_POLYGON_OFFSET_FILL)",
                                       "glPolygonOffset(" + stand::f(v.value) +
                                           ", 0)"}),
                             calls());
        else
            EXPECT_SAMECALLS(calllist{"glDisable(GL_POLYGON_OFFSET_FILL)"},
                             calls());
    }
}

// The off test looks at the value as passed; a reference that is on reaches
// glAlphaFunc clamped into 0..1, as OpenGL would clamp it (a driver that
// does not would let alpha 0 pass GL_GREATER against a negative reference).
TEST_F(pixelstate, alphatest_off_only_at_1_and_nan_reference_clamped) {
    struct alphacase {
        const char *what;
        float value;
        bool on;
        float reference; // what glAlphaFunc receives when on
    };
    const float below1 = std::nextafter(1.0f, 0.0f);
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const alphacase cases[] = {
        {"1.0", 1.0f, false, 0},
        {"NaN", nan, false, 0},
        {"-NaN", -nan, false, 0},
        {"0.0", 0.0f, true, 0.0f},
        {"-0.0", -0.0f, true, -0.0f},
        {"0.5", 0.5f, true, 0.5f},
        {"denormal", denormal, true, denormal},
        {"just below 1", below1, true, below1},
        {"-2.0, clamped", -2.0f, true, 0.0f},
        {"-inf, clamped", -inf, true, 0.0f},
        {"1.5, clamped", 1.5f, true, 1.0f},
        {"just above 1, clamped", std::nextafter(1.0f, 2.0f), true, 1.0f},
        {"+inf, clamped", inf, true, 1.0f},
    };
    opendisplay();
    for (const alphacase &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(1, x_alphatest(k.value));
        if (k.on)
            EXPECT_SAMECALLS((calllist{"glEnable(GL_ALPHA_TEST)",
                                       "glAlphaFunc(GL_GREATER, " +
                                           stand::f(k.reference) + ")"}),
                             calls());
        else
            EXPECT_SAMECALLS(calllist{"glDisable(GL_ALPHA_TEST)"}, calls());
    }
}

// The renderings above rely on the log telling these values apart.
TEST_F(pixelstate, off_values_render_apart) {
    EXPECT_NE(stand::f(-0.0f), stand::f(0.0f));
    EXPECT_NE(stand::f(std::nextafter(1.0f, 0.0f)), stand::f(1.0f));
    EXPECT_NE(stand::f(std::numeric_limits<float>::denorm_min()),
              stand::f(0.0f));
}

} // namespace
} // namespace drawstate
