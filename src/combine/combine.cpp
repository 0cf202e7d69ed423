// The host's combine modes: on the ARB combiner of the active unit where
// there are two units, on the fixed texture environment where there is one.
#include "shell/plugstate.h"

static const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// One step of the combiner: its function and up to three (source, operand)
// pairs.  A count of 0 marks a code that the step does not list.
struct combinestep {
    GLint function;
    int count;
    GLint source[3];
    GLint operand[3];
};

// Rows by code, from X_COMB_ONE (0x1301) to X_COMB_BLEND (0x130F).
enum { firstcode = X_COMB_ONE, codecount = X_COMB_BLEND - X_COMB_ONE + 1 };

// Interpolate computes source 0 * source 2 + source 1 * (1 - source 2).
static const combinestep colourrows[codecount] = {
    /* ONE */ {GL_REPLACE, 1, {GL_CONSTANT_ARB}, {GL_SRC_COLOR}},
    /* SHADE */ {GL_REPLACE, 1, {GL_PRIMARY_COLOR_ARB}, {GL_SRC_COLOR}},
    /* TEXTURE */ {GL_REPLACE, 1, {GL_TEXTURE}, {GL_SRC_COLOR}},
    /* ADD */
    {GL_ADD, 2, {GL_PRIMARY_COLOR_ARB, GL_TEXTURE}, {GL_SRC_COLOR, GL_SRC_COLOR}},
    /* MODULATE */
    {GL_MODULATE, 2, {GL_PRIMARY_COLOR_ARB, GL_TEXTURE},
     {GL_SRC_COLOR, GL_SRC_COLOR}},
    /* 0x1306 to 0x130A */ {}, {}, {}, {}, {},
    /* DECAL */
    {GL_INTERPOLATE_ARB, 3, {GL_PRIMARY_COLOR_ARB, GL_TEXTURE, GL_TEXTURE},
     {GL_SRC_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA}},
    /* 0x130C */ {},
    /* BLENDINV */
    {GL_INTERPOLATE_ARB, 3, {GL_CONSTANT_ARB, GL_PRIMARY_COLOR_ARB, GL_TEXTURE},
     {GL_SRC_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR}},
    /* 0x130E */ {},
    /* BLEND */
    {GL_INTERPOLATE_ARB, 3, {GL_PRIMARY_COLOR_ARB, GL_CONSTANT_ARB, GL_TEXTURE},
     {GL_SRC_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR}},
};

static const combinestep alpharows[codecount] = {
    /* ONE */ {GL_REPLACE, 1, {GL_CONSTANT_ARB}, {GL_SRC_ALPHA}},
    /* SHADE */ {GL_REPLACE, 1, {GL_PRIMARY_COLOR_ARB}, {GL_SRC_ALPHA}},
    /* TEXTURE */ {GL_REPLACE, 1, {GL_TEXTURE}, {GL_SRC_ALPHA}},
    /* ADD */ {},
    /* MODULATE */
    {GL_MODULATE, 2, {GL_PRIMARY_COLOR_ARB, GL_TEXTURE},
     {GL_SRC_ALPHA, GL_SRC_ALPHA}},
    // DECAL, BLENDINV, BLEND and the codes between leave alpha alone.
};

// The row of a code, or null for a code that the step does not list.
static const combinestep *steprow(const combinestep *rows, int code) {
    unsigned int index = (unsigned int)code - (unsigned int)firstcode;
    if (index >= (unsigned int)codecount || rows[index].count == 0)
        return nullptr;
    return &rows[index];
}

static const GLenum rgbsource[3] = {GL_SOURCE0_RGB_ARB, GL_SOURCE1_RGB_ARB,
                                    GL_SOURCE2_RGB_ARB};
static const GLenum rgboperand[3] = {GL_OPERAND0_RGB_ARB, GL_OPERAND1_RGB_ARB,
                                     GL_OPERAND2_RGB_ARB};
