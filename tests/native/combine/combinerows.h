// Expected OpenGL call streams for the combine modes, written from the host
// contract's tables.  Each row is what one host code sends, in order, as the
// recording OpenGL renders it.
#pragma once

#include <string>
#include <vector>

#include "drawstate.h"

namespace drawstate {

// Builds texture-environment calls as text and gathers them into tables of code, name and expected
// calls, against which the combine tests compare the recorded log. Strings from texenvi and
// envcolour fill the colour, alpha and single-unit tables. A test looks up a code's calls, joins
// the colour calls to the alpha calls where both steps run, and checks the result as an ordered
// list. withunlisted widens a table with codes that must send nothing, so one loop covers both
// kinds.
inline std::string texenvi(const char *param, const char *value) {
    // The match is on text, so spaces and commas count: GL_TEXTURE_ENV_MODE with GL_REPLACE must
    // give exactly "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE)". The leading
    // std::string is needed because a literal and a char pointer cannot be joined with +.
    return std::string("glTexEnvi(GL_TEXTURE_ENV, ") + param + ", " + value +
           ")";
}

// The caller passes all four components as one braced text, in the order red, green, blue, alpha
// and in the log's number format: 0.125 keeps its digits, while a whole number has no decimal
// point, as in "{1, 1, 1, 1}".
inline std::string envcolour(const char *rgba) {
    return std::string("glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, ") +
           rgba + ")";
}

// Leads the X_COMB_ONE row of all three tables, since the constant colour has to be set for that
// code. It is defined ahead of the tables in the same header, so it is constructed before their
// initialisers copy it.
inline const std::string white = envcolour("{1, 1, 1, 1}");

// Codes that no step lists: the gaps inside 0x1301..0x130F and values
// around and far from the range.
inline const std::vector<int> unlistedcombine = {
    0x1306, 0x1307, 0x1308, 0x1309, 0x130A, 0x130C, 0x130E,
    0,      0x1300, 0x1310, -1};

// The colour step: the environment colour for X_COMB_ONE, combine mode, the
// function, then source/operand pairs in order.
inline const std::vector<coderow> colourrows = {
    {X_COMB_ONE, "X_COMB_ONE",
     {white, texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_CONSTANT_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR")}},
    {X_COMB_SHADE, "X_COMB_SHADE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR")}},
    {X_COMB_TEXTURE, "X_COMB_TEXTURE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR")}},
    {X_COMB_ADD, "X_COMB_ADD",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_ADD"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE1_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND1_RGB_ARB", "GL_SRC_COLOR")}},
    {X_COMB_MODULATE, "X_COMB_MODULATE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_MODULATE"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE1_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND1_RGB_ARB", "GL_SRC_COLOR")}},
    {X_COMB_DECAL, "X_COMB_DECAL",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_INTERPOLATE_ARB"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE1_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND1_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE2_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND2_RGB_ARB", "GL_ONE_MINUS_SRC_ALPHA")}},
    {X_COMB_BLENDINV, "X_COMB_BLENDINV",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_INTERPOLATE_ARB"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_CONSTANT_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE1_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND1_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE2_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND2_RGB_ARB", "GL_ONE_MINUS_SRC_COLOR")}},
    {X_COMB_BLEND, "X_COMB_BLEND",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_COMBINE_ARB"),
      texenvi("GL_COMBINE_RGB_ARB", "GL_INTERPOLATE_ARB"),
      texenvi("GL_SOURCE0_RGB_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE1_RGB_ARB", "GL_CONSTANT_ARB"),
      texenvi("GL_OPERAND1_RGB_ARB", "GL_SRC_COLOR"),
      texenvi("GL_SOURCE2_RGB_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND2_RGB_ARB", "GL_ONE_MINUS_SRC_COLOR")}},
};

// The alpha step never selects combine mode; only four codes act.
inline const std::vector<coderow> alpharows = {
    {X_COMB_ONE, "X_COMB_ONE",
     {white, texenvi("GL_COMBINE_ALPHA_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_ALPHA_ARB", "GL_CONSTANT_ARB"),
      texenvi("GL_OPERAND0_ALPHA_ARB", "GL_SRC_ALPHA")}},
    {X_COMB_SHADE, "X_COMB_SHADE",
     {texenvi("GL_COMBINE_ALPHA_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_ALPHA_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_ALPHA_ARB", "GL_SRC_ALPHA")}},
    {X_COMB_TEXTURE, "X_COMB_TEXTURE",
     {texenvi("GL_COMBINE_ALPHA_ARB", "GL_REPLACE"),
      texenvi("GL_SOURCE0_ALPHA_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND0_ALPHA_ARB", "GL_SRC_ALPHA")}},
    {X_COMB_ADD, "X_COMB_ADD", {}},
    {X_COMB_MODULATE, "X_COMB_MODULATE",
     {texenvi("GL_COMBINE_ALPHA_ARB", "GL_MODULATE"),
      texenvi("GL_SOURCE0_ALPHA_ARB", "GL_PRIMARY_COLOR_ARB"),
      texenvi("GL_OPERAND0_ALPHA_ARB", "GL_SRC_ALPHA"),
      texenvi("GL_SOURCE1_ALPHA_ARB", "GL_TEXTURE"),
      texenvi("GL_OPERAND1_ALPHA_ARB", "GL_SRC_ALPHA")}},
    {X_COMB_DECAL, "X_COMB_DECAL", {}},
    {X_COMB_BLENDINV, "X_COMB_BLENDINV", {}},
    {X_COMB_BLEND, "X_COMB_BLEND", {}},
};

// The single unit: one fixed mode per colour code.
inline const std::vector<coderow> fallbackrows = {
    {X_COMB_ONE, "X_COMB_ONE",
     {white, texenvi("GL_TEXTURE_ENV_MODE", "GL_REPLACE")}},
    {X_COMB_SHADE, "X_COMB_SHADE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_REPLACE")}},
    {X_COMB_TEXTURE, "X_COMB_TEXTURE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_DECAL")}},
    {X_COMB_ADD, "X_COMB_ADD", {}},
    {X_COMB_MODULATE, "X_COMB_MODULATE",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_MODULATE")}},
    {X_COMB_DECAL, "X_COMB_DECAL",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_BLEND")}},
    {X_COMB_BLENDINV, "X_COMB_BLENDINV",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_BLEND")}},
    {X_COMB_BLEND, "X_COMB_BLEND",
     {texenvi("GL_TEXTURE_ENV_MODE", "GL_BLEND")}},
};

// Every code a combine test walks through: the listed ones, then the rest.
inline std::vector<coderow> withunlisted(const std::vector<coderow> &rows) {
    // Works on a copy, so the shared tables stay as they are. The listed rows keep their order at
    // the front; with 8 rows and 11 unlisted codes a walk has 19 entries, and colour against alpha
    // makes 19 * 19 = 361 pairs for each starting unit.
    std::vector<coderow> all = rows;
    // The empty call list is itself the expectation: such a code sends nothing. Duplicates are not
    // looked for, so a code added to a table must be taken out of unlistedcombine, or it is walked
    // twice with two different expectations. The added rows share one name, which is why the
    // traces print the code in hex too.
    for (int code : unlistedcombine)
        all.push_back({code, "unlisted", {}});
    // Returned by value; a range-for over the call keeps the temporary alive for the whole loop,
    // so references to its rows stay valid there.
    return all;
}

} // namespace drawstate
