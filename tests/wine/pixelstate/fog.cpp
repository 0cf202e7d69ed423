// Linear and exponential fog at known eye depths against OpenGL's fog
// formulas, the fog colour from batch to batch, and fog ending with the
// batch and the frame.
#include "drawstate.h"

#include <math.h>
#include <stdio.h>

namespace {

using drawstate::colour;
using drawstate::operator*;
using drawstate::operator+;

const colour background = {0.0f, 0.0f, 0.0f, 0.0f};
const colour fragment = {0.9f, 0.6f, 0.3f, 1.0f};
const colour fogcolour = {0.1f, 0.2f, 0.9f, 1.0f};
const colour otherfog = {0.8f, 0.9f, 0.1f, 1.0f};

// The blend of fragment and fog colour by the fog factor f, with f clamped
// to 0..1 as OpenGL does.
colour fogged(colour c, colour fog, float f) {
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    return drawstate::withalpha(c * f + fog * (1 - f), c.a);
}

// The modelview matrix is the identity and x_projection's scale sits in
// the projection matrix, so the eye distance that fog uses is the host's z.
// Each quad lies at one z: with GL_FOG_HINT at GL_FASTEST llvmpipe may
// compute the factor per vertex, which is then exact.
float linear(float start, float end, float z) { return (end - z) / (end - start); }

class fog : public drawstate::drawtest {
protected:
    void expectfog(const char *file, int line, const std::string &what, float z,
                   colour expected) {
        char depth[32];
        snprintf(depth, sizeof depth, " at z %.1f", z);
        vx::expectcolour(file, line, what + depth, centre(), expected, vx::tolerance, false);
    }
};

#define EXPECT_FOG(what, z, expected) expectfog(__FILE__, __LINE__, what, z, expected)

TEST_F(fog, linear_fog_follows_the_distance) {
    const float start = 5.0f, end = 25.0f;
    const float depths[] = {2.0f, 5.0f, 10.0f, 15.0f, 20.0f, 25.0f, 40.0f};
    for (int mode : {X_FOG_LINEAR, X_FOG_LINEARB})
        for (float z : depths) {
            clear(background);
            EXPECT_EQ(0, vx.x_fog(mode, start, end, fogcolour.r, fogcolour.g, fogcolour.b));
            fullquad(z, fragment);
            EXPECT_FOG(mode == X_FOG_LINEAR ? "X_FOG_LINEAR 5..25" : "X_FOG_LINEARB 5..25",
                       z, fogged(fragment, fogcolour, linear(start, end, z)));
        }
    EXPECT_NO_GL_ERROR();
}

// The density goes to OpenGL as the float it is: 0.5 fogs, and the second
// argument is not read.
TEST_F(fog, exponential_fog_follows_the_distance) {
    struct expcase {
        float start, density, z;
    };
    const expcase cases[] = {
        {0.0f, 0.1f, 2.0f},    {0.0f, 0.1f, 5.0f},  {0.0f, 0.1f, 10.0f},
        {0.0f, 0.1f, 20.0f},   {0.0f, 0.05f, 10.0f}, {0.0f, 0.5f, 2.0f},
        {1000.0f, 0.1f, 10.0f}, {-7.0f, 0.1f, 10.0f},
    };
    for (const expcase &k : cases) {
        clear(background);
        EXPECT_EQ(0, vx.x_fog(X_FOG_EXP, k.start, k.density, fogcolour.r, fogcolour.g,
                              fogcolour.b));
        fullquad(k.z, fragment);
        char what[64];
        snprintf(what, sizeof what, "X_FOG_EXP density %.2f, start %.0f", k.density, k.start);
        EXPECT_FOG(what, k.z, fogged(fragment, fogcolour, expf(-k.density * k.z)));
    }
}

// A code that is no fog mode switches fog on with the mode and distances
// already in the context.
TEST_F(fog, other_codes_keep_the_mode) {
    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    fullquad(50, fragment);
    for (int code : {X_ENABLE, 0, 0x1f00, 0x1f04}) {
        clear(background);
        vx.x_fog(code, 100.0f, 0.01f, fogcolour.r, fogcolour.g, fogcolour.b);
        EXPECT_TRUE(vx::glon(GL_FOG)) << "code " << code;
        fullquad(10, fragment);
        EXPECT_FOG("linear 5..25 kept after code " + std::to_string(code), 10,
                   fogged(fragment, fogcolour, linear(5, 25, 10)));
    }
    vx.x_fog(X_FOG_EXP, 0.0f, 0.1f, fogcolour.r, fogcolour.g, fogcolour.b);
    fullquad(50, fragment);
    clear(background);
    vx.x_fog(X_ENABLE, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    fullquad(10, fragment);
    EXPECT_FOG("exponential 0.1 kept after X_ENABLE", 10,
               fogged(fragment, fogcolour, expf(-1.0f)));
}

// Each batch may bring its own fog colour.
TEST_F(fog, fog_colour_changes_between_batches) {
    clear(background);
    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    lefthalf(15, fragment);
    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, otherfog.r, otherfog.g, otherfog.b);
    righthalf(15, fragment);
    EXPECT_COLOUR("first batch's fog colour", leftarea(), fogged(fragment, fogcolour, 0.5f));
    EXPECT_COLOUR("second batch's fog colour", rightarea(), fogged(fragment, otherfog, 0.5f));
}

// Fog lasts one batch: x_end, x_finish and x_fog(X_DISABLE) end it.
TEST_F(fog, fog_ends_with_the_batch_and_the_frame) {
    clear(background);
    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    lefthalf(15, fragment);
    EXPECT_FALSE(vx::glon(GL_FOG)) << "after x_end";
    righthalf(15, fragment);
    EXPECT_COLOUR("fogged batch", leftarea(), fogged(fragment, fogcolour, 0.5f));
    EXPECT_COLOUR("batch after it", rightarea(), fragment);

    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    vx.x_finish();
    EXPECT_FALSE(vx::glon(GL_FOG)) << "after x_finish";
    clear(background);
    fullquad(15, fragment);
    EXPECT_FOG("first batch of the next frame", 15, fragment);

    vx.x_fog(X_FOG_LINEAR, 5.0f, 25.0f, fogcolour.r, fogcolour.g, fogcolour.b);
    EXPECT_EQ(0, vx.x_fog(X_DISABLE, 5.0f, 25.0f, otherfog.r, otherfog.g, otherfog.b));
    EXPECT_FALSE(vx::glon(GL_FOG)) << "after x_fog(X_DISABLE)";
    clear(background);
    fullquad(15, fragment);
    EXPECT_FOG("after x_fog(X_DISABLE)", 15, fragment);
}

} // namespace
