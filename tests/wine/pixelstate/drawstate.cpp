// Probes and fixtures of the pixel-state programs.
#include "drawstate.h"

#include <math.h>
#include <stdio.h>

namespace drawstate {

int alphabits() { return vx::glint(GL_ALPHA_BITS); }

// Without alpha bits a destination alpha reads as 1.0, so the 0.0 that the clear asks for never
// reaches the blend factors.
float clearedalpha() { return alphabits() > 0 ? 0.0f : 1.0f; }

int solidtexture(const uint8_t texel[4]) {
    const vx::plugin &vx = vx::theplugin();
    uint8_t image[4 * 4 * 4];
    // Sixteen texels of four bytes fill the image: texel i starts at byte i * 4, so the last one
    // takes bytes 60 to 63.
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
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the projection would be set with no open display.
    if (HasFatalFailure())
        return;
    vx::setprojection(90.0f, 1.0f, 100.0f);
}

void combinetestbase::SetUp() {
    drawtest::SetUp();
    t0 = texelcolour(texel0);
    t1 = texelcolour(texel1);
}

// The blend must be set anew just before the second quad, since it lasts one batch. Destination
// code 0 weights the background by zero, which leaves the colour times its own alpha: (0.8, 0.4,
// 0.2) with alpha 0.7 must read (0.56, 0.28, 0.14).
void combinetestbase::expectresult(const char *file, int line,
                                   const std::string &what, colour expected) {
    clear(background);
    fullquad(10, cp);
    vx::expectcolour(file, line, what, centre(), expected, vx::tolerance, true);
    clear(background);
    vx.x_blend(X_BLEND_OWNALPHA, 0);
    fullquad(10, cp);
    vx::expectcolour(file, line, what + ", weighted by its alpha", centre(),
                     expected * expected.a, vx::tolerance, false);
}

void drawtest::fullquad(float z, colour c) { vx::drawquad(-1, -1, 1, 1, z, c); }
void drawtest::lefthalf(float z, colour c) { vx::drawquad(-1, -1, 0, 1, z, c); }
void drawtest::righthalf(float z, colour c) { vx::drawquad(0, -1, 1, 1, z, c); }

void drawtest::clear(colour c) { vx.x_clear(1, 1, c.r, c.g, c.b); }

// The integer divisions put a 32 by 32 box around the middle: a width of 640 gives x from 304 to
// 335.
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
// A NaN fails both comparisons and comes back unchanged.
static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
colour clamped(colour a) {
    return {clamp01(a.r), clamp01(a.g), clamp01(a.b), clamp01(a.a)};
}
colour withalpha(colour a, float alpha) { return {a.r, a.g, a.b, alpha}; }

} // namespace drawstate
