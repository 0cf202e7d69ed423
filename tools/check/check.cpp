// valdorix-check: proves the plug-in on the driver of the machine it runs
// on, and writes what it found into a report a user can send.
//
// Each check draws one small scene twice: through the plug-in, loaded as
// the host loads it and given a window of this program's own, and with the
// OpenGL 1.1 calls the plug-in's contract names, made directly on a context
// of the same pixel format.  The same oracle (flat regions, region centres,
// formulas, each channel's tolerance from its bit count) judges both.  So a
// scene wrong through the plug-in but right directly is the plug-in's
// difference; one wrong both ways is the driver's, and the known-fault
// reproducers (tools/common/known_faults.h) say whether it is one we know.
//
// Every check runs on both paths of the plug-in: with both texture units,
// and with the multitexture entry points turned off (the plug-in's import
// of wglGetProcAddress answers null for them), the single-unit path.
#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <wincrypt.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "statuses.h"
#include "check_report.h"
#include "directgl.h"
#include "known_faults.h"
#include "oracle.h"
#include "vxcommon.h"

namespace {

using vxcommon::plugin;

const char program[] = "valdorix-check";
// Size in pixels of the viewport, of each picture read back and of the host window's content the
// scenes use. The region coordinates, the index arithmetic in judge and the report's images all
// rest on these two values, so 160 by 120 with four bytes a pixel makes every picture 76800 bytes.
const int width = 160, height = 120;

// Results of check_main, passed on by runmain. A crash has no name here: crashed writes status 3
// into the report itself.
enum status { ok = 0, differs = 1, cannot_run = 2, bad_use = 64 };

// ------------------------------------------------------------- the scenes

struct colour {
    float r, g, b, a;
};

// Component by component, alpha included; this is the formula of a modulating texture and of the
// multiply blend, so scenes compute their expected colours with it.
colour operator*(colour x, colour y) { return {x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a}; }
// The weight k belongs to x. In blend_scene, mix(top, base, 0.6) gives red 1.0 * 0.6 + 0.2 * 0.4 =
// 0.68, which is source-alpha blending; fog_scene uses the same formula with the fog factor as k.
colour mix(colour x, colour y, float k) { // x * k + y * (1 - k)
    return {x.r * k + y.r * (1 - k), x.g * k + y.g * (1 - k), x.b * k + y.b * (1 - k),
            x.a * k + y.a * (1 - k)};
}

// Exact 8-bit texels, as in the Wine tier's combine tests.
const uint8_t texel0[4] = {64, 128, 192, 153};
const uint8_t texel1[4] = {200, 100, 50, 102};
colour texelcolour(const uint8_t t[4]) {
    return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
}
// With cp as the vertex colour, texel0 gives red 0.8 * 64 = 51.2 of 255, and texel1 on top gives
// 51.2 * 200 / 255 = 40.2. The results stay well apart from cp and from the background, so a unit
// that does nothing shows up as a difference.
const colour cp = {0.8f, 0.4f, 0.2f, 0.7f};
// Alpha is 0 because destination_alpha_scene relies on a cleared alpha of 0. The plug-in's x_clear
// is given no alpha, and the direct side passes 0 by itself, so this fourth value documents the
// surface and is not sent.
const colour background = {0.25f, 0.25f, 0.25f, 0.0f};

// What a scene draws with: the plug-in's exports, or OpenGL directly.
// Positions are normalised device coordinates at an eye depth z (the
// 90-degree projection of both sides puts (x*z, y*z, z) there).
class side {
public:
    virtual ~side() {}
    virtual void clear(colour c) = 0;
    virtual void triangle(const float xy[6], float z, const colour c[3]) = 0;
    // Splits the rectangle along the diagonal from (x0, y0) to (x1, y1) into two triangles with
    // the corners of each in counter-clockwise order. Both sides then draw one four-cornered quad
    // from them, so the order of the corners in a and b is part of the contract with quad_pair.
    void quad(float x0, float y0, float x1, float y1, float z, colour c) {
        const float a[6] = {x0, y0, x1, y0, x1, y1}, b[6] = {x0, y0, x1, y1, x0, y1};
        const colour cs[3] = {c, c, c};
        quad_pair(a, b, z, cs);
    }
    // Takes a quad as two triangles that share a diagonal. The implementations send a's three
    // corners and then b's last one, so b's first two corners must repeat a's first and third;
    // they are not read.
    virtual void quad_pair(const float a[6], const float b[6], float z, const colour c[3]) = 0;
    virtual void blend_alpha() = 0;    // source alpha, one minus source alpha
    virtual void blend_multiply() = 0; // the destination colour, zero
    virtual void blend_destination_alpha() = 0; // the destination alpha, one
    virtual void alphatest(float reference) = 0;
    virtual void fog_linear(float start, float end, colour c) = 0;
    virtual void texture(const uint8_t texel[4]) = 0; // modulated by the vertex colour
    // A false answer means nothing has been drawn for the scene, and two_textures_scene then
    // leaves without adding a region.
    virtual bool texture2(const uint8_t t0[4], const uint8_t t1[4]) = 0; // false: one unit
    virtual void wireframe() = 0;
    // Row 0 is the bottom row, which is why every region gives its y from the lower edge.
    virtual void read(std::vector<uint8_t> &rgba) = 0; // width*height, bottom row first
};

class plugin_side : public side {
public:
    // Sets the projection that vertex counts on, so it needs an open plug-in. The object keeps a
    // reference to the plug-in and closes nothing: the open_plugin around it must outlive it.
    plugin_side(const plugin &p, bool twounits) : vx(p), two(twounits) {
        vx.x_viewport(0, 0, width, height);
        vx.x_projmatrix(0);
        vx.x_projection(90, 1, 100);
        vx.x_geometry(0);
    }
    void clear(colour c) override { vx.x_clear(1, 1, c.r, c.g, c.b); }
    void vertex(float x, float y, float z, colour c) {
        // Multiplying by z cancels the perspective division. A corner at x = -1 and depth 10 is
        // sent as -10 and lands on -1 again, so a scene can change a quad's depth without changing
        // the pixels it covers.
        vxpos p = {x * z, y * z, z};
        // The device range -1 to 1 becomes 0 to 1 for the texture coordinates, the same pair
        // twice, once for each unit. The scenes' textures are of one colour, so the exact
        // coordinates do not influence the result.
        vxattr a = {0, c.r, c.g, c.b, c.a, (x + 1) / 2, (y + 1) / 2, 0, (x + 1) / 2, (y + 1) / 2, 0};
        vx.x_vx(&p, &a);
    }
    void triangle(const float xy[6], float z, const colour c[3]) override {
        vx.x_begin(X_TRIS);
        for (int i = 0; i < 3; i++)
            vertex(xy[2 * i], xy[2 * i + 1], z, c[i]);
        vx.x_end();
    }
    void quad_pair(const float a[6], const float b[6], float z, const colour c[3]) override {
        // One quad, as the host sends it: its corners in order.
        vx.x_begin(X_QUADS);
        vertex(a[0], a[1], z, c[0]);
        vertex(a[2], a[3], z, c[1]);
        vertex(a[4], a[5], z, c[2]);
        // The fourth corner is the last vertex of the second triangle, for quad() the point (x0,
        // y1). It takes c[0], the colour of the first corner, since only three colours are passed;
        // quad() gives the same colour three times.
        vertex(b[4], b[5], z, c[0]);
        vx.x_end();
    }
    void blend_alpha() override { vx.x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA); }
    void blend_multiply() override { vx.x_blend(X_BLEND_OTHERCOLOR, 0); }
    void blend_destination_alpha() override { vx.x_blend(X_BLEND_OTHERALPHA, X_BLEND_ONE); }
    void alphatest(float reference) override { vx.x_alphatest(reference); }
    void fog_linear(float start, float end, colour c) override {
        vx.x_fog(X_FOG_LINEAR, start, end, c.r, c.g, c.b);
    }
    int solid(const uint8_t texel[4]) {
        // Sixteen copies of one texel make a 4 by 4 image in which every lookup gives the same
        // colour, so filtering and coordinates cannot blur the comparison.
        uint8_t image[4 * 4 * 4];
        for (int i = 0; i < 16; i++)
            memcpy(image + 4 * i, texel, 4);
        int handle = vx.x_createtexture(X_TEX_POINT, 4, 4);
        vx.x_loadtexturelevel(handle, 0, image);
        return handle;
    }
    void texture(const uint8_t texel[4]) override {
        // The combine call depends on the path: x_procombine2 sets up the two-unit path and
        // x_procombine the single unit. The expected colour, texel times vertex colour, is the
        // same for both.
        vx.x_texture(solid(texel));
        if (two)
            vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
        else
            vx.x_procombine(X_COMB_MODULATE, X_COMB_ONE);
    }
    bool texture2(const uint8_t t0[4], const uint8_t t1[4]) override {
        // Leaves before any texture is made, so the single-unit path reports the scene as not run
        // instead of judging it.
        if (!two)
            return false;
        int h0 = solid(t0), h1 = solid(t1);
        vx.x_texture(h0);
        vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
        vx.x_texture2(h0, h1);
        vx.x_procombine2(X_COMB_SHADE, X_COMB_SHADE, X_COMB_MODULATE);
        return true;
    }
    void wireframe() override { vx.x_geometry(X_WIREFRAME); }
    void read(std::vector<uint8_t> &rgba) override {
        rgba.assign((size_t)width * height * 4, 0);
        vx.x_readfb(0, 0, 0, width, height, rgba.data());
    }

private:
    const plugin &vx;
    bool two;
};

