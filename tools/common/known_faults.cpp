// The known driver faults and their reproducers: plain OpenGL 1.1 on a
// context of the plug-in's first pixel format, no plug-in.
#include "known_faults.h"

#include <GL/gl.h>
#include <stdio.h>

#include <vector>

#include "directgl.h"
#include "oracle.h"

namespace vxcommon {

const fault_record fault_records[fault_count] = {
#define VXCOMMON_FAULT_ROW(id, drivers, reason, test) {#id, drivers, reason, test},
    VX_KNOWN_FAULTS(VXCOMMON_FAULT_ROW)
#undef VXCOMMON_FAULT_ROW
};

namespace {

const int side = 64;

// Whether every pixel of the rectangle is grey level want (0 or 1) within
// one unit and the channel's step; the worst pixel goes into seen.
bool flat(int x, int y, int w, int h, float want, const char *what, std::string &seen) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    GLint bits[3] = {};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    int off = 0;
    size_t worst = 0;
    int worstd = -1;
    for (size_t p = 0; p < (size_t)w * h; p++) {
        bool bad = false;
        int d = 0;
        for (int c = 0; c < 3; c++) {
            int dc = channel_deviation(px[p * 4 + c], want);
            d = dc > d ? dc : d;
            bad = bad || dc > channel_tolerance(1, bits[c]);
        }
        off += bad;
        if (d > worstd) {
            worstd = d;
            worst = p;
        }
    }
    if (off == 0)
        return true;
    char text[160];
    snprintf(text, sizeof text, "%s: %d of %d pixels are not %s, one reads (%u, %u, %u)", what,
             off, w * h, want > 0.5f ? "white" : "black", px[worst * 4], px[worst * 4 + 1],
             px[worst * 4 + 2]);
    if (!seen.empty())
        seen += "; ";
    seen += text;
    return false;
}

void clearblack() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Alpha 0 against GL_GREATER -0.5: OpenGL clamps the reference to 0, so the
// fragment is discarded and the surface stays black.
bool unclamped_alpha_reference(std::string &seen) {
    clearblack();
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, -0.5f);
    glColor4f(1, 1, 1, 0);
    vx::directquad(-1, -1, 1, 1, true);
    bool holds = flat(16, 16, 32, 32, 0.0f, "alpha 0 against GL_GREATER -0.5 drawn", seen);
    glDisable(GL_ALPHA_TEST);
    return !holds;
}

bool matrix_mode_of_new_context(std::string &seen) {
    GLint mode = -1;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    if (mode == GL_MODELVIEW)
        return false;
    char text[64];
    snprintf(text, sizeof text, "GL_MATRIX_MODE reads 0x%x, not GL_MODELVIEW", (unsigned)mode);
    seen = text;
    return true;
}

// glPolygonMode(GL_FRONT, GL_LINE): the front quad (left) is outlined only,
// the back quad (right) stays filled.
bool front_line_mode(std::string &seen) {
    clearblack();
    glPolygonMode(GL_FRONT, GL_LINE);
    glColor4f(1, 1, 1, 1);
    vx::directquad(-0.75f, -0.75f, -0.05f, 0.75f, true);
    vx::directquad(0.05f, -0.75f, 0.75f, 0.75f, false);
    GLint mode[2] = {-1, -1};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    bool holds = true;
    if (mode[1] != GL_FILL) {
        char text[64];
        snprintf(text, sizeof text, "GL_POLYGON_MODE of back faces reads 0x%x", (unsigned)mode[1]);
        seen = text;
        holds = false;
    }
    // The left quad spans pixels 8..30 across: its inside, the diagonal
    // through the centre (19, 32) included, stays clear.
    holds = flat(14, 26, 10, 12, 0.0f, "inside the outlined front face", seen) && holds;
    holds = flat(38, 16, 10, 32, 1.0f, "inside the filled back face", seen) && holds;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return !holds;
}

} // namespace

fault_outcome reproduce_fault(fault_id id) {
    fault_outcome out;
    vx::directgl gl(side, side);
    if (!gl.ok()) {
        out.seen = "no OpenGL context could be made";
        return out;
    }
    out.ran = true;
    switch (id) {
    case fault_unclampedalpharef: out.shows = unclamped_alpha_reference(out.seen); break;
    case fault_zinkmatrixmode: out.shows = matrix_mode_of_new_context(out.seen); break;
    case fault_zinkwireframe: out.shows = front_line_mode(out.seen); break;
    default: out.ran = false; out.seen = "no such fault"; break;
    }
    return out;
}

} // namespace vxcommon
