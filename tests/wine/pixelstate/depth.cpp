// The depth test and its compares on overlapping quads, the polygon offset
// of x_zdecal on coplanar quads, and x_dither beside the depth test.
#include "drawstate.h"

#include <functional>
#include <math.h>
#include <stdio.h>

namespace {

using drawstate::colour;

const colour background = {0.1f, 0.1f, 0.1f, 0.0f};
const colour firstcolour = {0.9f, 0.2f, 0.1f, 1.0f};
const colour secondcolour = {0.1f, 0.3f, 0.9f, 1.0f};
const float nearz = 5.0f, farz = 20.0f;

struct comparecase {
    const char *name;
    int code;
    std::function<bool(float incoming, float stored)> passes;
};

const comparecase compares[] = {
    {"X_CMP_EQUAL", X_CMP_EQUAL, [](float a, float b) { return a == b; }},
    {"X_CMP_NOTEQUAL", X_CMP_NOTEQUAL, [](float a, float b) { return a != b; }},
    {"X_CMP_GEQUAL", X_CMP_GEQUAL, [](float a, float b) { return a >= b; }},
    {"X_CMP_LEQUAL", X_CMP_LEQUAL, [](float a, float b) { return a <= b; }},
    {"X_CMP_GREATER", X_CMP_GREATER, [](float a, float b) { return a > b; }},
    {"X_CMP_LESS", X_CMP_LESS, [](float a, float b) { return a < b; }},
};

class depth_test : public drawstate::drawtest {
protected:
    // The first quad goes in under GL_LEQUAL against the cleared depth 1.0,
    // which GL_GREATER, GL_GEQUAL and GL_EQUAL would refuse; the compare
    // under test then decides the second quad against the first.
    void drawpair(float z1, int code, float z2) {
        clear(background);
        vx.x_mask(0, 0, X_CMP_LEQUAL);
        fullquad(z1, firstcolour);
        vx.x_mask(0, 0, code);
        fullquad(z2, secondcolour);
    }
};

// Nearer, farther and at the same depth, for every compare.  Depth grows
// with z under the projection, so the model compares the z values.
TEST_F(depth_test, every_compare_decides_between_two_quads) {
    const float orders[][2] = {{nearz, farz}, {farz, nearz}, {nearz, nearz}};
    for (const comparecase &k : compares)
        for (const auto &o : orders) {
            drawpair(o[0], k.code, o[1]);
            EXPECT_NO_GL_ERROR();
            char what[96];
            snprintf(what, sizeof what, "%s: quad at z %.0f over quad at z %.0f",
                     k.name, o[1], o[0]);
            EXPECT_COLOUR(what, centre(),
                          k.passes(o[1], o[0]) ? secondcolour : firstcolour);
        }
}

// X_DISABLE draws regardless of depth; X_ENABLE brings the compare back.
TEST_F(depth_test, disable_draws_regardless) {
    clear(background);
    vx.x_mask(0, 0, X_CMP_LESS);
    fullquad(nearz, firstcolour);
    EXPECT_EQ(0, vx.x_mask(0, 0, X_DISABLE));
    EXPECT_FALSE(vx::glon(GL_DEPTH_TEST));
    fullquad(farz, secondcolour);
    EXPECT_COLOUR("far quad with the test off", centre(), secondcolour);

    // The test off wrote no depth, so the near quad's depth still stands.
    EXPECT_EQ(0, vx.x_mask(0, 0, X_ENABLE));
    EXPECT_TRUE(vx::glon(GL_DEPTH_TEST));
    fullquad(farz - 1, firstcolour);
    EXPECT_COLOUR("farther quad with the test on again", centre(), secondcolour);
}

// A code outside the table makes no call: the compare set before holds,
// whatever the first two arguments are.
TEST_F(depth_test, unlisted_codes_keep_the_compare) {
    const int codes[] = {0x1000, 0x1003, 0x10d0, 0x10d7, 0};
    for (int code : codes) {
        clear(background);
        vx.x_mask(0, 0, X_CMP_LEQUAL);
        fullquad(nearz, firstcolour);
        vx.x_mask(0, 0, X_CMP_GREATER);
        EXPECT_EQ(0, vx.x_mask(X_CMP_LESS, X_DISABLE, code));
        fullquad(farz, secondcolour);
        EXPECT_TRUE(vx::glon(GL_DEPTH_TEST)) << "code " << code;
        EXPECT_EQ(GL_GREATER, vx::glint(GL_DEPTH_FUNC)) << "code " << code;
        EXPECT_COLOUR("GL_GREATER kept after code " + std::to_string(code),
                      centre(), secondcolour);
    }
}

// A plane tilted in depth (z from 5 at the left to 15 at the right), so
// that a factor-only polygon offset moves it: with units 0.0 an offset
// needs a depth slope.
vx::vertex onplane(float u, float v, colour c) {
    const float z = 5.0f + 10.0f * u;
    vx::vertex p;
    p.x = -6.0f + 24.0f * u;
    p.y = 1.2f * z * (2.0f * v - 1.0f);
    p.z = z;
    p.c = c;
    return p;
}

void drawonplane(float u0, float v0, float u1, float v1, colour c) {
    vx::drawprimitive(X_QUADS, {onplane(u0, v0, c), onplane(u1, v0, c),
                                onplane(u1, v1, c), onplane(u0, v1, c)});
}

class polygon_offset : public drawstate::drawtest {
protected:
    // The whole plane, then a second quad on it: either the same quad, or a
    // smaller one with other corners, whose depths may differ from the
    // first's by rounding (z-fighting) unless an offset separates them.
    void drawcoplanar(int compare, float factor, bool samecorners) {
        clear(background);
        vx.x_mask(0, 0, X_CMP_LEQUAL);
        vx.x_zdecal(1.0f);
        drawonplane(0, 0, 1, 1, firstcolour);
        vx.x_mask(0, 0, compare);
        EXPECT_EQ(1, vx.x_zdecal(factor));
        if (samecorners)
            drawonplane(0, 0, 1, 1, secondcolour);
        else
            drawonplane(0.1f, 0.1f, 0.9f, 0.9f, secondcolour);
    }
};

TEST_F(polygon_offset, offset_decides_between_coplanar_quads) {
    struct offsetcase {
        const char *name;
        int compare;
        float factor;
        bool samecorners;
        bool secondwins;
    };
    const offsetcase cases[] = {
        {"same quad, GL_LESS, no offset", X_CMP_LESS, 1.0f, true, false},
        {"same quad, GL_LEQUAL, no offset", X_CMP_LEQUAL, 1.0f, true, true},
        {"same quad, GL_LESS, factor -2", X_CMP_LESS, -2.0f, true, true},
        {"inner quad, GL_LESS, factor -2", X_CMP_LESS, -2.0f, false, true},
        {"inner quad, GL_LESS, factor -0.5", X_CMP_LESS, -0.5f, false, true},
        {"same quad, GL_LEQUAL, factor 2", X_CMP_LEQUAL, 2.0f, true, false},
        {"inner quad, GL_LEQUAL, factor 2", X_CMP_LEQUAL, 2.0f, false, false},
        {"same quad, GL_LESS, factor NaN (off)", X_CMP_LESS, nanf(""), true, false},
    };
    for (const offsetcase &k : cases) {
        drawcoplanar(k.compare, k.factor, k.samecorners);
        EXPECT_COLOUR(k.name, centre(), k.secondwins ? secondcolour : firstcolour);
    }
}

// The offset holds across batches and frames until x_zdecal(1.0): the
// plane drawn after x_finish still comes forward, and the same plane after
// the offset is off lies behind it even under GL_LEQUAL.
TEST_F(polygon_offset, offset_holds_until_switched_off) {
    vx.x_zdecal(-2.0f);
    vx::drawprimitive(X_QUADS, {}); // an empty batch
    vx.x_finish();
    EXPECT_TRUE(vx::glon(GL_POLYGON_OFFSET_FILL));
    clear(background);
    vx.x_mask(0, 0, X_CMP_LEQUAL);
    drawonplane(0, 0, 1, 1, firstcolour);
    EXPECT_EQ(1, vx.x_zdecal(1.0f));
    EXPECT_FALSE(vx::glon(GL_POLYGON_OFFSET_FILL));
    drawonplane(0, 0, 1, 1, secondcolour);
    EXPECT_COLOUR("plane without offset behind the offset one", centre(), firstcolour);

    // A NaN factor is off too; its offset would not show in the pixels.
    vx.x_zdecal(-2.0f);
    vx.x_zdecal(nanf(""));
    EXPECT_FALSE(vx::glon(GL_POLYGON_OFFSET_FILL)) << "after x_zdecal(NaN)";
}

// x_open's first request, 32 bits, is granted under Wine on a 24-bit and
// on a 16-bit screen alike (whatever bits the surface then has), so
// x_dither keeps dithering off whatever it is given, and never touches the
// depth test that x_mask set.  Had x_open fallen back to its 16-bit
// request, x_dither(X_ENABLE) would switch dithering on.
TEST_F(depth_test, dither_leaves_the_depth_test_alone) {
    EXPECT_TRUE(vx::glon(GL_DITHER)) << "a new context dithers";

    vx.x_mask(0, 0, X_ENABLE);
    EXPECT_EQ(0, vx.x_dither(X_ENABLE));
    EXPECT_FALSE(vx::glon(GL_DITHER));
    EXPECT_TRUE(vx::glon(GL_DEPTH_TEST));
    drawpair(nearz, X_CMP_LESS, farz);
    EXPECT_COLOUR("far quad after x_dither(X_ENABLE)", centre(), firstcolour);

    vx.x_mask(0, 0, X_DISABLE);
    vx.x_dither(X_ENABLE);
    EXPECT_FALSE(vx::glon(GL_DEPTH_TEST));
    vx.x_dither(X_DISABLE);
    EXPECT_FALSE(vx::glon(GL_DITHER));
    EXPECT_FALSE(vx::glon(GL_DEPTH_TEST));
}

} // namespace