typedef void(APIENTRY *active_texture_fn)(GLenum);
typedef void(APIENTRY *multitexcoord_fn)(GLenum, GLfloat, GLfloat);

// The calls the contract names, made directly.
class direct_side : public side {
public:
    // Puts the current context into the state the scenes assume, so a context must be current
    // before this object is made. The frustum from -1 to 1 at near distance 1 is the 90-degree
    // projection, and GL_LEQUAL lets a fragment of equal depth through.
    direct_side() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-1, 1, -1, 1, 1, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_DEPTH_TEST);
        glViewport(0, 0, width, height);
    }
    // Deletes the textures in the context that made them. The object must therefore go before its
    // directgl, which holds because it is declared after it in an inner scope.
    ~direct_side() override {
        if (names.size())
            glDeleteTextures((GLsizei)names.size(), names.data());
    }
    void clear(colour c) override {
        glClearColor(c.r, c.g, c.b, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void vertex(float x, float y, float z, colour c) {
        glColor4f(c.r, c.g, c.b, c.a);
        glTexCoord2f((x + 1) / 2, (y + 1) / 2);
        // The second coordinate set is sent only once texture2 has found the entry point. It has
        // to come before glVertex3f, which takes the current attributes as they are at that
        // moment.
        if (multi != nullptr)
            multi(GL_TEXTURE1_ARB, (x + 1) / 2, (y + 1) / 2);
        // OpenGL's eye looks down the negative z axis, while the scenes give depth as a positive
        // number, hence the sign. Depth 10 becomes z = -10.
        glVertex3f(x * z, y * z, -z);
    }
    void triangle(const float xy[6], float z, const colour c[3]) override {
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < 3; i++)
            vertex(xy[2 * i], xy[2 * i + 1], z, c[i]);
        glEnd();
        // Blending is switched off after the batch here as in quad_pair, so a blend call holds for
        // the next batch and has to be repeated for another one.
        glDisable(GL_BLEND);
    }
    void quad_pair(const float a[6], const float b[6], float z, const colour c[3]) override {
        glBegin(GL_QUADS);
        vertex(a[0], a[1], z, c[0]);
        vertex(a[2], a[3], z, c[1]);
        vertex(a[4], a[5], z, c[2]);
        vertex(b[4], b[5], z, c[0]);
        glEnd();
        glDisable(GL_BLEND); // blending holds for one batch
    }
    void blend_alpha() override {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    void blend_multiply() override {
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
    }
    void blend_destination_alpha() override {
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_ALPHA, GL_ONE);
    }
    void alphatest(float reference) override {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, reference); // the driver clamps it
    }
    void fog_linear(float start, float end, colour c) override {
        const GLfloat fc[4] = {c.r, c.g, c.b, 1};
        glFogf(GL_FOG_START, start);
        glFogf(GL_FOG_END, end);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogfv(GL_FOG_COLOR, fc);
        glEnable(GL_FOG);
    }
    // Works on whichever texture unit is active, since the binding, the environment mode and
    // GL_TEXTURE_2D's enable belong to the unit. texture2 depends on this to set up both units
    // with the same function.
    void solid(const uint8_t texel[4]) {
        uint8_t image[4 * 4 * 4];
        for (int i = 0; i < 16; i++)
            memcpy(image + 4 * i, texel, 4);
        GLuint name = 0;
        glGenTextures(1, &name);
        names.push_back(name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Only level 0 is uploaded. OpenGL's default minifying filter uses mipmaps, and with the
        // other levels absent the texture would be incomplete and drawn as if texturing were off.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
    }
    void texture(const uint8_t texel[4]) override { solid(texel); }
    bool texture2(const uint8_t t0[4], const uint8_t t1[4]) override {
        active_texture_fn active =
            (active_texture_fn)(void *)wglGetProcAddress("glActiveTextureARB");
        multi = (multitexcoord_fn)(void *)wglGetProcAddress("glMultiTexCoord2fARB");
        // Both entry points are needed. If one is absent, multi goes back to null, because vertex
        // would otherwise go on calling it for a scene that does not use a second unit.
        if (active == nullptr || multi == nullptr) {
            multi = nullptr;
            return false;
        }
        active(GL_TEXTURE0_ARB);
        solid(t0);
        active(GL_TEXTURE1_ARB);
        solid(t1);
        // Selects unit 0 again, so that later texture calls do not land on unit 1.
        active(GL_TEXTURE0_ARB);
        return true;
    }
    void wireframe() override { glPolygonMode(GL_FRONT, GL_LINE); }
    void read(std::vector<uint8_t> &rgba) override {
        rgba.assign((size_t)width * height * 4, 0);
        // Waits for the drawing to complete before the pixels are fetched.
        glFinish();
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }

private:
    std::vector<GLuint> names;
    multitexcoord_fn multi = nullptr;
};

// One region of a scene's oracle.
struct region {
    const char *what;
    // The rectangle must lie wholly inside the surface: judge turns it into indexes into the
    // picture without checking the bounds.
    int x, y, w, h; // lower-left origin
    colour expected;
    // channel_tolerance turns this into the limit for each channel from the bits the surface has,
    // so one scene can be judged on surfaces of different depths.
    int tolerance;  // in 8-bit units, before the channel's step
    bool alpha;     // compared only where the surface has alpha bits
};

struct scene {
    const char *name;
    const char *subsystem;
    const char *what;
    // An index into vxcommon::fault_records; run_check copies that record's id into the result.
    int fault; // the known fault that would show here, or -1
    // Draws, and gives the regions its result is judged by; false when the
    // scene cannot run on this path (then it is not judged).
    bool (*draw)(side &s, std::vector<region> &oracle);
};

