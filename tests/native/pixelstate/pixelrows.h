// Expected OpenGL calls for the blend factors and the depth codes, written
// from the host contract's tables.
#pragma once

#include <vector>

#include "drawstate.h"

namespace drawstate {

// Blend factors: the same code names different factors as source and as
// destination; anything else weights by zero in either place.
struct blendrow {
    int code;
    const char *source;
    const char *destination;
};

inline const std::vector<blendrow> blendrows = {
    {X_BLEND_ONE, "GL_ONE", "GL_ONE"},
    {X_BLEND_OTHERCOLOR, "GL_DST_COLOR", "GL_SRC_COLOR"},
    {X_BLEND_OWNALPHA, "GL_SRC_ALPHA", "GL_DST_ALPHA"},
    {X_BLEND_OTHERALPHA, "GL_DST_ALPHA", "GL_SRC_ALPHA"},
    {X_BLEND_INVOTHERCOLOR, "GL_ONE_MINUS_DST_COLOR", "GL_ONE_MINUS_SRC_COLOR"},
    {X_BLEND_INVOWNALPHA, "GL_ONE_MINUS_SRC_ALPHA", "GL_ONE_MINUS_DST_ALPHA"},
    {X_BLEND_INVOTHERALPHA, "GL_ONE_MINUS_DST_ALPHA", "GL_ONE_MINUS_SRC_ALPHA"},
    {0, "GL_ZERO", "GL_ZERO"},
    {0x1201, "GL_ZERO", "GL_ZERO"},
    {0x1209, "GL_ZERO", "GL_ZERO"},
    {-1, "GL_ZERO", "GL_ZERO"},
};

// Depth switches and compares taken by x_mask; others make no call.
inline const std::vector<coderow> maskrows = {
    {X_ENABLE, "X_ENABLE", {"glEnable(GL_DEPTH_TEST)"}},
    {X_DISABLE, "X_DISABLE", {"glDisable(GL_DEPTH_TEST)"}},
    {X_CMP_EQUAL, "X_CMP_EQUAL", {"glDepthFunc(GL_EQUAL)"}},
    {X_CMP_NOTEQUAL, "X_CMP_NOTEQUAL", {"glDepthFunc(GL_NOTEQUAL)"}},
    {X_CMP_GEQUAL, "X_CMP_GEQUAL", {"glDepthFunc(GL_GEQUAL)"}},
    {X_CMP_LEQUAL, "X_CMP_LEQUAL", {"glDepthFunc(GL_LEQUAL)"}},
    {X_CMP_GREATER, "X_CMP_GREATER", {"glDepthFunc(GL_GREATER)"}},
    {X_CMP_LESS, "X_CMP_LESS", {"glDepthFunc(GL_LESS)"}},
    {0x1000, "unlisted", {}},
    {0x1003, "unlisted", {}},
    {0x10d0, "unlisted", {}},
    {0x10d7, "unlisted", {}},
    {0, "unlisted", {}},
};

} // namespace drawstate
