// Depth, blend, alpha-test and polygon-offset state for the next batch.
#include "shell/plugstate.h"

// Unordered compares are false, so a NaN is off as well as 1.0 exactly.
static int ison(float value) { return value < 1.0f || value > 1.0f; }

static GLenum sourcefactor(int code) {
    switch (code) {
    case X_BLEND_ONE: return GL_ONE;
    case X_BLEND_OTHERCOLOR: return GL_DST_COLOR;
    case X_BLEND_OWNALPHA: return GL_SRC_ALPHA;
    case X_BLEND_OTHERALPHA: return GL_DST_ALPHA;
    case X_BLEND_INVOTHERCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case X_BLEND_INVOWNALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case X_BLEND_INVOTHERALPHA: return GL_ONE_MINUS_DST_ALPHA;
    default: return GL_ZERO;
    }
}

// The same code names the mirror factor in the destination position: "own"
// is now the frame-buffer colour.
static GLenum destfactor(int code) {
    switch (code) {
    case X_BLEND_ONE: return GL_ONE;
    case X_BLEND_OTHERCOLOR: return GL_SRC_COLOR;
    case X_BLEND_OWNALPHA: return GL_DST_ALPHA;
    case X_BLEND_OTHERALPHA: return GL_SRC_ALPHA;
    case X_BLEND_INVOTHERCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case X_BLEND_INVOWNALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case X_BLEND_INVOTHERALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    default: return GL_ZERO;
    }
}

// 0 for a code that is not a depth compare.
static GLenum depthfunc(int code) {
    switch (code) {
    case X_CMP_EQUAL: return GL_EQUAL;
    case X_CMP_NOTEQUAL: return GL_NOTEQUAL;
    case X_CMP_GEQUAL: return GL_GEQUAL;
    case X_CMP_LEQUAL: return GL_LEQUAL;
    case X_CMP_GREATER: return GL_GREATER;
    case X_CMP_LESS: return GL_LESS;
    default: return 0;
    }
}

extern "C" int XCALL x_mask(int, int, int mode) {
    if (mode == X_ENABLE)
        glEnable(GL_DEPTH_TEST);
    else if (mode == X_DISABLE)
        glDisable(GL_DEPTH_TEST);
    else if (GLenum func = depthfunc(mode))
        glDepthFunc(func);
    return 0;
}

// Dithering helps only a 16-bit surface; the depth test is x_mask's alone.
extern "C" int XCALL x_dither(int mode) {
    if (mode == X_ENABLE && plugstate.pixfmt.cColorBits == 16)
        glEnable(GL_DITHER);
    else
        glDisable(GL_DITHER);
    return 0;
}

// The depth range stays at 0 to 1.
extern "C" int XCALL x_zrange() { return 1; }

extern "C" int XCALL x_zdecal(float factor) {
    if (ison(factor)) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(factor, 0.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    return 1;
}

// Blending holds for one batch: x_end and x_finish switch it off again.
extern "C" int XCALL x_blend(int source, int destination) {
    glEnable(GL_BLEND);
    glBlendFunc(sourcefactor(source), destfactor(destination));
    return 1;
}

// OpenGL clamps the reference into 0..1 itself; the plug-in clamps it first
// because some drivers (softpipe, zink) read back 0 for a negative reference
// yet still compare against it, so a fragment of alpha 0 passes GL_GREATER
// against -0.5.  On a conforming driver the result is the same.
static float unitclamp(float value) {
    return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
}

extern "C" int XCALL x_alphatest(float reference) {
    if (ison(reference)) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, unitclamp(reference));
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    return 1;
}