const int tol = 3; // formulas computed in floats, as the Wine tier allows

// The middle of the left and right halves, away from every edge.
const int lx = 16, rx = 96, py = 30, pw = 48, ph = 60;

// The simplest scene, and the only one that judges the whole surface, its outermost pixels
// included. No quad is drawn, so a failure here concerns the clear or the read-back.
bool clear_scene(side &s, std::vector<region> &o) {
    const colour c = {0.2f, 0.6f, 0.4f, 1};
    s.clear(c);
    o.push_back({"the whole cleared surface", 0, 0, width, height, c, 1, false});
    return true;
}

bool flat_scene(side &s, std::vector<region> &o) {
    const colour c = {0.9f, 0.3f, 0.1f, 1};
    s.clear(background);
    // The quad from -1 to 0 covers columns 0 to 79. The judged regions take columns 16 to 63 and
    // 96 to 143, so the edge at column 80 stays 16 pixels away from both and rounding there does
    // not count.
    s.quad(-1, -1, 0, 1, 10, c);
    o.push_back({"inside the quad on the left", lx, py, pw, ph, c, 1, false});
    o.push_back({"the background on the right", rx, py, pw, ph, background, 1, false});
    return true;
}

bool gouraud_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    const float xy[6] = {-0.9f, -0.9f, 0.9f, -0.9f, 0.0f, 0.9f};
    const colour c[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    s.triangle(xy, 10, c);
    // The centroid (0, -0.3) in device coordinates: a third of each
    // colour; the gradient adds about a unit a pixel.
    int cx = width / 2, cy = (int)((1 - 0.3f) / 2 * height);
    // Four pixels round the centre, where each channel should read 85 of 255. The tolerance is 5
    // instead of 3 because the colour changes from pixel to pixel and the centre need not fall on
    // a pixel's middle.
    o.push_back({"the triangle's centre (a third of each corner's colour)", cx - 1, cy - 1, 2, 2,
                 {1 / 3.0f, 1 / 3.0f, 1 / 3.0f, 1}, tol + 2, false});
    return true;
}

bool depth_scene(side &s, std::vector<region> &o) {
    const colour nearc = {0.1f, 0.8f, 0.3f, 1}, farc = {0.7f, 0.2f, 0.9f, 1};
    s.clear(background);
    // The near quad is drawn first on purpose. Without a working depth test the far quad, drawn
    // later over the whole surface, would replace it on the left; drawn the other way round, the
    // scene would look right even with the test off.
    s.quad(-1, -1, 0, 1, 5, nearc);
    s.quad(-1, -1, 1, 1, 20, farc);
    o.push_back({"the near quad in front of the far one", lx, py, pw, ph, nearc, 1, false});
    o.push_back({"the far quad alone", rx, py, pw, ph, farc, 1, false});
    return true;
}

// An opaque quad over the whole surface, then top over its left half,
// blended by the side's blend.
void blend_over(side &s, void (side::*blend)(), const colour &base, const colour &top) {
    // The blend is chosen between the two quads, since it holds for one batch only: set any
    // earlier, it would be used up by the opaque base and top would be drawn unblended. The base
    // lies at depth 20 and top at 10, so top passes the depth test. The call through the member
    // pointer still reaches the override of the side in use.
    s.clear(background);
    s.quad(-1, -1, 1, 1, 20, base);
    (s.*blend)();
    s.quad(-1, -1, 0, 1, 10, top);
}

bool blend_scene(side &s, std::vector<region> &o) {
    const colour base = {0.2f, 0.4f, 0.9f, 1}, top = {1.0f, 0.8f, 0.0f, 0.6f};
    blend_over(s, &side::blend_alpha, base, top);
    // The expected red is 1.0 * 0.6 + 0.2 * 0.4 = 0.68, or about 173 of 255; green comes to 0.64
    // and blue to 0.36.
    o.push_back({"source alpha over the opaque quad", lx, py, pw, ph, mix(top, base, top.a), tol,
                 false});
    o.push_back({"the opaque quad alone", rx, py, pw, ph, base, 1, false});
    return true;
}

bool multiply_scene(side &s, std::vector<region> &o) {
    const colour base = {0.8f, 0.6f, 0.4f, 1}, top = {0.5f, 1.0f, 0.25f, 1};
    blend_over(s, &side::blend_multiply, base, top);
    // Source times destination: 0.8 * 0.5, 0.6 * 1.0 and 0.4 * 0.25 give (0.4, 0.6, 0.1). A plain
    // overwrite would leave (0.5, 1.0, 0.25), far outside the tolerance.
    o.push_back({"the destination colour times the source", lx, py, pw, ph, base * top, tol,
                 false});
    return true;
}

int glint(GLenum name);

// The frame buffer's alpha after the clear is 0 where the surface keeps
// alpha, and reads as 1 where it has no alpha bits: the quad weighed by it
// vanishes on the first and adds on the second.
bool destination_alpha_scene(side &s, std::vector<region> &o) {
    const colour c = {0.5f, 0.25f, 0.125f, 1};
    s.clear(background);
    s.blend_destination_alpha();
    s.quad(-1, -1, 0, 1, 10, c);
    // Asked of the context that is current, the plug-in's in one run and the direct one in the
    // other. The expected colour can thus differ between the two runs, which is one reason why the
    // oracle is built afresh for each.
    const bool alpha = glint(GL_ALPHA_BITS) > 0;
    // Added at full weight, red is 0.5 + 0.25 = 0.75, green 0.5 and blue 0.375. No channel reaches
    // 1, so clamping cannot hide an error.
    const colour sum = {c.r + background.r, c.g + background.g, c.b + background.b, 1};
    o.push_back({alpha ? "weighed by the cleared destination alpha, 0: the background"
                       : "weighed by the destination alpha of a surface without alpha, 1",
                 lx, py, pw, ph, alpha ? background : sum, tol, false});
    o.push_back({"the background on the right", rx, py, pw, ph, background, 1, false});
    return true;
}

bool alphatest_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    s.alphatest(0.5f);
    // The comparison is "greater than", so 0.3 fails against 0.5 and 0.7 passes. Blending is off,
    // so the quad that passes shows plain white whatever its alpha.
    s.quad(-1, -1, 0, 1, 10, {1, 1, 1, 0.3f});
    s.quad(0, -1, 1, 1, 10, {1, 1, 1, 0.7f});
    o.push_back({"alpha 0.3 against 0.5: discarded", lx, py, pw, ph, background, 1, false});
    o.push_back({"alpha 0.7 against 0.5: drawn", rx, py, pw, ph, {1, 1, 1, 1}, 1, false});
    return true;
}

bool negative_reference_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    s.alphatest(-0.5f);
    // With the reference clamped, 0 > 0 is false and the background stays. A driver that compares
    // with -0.5 as given finds 0 > -0.5 true and paints the quad white.
    s.quad(-1, -1, 1, 1, 10, {1, 1, 1, 0});
    o.push_back({"alpha 0 against a reference of -0.5, clamped to 0: discarded", lx, py,
                 width - 2 * lx, ph, background, 1, false});
    return true;
}

