// Read-back, pixel probes and OpenGL queries.
#include <stdio.h>
#include <stdlib.h>

#include "winetest.h"

namespace vx {

static uint8_t tobyte(float v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return (uint8_t)(v * 255.0f + 0.5f);
}

rgba torgba(float r, float g, float b, float a) {
    return {tobyte(r), tobyte(g), tobyte(b), tobyte(a)};
}

std::string describe(rgba c) {
    char text[48];
    snprintf(text, sizeof text, "(%u, %u, %u, %u)", c.r, c.g, c.b, c.a);
    return text;
}

bool colourmatch(rgba actual, rgba expected, int tolerance) {
    return abs(actual.r - expected.r) <= tolerance &&
           abs(actual.g - expected.g) <= tolerance &&
           abs(actual.b - expected.b) <= tolerance;
}

rgba frame::at(int col, int row) const {
    const uint8_t *p = &bytes[((size_t)row * w + col) * 4];
    return {p[0], p[1], p[2], p[3]};
}

frame readframe(int x, int y, int w, int h) {
    frame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.bytes.assign((size_t)w * h * 4, 0);
    theplugin().x_readfb(0, x, y, w, h, f.bytes.data());
    return f;
}

::testing::AssertionResult areamatches(int x, int y, int w, int h,
                                       rgba expected, int tolerance) {
    frame f = readframe(x, y, w, h);
    int off = 0, firstcol = 0, firstrow = 0;
    rgba first = {};
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            rgba c = f.at(col, row);
            if (colourmatch(c, expected, tolerance))
                continue;
            if (off++ == 0) {
                first = c;
                firstcol = col;
                firstrow = row;
            }
        }
    if (off == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "area (" << x << ", " << y << ", " << w << "x" << h
           << "): expected " << describe(expected) << " within " << tolerance
           << ", " << off << " of " << w * h << " pixels off; first at ("
           << x + firstcol << ", " << y + firstrow << ") is "
           << describe(first);
}

void expectarea(const char *file, int line, int x, int y, int w, int h,
                rgba expected, int tolerance) {
    ::testing::AssertionResult r = areamatches(x, y, w, h, expected, tolerance);
    if (!r)
        ADD_FAILURE_AT(file, line) << r.message();
}

::testing::AssertionResult pixelmatches(int x, int y, rgba expected,
                                        int tolerance) {
    rgba c = readframe(x, y, 1, 1).at(0, 0);
    if (colourmatch(c, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << "): expected "
           << describe(expected) << " within " << tolerance << ", got "
           << describe(c);
}

void expectpixel(const char *file, int line, int x, int y, rgba expected,
                 int tolerance) {
    ::testing::AssertionResult r = pixelmatches(x, y, expected, tolerance);
    if (!r)
        ADD_FAILURE_AT(file, line) << r.message();
}

GLint glint(GLenum name) {
    GLint v[16] = {};
    glGetIntegerv(name, v);
    return v[0];
}

void glint4(GLenum name, GLint out[4]) {
    GLint v[16] = {};
    glGetIntegerv(name, v);
    for (int i = 0; i < 4; i++)
        out[i] = v[i];
}

void glfloat4(GLenum name, GLfloat out[4]) {
    GLfloat v[16] = {};
    glGetFloatv(name, v);
    for (int i = 0; i < 4; i++)
        out[i] = v[i];
}

bool glon(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

GLint texparam(GLenum name) {
    GLint v = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

static const char *errorname(GLenum e) {
    switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "unknown error";
    }
}

::testing::AssertionResult noglerror() {
    std::string errors;
    // Bounded: without a current context glGetError may keep answering.
    for (int i = 0; i < 8; i++) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR)
            break;
        char code[16];
        snprintf(code, sizeof code, " (0x%04x)", e);
        if (!errors.empty())
            errors += ", ";
        errors += errorname(e);
        errors += code;
    }
    if (errors.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "OpenGL reported " << errors;
}

void expectnoglerror(const char *file, int line) {
    ::testing::AssertionResult r = noglerror();
    if (!r)
        ADD_FAILURE_AT(file, line) << r.message();
}

} // namespace vx
