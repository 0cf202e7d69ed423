// Shared by the pixel-state programs: big quads in known colours through
// the real DLL, read back and compared with the formulas of each state.
#pragma once

#include "winetest.h"

namespace drawstate {

using vx::area;
using vx::colour;

// Alpha bits of the surface.  The plug-in asks for none, so it depends on
// the driver whether the frame buffer keeps the fragments' alpha; without
// them a destination alpha reads as 1.0.
int alphabits();

// The frame-buffer alpha that the blend factors see after x_clear, which
// clears alpha to 0.0.
float clearedalpha();

// A 4 by 4 texture of one colour (bytes 0 to 255, red, green, blue, alpha)
// with nearest sampling, so that no filter can mix in anything else.  The
// handle is left bound on the active unit, as x_createtexture leaves it.
int solidtexture(const uint8_t texel[4]);

// The colour a texel stands for, each byte over 255.
colour texelcolour(const uint8_t texel[4]);

// An open display with the 90-degree projection of vx::setprojection, so
// that a quad at any depth z covers the viewport when its corners are at
// (+-z, +-z, z).
class drawtest : public vx::displaytest {
protected:
    void SetUp() override;

    // Covers the whole viewport at depth z in one colour.
    void fullquad(float z, colour c);
    // The left and right halves of the viewport.
    void lefthalf(float z, colour c);
    void righthalf(float z, colour c);

    void clear(colour c);

    // Probe areas well inside the quads above, away from every edge.
    area centre() const;
    area leftarea() const;
    area rightarea() const;
};

// The inputs of the combine tests on both paths: a different value in every
// channel, so that a swapped source or operand shows.  Texels are exact
// 8-bit values.
inline const colour cp = {0.8f, 0.4f, 0.2f, 0.7f};
inline const uint8_t texel0[4] = {64, 128, 192, 153};
inline const uint8_t texel1[4] = {200, 100, 50, 102};
inline const colour cc = {0.1f, 0.9f, 0.5f, 0.3f};
inline const colour background = {0.25f, 0.25f, 0.25f, 0.0f};

// A textured quad of vertex colour cp, checked against a formula.
class combinetestbase : public drawtest {
protected:
    void SetUp() override;

    // Draws the textured quad twice: opaque, where the colour (and the
    // alpha, if the surface keeps it) is read; then weighted by its own
    // alpha over nothing (source alpha, zero), which shows the alpha in the
    // colour on any surface.
    void expectresult(const char *file, int line, const std::string &what,
                      colour expected);

    colour t0{}, t1{}; // the two texels as colours
};

#define EXPECT_RESULT(what, expected)                                         \
    expectresult(__FILE__, __LINE__, what, expected)

// Channel by channel arithmetic for writing the formulas as they read.
colour operator*(colour a, colour b);
colour operator*(colour a, float k);
colour operator+(colour a, colour b);
colour inverse(colour a);          // 1 - a, alpha included
colour splat(float v);             // (v, v, v, v)
colour clamped(colour a);          // each channel into 0..1
colour withalpha(colour a, float alpha);

} // namespace drawstate