bool fog_scene(side &s, std::vector<region> &o) {
    const colour c = {0.9f, 0.1f, 0.1f, 1}, fogc = {0.1f, 0.3f, 0.9f, 1};
    s.clear(background);
    s.fog_linear(0, 20, fogc);
    // At depth 10 the linear factor is (20 - 10) / (20 - 0) = 0.5, so the quad's colour and the
    // fog's colour count equally: (0.5, 0.2, 0.5).
    s.quad(-1, -1, 1, 1, 10, c);
    o.push_back({"linear fog halfway between start and end", lx, py, width - 2 * lx, ph,
                 mix(c, fogc, 0.5f), tol, false});
    return true;
}

bool texture_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    s.texture(texel0);
    s.quad(-1, -1, 1, 1, 10, cp);
    o.push_back({"the texel modulated by the vertex colour", lx, py, width - 2 * lx, ph,
                 cp * texelcolour(texel0), tol, false});
    return true;
}

bool two_textures_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    if (!s.texture2(texel0, texel1))
        return false;
    // The expected red is 0.8 * 64 / 255 * 200 / 255 = 0.157, or 40 of 255. With one unit idle it
    // would read about 51 or 160.
    s.quad(-1, -1, 1, 1, 10, cp);
    o.push_back({"both units modulating the vertex colour", lx, py, width - 2 * lx, ph,
                 cp * texelcolour(texel0) * texelcolour(texel1), tol, false});
    return true;
}

bool wireframe_scene(side &s, std::vector<region> &o) {
    s.clear(background);
    s.wireframe();
    // The outline runs near columns 16 and 144 and rows 12 and 108. The judged block covers
    // columns 50 to 109 and rows 40 to 79 round the centre, so a filled quad or a diagonal between
    // its two triangles falls inside it.
    s.quad(-0.8f, -0.8f, 0.8f, 0.8f, 10, {1, 1, 1, 1});
    // Well inside the outline, the diagonal through the centre included.
    o.push_back({"inside the outlined quad", width / 2 - 30, height / 2 - 20, 60, 40, background,
                 1, false});
    return true;
}

// Run in this order on each path, each scene with a plug-in opened for it alone, so state such as
// fog or wireframe does not carry over from one to the next. A new scene needs a draw function
// that clears first and adds its regions before it returns true.
const scene scenes[] = {
    {"clear", "frame", "x_clear fills the surface", -1, clear_scene},
    {"flat_quad", "geometry", "a quad of one colour", -1, flat_scene},
    {"vertex_colours", "geometry", "colours interpolated across a triangle", -1, gouraud_scene},
    {"depth_test", "pixelstate", "the nearer quad hides the farther", -1, depth_scene},
    {"blend_alpha", "pixelstate", "x_blend with own alpha and inverse other alpha", -1,
     blend_scene},
    {"blend_multiply", "pixelstate", "x_blend with the other colour and zero", -1,
     multiply_scene},
    {"blend_destination_alpha", "pixelstate",
     "x_blend with other alpha and one: destination alpha only where the surface has it", -1,
     destination_alpha_scene},
    {"alpha_test", "pixelstate", "x_alphatest at 0.5", -1, alphatest_scene},
    {"alpha_test_negative", "pixelstate", "x_alphatest at -0.5", vxcommon::fault_unclampedalpharef,
     negative_reference_scene},
    {"fog_linear", "pixelstate", "x_fog linear", -1, fog_scene},
    {"texture_modulate", "texture", "one texture modulated by the vertex colour", -1,
     texture_scene},
    {"two_textures", "combine", "both units modulating", -1, two_textures_scene},
    {"wireframe", "geometry", "x_geometry wireframe", vxcommon::fault_zinkwireframe,
     wireframe_scene},
};
const int scene_count = (int)(sizeof scenes / sizeof scenes[0]);

// ------------------------------------------------------------- judging

int glint(GLenum name) {
    // glGetIntegerv may write up to four values for some names, so the buffer has room for them
    // although only the first is returned. It starts at zero, so a query that fails reads as 0.
    GLint v[4] = {};
    glGetIntegerv(name, v);
    return v[0];
}

// Judges the picture of the current context against the oracle; fills the
// expected picture and the difference.
void judge(const std::vector<region> &oracle, const std::vector<uint8_t> &actual,
           report::side_result &out) {
    // The bit counts come from the context that is current now, so the caller must still have the
    // one that drew this picture. A channel with fewer bits gets a wider tolerance.
    int bits[4] = {glint(GL_RED_BITS), glint(GL_GREEN_BITS), glint(GL_BLUE_BITS),
                   glint(GL_ALPHA_BITS)};
    out.holds = true;
    out.actual = actual;
    // The expected picture: what was read, dimmed where nothing is judged,
    // and the expected colour where something is.
    out.expected.resize(actual.size());
    out.difference.assign(actual.size(), 0);
    // A third of the brightness marks the pixels no region covers: a value of 150 is shown as 50.
    // The fourth byte is set to 255 so that the picture is opaque.
    for (size_t i = 0; i < actual.size(); i++)
        out.expected[i] = (i % 4 == 3) ? 255 : (uint8_t)(actual[i] / 3);
    for (size_t i = 3; i < actual.size(); i += 4)
        out.difference[i] = 255;
    for (const region &r : oracle) {
        // Alpha is compared only when the region asks for it and the surface stores it; without
        // alpha bits the read-back gives a constant that says nothing about the drawing.
        const bool alpha = r.alpha && bits[3] > 0;
        const float want[4] = {r.expected.r, r.expected.g, r.expected.b, r.expected.a};
        int off = 0, worst = 0;
        size_t worst_at = 0;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) {
                // Rows follow each other from the bottom without padding, four bytes a pixel, so
                // (16, 30) starts at byte (30 * 160 + 16) * 4 = 19264.
                size_t p = ((size_t)y * width + x) * 4;
                bool bad = false;
                int excess = 0;
                for (int c = 0; c < (alpha ? 4 : 3); c++) {
                    int d = vxcommon::channel_deviation(actual[p + c], want[c]);
                    int allowed = vxcommon::channel_tolerance(r.tolerance, bits[c]);
                    if (d > allowed)
                        bad = true;
                    excess = std::max(excess, d);
                    // Deviations are shown eight times enlarged, so one of 3 appears as 24, and
                    // anything from 32 up is held at 255 instead of wrapping round in the byte.
                    out.difference[p + c] = (uint8_t)std::min(255, d * 8);
                }
                // The region's flat colour replaces the dimmed pixel, rounded to the nearest of
                // 255 steps: 0.2 becomes 51.
                for (int c = 0; c < 3; c++)
                    out.expected[p + c] = (uint8_t)(want[c] * 255 + 0.5f);
                if (bad) {
                    off++;
                    // Shown at full strength in the difference image.
                    out.difference[p] = 255;
                    out.difference[p + 1] = 0;
                    out.difference[p + 2] = 255;
                }
                if (excess > worst || off == 1) {
                    worst = excess;
                    worst_at = p;
                }
            }
        if (off == 0)
            continue;
        // One pixel beyond its tolerance is enough to fail the scene. The loop still goes on to
        // the other regions, and their descriptions are joined with semicolons.
        out.holds = false;
        char text[400];
        snprintf(text, sizeof text,
                 "%s: expected (%.1f, %.1f, %.1f) within %d of 255, %d of %d pixels off, one "
                 "reads (%u, %u, %u), off by %d",
                 r.what, want[0] * 255, want[1] * 255, want[2] * 255,
                 vxcommon::channel_tolerance(r.tolerance, std::min(bits[0], 8)), off, r.w * r.h,
                 actual[worst_at], actual[worst_at + 1], actual[worst_at + 2], worst);
        if (!out.detail.empty())
            out.detail += "; ";
        out.detail += text;
    }
}

