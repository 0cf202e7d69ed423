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
    int worst_d = -1;
    for (size_t p = 0; p < (size_t)w * h; p++) {
        bool bad = false;
        int d = 0;
        for (int c = 0; c < 3; c++) {
            int dc = channel_deviation(px[p * 4 + c], want);
            d = dc > d ? dc : d;
            bad = bad || dc > channel_tolerance(1, bits[c]);
        }
        off += bad;
        if (d > worst_d) {
            worst_d = d;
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

void clear_black() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Alpha 0 against GL_GREATER -0.5: OpenGL clamps the reference to 0, so the
// fragment is discarded and the surface stays black.
bool unclamped_alpha_reference(std::string &seen) {
    clear_black();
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
    clear_black();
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

// Two blended draws over a smooth gradient, once straight after each other
// and once with a glReadPixels between them: the read-back must not change
// what the second draw makes.  softpipe keeps the colour of a tile it draws
// into at float precision until the tile is written out; a read-back (or a
// glFlush) writes it out at 8 bits a channel, and a draw that blends over
// it then starts from the rounded colour.
bool readback_rounds(std::string &seen) {
    std::vector<uint8_t> result[2];
    for (int pass = 0; pass < 2; pass++) {
        clear_black();
        glDisable(GL_BLEND);
        glShadeModel(GL_SMOOTH);
        glBegin(GL_QUADS);
        glColor4f(0.0f, 0.1f, 0.2f, 1);
        glVertex2f(-1, -1);
        glColor4f(1.0f, 0.7f, 0.3f, 1);
        glVertex2f(1, -1);
        glColor4f(0.6f, 1.0f, 0.9f, 1);
        glVertex2f(1, 1);
        glColor4f(0.3f, 0.2f, 1.0f, 1);
        glVertex2f(-1, 1);
        glEnd();
        result[pass].assign((size_t)side * side * 4, 0);
        if (pass == 1)
            glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, result[pass].data());
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.9f, 0.35f, 0.55f, 0.37f);
        vx::directquad(-1, -1, 1, 1, true);
        glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, result[pass].data());
    }
    glDisable(GL_BLEND);
    int differing = 0;
    for (size_t i = 0; i + 3 < result[0].size(); i += 4)
        differing += result[0][i] != result[1][i] || result[0][i + 1] != result[1][i + 1] ||
                     result[0][i + 2] != result[1][i + 2];
    if (!differing)
        return false;
    char text[96];
    snprintf(text, sizeof text, "%d of %d pixels blend differently after a read-back", differing,
             side * side);
    seen = text;
    return true;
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
    case fault_readbackrounds: out.shows = readback_rounds(out.seen); break;
    default: out.ran = false; out.seen = "no such fault"; break;
    }
    return out;
}

} // namespace vxcommon
