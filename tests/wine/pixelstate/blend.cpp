// Blend factors against the blend equation over a known frame-buffer
// colour, blending lasting one batch, and the alpha test.
#include "drawstate.h"

#include <math.h>
#include <stdio.h>

namespace {

using drawstate::colour;
using drawstate::splat;
using drawstate::operator*;
using drawstate::operator+;

// A blend code weights by its own colour or alpha or by the other one's:
// the source factor's own colour is the fragment, the destination factor's
// is the frame buffer.  Every unlisted code weights by zero.
colour weight(int code, colour own, colour other) {
    switch (code) {
    case X_BLEND_ONE: return splat(1);
    case X_BLEND_OTHERCOLOR: return other;
    case X_BLEND_OWNALPHA: return splat(own.a);
    case X_BLEND_OTHERALPHA: return splat(other.a);
    case X_BLEND_INVOTHERCOLOR: return drawstate::inverse(other);
    case X_BLEND_INVOWNALPHA: return splat(1 - own.a);
    case X_BLEND_INVOTHERALPHA: return splat(1 - other.a);
    default: return splat(0);
    }
}

colour blended(int source, int destination, colour fragment, colour pixel) {
    return drawstate::clamped(fragment * weight(source, fragment, pixel) +
                              pixel * weight(destination, pixel, fragment));
}

const int blendcodes[] = {X_BLEND_ONE,           X_BLEND_OTHERCOLOR,
                          X_BLEND_OWNALPHA,      X_BLEND_OTHERALPHA,
                          X_BLEND_INVOTHERCOLOR, X_BLEND_INVOWNALPHA,
                          X_BLEND_INVOTHERALPHA, 0,
                          0x1201,                0x1209};

const colour fragment = {0.9f, 0.5f, 0.1f, 0.6f};
const colour pixel = {0.2f, 0.4f, 0.6f, 0.3f};
const colour background = {0.1f, 0.7f, 0.3f, 0.0f};

class blending : public drawstate::drawtest {
protected:
    // The frame-buffer colour under the quad: drawn, not cleared, so that
    // its alpha is 0.3 where the surface keeps alpha (1.0 where it does not).
    colour drawpixel() {
        clear(background);
        fullquad(20, pixel);
        return drawstate::withalpha(pixel, drawstate::alphabits() > 0 ? pixel.a : 1.0f);
    }
};

std::string pairname(int source, int destination) {
    char text[48];
    snprintf(text, sizeof text, "x_blend(0x%04x, 0x%04x)", source, destination);
    return text;
}

// Every pair of source and destination codes, unlisted ones included.
TEST_F(blending, every_factor_pair_follows_the_blend_equation) {
    for (int source : blendcodes)
        for (int destination : blendcodes) {
            colour under = drawpixel();
            EXPECT_EQ(1, vx.x_blend(source, destination));
            fullquad(10, fragment);
            EXPECT_COLOUR(pairname(source, destination), centre(),
                          blended(source, destination, fragment, under));
        }
    EXPECT_NO_GL_ERROR();
}

// x_clear clears alpha to 0.0, which the destination alpha factors read
// where the surface keeps alpha.
TEST_F(blending, cleared_alpha_weighs) {
    const colour cleared = drawstate::withalpha(background, drawstate::clearedalpha());
    const int pairs[][2] = {{X_BLEND_OTHERALPHA, X_BLEND_ONE},
                            {X_BLEND_INVOTHERALPHA, X_BLEND_OWNALPHA},
                            {X_BLEND_ONE, X_BLEND_INVOWNALPHA}};
    for (const auto &p : pairs) {
        clear(background);
        vx.x_blend(p[0], p[1]);
        fullquad(10, fragment);
        EXPECT_COLOUR(pairname(p[0], p[1]) + " over the cleared frame", centre(),
                      blended(p[0], p[1], fragment, cleared));
    }
}

// x_end ends blending: the next batch without x_blend is opaque.
TEST_F(blending, blending_ends_with_the_batch) {
    clear(background);
    vx.x_blend(X_BLEND_ONE, X_BLEND_ONE);
    lefthalf(20, fragment);
    EXPECT_FALSE(vx::glon(GL_BLEND)) << "after x_end";
    righthalf(20, fragment);
    EXPECT_COLOUR("additive batch", leftarea(),
                  drawstate::clamped(background + fragment));
    EXPECT_COLOUR("batch after it", rightarea(), fragment);
}

// x_finish ends blending too, also with no batch after x_blend.
TEST_F(blending, blending_ends_with_the_frame) {
    vx.x_blend(X_BLEND_ONE, X_BLEND_ONE);
    vx.x_finish();
    EXPECT_FALSE(vx::glon(GL_BLEND)) << "after x_finish";
    clear(background);
    fullquad(10, fragment);
    EXPECT_COLOUR("first batch of the next frame", centre(), fragment);
}

class alpha_test : public drawstate::drawtest {
protected:
    // One quad of the given alpha over the background, which the test must
    // keep or discard as told.
    void expectkept(const char *file, int line, float reference, float alpha,
                    bool kept) {
        const colour quad = {0.9f, 0.8f, 0.1f, alpha};
        clear(background);
        fullquad(10, quad);
        char what[80];
        snprintf(what, sizeof what, "alpha %.4f against reference %.4f", alpha,
                 reference);
        vx::expectcolour(file, line, std::string(what) + (kept ? ", kept" : ", discarded"),
                         centre(), kept ? quad : background, vx::tolerance, false);
    }
};

#define EXPECT_KEPT(reference, alpha, kept) expectkept(__FILE__, __LINE__, reference, alpha, kept)

// Only alpha strictly above the reference passes.  llvmpipe compares in 8
// bits, so no case lies within rounding of its reference, except the exact
// 0.0.
TEST_F(alpha_test, keeps_only_alpha_above_the_reference) {
    struct alphacase {
        float reference, alpha;
        bool kept;
    };
    const alphacase cases[] = {
        {0.5f, 0.4f, false}, {0.5f, 0.45f, false}, {0.5f, 0.55f, true},
        {0.5f, 0.6f, true},  {0.5f, 1.0f, true},   {0.5f, 0.0f, false},
        {0.0f, 0.0f, false}, {0.0f, 4 / 255.0f, true},
        {0.8f, 0.75f, false}, {0.8f, 0.85f, true},
        // OpenGL clamps 1.5 to 1.0, which no alpha exceeds.
        {1.5f, 1.0f, false},
        // A negative reference is on too (OpenGL clamps it to 0.0).
        {-0.5f, 0.0f, false}, {-0.5f, 4 / 255.0f, true},
    };
    for (const alphacase &k : cases) {
        EXPECT_EQ(1, vx.x_alphatest(k.reference));
        EXPECT_KEPT(k.reference, k.alpha, k.kept);
    }
}

// 1.0 exactly, and a NaN, switch the test off; it stays as set across
// batches and frames until then.
TEST_F(alpha_test, one_zero_and_nan_switch_it_off) {
    vx.x_alphatest(0.5f);
    vx.x_finish();
    EXPECT_KEPT(0.5f, 0.4f, false);
    EXPECT_KEPT(0.5f, 0.4f, false); // a second batch: still on

    EXPECT_EQ(1, vx.x_alphatest(1.0f));
    EXPECT_FALSE(vx::glon(GL_ALPHA_TEST));
    EXPECT_KEPT(1.0f, 0.0f, true);

    vx.x_alphatest(0.5f);
    EXPECT_EQ(1, vx.x_alphatest(nanf("")));
    EXPECT_FALSE(vx::glon(GL_ALPHA_TEST));
    EXPECT_KEPT(nanf(""), 0.0f, true);

    // Just off 1.0 is on.
    vx.x_alphatest(nextafterf(1.0f, 0.0f));
    EXPECT_KEPT(nextafterf(1.0f, 0.0f), 0.5f, false);
}

} // namespace