// ------------------------------------------------------------- the paths

// The plug-in's import of wglGetProcAddress, answered by this program on
// the single-unit path: null for every multitexture entry point.
PROC WINAPI no_multitexture(LPCSTR name) {
    // A value below 65536 passed as a name is a number and not a pointer, so it is ruled out
    // before strstr reads it. glMultiTexCoord2fARB and glActiveTextureARB are answered with null,
    // other names go on to the real function.
    if (name != nullptr && ((uintptr_t)name >> 16) != 0 && strstr(name, "ARB") != nullptr &&
        (strstr(name, "MultiTex") != nullptr || strstr(name, "ActiveTexture") != nullptr))
        return nullptr;
    return wglGetProcAddress(name);
}

// Points the module's import of OPENGL32!wglGetProcAddress at to; gives
// back the address it held, or null when the module imports none.
void *patch_import(HMODULE module, void *to) {
    uint8_t *base = (uint8_t *)module;
    IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
    // The headers and import entries are read in their 32-bit form, so this works on a 32-bit
    // module only. The walk goes over the module as loaded in memory, where base plus a relative
    // address is directly a pointer.
    IMAGE_NT_HEADERS32 *nt = (IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.Size == 0)
        return nullptr;
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress);
         d->Name != 0; d++) {
        if (_stricmp((const char *)(base + d->Name), "opengl32.dll") != 0)
            continue;
        // When the module was loaded, the slots behind FirstThunk were filled with function
        // addresses. The names remain in the parallel table behind OriginalFirstThunk, so names
        // and slots advance together; a module without that table is read from FirstThunk.
        IMAGE_THUNK_DATA32 *names =
            (IMAGE_THUNK_DATA32 *)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                 : d->FirstThunk));
        IMAGE_THUNK_DATA32 *slots = (IMAGE_THUNK_DATA32 *)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            // An import by number has no name to compare, and its value must not be taken for an
            // address.
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32)
                continue;
            IMAGE_IMPORT_BY_NAME *byname =
                (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((const char *)byname->Name, "wglGetProcAddress") != 0)
                continue;
            DWORD was;
            // The import table may lie in a read-only page, so its protection is lifted for the
            // one write and put back afterwards. When that is refused, nothing has been changed
            // and the answer is null, which patched() then reports as not patched.
            if (!VirtualProtect(&slots->u1.Function, 4, PAGE_READWRITE, &was))
                return nullptr;
            void *old = (void *)(uintptr_t)slots->u1.Function;
            // The slot is found by its name and not by its present value, so the same function
            // also restores it: the destructor of open_plugin passes the saved address as to.
            slots->u1.Function = (DWORD)(uintptr_t)to;
            VirtualProtect(&slots->u1.Function, 4, was, &was);
            return old;
        }
    }
    return nullptr;
}

struct path_info {
    const char *name;
    bool two;
};
// The order matters to a reader of the report only: each opening patches and restores the import
// for itself.
const path_info paths[2] = {{"both units", true}, {"single unit", false}};

// One open of the plug-in in the host window; false with why when x_open
// fails.
class open_plugin {
public:
    open_plugin(const plugin &p, HWND host, bool twounits) : vx(p) {
        // The import is replaced before x_init and x_open, so a lookup made in either already gets
        // the answers of no_multitexture. Done later, the plug-in could hold the real entry points
        // by then.
        if (!twounits) {
            // The module whose code x_open is: a build that forwards its
            // exports to another DLL (a wrapper of the plug-in) has the
            // import in that one.
            if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    (LPCSTR)(void *)vx.x_open, &code))
                code = vx.module;
            saved = patch_import(code, (void *)no_multitexture);
        }
        vx.x_init();
        opened = vx.x_open(0, host, width, height) == 1;
        vxcommon::pump_messages();
    }
    ~open_plugin() {
        // x_close runs only after a successful x_open, while x_deinit answers the x_init that was
        // called in either case. The import is restored last, after the plug-in's final calls;
        // otherwise the next opening for both units would still find the entry points missing.
        if (opened)
            vx.x_close(0);
        vx.x_deinit();
        if (saved != nullptr)
            patch_import(code, saved);
        vxcommon::pump_messages();
    }
    bool ok() const { return opened; }
    bool patched() const { return saved != nullptr; }

private:
    const plugin &vx;
    // Holds no reference of its own, since the lookup leaves the module's count unchanged; there
    // is nothing to free, and the plug-in must stay loaded while this object lives.
    HMODULE code = NULL;
    void *saved = nullptr;
    bool opened = false;
};

// ------------------------------------------------------------- measuring

double seconds() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

// A multiple of three, so each batch is 1000 whole triangles and the pattern i % 3 starts again
// cleanly with the next.
const int batch = 3000; // vertices a batch, small triangles in the middle

double plugin_vertices(const plugin &vx, double budget) {
    uint8_t px[4];
    // Reading one pixel before the clock starts waits for work still pending from the opening, so
    // that it is not charged to the first batch.
    vx.x_readfb(0, 0, 0, 1, 1, px);
    double start = seconds(), now = start;
    long long n = 0;
    while (now - start < budget) {
        vx.x_begin(X_TRIS);
        for (int i = 0; i < batch; i++) {
            float k = (float)(i % 3);
            vxpos p = {k * 0.1f, (i % 2) * 0.1f, 10};
            vxattr a = {0, 0.5f, 0.5f, 0.5f, 1, k, 0, 0, k, 0, 0};
            vx.x_vx(&p, &a);
        }
        vx.x_end();
        // The read at the end of each batch makes the drawing part of the time; without it the
        // loop could measure little more than the queueing of commands. Its own cost is spread
        // over 3000 vertices.
        vx.x_readfb(0, 0, 0, 1, 1, px);
        n += batch;
        now = seconds();
    }
    // Seconds per vertex turned into nanoseconds: 3,000,000 vertices in 0.25 s give 83.3. The
    // budget must be above 0, so that at least one batch runs and n is not zero.
    return (now - start) / (double)n * 1e9;
}

// The counterpart of plugin_vertices with the same batch size, colours and closing one-pixel read,
// so the two figures can be divided. It needs a current context set up by direct_side.
double direct_vertices(double budget) {
    uint8_t px[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    double start = seconds(), now = start;
    long long n = 0;
    while (now - start < budget) {
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < batch; i++) {
            float k = (float)(i % 3);
            glColor4f(0.5f, 0.5f, 0.5f, 1);
            glTexCoord2f(k, 0);
            glVertex3f(k * 0.1f, (i % 2) * 0.1f, -10);
        }
        glEnd();
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        n += batch;
        now = seconds();
    }
    return (now - start) / (double)n * 1e9;
}

const int upside = 256;

double plugin_upload(const plugin &vx, const std::vector<uint8_t> &texels, double budget) {
    int handle = vx.x_createtexture(0, upside, upside);
    double start = seconds(), now = start;
    int n = 0;
    while (now - start < budget) {
        vx.x_loadtexturelevel(handle, 0, (void *)texels.data());
        // Called from here, it acts on the context the plug-in has made current, and waits until
        // the upload is done. The plug-in must therefore be open during the measurement.
        glFinish();
        n++;
        now = seconds();
    }
    vx.x_freetexture(handle);
    // Microseconds for one upload. The last pass may run past the budget, which does no harm
    // because the time really used is divided by the passes really made.
    return (now - start) / n * 1e6;
}

