// Read-back, pixel probes and OpenGL queries.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "oracle.h"
#include "winetest.h"

namespace vx {

// Reads pixels back through the plug-in, compares them with expected colours and wraps the OpenGL
// queries the tests make. A probe by area reads a frame and passes it to the overload that takes
// one; that overload works out a tolerance per channel from the current surface's bits, scans the
// pixels and reports at most one failure for the area. Passing probes raise a shared maximum,
// which a global test environment prints at the end. The bit and state queries need the surface's
// context to be current.
std::string describe(rgba c) {
    char text[48];
    snprintf(text, sizeof text, "(%u, %u, %u, %u)", c.r, c.g, c.b, c.a);
    return text;
}

rgba frame::at(int col, int row) const {
    // The caller keeps col and row inside the frame; nothing checks them here. In a frame 4 wide,
    // (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The cast makes the product size_t before it can
    // overflow an int.
    const uint8_t *p = &bytes[((size_t)row * w + col) * 4];
    return {p[0], p[1], p[2], p[3]};
}

frame readframe(int x, int y, int w, int h) {
    frame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    // The buffer must have its full size, four bytes a pixel, before the plug-in gets the bare
    // pointer. Bytes the call leaves unwritten read as 0.
    f.bytes.assign((size_t)w * h * 4, 0);
    theplugin().x_readfb(0, x, y, w, h, f.bytes.data());
    return f;
}

// Shared by the probes of the whole program: probes counts passing and failing ones, largest takes
// in passing ones only.
static int largest = 0, probes = 0;

// Reported once at the end, so that the tolerance can be judged against
// what the driver really does.
class deviationreport : public ::testing::Environment {
public:
    void TearDown() override {
        // A program that made no colour probe prints nothing.
        if (probes == 0)
            return;
        printf("largest deviation of a passing colour probe: %d of 255 "
               "(tolerance %d on an 8-bit channel, one step of the channel "
               "more on fewer bits)\n",
               largest, tolerance);
    }
};

// Registered during static initialisation, so before main() runs the tests. GoogleTest owns the
// object and deletes it.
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

// The tolerance allowed on a channel (0 red ... 3 alpha) of the current
// surface for a tolerance given in 8-bit units.
static int channeltolerance(int limit, int channel) {
    static const GLenum names[4] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS,
                                    GL_ALPHA_BITS};
    // The bits are queried anew for each probe, so the tolerance follows whichever surface is
    // current.
    return vxcommon::channel_tolerance(limit, glint(names[channel]));
}

void expectcolour(const char *file, int line, const std::string &what,
                  area where, colour expected, int limit, bool withalpha) {
    expectcolour(file, line, what, readframe(where.x, where.y, where.w, where.h),
                 expected, limit, withalpha);
}

void expectcolour(const char *file, int line, const std::string &what,
                  const frame &f, colour expected, int limit,
                  bool withalpha) {
    const area where = {f.x, f.y, f.w, f.h};
    // Without alpha bits the frame holds no alpha to compare.
    const bool alpha = withalpha && glint(GL_ALPHA_BITS) > 0;
    const int channels = alpha ? 4 : 3;
    int allowed[4];
    for (int i = 0; i < 4; i++)
        allowed[i] = channeltolerance(limit, i);
    // Counted in this overload alone, as the area form ends here too and would otherwise count
    // twice.
    probes++;
    int worst = 0, worstexcess = 0, shown = 0, off = 0;
    // The frame must hold at least one pixel, because this reads one before the loops.
    rgba worstpixel = f.at(0, 0);
    for (int row = 0; row < where.h; row++)
        for (int col = 0; col < where.w; col++) {
            rgba p = f.at(col, row);
            const uint8_t got[4] = {p.r, p.g, p.b, p.a};
            int deviation = 0, excess = 0;
            for (int i = 0; i < channels; i++) {
                int d = vxcommon::channel_deviation(got[i], channel(expected, i));
                if (d > deviation)
                    deviation = d;
                // Excess is judged per channel. With 3 allowed on red and 11 on green, deviations
                // of 5 and 10 give a deviation of 10 but an excess of 2, from red.
                if (d - allowed[i] > excess)
                    excess = d - allowed[i];
            }
            if (excess > 0)
                off++;
            // The pixel shown is the one furthest beyond its tolerance, or
            // with none off, the one furthest from the expected value.
            if (excess > worstexcess || (worstexcess == 0 && deviation > worst)) {
                worstexcess = excess;
                worstpixel = p;
                shown = deviation;
            }
            // Raised after the choice above, which compares this pixel with the earlier ones; done
            // first, deviation > worst could not hold there.
            if (deviation > worst)
                worst = deviation;
        }
    if (off == 0) {
        if (worst > largest)
            largest = worst;
        return;
    }
    // One number when the compared channels share a tolerance, such as "3"; differing ones are
    // listed, so 11, 7 and 11 give "11/7/11".
    std::string within = std::to_string(allowed[0]);
    if (allowed[1] != allowed[0] || allowed[2] != allowed[0])
        within += "/" + std::to_string(allowed[1]) + "/" + std::to_string(allowed[2]);
    if (alpha && allowed[3] != allowed[0])
        within += "/" + std::to_string(allowed[3]);
    ADD_FAILURE_AT(file, line)
        << what << ": expected " << describe(expected)
        << (alpha ? "" : withalpha ? " (alpha not compared: the surface has no alpha bits)"
                                   : " (alpha not compared)")
        << " within " << within << " of 255, got " << describe(worstpixel)
        << ", off by " << shown << "; " << off << " of " << where.w * where.h
        << " pixels of (" << where.x << ", " << where.y << ", " << where.w
        << "x" << where.h << ") off";
}

GLint glint(GLenum name) {
    // glGetIntegerv writes as many values as the state has, 16 for a matrix, so a single GLint
    // could be overrun. A name OpenGL rejects leaves the zeros.
    GLint v[16] = {};
    glGetIntegerv(name, v);
    return v[0];
}

void glint4(GLenum name, GLint out[4]) {
    // State with fewer than four values leaves zeros in the rest of out.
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
    // A rejected query leaves -1, which is no filter or wrap constant, so a comparison with one
    // fails.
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
        // glGetError clears the flag it returns, so this check uses the errors up: a second call
        // straight after reports success unless something new went wrong.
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

} // namespace vx
