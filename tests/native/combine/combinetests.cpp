// The combine modes: the environment calls of each colour and alpha code on
// the combiner, the single-unit fallback, and the units they leave active.
#include "combinerows.h"

namespace drawstate {
namespace {

const std::vector<std::string> units = {"GL_TEXTURE0_ARB", "GL_TEXTURE1_ARB"};

calllist rowcalls(const std::vector<coderow> &rows, int code) {
    for (const coderow &row : rows)
        if (row.code == code)
            return row.calls;
    return {};
}

calllist colour(int code) { return rowcalls(colourrows, code); }
calllist alpha(int code) { return rowcalls(alpharows, code); }

const std::string modulatemode =
    texenvi("GL_TEXTURE_ENV_MODE", "GL_MODULATE");
const std::string selectunit0 = "glActiveTextureARB(GL_TEXTURE0_ARB)";

class combine : public drawstatetest {};

// Every colour code against every alpha code, listed or not: the colour
// step's calls, then the alpha step's, on the unit that was active.  An
// unlisted colour code with a listed alpha code thus writes the alpha
// parameters alone, without selecting combine mode.
TEST_F(combine, procombine_sends_the_colour_step_then_the_alpha_step) {
    opendisplay();
    for (const std::string &start : units) {
        startat(start);
        for (const coderow &c : withunlisted(colourrows)) {
            for (const coderow &al : withunlisted(alpharows)) {
                SCOPED_TRACE("unit " + start + ", colour " + c.name + " " +
                             hexcode(c.code) + ", alpha " + al.name + " " +
                             hexcode(al.code));
                EXPECT_EQ(1, x_procombine(c.code, al.code));
                EXPECT_SAMECALLS(colour(c.code) + alpha(al.code), calls());
                EXPECT_EQ(start, unit);
            }
        }
    }
}

// X_COMB_ONE in both steps sends white twice: once before the colour
// function and once more before the alpha function.
TEST_F(combine, one_sends_white_in_each_step) {
    opendisplay();
    x_procombine(X_COMB_ONE, X_COMB_ONE);
    EXPECT_SAMECALLS((calllist{white,
                               texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
                               texenvi("GL_COMBINE_RGB_ARB", "GL_REPLACE"),
                               texenvi("GL_SOURCE0_RGB_ARB", "GL_CONSTANT_ARB"),
                               texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
                               white,
                               texenvi("GL_COMBINE_ALPHA_ARB", "GL_REPLACE"),
                               texenvi("GL_SOURCE0_ALPHA_ARB", "GL_CONSTANT_ARB"),
                               texenvi("GL_OPERAND0_ALPHA_ARB", "GL_SRC_ALPHA")}),
                     calls());
}

// x_procombine2 runs the two steps on the active unit, then X_COMB_MODULATE
// as the third code puts that unit back into plain modulation, and unit 0
// is selected at the end whatever the codes were.
TEST_F(combine, procombine2_applies_envmode_then_selects_unit0) {
    opendisplay();
    const int rgbcodes[] = {X_COMB_MODULATE, X_COMB_ADD, X_COMB_ONE, 0x1306};
    const int alphacodes[] = {X_COMB_MODULATE, X_COMB_ONE, X_COMB_BLEND};
    const int envcodes[] = {X_COMB_MODULATE, 0,          X_COMB_ONE,
                            X_COMB_ADD,      X_COMB_SHADE, 0x1306,
                            0x1304,          -1};
    for (const std::string &start : units) {
        for (int rgb : rgbcodes) {
            for (int al : alphacodes) {
                for (int env : envcodes) {
                    SCOPED_TRACE("unit " + start + ", codes " + hexcode(rgb) +
                                 " " + hexcode(al) + " " + hexcode(env));
                    startat(start);
                    calllist expected = colour(rgb) + alpha(al);
                    if (env == X_COMB_MODULATE)
                        expected = expected + calllist{modulatemode};
                    expected = expected + calllist{selectunit0};
                    EXPECT_EQ(1, x_procombine2(rgb, al, env));
                    EXPECT_SAMECALLS(expected, calls());
                    EXPECT_EQ("GL_TEXTURE0_ARB", unit);
                }
            }
        }
    }
}

// With two units x_combine2 is x_procombine2 with its result dropped.
TEST_F(combine, combine2_with_two_units_is_procombine2_returning_0) {
    opendisplay();
    struct {
        int rgb, al, env;
    } cases[] = {{X_COMB_MODULATE, X_COMB_MODULATE, X_COMB_MODULATE},
                 {X_COMB_BLEND, X_COMB_ONE, 0},
                 {0x1306, X_COMB_TEXTURE, X_COMB_ADD}};
    for (const auto &c : cases) {
        SCOPED_TRACE(hexcode(c.rgb) + " " + hexcode(c.al) + " " +
                     hexcode(c.env));
        startat("GL_TEXTURE1_ARB");
        calllist expected = colour(c.rgb) + alpha(c.al);
        if (c.env == X_COMB_MODULATE)
            expected = expected + calllist{modulatemode};
        expected = expected + calllist{selectunit0};
        EXPECT_EQ(0, x_combine2(c.rgb, c.al, c.env));
        EXPECT_SAMECALLS(expected, calls());
        EXPECT_EQ("GL_TEXTURE0_ARB", unit);
    }
}

TEST_F(combine, combine2_with_one_unit_does_nothing) {
    opendisplay(false);
    const int codes[] = {X_COMB_MODULATE, X_COMB_ONE, X_COMB_BLEND, 0, -1};
    for (int code : codes) {
        SCOPED_TRACE(hexcode(code));
        EXPECT_EQ(1, x_combine2(code, code, code));
        EXPECT_SAMECALLS(calllist{}, calls());
    }
}

// On one unit both entry points map the colour code alone; the alpha code
// and the third code are never looked at, not even X_COMB_ONE's white or
// X_COMB_MODULATE's mode write.
TEST_F(combine, fallback_maps_the_colour_code_alone) {
    opendisplay(false);
    const int others[] = {X_COMB_MODULATE, X_COMB_ONE, X_COMB_SHADE, 0, -1};
    for (const coderow &c : withunlisted(fallbackrows)) {
        for (int other : others) {
            SCOPED_TRACE(std::string(c.name) + " " + hexcode(c.code) +
                         ", other codes " + hexcode(other));
            EXPECT_EQ(1, x_procombine(c.code, other));
            EXPECT_SAMECALLS(c.calls, calls());
            EXPECT_EQ(1, x_procombine2(c.code, other, other));
            EXPECT_SAMECALLS(c.calls, calls());
        }
    }
}

TEST_F(combine, combine_sends_white_then_replace_on_the_active_unit) {
    const calllist expected = {white,
                               texenvi("GL_TEXTURE_ENV_MODE", "GL_REPLACE")};
    opendisplay();
    for (const std::string &start : units) {
        SCOPED_TRACE(start);
        startat(start);
        EXPECT_EQ(0, x_combine());
        EXPECT_SAMECALLS(expected, calls());
        EXPECT_EQ(start, unit);
    }
}

TEST_F(combine, combine_sends_white_then_replace_on_one_unit) {
    opendisplay(false);
    EXPECT_EQ(0, x_combine());
    EXPECT_CALLS(white, texenvi("GL_TEXTURE_ENV_MODE", "GL_REPLACE"));
}

// Distinct components show that red, green, blue and alpha go in that
// order; with two units the colour is unit 0's.
TEST_F(combine, envcolor_sets_unit0s_colour_in_argument_order) {
    opendisplay();
    startat("GL_TEXTURE1_ARB");
    EXPECT_EQ(1, x_envcolor(0.125f, 0.25f, 0.5f, 0.75f));
    EXPECT_SAMECALLS((calllist{selectunit0,
                               envcolour("{0.125, 0.25, 0.5, 0.75}")}),
                     calls());
    EXPECT_EQ("GL_TEXTURE0_ARB", unit);
}

TEST_F(combine, envcolor_on_one_unit_selects_no_unit) {
    opendisplay(false);
    EXPECT_EQ(1, x_envcolor(0.75f, 0.5f, 0.25f, 0.0f));
    EXPECT_CALLS(envcolour("{0.75, 0.5, 0.25, 0}"));
}

} // namespace
} // namespace drawstate