double direct_upload(const std::vector<uint8_t> &texels, double budget) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    double start = seconds(), now = start;
    int n = 0;
    while (now - start < budget) {
        // The same name is specified anew each time, so the storage is set up again in every pass;
        // texels must hold 256 * 256 * 4 = 262144 bytes.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, upside, upside, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        glFinish();
        n++;
        now = seconds();
    }
    glDeleteTextures(1, &name);
    return (now - start) / n * 1e6;
}

double plugin_readback(const plugin &vx, double budget) {
    std::vector<uint8_t> px((size_t)width * height * 4);
    double start = seconds(), now = start;
    int n = 0;
    while (now - start < budget) {
        // Nothing is drawn between the reads, so the figure is the cost of moving 76800 bytes off
        // the surface and not of waiting for a scene.
        vx.x_readfb(0, 0, 0, width, height, px.data());
        n++;
        now = seconds();
    }
    return (now - start) / n * 1e6;
}

double direct_readback(double budget) {
    std::vector<uint8_t> px((size_t)width * height * 4);
    double start = seconds(), now = start;
    int n = 0;
    while (now - start < budget) {
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        n++;
        now = seconds();
    }
    return (now - start) / n * 1e6;
}

// ------------------------------------------------------------- identifying

std::string gl_string(GLenum name) {
    // glGetString answers null without a current context, and a std::string must not be built from
    // null. The copy also keeps the text after the context that owns it is gone.
    const char *s = (const char *)glGetString(name);
    return s != nullptr ? s : "";
}

bool has_extension(const std::string &all, const char *name) {
    size_t n = strlen(name), at = 0;
    while ((at = all.find(name, at)) != std::string::npos) {
        // Accepts whole words only. In "GL_ARB_multitexture_more GL_ARB_multitexture" the first
        // hit is followed by an underscore and is passed over, the second ends the text and
        // counts. The name must not be empty, since the search moves on by its length.
        if ((at == 0 || all[at - 1] == ' ') && (at + n == all.size() || all[at + n] == ' '))
            return true;
        at += n;
    }
    return false;
}

report::pixel_format pixel_format_at(int bits) {
    report::pixel_format out;
    out.requested = bits;
    // A window of its own, never shown, serves only to ask which format the driver would choose;
    // the format is not set on it. If a step fails, the result goes back with the requested bits
    // and without the found mark.
    HWND wnd = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 16, 16, NULL, NULL,
                               GetModuleHandleA(NULL), NULL);
    if (wnd == NULL)
        return out;
    HDC dc = GetDC(wnd);
    PIXELFORMATDESCRIPTOR want = vxcommon::plugin_pixel_format(bits), got = {};
    int format = dc != NULL ? ChoosePixelFormat(dc, &want) : 0;
    if (format != 0 && DescribePixelFormat(dc, format, sizeof got, &got) != 0) {
        out.found = true;
        out.colour = got.cColorBits;
        out.red = got.cRedBits;
        out.green = got.cGreenBits;
        out.blue = got.cBlueBits;
        out.alpha = got.cAlphaBits;
        out.depth = got.cDepthBits;
        out.stencil = got.cStencilBits;
        // A format without PFD_GENERIC_FORMAT comes from the vendor's driver. A generic one still
        // counts as accelerated when it also carries PFD_GENERIC_ACCELERATED; generic alone is the
        // software renderer of Windows.
        out.accelerated = !(got.dwFlags & PFD_GENERIC_FORMAT) || (got.dwFlags & PFD_GENERIC_ACCELERATED);
    }
    if (dc != NULL)
        ReleaseDC(wnd, dc);
    DestroyWindow(wnd);
    return out;
}

std::string windows_version() {
    typedef LONG(WINAPI * rtl_version)(OSVERSIONINFOW *);
    typedef const char *(CDECL * wine_version)(void);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    std::string text = "Windows";
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    // RtlGetVersion is looked up at run time and gives the real version, where GetVersionEx may
    // answer with the one the program's manifest declares. If it is absent or fails, the text
    // stays "Windows".
    rtl_version get = ntdll ? (rtl_version)(void *)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (get != nullptr && get(&v) == 0) {
        char n[64];
        snprintf(n, sizeof n, " %lu.%lu build %lu", v.dwMajorVersion, v.dwMinorVersion,
                 v.dwBuildNumber);
        text += n;
    }
    // ntdll exports wine_get_version under Wine, so finding it tells the two apart, and a report
    // from Wine names its version too.
    wine_version wine =
        ntdll ? (wine_version)(void *)GetProcAddress(ntdll, "wine_get_version") : nullptr;
    if (wine != nullptr)
        text += std::string(" (Wine ") + wine() + ")";
    return text;
}

std::string sha256_of(const std::string &bytes) {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    std::string hex;
    // Any failure along the way leaves the text empty, and the check goes on without a hash.
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which hashing does not need.
    if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return hex;
    if (CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
        CryptHashData(hash, (const BYTE *)bytes.data(), (DWORD)bytes.size(), 0)) {
        BYTE sum[32];
        DWORD n = sizeof sum;
        if (CryptGetHashParam(hash, HP_HASHVAL, sum, &n, 0))
            for (DWORD i = 0; i < n; i++) {
                char two[3];
                snprintf(two, sizeof two, "%02x", sum[i]);
                hex += two;
            }
    }
    if (hash)
        CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    return hex;
}