static const GLenum alphasource[2] = {GL_SOURCE0_ALPHA_ARB,
                                      GL_SOURCE1_ALPHA_ARB};
static const GLenum alphaoperand[2] = {GL_OPERAND0_ALPHA_ARB,
                                       GL_OPERAND1_ALPHA_ARB};

static void applystep(const combinestep *step, GLenum functionparam,
                      const GLenum *sources, const GLenum *operands) {
    glTexEnvi(GL_TEXTURE_ENV, functionparam, step->function);
    for (int i = 0; i < step->count; i++) {
        glTexEnvi(GL_TEXTURE_ENV, sources[i], step->source[i]);
        glTexEnvi(GL_TEXTURE_ENV, operands[i], step->operand[i]);
    }
}

// The row of a step's code (nullptr: an unlisted code sets nothing).
// X_COMB_ONE reads the environment colour, so it sets it to white first.
static const combinestep *startstep(const combinestep *rows, int code) {
    const combinestep *step = steprow(rows, code);
    if (step != nullptr && code == X_COMB_ONE)
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
    return step;
}

static void combinecolour(int code) {
    const combinestep *step = startstep(colourrows, code);
    if (step == nullptr)
        return;
    // Only the colour step selects combine mode: after an unlisted colour
    // code the alpha settings wait until the unit is in combine mode.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    applystep(step, GL_COMBINE_RGB_ARB, rgbsource, rgboperand);
}

static void combinealpha(int code) {
    // White for X_COMB_ONE here also reaches the colour step's Cc, which
    // was set before.
    const combinestep *step = startstep(alpharows, code);
    if (step == nullptr)
        return;
    applystep(step, GL_COMBINE_ALPHA_ARB, alphasource, alphaoperand);
}

// The single unit's nearest fixed mode for the colour code (0: none).
static GLenum fallbackmode(int rgbmode) {
    switch (rgbmode) {
    case X_COMB_ONE:
    case X_COMB_SHADE:
        return GL_REPLACE;
    case X_COMB_TEXTURE:
        return GL_DECAL;
    case X_COMB_MODULATE:
        return GL_MODULATE;
    case X_COMB_DECAL:
    case X_COMB_BLENDINV:
    case X_COMB_BLEND:
        return GL_BLEND;
    default:
        return 0;
    }
}

static int combinefallback(int rgbmode) {
    // White stays behind for a later GL_BLEND.
    if (rgbmode == X_COMB_ONE)
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
    GLenum mode = fallbackmode(rgbmode);
    if (mode != 0)
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    return 1;
}

extern "C" int XCALL x_combine() {
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    return 0;
}

extern "C" int XCALL x_combine2(int rgbmode, int alphamode, int envmode) {
    if (!plugstate.multitex)
        return 1;
    x_procombine2(rgbmode, alphamode, envmode);
    return 0;
}

// With two units this is unit 0's colour only, and unit 0 stays active.
extern "C" int XCALL x_envcolor(float r, float g, float b, float a) {
    if (plugstate.multitex)
        plugstate.glActiveTextureARB(GL_TEXTURE0_ARB);
    const GLfloat colour[4] = {r, g, b, a};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    return 1;
}

// On the active unit, which stays active.
extern "C" int XCALL x_procombine(int rgbmode, int alphamode) {
    if (!plugstate.multitex)
        return combinefallback(rgbmode);
    combinecolour(rgbmode);
    combinealpha(alphamode);
    return 1;
}

// An envmode of X_COMB_MODULATE puts the unit back into GL_MODULATE over the
// combine settings just written; unit 0 is left active either way.
extern "C" int XCALL x_procombine2(int rgbmode, int alphamode, int envmode) {
    if (!plugstate.multitex)
        return combinefallback(rgbmode);
    x_procombine(rgbmode, alphamode);
    if (envmode == X_COMB_MODULATE)
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    plugstate.glActiveTextureARB(GL_TEXTURE0_ARB);
    return 1;
}
