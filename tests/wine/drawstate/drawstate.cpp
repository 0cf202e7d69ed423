// Probes and fixtures of the pixel-state programs.
#include "drawstate.h"

#include <math.h>
#include <stdio.h>

namespace drawstate {

// Draws test quads through the plug-in, reads areas of the result back and compares them with
// colours worked out in floating point. Fixtures set up the display and projection, the quad
// helpers draw, the area helpers choose the pixels to probe, and expectcolour judges them. It also
// raises this maximum, which outlasts single tests and is printed once all have run.
static int largest = 0;

int largestdeviation() { return largest; }

// Reported once at the end, so that the tolerance can be judged against
// what llvmpipe really does.
class deviationreport : public ::testing::Environment {
public:
    void TearDown() override {
        printf("largest deviation from the formulas: %d of 255 (tolerance "
               "%d)\n",
               largest, tolerance);
    }
};

// Initialised before main, which registers the report without a call from the tests; GoogleTest
// owns and deletes the object.
static ::testing::Environment *const report =
    ::testing::AddGlobalTestEnvironment(new deviationreport);

static float channel(colour c, int i) {
    return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a;
}

std::string describe(colour c) {
    char text[96];
    snprintf(text, sizeof text, "(%.1f, %.1f, %.1f, %.1f)", c.r * 255.0f,
             c.g * 255.0f, c.b * 255.0f, c.a * 255.0f);
    return text;
}

// Reports at the caller's file and line, with at most one failure for the whole area. The area
// must hold at least one pixel.
void expectcolour(const char *file, int line, const std::string &what,
                  area where, colour expected, bool withalpha) {
    vx::frame f = vx::readframe(where.x, where.y, where.w, where.h);
    int channels = withalpha ? 4 : 3;
    int worst = 0, off = 0;
    vx::rgba worstpixel = f.at(0, 0);
    for (int row = 0; row < where.h; row++)
        for (int col = 0; col < where.w; col++) {
            vx::rgba p = f.at(col, row);
            const uint8_t got[4] = {p.r, p.g, p.b, p.a};
            int deviation = 0;
            for (int i = 0; i < channels; i++) {
                float want = channel(expected, i) * 255.0f;
                // Half a step is free, since 8-bit rounding can cost that much: for a wanted
                // 127.5, 127 and 128 give 0 and 129 gives 1.
                int d = (int)ceilf(fabsf((float)got[i] - want) - 0.5f);
                if (d > deviation)
                    deviation = d;
            }
            if (deviation > tolerance)
                off++;
            if (deviation > worst) {
                worst = deviation;
                worstpixel = p;
            }
        }
    if (worst > largest)
        largest = worst;
    if (off != 0)
        ADD_FAILURE_AT(file, line)
            << what << ": expected " << describe(expected)
            << (withalpha ? "" : " (alpha not compared)") << " within "
            << tolerance << " of 255, got " << vx::describe(worstpixel)
            << ", off by " << worst << "; " << off << " of "
            << where.w * where.h << " pixels of (" << where.x << ", "
            << where.y << ", " << where.w << "x" << where.h << ") off";
}

int alphabits() { return vx::glint(GL_ALPHA_BITS); }

// Without alpha planes OpenGL reads destination alpha as 1.
float clearedalpha() { return alphabits() > 0 ? 0.0f : 1.0f; }

int solidtexture(const uint8_t texel[4]) {
    const vx::plugin &vx = vx::theplugin();
    uint8_t image[4 * 4 * 4];
    for (int i = 0; i < 16; i++)
        for (int k = 0; k < 4; k++)
            image[i * 4 + k] = texel[k];
    int handle = vx.x_createtexture(X_TEX_POINT, 4, 4);
    vx.x_loadtexturelevel(handle, 0, image);
    return handle;
}

colour texelcolour(const uint8_t texel[4]) {
    return {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f,
            texel[3] / 255.0f};
}

void drawtest::SetUp() {
    vx::displaytest::SetUp();
    // A fatal failure in the base only leaves that function; going on would make GL calls without
    // a working display.
    if (HasFatalFailure())
        return;
    vx::setprojection(90.0f, 1.0f, 100.0f);
}

void combinetestbase::SetUp() {
    drawtest::SetUp();
    t0 = texelcolour(texel0);
    t1 = texelcolour(texel1);
}

// The second pass makes alpha visible in the colours even when the framebuffer stores none: a
// wanted red of 0.8 with alpha 0.5 must read 0.4. The first pass sets no blend mode and so depends
// on the one in force.
void combinetestbase::expectresult(const char *file, int line,
                                   const std::string &what, colour expected) {
    clear(background);
    fullquad(10, cp);
    expectcolour(file, line, what, centre(), expected, alphabits() > 0);
    clear(background);
    vx.x_blend(X_BLEND_OWNALPHA, 0);
    fullquad(10, cp);
    expectcolour(file, line, what + ", weighted by its alpha", centre(),
                 expected * expected.a, false);
}

void drawtest::fullquad(float z, colour c) { vx::drawquad(-1, -1, 1, 1, z, c); }
void drawtest::lefthalf(float z, colour c) { vx::drawquad(-1, -1, 0, 1, z, c); }
void drawtest::righthalf(float z, colour c) { vx::drawquad(0, -1, 1, 1, z, c); }

void drawtest::clear(colour c) { vx.x_clear(1, 1, c.r, c.g, c.b); }

// At 320 x 240 this is x 144 to 175, across the seam of the half quads at 160; leftarea covers 68
// to 91 and rightarea 228 to 251, clear of it.
area drawtest::centre() const {
    return {width / 2 - 16, height / 2 - 16, 32, 32};
}
area drawtest::leftarea() const {
    return {width / 4 - 12, height / 2 - 16, 24, 32};
}
area drawtest::rightarea() const {
    return {3 * width / 4 - 12, height / 2 - 16, 24, 32};
}

colour operator*(colour a, colour b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}
colour operator*(colour a, float k) { return {a.r * k, a.g * k, a.b * k, a.a * k}; }
colour operator+(colour a, colour b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a};
}
colour inverse(colour a) { return {1 - a.r, 1 - a.g, 1 - a.b, 1 - a.a}; }
colour splat(float v) { return {v, v, v, v}; }
static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// Sums can pass 1 but a stored channel cannot: 0.7 + 0.6 has to be expected as 1.
colour clamped(colour a) {
    return {clamp01(a.r), clamp01(a.g), clamp01(a.b), clamp01(a.a)};
}
colour withalpha(colour a, float alpha) { return {a.r, a.g, a.b, alpha}; }

} // namespace drawstate