std::string file_name_of(const std::string &path) {
    // The colon covers a path such as C:plug.dll, which has a drive but no separator and gives
    // plug.dll. The report thus holds the file's name without the folders of the user's machine.
    size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// ------------------------------------------------------------- the program

const status_case check_statuses[] = {
    {status_done, "the plug-in holds on this driver"},
    {status_failed, "a known driver fault that shows through the plug-in, too"},
    {status_bad_input, "it could not run: no OpenGL, no plug-in, no folder for the report"},
    {status_crashed, "most likely inside it; the report holds what came before and says where"},
    {status_bad_usage, nullptr},
};

void usage(FILE *to) {
    // The text goes through "%s", so a percent sign in it is printed and not taken for a format.
    // The joined string lives until the call has returned, which is long enough for c_str().
    fprintf(to, "%s",
            ("usage: valdorix-check [--plugin PATH] [--out FOLDER]\n"
             "  proves valdorix_opengl.dll (beside this program, or PATH) on this machine's\n"
             "  OpenGL driver and writes report.json and report.html into a new folder\n"
             "  (FOLDER, which must not exist yet; by default a new folder beside this program)\n" +
             status_help_text(check_statuses))
                .c_str());
}

// A new folder for the report: FOLDER as asked, or beside this program
// valdorix-check-YYYYMMDD-HHMMSS, with -2, -3 ... when that is taken.
bool make_report_folder(const std::string &asked, std::string &dir, std::string &why) {
    std::vector<std::string> tries;
    if (!asked.empty()) {
        tries.push_back(asked);
    } else {
        time_t now = time(nullptr);
        struct tm t = {};
        // UTC, so the name does not depend on the machine's time zone.
        gmtime_s(&t, &now);
        char stamp[64];
        strftime(stamp, sizeof stamp, "valdorix-check-%Y%m%d-%H%M%S", &t);
        std::string base = vxcommon::exedir() + "\\" + stamp;
        tries.push_back(base);
        // The suffixes run from -2 to -99, which makes 99 names with the plain one.
        for (int i = 2; i < 100; i++)
            tries.push_back(base + "-" + std::to_string(i));
    }
    for (const std::string &t : tries) {
        // Creating the folder is itself the test whether the name is free. A separate check
        // beforehand would leave a gap in which another run could take the same name.
        if (CreateDirectoryW(vxcommon::to_utf16(t).c_str(), nullptr)) {
            dir = t;
            return true;
        }
        DWORD e = GetLastError();
        // A taken name leads to the next try only for names made here. A folder the user asked for
        // is refused instead, and any other error, a missing parent or no permission for example,
        // ends the search at once because another suffix would not help.
        if (e == ERROR_ALREADY_EXISTS && asked.empty())
            continue;
        why = "cannot make the report folder " + t + ": " +
              (e == ERROR_ALREADY_EXISTS ? std::string("it exists already (an older report is never overwritten)")
                                         : vxcommon::system_error_text(e));
        return false;
    }
    why = "no free name for the report folder beside this program";
    return false;
}

int run_check(const plugin &vx, const std::string &pluginpath, const std::string &bytes,
              const std::string &dir);

// What the check has found so far and where it is, so that a crash (most
// likely inside the plug-in, on a driver it does not expect) still leaves a
// report of everything up to it.
report::report *sofar = nullptr;
// The stage is worded to finish the crash message: "a crash (exception 0x...) in clear (both
// units)". It has to be set before each step that may crash, or the report blames the step before.
std::string sofar_dir, sofar_stage;
LPTOP_LEVEL_EXCEPTION_FILTER chained = nullptr;

LONG WINAPI crashed(EXCEPTION_POINTERS *info) {
    static LONG once = 0;
    // The exchange lets the report be written once. A second crash, while the report is being
    // written, goes straight to the chained filter instead of starting over.
    if (sofar != nullptr && InterlockedExchange(&once, 1) == 0) {
        // decide runs first and the crash's verdict and status are written over its result; in the
        // other order decide could replace them.
        report::decide(*sofar);
        char text[160];
        snprintf(text, sizeof text, "a crash (exception 0x%08lx) %s",
                 info->ExceptionRecord->ExceptionCode, sofar_stage.c_str());
        sofar->verdict_kind = "unknown difference";
        sofar->verdict = std::string(text) + ": please send this folder";
        sofar->status = 3;
        std::string why;
        report::write(*sofar, sofar_dir, width, height, why);
        printf("%s: %s\n%s: report in %s\n", program, sofar->verdict.c_str(), program,
               sofar_dir.c_str());
        fflush(stdout);
    }
    // Hands the exception on to the filter that was installed before this one, so its work still
    // happens after the report is written.
    return chained != nullptr ? chained(info) : EXCEPTION_CONTINUE_SEARCH;
}

int check_main(const std::vector<std::string> &args) {
    std::string pluginpath, outdir;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return ok;
        }
        if ((a == "--plugin" || a == "--out") && i + 1 < args.size()) {
            (a == "--plugin" ? pluginpath : outdir) = args[++i];
            // An empty value is refused here because later on an empty path means "not given": it
            // would silently select the default plug-in or folder.
            if (args[i].empty()) {
                fprintf(stderr, "%s: %s needs a non-empty value\n", program, a.c_str());
                return bad_use;
            }
            continue;
        }
        if (a == "--plugin" || a == "--out")
            fprintf(stderr, "%s: %s needs a value\n", program, a.c_str());
        else
            fprintf(stderr, "%s: unknown argument '%s'\n", program, a.c_str());
        usage(stderr);
        return bad_use;
    }
    if (pluginpath.empty())
        pluginpath = vxcommon::exedir() + "\\valdorix_opengl.dll";

    std::string why, bytes;
    // The bytes are read before the plug-in is loaded and kept for the hash in the report; a
    // missing file is also told apart from one that exists but does not load.
    if (!vxcommon::readfile(pluginpath, bytes, why)) {
        fprintf(stderr, "%s: no plug-in: %s\n", program, why.c_str());
        return cannot_run;
    }
    plugin vx;
    if (!vxcommon::loadplugin(pluginpath, vx, why)) {
        fprintf(stderr, "%s: %s\n", program, why.c_str());
        return cannot_run;
    }
    // The folder first, so that a name that is taken is refused before the
    // work; it is removed again (empty) when the check cannot run.
    std::string dir;
    if (!make_report_folder(outdir, dir, why)) {
        fprintf(stderr, "%s: %s\n", program, why.c_str());
        return cannot_run;
    }
    const int status = run_check(vx, pluginpath, bytes, dir);
    // RemoveDirectoryW removes empty folders only, so when the check fails while writing the
    // report, the files already written stay.
    if (status == cannot_run)
        RemoveDirectoryW(vxcommon::to_utf16(dir).c_str());
    return status;
}

// The plug-in's boxes (a display it cannot open, say) are read out on the
// console and pressed, so that nothing waits for a user.
void print_box(const vxcommon::boxseen &box, void *) {
    std::string text = box.text;
    // Trims line ends and blanks. Without the cast, bytes above 127 would be negative where char
    // is signed, and the end of a text in another language would be cut off with them.
    while (!text.empty() && (unsigned char)text.back() <= ' ')
        text.pop_back();
    printf("%s: the plug-in showed a box \"%s\": %s\n", program, box.caption.c_str(),
           text.c_str());
    fflush(stdout);
}

