// The single-unit path: run with MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture,
// under which the plug-in finds no multitexture entry points and maps each
// colour code to a fixed texture-environment mode of OpenGL 1.1, whose
// previous colour Cf is the vertex colour.
#include "drawstate.h"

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

class single_unit : public drawstate::combinetestbase {
protected:
    void SetUp() override {
        drawstate::combinetestbase::SetUp();
        if (HasFatalFailure())
            return;
        // The override must really hide the entry points from the plug-in,
        // or every result below would come from the combiner instead.
        ASSERT_EQ(nullptr, wglGetProcAddress("glActiveTextureARB"))
            << "run this program with MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture";
        ASSERT_EQ(1, vx.x_combine2(X_COMB_TEXTURE, X_COMB_TEXTURE, 0))
            << "the plug-in found two units";
    }
};

// The second handle is not looked at: the quad shows texture 0 only.
TEST_F(single_unit, texture2_binds_the_first_handle_only) {
    int h0 = drawstate::solidtexture(texel0), h1 = drawstate::solidtexture(texel1);
    EXPECT_EQ(1, vx.x_texture2(h0, h1));
    vx.x_procombine(X_COMB_SHADE, X_COMB_SHADE); // GL_REPLACE
    EXPECT_RESULT("x_texture2 then GL_REPLACE", t0);
}

// The context's own environment, which x_open leaves alone, is GL_MODULATE.
TEST_F(single_unit, unit_starts_in_modulate) {
    vx.x_texture(drawstate::solidtexture(texel0));
    EXPECT_RESULT("no combine call", cp * t0);
}

TEST_F(single_unit, every_colour_code_gives_its_fixed_mode) {
    struct fixedcase {
        const char *name;
        int code;
        colour expected;
    };
    const colour replace = t0;
    const colour decal = withalpha(cp * (1 - t0.a) + t0 * t0.a, cp.a);
    const colour modulate = cp * t0;
    const colour blend = withalpha(cp * inverse(t0) + cc * t0, cp.a * t0.a);
    const fixedcase cases[] = {
        {"X_COMB_ONE (GL_REPLACE)", X_COMB_ONE, replace},
        {"X_COMB_SHADE (GL_REPLACE)", X_COMB_SHADE, replace},
        {"X_COMB_TEXTURE (GL_DECAL)", X_COMB_TEXTURE, decal},
        {"X_COMB_MODULATE (GL_MODULATE)", X_COMB_MODULATE, modulate},
        {"X_COMB_DECAL (GL_BLEND)", X_COMB_DECAL, blend},
        {"X_COMB_BLENDINV (GL_BLEND)", X_COMB_BLENDINV, blend},
        {"X_COMB_BLEND (GL_BLEND)", X_COMB_BLEND, blend},
    };
    int texture = drawstate::solidtexture(texel0);
    for (const fixedcase &k : cases) {
        vx.x_texture(texture);
        vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
        // The alpha code is not read on this path.
        EXPECT_EQ(1, vx.x_procombine(k.code, X_COMB_ONE));
        EXPECT_NO_GL_ERROR();
        EXPECT_RESULT(k.name, k.expected);
    }
}

// X_COMB_ADD and the unlisted codes keep the mode before them.
TEST_F(single_unit, add_and_unlisted_codes_keep_the_mode) {
    vx.x_texture(drawstate::solidtexture(texel0));
    vx.x_procombine(X_COMB_TEXTURE, X_COMB_TEXTURE);
    const colour decal = withalpha(cp * (1 - t0.a) + t0 * t0.a, cp.a);
    const int codes[] = {X_COMB_ADD, 0x1306, 0x130E, 0};
    for (int code : codes) {
        vx.x_procombine(code, X_COMB_MODULATE);
        EXPECT_RESULT("GL_DECAL kept after code " + std::to_string(code), decal);
    }
    EXPECT_EQ(1, vx.x_combine2(X_COMB_MODULATE, X_COMB_MODULATE, X_COMB_MODULATE));
    EXPECT_RESULT("GL_DECAL kept after x_combine2", decal);
}

// The fallback of X_COMB_ONE leaves white behind for a later GL_BLEND, and
// so does x_combine.
TEST_F(single_unit, one_and_combine_leave_white_for_blend) {
    vx.x_texture(drawstate::solidtexture(texel0));
    const colour blendtowhite = withalpha(cp * inverse(t0) + t0, cp.a * t0.a);
    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    vx.x_procombine(X_COMB_ONE, X_COMB_ONE);
    vx.x_procombine(X_COMB_BLEND, X_COMB_BLEND);
    EXPECT_RESULT("GL_BLEND after X_COMB_ONE", blendtowhite);

    vx.x_envcolor(cc.r, cc.g, cc.b, cc.a);
    EXPECT_EQ(0, vx.x_combine());
    EXPECT_RESULT("x_combine (GL_REPLACE)", t0);
    vx.x_procombine(X_COMB_BLEND, X_COMB_BLEND);
    EXPECT_RESULT("GL_BLEND after x_combine", blendtowhite);
}

// x_procombine2 applies the fallback of its colour code; its envmode is not
// read, so X_COMB_MODULATE there does not make GL_MODULATE.
TEST_F(single_unit, procombine2_ignores_its_envmode) {
    vx.x_texture(drawstate::solidtexture(texel0));
    EXPECT_EQ(1, vx.x_procombine2(X_COMB_TEXTURE, X_COMB_SHADE, X_COMB_MODULATE));
    EXPECT_RESULT("x_procombine2 X_COMB_TEXTURE (GL_DECAL)",
                  withalpha(cp * (1 - t0.a) + t0 * t0.a, cp.a));
    EXPECT_EQ(1, vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, 0));
    EXPECT_RESULT("x_procombine2 X_COMB_SHADE (GL_REPLACE)", t0);
}

} // namespace
