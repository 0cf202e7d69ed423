// The combine modes on the ARB combiner (two texture units): every colour
// code and every alpha code against its formula, the environment colour,
// and a second unit combining over the first.
#include "drawstate.h"

#include <functional>

namespace {

using drawstate::background;
using drawstate::cc;
using drawstate::colour;
using drawstate::cp;
using drawstate::texel0;
using drawstate::texel1;
using drawstate::inverse;
using drawstate::withalpha;
using drawstate::operator*;
using drawstate::operator+;

const colour white = {1, 1, 1, 1};

class combine : public drawstate::combinetestbase {
protected:
    void SetUp() override {
        drawstate::combinetestbase::SetUp();
        if (HasFatalFailure())
            return;
        // x_combine2 answers 0 only where the two entry points were found.
        ASSERT_EQ(0, vx.x_combine2(0, 0, 0))
            << "the plug-in runs on one unit here";
    }
};

struct colourcase {
    const char *name;
    int code;
    std::function<colour(colour p, colour t, colour c)> formula;
};

// The colour column of the combine table; the alpha code X_COMB_SHADE
// keeps the alpha at Ap throughout.
TEST_F(combine, every_colour_code_gives_its_formula) {
    const colourcase cases[] = {
        {"X_COMB_ONE", X_COMB_ONE, [](colour, colour, colour) { return white; }},
        {"X_COMB_SHADE", X_COMB_SHADE, [](colour p, colour, colour) { return p; }},
        {"X_COMB_TEXTURE", X_COMB_TEXTURE, [](colour, colour t, colour) { return t; }},
        {"X_COMB_ADD", X_COMB_ADD,
         [](colour p, colour t, colour) { return drawstate::clamped(p + t); }},
        {"X_COMB_MODULATE", X_COMB_MODULATE,
         [](colour p, colour t, colour) { return p * t; }},
        {"X_COMB_DECAL", X_COMB_DECAL,
         [](colour p, colour t, colour) { return p * (1 - t.a) + t * t.a; }},
        {"X_COMB_BLENDINV", X_COMB_BLENDINV,
         [](colour p, colour t, colour c) { return c * inverse(t) + p * t; }},
        {"X_COMB_BLEND", X_COMB_BLEND,
         [](colour p, colour t, colour c) { return p * inverse(t) + c * t; }},
    };
    int texture = drawstate::solidtexture(texel0);
    for (const colourcase &k : cases) {
        vx.x_texture(texture);
        vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
        EXPECT_EQ(1, vx.x_procombine(k.code, X_COMB_SHADE));
        EXPECT_NO_GL_ERROR();
        EXPECT_RESULT(k.name, withalpha(k.formula(cp, t0, cc), cp.a));
    }
}

// The alpha column.  The colour step X_COMB_ONE makes the colour white, so
// the alpha is all there is to see.  The codes without an alpha entry
// leave the alpha combine that came before: here Ap x At, which none of
// their own formulas (nor Ap, At or 1) would give.
TEST_F(combine, every_alpha_code_gives_its_formula) {
    struct alphacase {
        const char *name;
        int code;
        float alpha;
    };
    int texture = drawstate::solidtexture(texel0);
    const alphacase cases[] = {
        {"X_COMB_ONE", X_COMB_ONE, 1.0f},
        {"X_COMB_SHADE", X_COMB_SHADE, cp.a},
        {"X_COMB_TEXTURE", X_COMB_TEXTURE, t0.a},
        {"X_COMB_MODULATE", X_COMB_MODULATE, cp.a * t0.a},
        {"X_COMB_ADD", X_COMB_ADD, cp.a * t0.a},
        {"X_COMB_DECAL", X_COMB_DECAL, cp.a * t0.a},
        {"X_COMB_BLENDINV", X_COMB_BLENDINV, cp.a * t0.a},
        {"X_COMB_BLEND", X_COMB_BLEND, cp.a * t0.a},
        {"unlisted 0x1306", 0x1306, cp.a * t0.a},
        {"unlisted 0", 0, cp.a * t0.a},
    };
    for (const alphacase &k : cases) {
        vx.x_texture(texture);
        vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
        vx.x_procombine(X_COMB_ONE, X_COMB_MODULATE);
        EXPECT_EQ(1, vx.x_procombine(X_COMB_ONE, k.code));
        EXPECT_RESULT(k.name, withalpha(white, k.alpha));
    }
}

// The alpha step's white comes after the colour step, so the colour
// formula reads white as its Cc, and the alpha is 1, not Ac.
TEST_F(combine, alpha_one_makes_the_environment_colour_white_for_the_colour_too) {
    vx.x_texture(drawstate::solidtexture(texel0));
    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    vx.x_procombine(X_COMB_BLEND, X_COMB_ONE);
    EXPECT_RESULT("X_COMB_BLEND with X_COMB_ONE", withalpha(cp * inverse(t0) + t0, 1.0f));
}

// X_COMB_ONE and x_combine overwrite the colour that x_envcolor set: a
// later X_COMB_BLEND blends towards white.
TEST_F(combine, one_and_combine_leave_the_environment_colour_white) {
    vx.x_texture(drawstate::solidtexture(texel0));
    const colour blendtowhite = withalpha(cp * inverse(t0) + t0, cp.a);

    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    vx.x_procombine(X_COMB_ONE, X_COMB_SHADE);
    vx.x_procombine(X_COMB_BLEND, X_COMB_SHADE);
    EXPECT_RESULT("X_COMB_BLEND after X_COMB_ONE", blendtowhite);

    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    EXPECT_EQ(0, vx.x_combine());
    // x_combine's own mode is the fixed GL_REPLACE: texture colour and alpha.
    EXPECT_RESULT("x_combine", t0);
    vx.x_procombine(X_COMB_BLEND, X_COMB_SHADE);
    EXPECT_RESULT("X_COMB_BLEND after x_combine", blendtowhite);
}

// Until a colour code selects combine mode, the alpha settings wait: the
// unit goes on in the fixed mode it was in.
TEST_F(combine, unlisted_colour_code_leaves_the_mode_and_stores_the_alpha) {
    vx.x_texture(drawstate::solidtexture(texel0));
    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    // Unit 0 was active; the envmode X_COMB_MODULATE puts it in GL_MODULATE.
    vx.x_procombine2(X_COMB_TEXTURE, X_COMB_SHADE, X_COMB_MODULATE);
    EXPECT_RESULT("GL_MODULATE from x_procombine2", cp * t0);

    vx.x_procombine(0x1306, X_COMB_TEXTURE);
    EXPECT_RESULT("unlisted colour code, X_COMB_TEXTURE alpha", cp * t0);

    // A listed colour code selects combine mode; the alpha is the stored one.
    vx.x_procombine(X_COMB_SHADE, 0x1306);
    EXPECT_RESULT("X_COMB_SHADE after the stored alpha", withalpha(cp, t0.a));
}

TEST_F(combine, procombine2_envmode_chooses_between_fixed_modulate_and_combine) {
    vx.x_texture(drawstate::solidtexture(texel0));
    EXPECT_EQ(1, vx.x_procombine2(X_COMB_ADD, X_COMB_SHADE, X_COMB_MODULATE));
    EXPECT_RESULT("envmode X_COMB_MODULATE", cp * t0);
    EXPECT_EQ(1, vx.x_procombine2(X_COMB_ADD, X_COMB_SHADE, 0));
    EXPECT_RESULT("envmode 0", withalpha(drawstate::clamped(cp + t0), cp.a));
    EXPECT_EQ(0, vx.x_combine2(X_COMB_TEXTURE, X_COMB_TEXTURE, X_COMB_ONE));
    EXPECT_RESULT("x_combine2, envmode X_COMB_ONE", t0);
    EXPECT_EQ(0, vx.x_combine2(X_COMB_TEXTURE, X_COMB_TEXTURE, X_COMB_MODULATE));
    EXPECT_RESULT("x_combine2, envmode X_COMB_MODULATE", cp * t0);
}

// x_texture2 leaves unit 1 active, so x_procombine2 sets up unit 1; it
// leaves unit 0 active, so the x_procombine after it sets up unit 0.  In
// the fixed GL_MODULATE unit 1's Cf is unit 0's output.
TEST_F(combine, unit_one_modulates_over_unit_zero) {
    int h0 = drawstate::solidtexture(texel0), h1 = drawstate::solidtexture(texel1);
    vx.x_texture2(h0, h1);
    vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
    vx.x_procombine(X_COMB_TEXTURE, X_COMB_TEXTURE);
    EXPECT_RESULT("unit 0 texture, unit 1 GL_MODULATE", t0 * t1);

    // Unit 0 as GL_MODULATE too: Cp x Ct0 x Ct1.
    vx.x_texture(h0);
    vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
    vx.x_texture2(h0, h1);
    vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
    EXPECT_RESULT("both units GL_MODULATE", cp * t0 * t1);
}

// The combiner's sources are the primary colour, the unit's texture and
// its constant: a combine mode on unit 1 does not read unit 0's output.
TEST_F(combine, combine_on_unit_one_reads_the_primary_colour) {
    int h0 = drawstate::solidtexture(texel0), h1 = drawstate::solidtexture(texel1);
    vx.x_texture(h0);
    vx.x_procombine(X_COMB_TEXTURE, X_COMB_TEXTURE);
    vx.x_texture2(h0, h1);
    vx.x_procombine(X_COMB_MODULATE, X_COMB_MODULATE);
    EXPECT_RESULT("unit 1 X_COMB_MODULATE", cp * t1);
    vx.x_texture2(h0, h1);
    vx.x_procombine(X_COMB_ADD, X_COMB_SHADE);
    EXPECT_RESULT("unit 1 X_COMB_ADD", withalpha(drawstate::clamped(cp + t1), cp.a));
    vx.x_texture2(h0, h1);
    vx.x_procombine(X_COMB_SHADE, X_COMB_TEXTURE);
    EXPECT_RESULT("unit 1 X_COMB_SHADE", withalpha(cp, t1.a));
}

// x_envcolor sets unit 0's colour only.  Unit 1 starts with OpenGL's
// all-zero colour, and turns white once x_combine ran there.
TEST_F(combine, unit_one_has_its_own_environment_colour) {
    int h0 = drawstate::solidtexture(texel0), h1 = drawstate::solidtexture(texel1);
    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    vx.x_texture(h0);
    vx.x_procombine(X_COMB_BLEND, X_COMB_SHADE);
    EXPECT_RESULT("unit 0 X_COMB_BLEND", withalpha(cp * inverse(t0) + cc * t0, cp.a));

    vx.x_texture2(h0, h1);
    vx.x_procombine(X_COMB_BLEND, X_COMB_SHADE);
    EXPECT_RESULT("unit 1 X_COMB_BLEND, colour never set", withalpha(cp * inverse(t1), cp.a));

    vx.x_texture2(h0, h1);
    vx.x_combine();
    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a); // unit 0 again
    vx.x_texture2(h0, h1);
    vx.x_procombine(X_COMB_BLEND, X_COMB_SHADE);
    EXPECT_RESULT("unit 1 X_COMB_BLEND after x_combine there",
                  withalpha(cp * inverse(t1) + t1, cp.a));
}

} // namespace