int run_check(const plugin &vx, const std::string &pluginpath, const std::string &bytes,
              const std::string &dir) {
    report::report rep;
    std::string why;
    vxcommon::boxpresser boxes(print_box, nullptr);
    sofar = &rep;
    // Clears the global pointer on every way out, the early returns included. It is declared after
    // rep and so destroyed before it, which means crashed never sees a pointer to a report that is
    // gone.
    struct forget {
        ~forget() { sofar = nullptr; }
    } forget_on_return;
    sofar_dir = dir;
    sofar_stage = "while the driver was identified";
    rep.plugin_file = file_name_of(pluginpath);
    rep.plugin_sha256 = sha256_of(bytes);
    const plugininfo *info = vx.p_getinfo();
    rep.plugin_name = info != nullptr && info->name != nullptr ? info->name : "";
    rep.windows = windows_version();
    {
        HDC screen = GetDC(NULL);
        rep.screen_depth = screen != NULL ? GetDeviceCaps(screen, BITSPIXEL) : 0;
        if (screen != NULL)
            ReleaseDC(NULL, screen);
    }
    rep.formats[0] = pixel_format_at(32);
    rep.formats[1] = pixel_format_at(16);
    printf("%s: %s (%s, SHA-256 %.16s...)\n", program, rep.plugin_name.c_str(),
           rep.plugin_file.c_str(), rep.plugin_sha256.c_str());
    fflush(stdout);

    HWND host = vxcommon::make_host_window("Valdorix check", 40, 40, width + 40, height + 60,
                                           GRAY_BRUSH);
    if (host == NULL) {
        fprintf(stderr, "%s: cannot make a window\n", program);
        return cannot_run;
    }

    // Identify the driver on the plug-in's own context.
    {
        // The strings and bit counts are asked while the plug-in's context is current, so they
        // describe the very driver and surface the scenes will use. The closing brace shuts the
        // plug-in before the faults are reproduced.
        open_plugin open(vx, host, true);
        if (!open.ok()) {
            fprintf(stderr, "%s: the plug-in could not open its display on this machine (no "
                            "OpenGL?)\n",
                    program);
            DestroyWindow(host);
            return cannot_run;
        }
        rep.vendor = gl_string(GL_VENDOR);
        rep.renderer = gl_string(GL_RENDERER);
        rep.version = gl_string(GL_VERSION);
        std::string all = gl_string(GL_EXTENSIONS);
        // The entry points of both units, and the combiner's sources and
        // modes (GL_PRIMARY_COLOR_ARB, GL_CONSTANT_ARB).
        for (const char *e : {"GL_ARB_multitexture", "GL_ARB_texture_env_combine"})
            rep.extensions.push_back({e, has_extension(all, e)});
        const GLenum b[5] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS,
                             GL_DEPTH_BITS};
        for (int i = 0; i < 5; i++)
            rep.surface_bits[i] = glint(b[i]);
    }
    printf("%s: driver %s | %s | %s, surface %d/%d/%d/%d bits, screen %d bits\n", program,
           rep.vendor.c_str(), rep.renderer.c_str(), rep.version.c_str(), rep.surface_bits[0],
           rep.surface_bits[1], rep.surface_bits[2], rep.surface_bits[3], rep.screen_depth);

    // The known faults' reproducers.
    for (int f = 0; f < vxcommon::fault_count; f++) {
        vxcommon::fault_outcome seen = vxcommon::reproduce_fault((vxcommon::fault_id)f);
        report::fault_result r;
        r.id = vxcommon::fault_records[f].id;
        r.reason = vxcommon::fault_records[f].reason;
        r.reproducer = vxcommon::fault_records[f].test;
        r.ran = seen.ran;
        r.present = seen.shows;
        r.seen = seen.seen;
        rep.faults.push_back(r);
        printf("%s: known fault %s: %s (%s)\n", program, r.id.c_str(),
               !r.ran ? "could not run" : r.present ? "present on this driver" : "not present",
               r.reason.c_str());
    }
    fflush(stdout);

    // The contract, per path and scene: through the plug-in, then directly.
    for (const path_info &pth : paths) {
        for (int i = 0; i < scene_count; i++) {
            const scene &sc = scenes[i];
            report::check_result r;
            r.name = sc.name;
            r.subsystem = sc.subsystem;
            r.what = sc.what;
            r.path = pth.name;
            r.fault = sc.fault >= 0 ? vxcommon::fault_records[sc.fault].id : "";
            sofar_stage = std::string("in ") + sc.name + " (" + pth.name + ")";
            std::vector<region> oracle;
            {
                // The braces end the plug-in's opening before the direct context is made, so the
                // two never exist side by side for a scene. The oracle lives outside them because
                // both runs fill it.
                open_plugin open(vx, host, pth.two);
                if (!open.ok()) {
                    // Each of these three cases leaves ran false and puts the reason in detail.
                    // The result is still added to the report, but neither judged nor drawn
                    // directly.
                    r.plugin.detail = "x_open failed";
                } else if (!pth.two && !open.patched()) {
                    r.plugin.detail = "the plug-in does not import wglGetProcAddress";
                } else if (!pth.two && vx.x_combine2(X_COMB_TEXTURE, X_COMB_TEXTURE, 0) != 1) {
                    // With one unit x_combine2 answers 1: the plug-in would
                    // else be on the path of both units still.
                    r.plugin.detail = "the plug-in found two units with the entry points off";
                } else {
                    plugin_side s(vx, pth.two);
                    r.ran = sc.draw(s, oracle);
                    if (r.ran) {
                        std::vector<uint8_t> px;
                        s.read(px);
                        judge(oracle, px, r.plugin);
                    }
                }
            }
            if (r.ran) {
                // A name in front of :: is looked up among namespaces and types only, so the
                // parameter vx does not get in the way of the namespace vx.
                vx::directgl gl(width, height);
                // Draw appends its regions. Without the clearing, the direct picture would be
                // judged against the plug-in's regions as well, which may differ where the two
                // surfaces have different alpha bits.
                oracle.clear();
                if (gl.ok()) {
                    direct_side d;
                    if (sc.draw(d, oracle)) {
                        std::vector<uint8_t> px;
                        d.read(px);
                        judge(oracle, px, r.direct);
                        r.direct_ran = true;
                    }
                }
            }
            // A scene that did not run and gave no reason does not belong to this path,
            // two_textures on the single unit for one, and is left out of the report instead of
            // counting as a failure.
            if (r.ran || !r.plugin.detail.empty())
                rep.checks.push_back(r);
            printf("%s: %-24s %-11s %s\n", program, sc.name, pth.name,
                   !r.ran ? (r.plugin.detail.empty() ? "not on this path" : r.plugin.detail.c_str())
                   : r.plugin.holds ? "holds"
                   : r.direct_ran && !r.direct.holds ? "differs, directly too (the driver)"
                                                     : "differs through the plug-in");
            fflush(stdout);
        }
    }

    // Measuring: a few seconds in all.
    sofar_stage = "while the plug-in was measured";
    printf("%s: measuring the plug-in against direct OpenGL\n", program);
    fflush(stdout);
    std::vector<uint8_t> texels((size_t)upside * upside * 4);
    for (size_t i = 0; i < texels.size(); i++)
        texels[i] = (uint8_t)(i * 7);
    // Seconds for each loop. There are eight of them, vertices on two paths and uploads and
    // read-backs once, each on both sides, so the measuring takes about two seconds plus the
    // openings.
    const double budget = 0.25;
    for (const path_info &pth : paths) {
        report::measure m;
        m.name = std::string("per vertex, ") + pth.name;
        m.unit = "ns";
        {
            open_plugin open(vx, host, pth.two);
            if (open.ok())
                m.plugin = plugin_vertices(vx, budget);
        }
        vx::directgl gl(width, height);
        if (gl.ok()) {
            // Its constructor sets the projection and the depth test that the measured triangles
            // are drawn with, and its destructor runs before gl's.
            direct_side d;
            m.direct = direct_vertices(budget);
        }
        rep.measures.push_back(m);
    }
    {
        report::measure up, rb;
        up.name = "upload of a 256 by 256 level";
        rb.name = "read-back of the surface";
        up.unit = rb.unit = "us";
        {
            // One opening on the path of both units serves both figures, and the upload comes
            // first; neither is repeated for the single unit.
            open_plugin open(vx, host, true);
            if (open.ok()) {
                up.plugin = plugin_upload(vx, texels, budget);
                rb.plugin = plugin_readback(vx, budget);
            }
        }
        vx::directgl gl(width, height);
        if (gl.ok()) {
            up.direct = direct_upload(texels, budget);
            rb.direct = direct_readback(budget);
        }
        rep.measures.push_back(up);
        rep.measures.push_back(rb);
    }
    for (const report::measure &m : rep.measures)
        printf("%s: %-30s plug-in %.1f %s, direct %.1f %s, ratio %.2f\n", program,
               m.name.c_str(), m.plugin, m.unit.c_str(), m.direct, m.unit.c_str(),
               m.direct > 0 ? m.plugin / m.direct : 0.0);
    DestroyWindow(host);
    vxcommon::pump_messages();

    sofar_stage = "while the report was written";
    // The verdict and the exit status are worked out from everything gathered above, so this comes
    // after the last check and measure and before the writing.
    report::decide(rep);
    if (!report::write(rep, dir, width, height, why)) {
        fprintf(stderr, "%s: %s\n", program, why.c_str());
        return cannot_run;
    }
    printf("%s: %s\n", program, rep.verdict.c_str());
    printf("%s: report in %s\n", program, dir.c_str());
    return rep.status;
}

} // namespace

int main() {
    vxcommon::install_crash_filter(program);
    // SetUnhandledExceptionFilter keeps one filter and returns the one it replaces. It therefore
    // comes after install_crash_filter, so that crashed is called first and can pass the exception
    // on through chained.
    chained = SetUnhandledExceptionFilter(crashed);
    vxcommon::choose_window_manager(false);
    return vxcommon::runmain(program, check_main, cannot_run);
}
