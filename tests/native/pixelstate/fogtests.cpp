// Fog modes and the fog colour, and the rule that blending and fog last one
// batch.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "drawstate.h"

namespace drawstate {
namespace {

const calllist linear10to100 = {"glFogf(GL_FOG_START, 10)",
                                "glFogf(GL_FOG_END, 100)",
                                "glFogi(GL_FOG_MODE, GL_LINEAR)"};

calllist fogon(const std::string &rgb) {
    return {"glFogfv(GL_FOG_COLOR, {" + rgb + ", 1})", "glEnable(GL_FOG)"};
}

bool samebits(const float *actual, const float (&expected)[4]) {
    return std::memcmp(actual, expected, sizeof expected) == 0;
}

class fog : public drawstatetest {};

TEST_F(fog, modes_send_their_parameters_then_the_colour_and_fog_on) {
    opendisplay();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        const char *what;
        int mode;
        float start, end;
        calllist parameters;
    };
    const row rows[] = {
        {"linear", X_FOG_LINEAR, 10, 100, linear10to100},
        {"linear b", X_FOG_LINEARB, 10, 100, linear10to100},
        {"linear, reversed", X_FOG_LINEAR, 100, -10,
         {"glFogf(GL_FOG_START, 100)", "glFogf(GL_FOG_END, -10)",
          "glFogi(GL_FOG_MODE, GL_LINEAR)"}},
        // The density goes as a float: a fraction is not cut to 0.
        {"exp 0.5", X_FOG_EXP, 0, 0.5f,
         {"glFogf(GL_FOG_DENSITY, 0.5)", "glFogi(GL_FOG_MODE, GL_EXP)"}},
        {"exp 2.7", X_FOG_EXP, 0, 2.7f,
         {"glFogf(GL_FOG_DENSITY, " + stand::f(2.7f) + ")",
          "glFogi(GL_FOG_MODE, GL_EXP)"}},
        {"exp -1", X_FOG_EXP, 0, -1,
         {"glFogf(GL_FOG_DENSITY, -1)", "glFogi(GL_FOG_MODE, GL_EXP)"}},
        // The start distance means nothing to exponential fog.
        {"exp, start 123", X_FOG_EXP, 123, 0.5f,
         {"glFogf(GL_FOG_DENSITY, 0.5)", "glFogi(GL_FOG_MODE, GL_EXP)"}},
        {"exp, start NaN", X_FOG_EXP, nan, 0.5f,
         {"glFogf(GL_FOG_DENSITY, 0.5)", "glFogi(GL_FOG_MODE, GL_EXP)"}},
        {"exp, start -inf", X_FOG_EXP, -inf, 0.5f,
         {"glFogf(GL_FOG_DENSITY, 0.5)", "glFogi(GL_FOG_MODE, GL_EXP)"}},
        // Fog on with what the context holds.
        {"X_ENABLE", X_ENABLE, 10, 100, {}},
        {"0", 0, 10, 100, {}},
        {"0x1f00", 0x1f00, 10, 100, {}},
        {"0x1f04", 0x1f04, 10, 100, {}},
        {"X_CMP_LESS", X_CMP_LESS, 10, 100, {}},
        {"-1", -1, 10, 100, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(0, x_fog(r.mode, r.start, r.end, 0.25f, 0.5f, 0.75f));
        EXPECT_SAMECALLS(r.parameters + fogon("0.25, 0.5, 0.75"), calls());
    }
}

TEST_F(fog, linearb_is_the_same_as_linear) {
    opendisplay();
    const float args[][5] = {{10, 100, 1, 0, 0},
                             {-3.5f, 0.125f, 0, 1, 0.5f},
                             {std::numeric_limits<float>::quiet_NaN(), 1e30f,
                              0.1f, 0.2f, 0.3f}};
    for (const auto &v : args) {
        SCOPED_TRACE(stand::f(v[0]) + " " + stand::f(v[1]));
        x_fog(X_FOG_LINEAR, v[0], v[1], v[2], v[3], v[4]);
        const std::vector<std::string> linear = calls();
        x_fog(X_FOG_LINEARB, v[0], v[1], v[2], v[3], v[4]);
        EXPECT_SAMECALLS(linear, calls());
        EXPECT_EQ(5u, linear.size());
    }
}

// Switching fog off makes the one call and leaves the colour alone.
TEST_F(fog, disable_makes_one_call_and_keeps_the_colour) {
    opendisplay();
    EXPECT_EQ(0, x_fog(X_DISABLE, 10, 100, 0.5f, 0.25f, 0.125f));
    EXPECT_SAMECALLS(calllist{"glDisable(GL_FOG)"}, calls());
    EXPECT_EQ(0u, plugstate.fogcolorset);
    const float zero[4] = {0, 0, 0, 0};
    EXPECT_TRUE(samebits(plugstate.fogcolor, zero));

    x_fog(X_FOG_LINEAR, 10, 100, 0.25f, 0.5f, 0.75f);
    calls();
    EXPECT_EQ(0, x_fog(X_DISABLE, 1, 2, 0.9f, 0.8f, 0.7f));
    EXPECT_SAMECALLS(calllist{"glDisable(GL_FOG)"}, calls());
    const float kept[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_TRUE(samebits(plugstate.fogcolor, kept));
    EXPECT_EQ(1u, plugstate.fogcolorset);
}

// Every call that switches fog on copies its colour bit for bit, alpha 1,
// and sends it; a negative zero and a denormal would not survive a
// conversion through another type.
TEST_F(fog, every_fog_on_call_copies_its_colour_bit_for_bit) {
    opendisplay();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const int modes[] = {X_FOG_LINEAR, X_FOG_EXP, X_FOG_LINEARB, X_ENABLE, 0};
    const float colours[][3] = {
        {0.1f, -0.0f, tiny}, {1.0f / 3.0f, 1, 0}, {0, 0.7f, 0.9999999f}};
    for (int mode : modes) {
        for (const auto &c : colours) {
            SCOPED_TRACE("mode " + hexcode(mode) + ", colour " +
                         stand::f(c[0]) + " " + stand::f(c[1]) + " " +
                         stand::f(c[2]));
            stand::reset();
            opendisplay();
            ASSERT_EQ(0u, plugstate.fogcolorset);
            x_fog(mode, 10, 0.5f, c[0], c[1], c[2]);
            const float expected[4] = {c[0], c[1], c[2], 1.0f};
            EXPECT_TRUE(samebits(plugstate.fogcolor, expected));
            EXPECT_EQ(1u, plugstate.fogcolorset);
            const std::vector<std::string> log = calls();
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ("glFogfv(GL_FOG_COLOR, {" + stand::f(c[0]) + ", " +
                          stand::f(c[1]) + ", " + stand::f(c[2]) + ", 1})",
                      log[log.size() - 2]);
        }
    }
}

// The host may change the colour from one batch to the next.
TEST_F(fog, a_later_colour_reaches_the_next_call) {
    opendisplay();
    x_fog(X_ENABLE, 0, 0, 0.25f, 0.5f, 0.75f);
    EXPECT_SAMECALLS(fogon("0.25, 0.5, 0.75"), calls());
    x_fog(X_FOG_EXP, 0, 0.5f, 1, 0, 0.5f);
    EXPECT_SAMECALLS((calllist{"glFogf(GL_FOG_DENSITY, 0.5)",
                               "glFogi(GL_FOG_MODE, GL_EXP)"} +
                      fogon("1, 0, 0.5")),
                     calls());
}

// The switches on at each glBegin, followed through the log from the
// context's initial state (all of them off).
class batch : public drawstatetest {
protected:
    std::map<std::string, bool> enabled;
    std::vector<std::map<std::string, bool>> atbegin;

    void follow(const std::vector<std::string> &log) {
        for (const std::string &line : log) {
            for (const char *cap : {"GL_BLEND", "GL_FOG", "GL_ALPHA_TEST",
                                    "GL_POLYGON_OFFSET_FILL"}) {
                if (line == std::string("glEnable(") + cap + ")")
                    enabled[cap] = true;
                if (line == std::string("glDisable(") + cap + ")")
                    enabled[cap] = false;
            }
            if (line.compare(0, 8, "glBegin(") == 0)
                atbegin.push_back(enabled);
        }
    }

    static void triangle() {
        const vxpos p[3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
        const vxattr c = {0, 1, 1, 1, 0.5f, 0, 0, 0, 0, 0, 0};
        x_begin(X_TRIS);
        for (const vxpos &v : p)
            x_vx(&v, &c);
        x_end();
    }
};

// Blending and fog hold for the batch they were set for; the alpha test
// and the polygon offset hold on.
TEST_F(batch, blend_and_fog_last_one_batch) {
    opendisplay();
    x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA);
    x_fog(X_FOG_LINEAR, 10, 100, 0.5f, 0.5f, 0.5f);
    x_alphatest(0.5f);
    x_zdecal(-1.0f);
    triangle(); // ends with x_end
    triangle();
    x_blend(X_BLEND_ONE, X_BLEND_ONE);
    x_fog(X_ENABLE, 0, 0, 0, 0, 0);
    x_finish(); // the frame ends before any batch used them
    triangle();
    follow(calls());
    ASSERT_EQ(3u, atbegin.size());
    const std::map<std::string, bool> first = {
        {"GL_BLEND", true}, {"GL_FOG", true},
        {"GL_ALPHA_TEST", true}, {"GL_POLYGON_OFFSET_FILL", true}};
    const std::map<std::string, bool> later = {
        {"GL_BLEND", false}, {"GL_FOG", false},
        {"GL_ALPHA_TEST", true}, {"GL_POLYGON_OFFSET_FILL", true}};
    EXPECT_EQ(first, atbegin[0]);
    EXPECT_EQ(later, atbegin[1]) << "after x_end";
    EXPECT_EQ(later, atbegin[2]) << "after x_finish";
}

} // namespace
} // namespace drawstate
