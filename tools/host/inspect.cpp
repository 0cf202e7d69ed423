// The host's inspect mode (inspect.h).  Everything here reads: the surface
// through the plug-in's own read-back, the state with glGet*.  The one
// place that has to bind is reading a texture's levels, and it binds back
// what was bound, on the unit that was active.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "code_names.h"
#include "inspect.h"
#include "text.h"
#include "png.h"
#include "shadow.h"
#include "vxcommon.h"
#include "vx_primitive.h"

using namespace vxscript;

namespace vxinspect {

namespace {

// A JSON string in plain ASCII whatever a script line or a path held.
std::string quote(const std::string &text) { return vxtext::json_string(printable(text), vxtext::json_ascii); }

// Six significant digits hide the noise of a float widened to double: 0.1f prints as 0.1. The
// result goes through quote() in row(), so it need not be a valid JSON number.
std::string num(double v) {
    char b[32];
    snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// A call as the page shows it: its codes by name (tools/common/
// code_names.h), whatever form the script wrote them in; the rest as
// written.
std::string named_call(const step &st, const std::vector<std::string> &texnames) {
    if (st.fn < 0 || st.args.empty())
        return st.text;
    const fninfo &f = functions[st.fn];
    std::string out = f.name;
    bool renamed = false;
    // The arguments as written: the words after the call's name (a played
    // step keeps its line's text, not each argument's).
    std::vector<std::string> words;
    {
        size_t at = st.text.find(f.name);
        std::string rest = at == std::string::npos ? "" : st.text.substr(at + strlen(f.name));
        std::string word;
        for (char c : rest + " ") {
            if (c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (words.size() != st.args.size())
            words.clear();
    }
    for (size_t k = 0; k < st.args.size(); k++) {
        arg a = st.args[k];
        if (a.text.empty() && !words.empty())
            a.text = words[k];
        std::string t = f.args[k] == 'i' ? vxcommon::code_text(f.name, (int)k, a.i) : "";
        if (!t.empty()) {
            renamed |= t != a.text;
        } else if (!a.text.empty()) {
            t = a.text;
        } else {
            // (A reader that keeps no text: the value.)
            renamed = true;
            float v;
            memcpy(&v, &a.fbits, sizeof v);
            t = f.args[k] == 'f'                                                    ? num(v)
                : a.texname >= 0 && (size_t)a.texname < texnames.size() ? texnames[a.texname]
                                                                          : std::to_string(a.i);
        }
        out += " " + t;
    }
    if (!renamed)
        return st.text;
    if (st.what == step::texture && st.texname >= 0 && (size_t)st.texname < texnames.size())
        out = "texture " + texnames[st.texname] + " = " + out;
    return out;
}

// The names of the OpenGL values that the plug-in sets.
const char *gl_name(GLint v) {
    switch (v) {
    case GL_NEVER: return "GL_NEVER";
    case GL_LESS: return "GL_LESS";
    case GL_EQUAL: return "GL_EQUAL";
    case GL_LEQUAL: return "GL_LEQUAL";
    case GL_GREATER: return "GL_GREATER";
    case GL_NOTEQUAL: return "GL_NOTEQUAL";
    case GL_GEQUAL: return "GL_GEQUAL";
    case GL_ALWAYS: return "GL_ALWAYS";
    case GL_ZERO: return "GL_ZERO";
    case GL_ONE: return "GL_ONE";
    case GL_SRC_COLOR: return "GL_SRC_COLOR";
    case GL_ONE_MINUS_SRC_COLOR: return "GL_ONE_MINUS_SRC_COLOR";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_DST_ALPHA: return "GL_DST_ALPHA";
    case GL_ONE_MINUS_DST_ALPHA: return "GL_ONE_MINUS_DST_ALPHA";
    case GL_DST_COLOR: return "GL_DST_COLOR";
    case GL_ONE_MINUS_DST_COLOR: return "GL_ONE_MINUS_DST_COLOR";
    case GL_SRC_ALPHA_SATURATE: return "GL_SRC_ALPHA_SATURATE";
    case GL_EXP: return "GL_EXP";
    case GL_EXP2: return "GL_EXP2";
    case GL_LINEAR: return "GL_LINEAR";
    case GL_NEAREST: return "GL_NEAREST";
    case GL_NEAREST_MIPMAP_NEAREST: return "GL_NEAREST_MIPMAP_NEAREST";
    case GL_LINEAR_MIPMAP_NEAREST: return "GL_LINEAR_MIPMAP_NEAREST";
    case GL_NEAREST_MIPMAP_LINEAR: return "GL_NEAREST_MIPMAP_LINEAR";
    case GL_LINEAR_MIPMAP_LINEAR: return "GL_LINEAR_MIPMAP_LINEAR";
    case GL_REPEAT: return "GL_REPEAT";
    case GL_CLAMP: return "GL_CLAMP";
    case GL_CLAMP_TO_EDGE: return "GL_CLAMP_TO_EDGE";
    case GL_POINT: return "GL_POINT";
    case GL_LINE: return "GL_LINE";
    case GL_FILL: return "GL_FILL";
    case GL_MODULATE: return "GL_MODULATE";
    case GL_REPLACE: return "GL_REPLACE";
    case GL_DECAL: return "GL_DECAL";
    case GL_BLEND: return "GL_BLEND";
    case GL_ADD: return "GL_ADD";
    case GL_COMBINE_ARB: return "GL_COMBINE";
    case GL_ADD_SIGNED_ARB: return "GL_ADD_SIGNED";
    case GL_INTERPOLATE_ARB: return "GL_INTERPOLATE";
    case GL_SUBTRACT_ARB: return "GL_SUBTRACT";
    case GL_DOT3_RGB_ARB: return "GL_DOT3_RGB";
    case GL_DOT3_RGBA_ARB: return "GL_DOT3_RGBA";
    case GL_TEXTURE: return "GL_TEXTURE";
    case GL_CONSTANT_ARB: return "GL_CONSTANT";
    case GL_PRIMARY_COLOR_ARB: return "GL_PRIMARY_COLOR";
    case GL_PREVIOUS_ARB: return "GL_PREVIOUS";
    case GL_TEXTURE0_ARB: return "GL_TEXTURE0";
    case GL_TEXTURE1_ARB: return "GL_TEXTURE1";
    default: return nullptr;
    }
}

std::string gl_value(GLint v) {
    if (const char *n = gl_name(v))
        return n;
    char b[16];
    snprintf(b, sizeof b, "0x%04x", (unsigned)v);
    return b;
}

// Four floats, red first, as eight hex digits. Each is clamped to 0..1 before scaling so that it
// fits two digits, and the added half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, or "80".
std::string colour(const GLfloat *c) {
    char b[16];
    int k[4];
    for (int i = 0; i < 4; i++) {
        float v = c[i] < 0 ? 0 : c[i] > 1 ? 1 : c[i];
        k[i] = (int)(v * 255 + 0.5f);
    }
    snprintf(b, sizeof b, "%02x%02x%02x%02x", k[0], k[1], k[2], k[3]);
    return b;
}

// Who made each row's value, in the plug-in's terms: the capture's shadow
// of the plug-in's state (tools/capture/shadow.h) names the calls, by the
// script lines they were told with.  The texts of those lines, while a
// batch's state is read; null otherwise (no row names a call then).
const std::map<uint32_t, std::string> *line_texts = nullptr;

// The calls behind a row, oldest first, each as "line N: the call"; a
// call that put the part back to its default (the new context's value of
// an x_open, the wireframe flag that x_init clears) says so.  The host's own
// x_open, before the script's first line, has no line.
std::string made_by(std::initializer_list<shadow::maker> makers) {
    if (!line_texts)
        return "";
    // At most seven parts make a row.
    shadow::maker calls[8];
    int count = 0;
    for (const shadow::maker &m : makers) {
        if (count == 8 || m.kind == shadow::maker::unknown ||
            std::any_of(calls, calls + count, [&](const shadow::maker &c) { return c.tag == m.tag; }))
            continue;
        int at = count++;
        for (; at > 0 && calls[at - 1].tag > m.tag; at--)
            calls[at] = calls[at - 1];
        calls[at] = m;
    }
    std::string out;
    for (int i = 0; i < count; i++) {
        const shadow::maker &m = calls[i];
        auto text = line_texts->find(m.tag);
        out += out.empty() ? "" : "; ";
        if (m.tag)
            out += "line " + std::to_string(m.tag) + (text == line_texts->end() ? "" : ": " + text->second);
        else if (m.opcode == shadow::op_x_init)
            out += "the host's x_init";
        else
            out += "the host's " + (text == line_texts->end() ? std::string("x_open") : text->second);
        if (m.kind == shadow::maker::defaulted)
            out += " (default)";
    }
    return out;
}

shadow::maker by_part(shadow::part p) { return shadow::part_maker(p); }
shadow::maker by_env(int unit, shadow::env_field f) { return shadow::env_maker(unit, f); }
shadow::maker context() { return shadow::context_maker(); }

// Each row as it is read, for the batch's changes from the batch before.
std::vector<std::string> *rows_read = nullptr;

// The set-by text of each row of the batch before as JSON: most batches'
// rows name the same calls, quoted once.
std::vector<std::pair<std::string, std::string>> quoted_setby;
size_t row_at = 0;

// One row of the state: group, name, value, the calls that made it, and
// what the shadow's model of those calls gives when that is not what
// OpenGL reads back (model: empty where the model gives no value).
void row(std::string &json, const char *group, const std::string &name, const std::string &value,
         const std::string &setby = "", const std::string &model = "") {
    if (json.size() > 1)
        json += ',';
    if (row_at >= quoted_setby.size())
        quoted_setby.resize(row_at + 1);
    std::pair<std::string, std::string> &by = quoted_setby[row_at++];
    if (by.second.empty() || by.first != setby)
        by = {setby, quote(setby)};
    std::string text = "[" + quote(group) + "," + quote(name) + "," + quote(value) + "," + by.second;
    if (line_texts && !model.empty() && model != value)
        text += "," + quote(model);
    text += "]";
    json += text;
    if (rows_read)
        rows_read->push_back(text);
}

std::string onoff(GLenum cap) { return glIsEnabled(cap) ? "on" : "off"; }

// For states whose first value is enough. OpenGL writes as many values as the state has, so pname
// may name one of at most four; the zeros are what comes back if the call writes nothing.
GLint geti(GLenum pname) {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(pname, v);
    return v[0];
}

// APIENTRY has to stay: a 32-bit Windows build calls OpenGL entry points by another convention
// than plain functions, and a mismatch corrupts the stack.
typedef void(APIENTRY *active_texture_fn)(GLenum);

// Whether the plug-in drives two texture units: the driver has the two
// entry points it asks for, in its context, current on this thread.
bool two_units() {
    return wglGetProcAddress("glMultiTexCoord3fARB") && wglGetProcAddress("glActiveTextureARB");
}

// Depth, offset, blending, alpha test, dither and colour writes.
// Blending and fog last one batch: on, they are the latest x_blend's or
// x_fog's (every x_fog that switches fog on writes its colour); off, no
// call since the batch before switched them on.
void pixel_rows(std::string &json) {
    using namespace shadow;
    auto model_switch = [](part p) { return std::string(switched_on(p) ? "on" : "off"); };
    GLfloat f[4];
    row(json, "pixel", "depth test", onoff(GL_DEPTH_TEST), made_by({by_part(part_depthtest)}),
        model_switch(part_depthtest));
    row(json, "pixel", "depth compare", gl_value(geti(GL_DEPTH_FUNC)), made_by({by_part(part_depthfunc)}));
    GLboolean mask[4];
    glGetBooleanv(GL_DEPTH_WRITEMASK, mask);
    row(json, "pixel", "depth writes", mask[0] ? "on" : "off", made_by({context()}));
    glGetFloatv(GL_DEPTH_RANGE, f);
    row(json, "pixel", "depth range", num(f[0]) + " .. " + num(f[1]), made_by({context()}));
    row(json, "pixel", "polygon offset", onoff(GL_POLYGON_OFFSET_FILL), made_by({by_part(part_offseton)}),
        model_switch(part_offseton));
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, f);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, f + 1);
    row(json, "pixel", "offset factor, units", num(f[0]) + ", " + num(f[1]),
        made_by({by_part(part_offsetfactor)}), num(offset_factor()) + ", 0");
    bool blend = glIsEnabled(GL_BLEND);
    row(json, "pixel", "blend", blend ? "on" : "off", blend ? made_by({by_part(part_blendfunc)}) : "");
    row(json, "pixel", "blend factors",
        gl_value(geti(GL_BLEND_SRC)) + ", " + gl_value(geti(GL_BLEND_DST)), made_by({by_part(part_blendfunc)}));
    row(json, "pixel", "alpha test", onoff(GL_ALPHA_TEST), made_by({by_part(part_alphaon)}),
        model_switch(part_alphaon));
    glGetFloatv(GL_ALPHA_TEST_REF, f);
    row(json, "pixel", "alpha compare", gl_value(geti(GL_ALPHA_TEST_FUNC)) + " " + num(f[0]),
        made_by({by_part(part_alphafunc)}));
    row(json, "pixel", "dither", onoff(GL_DITHER), made_by({by_part(part_dither)}));
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    row(json, "pixel", "colour writes",
        std::string(mask[0] ? "r" : "-") + (mask[1] ? "g" : "-") + (mask[2] ? "b" : "-") +
            (mask[3] ? "a" : "-"),
        made_by({context()}));
}

// The x87 precision of this thread, which x_fastfpu sets and the plug-in's
// projection and viewport arithmetic runs at: the control word's precision
// field.
void thread_rows(std::string &json) {
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    static const char *const fields[4] = {"24 bits", "reserved", "53 bits", "64 bits"};
    shadow::maker by = by_part(shadow::part_precision);
    int bits = shadow::precision_bits();
    row(json, "host thread", "x87 precision", fields[(word >> 8) & 3],
        by.kind == shadow::maker::unknown && line_texts ? "the host's own, before its first x_fastfpu" : made_by({by}),
        bits ? std::to_string(bits) + " bits" : "");
}

// Fog, and the geometry: the viewport, the polygon mode, the wireframe
// flag, shading, culling.
void fog_and_geometry_rows(std::string &json) {
    using namespace shadow;
    bool fog = glIsEnabled(GL_FOG);
    row(json, "fog", "fog", fog ? "on" : "off", fog ? made_by({by_part(part_fogcolour)}) : "");
    row(json, "fog", "mode", gl_value(geti(GL_FOG_MODE)), made_by({by_part(part_fogmode)}));
    GLfloat start = 0, end = 0, density = 0;
    glGetFloatv(GL_FOG_START, &start);
    glGetFloatv(GL_FOG_END, &end);
    glGetFloatv(GL_FOG_DENSITY, &density);
    row(json, "fog", "start, end, density", num(start) + ", " + num(end) + ", " + num(density),
        made_by({by_part(part_fogstart), by_part(part_fogend), by_part(part_fogdensity)}));
    GLfloat f[4];
    glGetFloatv(GL_FOG_COLOR, f);
    row(json, "fog", "colour", colour(f), made_by({by_part(part_fogcolour)}));
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    row(json, "geometry", "viewport",
        std::to_string(viewport[0]) + ", " + std::to_string(viewport[1]) + ", " + std::to_string(viewport[2]) +
            "x" + std::to_string(viewport[3]),
        made_by({by_part(part_viewport)}));
    // The plug-in sets the front faces' mode alone; the back's is the
    // context's.
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    row(json, "geometry", "polygon mode", gl_value(modes[0]) + ", " + gl_value(modes[1]),
        made_by({polygon_maker()}), std::string(polygon_line() ? "GL_LINE" : "GL_FILL") + ", " + gl_value(modes[1]));
    // The plug-in's own flag, which OpenGL does not hold: in wireframe the
    // plug-in sends no texture coordinates.  x_init clears it and leaves
    // the polygon mode.
    if (line_texts)
        row(json, "geometry", "wireframe", shadow::wireframe() ? "on" : "off", made_by({wireframe_maker()}));
    row(json, "geometry", "shading", geti(GL_SHADE_MODEL) == GL_FLAT ? "flat" : "smooth", made_by({context()}));
    row(json, "geometry", "cull faces", onoff(GL_CULL_FACE), made_by({context()}));
}

// The combine function of the active unit's colour and alpha, each with
// its three sources and operands and its scale.
void combine_rows(std::string &json, const std::string &g, int u) {
    using namespace shadow;
    const char *steps[2] = {"colour", "alpha"};
    const std::string setby[2] = {
        made_by({by_env(u, env_rgbfunc), by_env(u, env_rgbsrc0), by_env(u, env_rgbsrc1), by_env(u, env_rgbsrc2),
                 by_env(u, env_rgbop0), by_env(u, env_rgbop1), by_env(u, env_rgbop2)}),
        made_by({by_env(u, env_alphafunc), by_env(u, env_alphasrc0), by_env(u, env_alphasrc1), by_env(u, env_alphaop0),
                 by_env(u, env_alphaop1)})};
    for (int a = 0; a < 2; a++) {
        GLint fn = 0, scale = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, a ? GL_COMBINE_ALPHA_ARB : GL_COMBINE_RGB_ARB, &fn);
        GLfloat fs = 1;
        glGetTexEnvfv(GL_TEXTURE_ENV, a ? GL_ALPHA_SCALE : GL_RGB_SCALE_ARB, &fs);
        scale = (GLint)fs;
        std::string v = gl_value(fn) + "(";
        for (int k = 0; k < 3; k++) {
            GLint src = 0, op = 0;
            glGetTexEnviv(GL_TEXTURE_ENV, (a ? GL_SOURCE0_ALPHA_ARB : GL_SOURCE0_RGB_ARB) + k,
                          &src);
            glGetTexEnviv(GL_TEXTURE_ENV, (a ? GL_OPERAND0_ALPHA_ARB : GL_OPERAND0_RGB_ARB) + k,
                          &op);
            v += (k ? ", " : "") + gl_value(src) + " " + gl_value(op);
        }
        v += ") x" + std::to_string(scale);
        row(json, g.c_str(), std::string("combine ") + steps[a], v, setby[a]);
    }
}

// The active unit: texturing, the texture bound with its size, filters and
// wrapping, the environment and its colour.  A texture that is bound and
// on goes into bound_names.
void unit_rows(std::string &json, int u, std::vector<std::pair<int, unsigned>> &bound_names,
               const std::map<uint32_t, std::string> &handle_names) {
    std::string g = "unit " + std::to_string(u);
    bool on = glIsEnabled(GL_TEXTURE_2D);
    GLint name = geti(GL_TEXTURE_BINDING_2D);
    row(json, g.c_str(), "texturing", on ? "on" : "off", made_by({shadow::texturing_maker(u)}),
        shadow::texturing(u) ? "on" : "off");
    GLint w = 0, h = 0, minf = 0, magf = 0, ws = 0, wt = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &ws);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wt);
    // The script's name for the texture (its handle is the OpenGL name);
    // "off" with texturing off, whatever is bound.
    auto script_name = [&](uint32_t n) {
        auto known = handle_names.find(n);
        return known != handle_names.end() ? known->second : "GL texture " + std::to_string(n);
    };
    std::string size = " (" + std::to_string(w) + "x" + std::to_string(h) + ")";
    // The model's binding is the texture that OpenGL should have bound.
    row(json, g.c_str(), "texture", !on ? std::string("off") : script_name((uint32_t)name) + size,
        made_by({on ? shadow::binding_maker(u) : shadow::texturing_maker(u)}),
        !on ? "" : script_name(shadow::bound(u)) + size);
    std::string filters = made_by({shadow::filter_maker((uint32_t)name)});
    row(json, g.c_str(), "filters (min, mag)", gl_value(minf) + ", " + gl_value(magf), filters);
    row(json, g.c_str(), "wrap (s, t)", gl_value(ws) + ", " + gl_value(wt), filters);
    if (on && name > 0)
        bound_names.push_back({u, (unsigned)name});
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    row(json, g.c_str(), "environment", gl_value(mode), made_by({by_env(u, shadow::env_mode)}));
    if (mode == GL_COMBINE_ARB)
        combine_rows(json, g, u);
    GLfloat f[4];
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, f);
    row(json, g.c_str(), "environment colour", colour(f), made_by({by_env(u, shadow::env_colour)}));
}

// The state a batch draws with, read before its x_begin (inside
// glBegin..glEnd nothing can be read, and x_end ends the batch's blending
// and fog).  Unit 1 only where the entry point that selects it exists, as
// the plug-in decides.
std::string read_state(std::vector<std::pair<int, unsigned>> &bound_names,
                       const std::map<uint32_t, std::string> &handle_names) {
    std::string json = "[";
    row_at = 0;
    pixel_rows(json);
    fog_and_geometry_rows(json);
    thread_rows(json);
    active_texture_fn active = (active_texture_fn)(void *)wglGetProcAddress("glActiveTextureARB");
    int units = active ? 2 : 1;
    GLint was = active ? geti(GL_ACTIVE_TEXTURE_ARB) : GL_TEXTURE0_ARB;
    for (int u = 0; u < units; u++) {
        if (active)
            active(GL_TEXTURE0_ARB + u);
        unit_rows(json, u, bound_names, handle_names);
    }
    if (active)
        active((GLenum)was);
    return json + "]";
}

std::string png_data(int w, int h, int channels, const uint8_t *first, int stride) {
    std::vector<uint8_t> bytes;
    if (!vxcommon::write_png_memory(w, h, channels, first, stride, bytes))
        return "null";
    return "\"data:image/png;base64," + vxtext::base64(bytes) + "\"";
}

// Pixels of per bytes each as runs: a count v (7 bits a byte, low bits
// first, the high bit on while more follow), then for an even v one pixel
// that stands v / 2 + 1 times, for an odd v the v / 2 + 1 pixels that follow
// as they are.  A batch's rectangle is mostly a few colours and depths in
// rows: as runs it is a few bytes, which the page unpacks without a
// picture decoder.
std::vector<uint8_t> runs(const uint8_t *px, size_t count, int per) {
    std::vector<uint8_t> out;
    auto same = [&](size_t a, size_t b) { return !memcmp(px + a * per, px + b * per, (size_t)per); };
    auto put = [&](size_t v) {
        for (; v >= 128; v >>= 7)
            out.push_back((uint8_t)(v | 128));
        out.push_back((uint8_t)v);
    };
    for (size_t i = 0; i < count;) {
        size_t r = 1;
        while (i + r < count && same(i, i + r))
            r++;
        if (r >= 2) {
            put((r - 1) << 1);
            out.insert(out.end(), px + i * per, px + (i + 1) * per);
            i += r;
            continue;
        }
        // Pixels as they are, up to where three equal ones begin.
        size_t j = i + 1;
        while (j < count && !(j + 2 < count && same(j, j + 1) && same(j, j + 2)))
            j++;
        put((j - i - 1) << 1 | 1);
        out.insert(out.end(), px + i * per, px + j * per);
        i = j;
    }
    return out;
}

// The runs of a rectangle, "runs:BASE64", where they are small (a quarter
// of the pixels' bytes or less, or at most 256 bytes); empty where a PNG
// keeps it better (a textured or shaded rectangle).
std::string runs_data(const std::vector<uint8_t> &px, int per) {
    std::vector<uint8_t> r = runs(px.data(), px.size() / per, per);
    if (r.size() > 256 && r.size() * 4 > px.size())
        return "";
    return "\"runs:" + vxtext::base64(r) + "\"";
}

// A read-back's rectangle as RGBA, top row first.
std::vector<uint8_t> rgba_rows(const std::vector<uint8_t> &rb, int w, int h, int x0, int y0, int rw,
                               int rh) {
    std::vector<uint8_t> out((size_t)rw * rh * 4);
    for (int y = 0; y < rh; y++)
        memcpy(&out[(size_t)y * rw * 4], &rb[((size_t)(h - 1 - (y0 + y)) * w + x0) * 4], (size_t)rw * 4);
    return out;
}

// A read-back (bottom row first, 4 bytes a pixel) as RGB, top row first.
std::vector<uint8_t> rgb_rows(const std::vector<uint8_t> &rb, int w, int h, int x0, int y0, int rw,
                              int rh) {
    std::vector<uint8_t> out((size_t)rw * rh * 3);
    for (int y = 0; y < rh; y++) {
        const uint8_t *src = &rb[((size_t)(h - 1 - (y0 + y)) * w + x0) * 4];
        uint8_t *to = &out[(size_t)y * rw * 3];
        for (int x = 0; x < rw; x++, src += 4, to += 3) {
            to[0] = src[0];
            to[1] = src[1];
            to[2] = src[2];
        }
    }
    return out;
}

// The alpha of a read-back's rectangle as a grey picture, top row first;
// null where every pixel's alpha is 255 (a surface without alpha bits).
std::string alphajson(const std::vector<uint8_t> &rb, int w, int h, int x0, int y0, int rw, int rh) {
    std::vector<uint8_t> out((size_t)rw * rh);
    bool any = false;
    for (int y = 0; y < rh; y++) {
        const uint8_t *src = &rb[((size_t)(h - 1 - (y0 + y)) * w + x0) * 4 + 3];
        uint8_t *to = &out[(size_t)y * rw];
        for (int x = 0; x < rw; x++, src += 4) {
            to[x] = *src;
            any |= *src != 255;
        }
    }
    return any ? png_data(rw, rh, 1, out.data(), rw) : "null";
}

// A whole read-back as a PNG data: URL in JSON.
std::string surface_json(const std::vector<uint8_t> &rb, int w, int h) {
    std::vector<uint8_t> rgb = rgb_rows(rb, w, h, 0, 0, w, h);
    return png_data(w, h, 3, rgb.data(), w * 3);
}


float wordfloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Where a batch's primitives fell: its vertices sent again in feedback
// mode, which transforms, clips and culls them as drawing does and draws
// nothing, so the frame and the depth buffer stay as they are.  Its
// vertices in window coordinates with their depth and colour, each once,
// [x, y, z, r, g, b, a, ...] (y from the bottom), follow as "coverv"; each
// polygon, line or point is the list of its vertices' numbers there.  The
// current colour is left as the batch's last vertex set it.
// The pixels the primitives can touch: [x0, x1] x [y0, y1] in window
// coordinates (y from the bottom), empty when x1 < x0; whole when the
// feedback did not tell.
struct region {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    bool whole = false;
};

std::string coverage(int code, const std::vector<float> &vx, region &r) {
    size_t n = vx.size() / 7;
    if (n == 0)
        return "[],\"coverv\":[]";
    // Clipping can add vertices: a polygon of k vertices gains at most 6.
    std::vector<GLfloat> fb(n * 8 * 8 + 4096);
    glFeedbackBuffer((GLsizei)fb.size(), GL_3D_COLOR, fb.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(vx_primitive(code));
    for (size_t i = 0; i < n; i++) {
        const float *v = &vx[i * 7];
        glColor4f(v[3], v[4], v[5], v[6]);
        glVertex3f(v[0], v[1], v[2]);
    }
    glEnd();
    GLint used = glRenderMode(GL_RENDER);
    // Each polygon, line or point as the numbers of its vertices; each
    // vertex written once, in "coverv" (the triangles of a quad share two).
    std::string out = "[", shared;
    std::map<std::string, int> numbers;
    auto vertices = [&](GLint &at, int count) {
        out += out.size() > 1 ? ",[" : "[";
        for (int k = 0; k < count && at + 7 <= used; k++) {
            // Two pixels of margin: a line or point reaches half a pixel
            // past its vertex, an edge's pixel may round either way.
            r.x0 = std::min(r.x0, (int)floorf(fb[at]) - 2);
            r.x1 = std::max(r.x1, (int)floorf(fb[at]) + 2);
            r.y0 = std::min(r.y0, (int)floorf(fb[at + 1]) - 2);
            r.y1 = std::max(r.y1, (int)floorf(fb[at + 1]) + 2);
            std::string vertex;
            for (int c = 0; c < 7; c++) {
                char b[24];
                int len = snprintf(b, sizeof b, c < 2 ? "%.2f" : c == 2 ? "%.7f" : "%.3f", fb[at + c]);
                // (Without the zeros that end a fraction: "1", "0.5".)
                while (len > 1 && strchr(b, '.') && (b[len - 1] == '0' || b[len - 1] == '.'))
                    b[--len] = 0;
                vertex += (c ? "," : "") + std::string(strcmp(b, "-0") ? b : "0");
            }
            auto known = numbers.emplace(vertex, (int)numbers.size());
            if (known.second)
                shared += (shared.empty() ? "" : ",") + vertex;
            out += (k ? "," : "") + std::to_string(known.first->second);
            at += 7;
        }
        out += "]";
    };
    for (GLint at = 0; at < used;) {
        GLint token = (GLint)fb[at++];
        if (token == GL_POLYGON_TOKEN && at < used) {
            int count = (int)fb[at++];
            vertices(at, count);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            vertices(at, 2);
        } else if (token == GL_POINT_TOKEN) {
            vertices(at, 1);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            at++;
        } else {
            r.whole = true; // (a buffer too small: what fitted)
            break;
        }
    }
    if (used < 0)
        r.whole = true;
    return out + "],\"coverv\":[" + shared + "]";
}

// The depth buffer (bottom row first), as 24-bit values in the RGB of a
// picture, top row first.
void readdepth(int x, int y, int w, int h, std::vector<uint32_t> &depth) {
    depth.assign((size_t)w * h, 0);
    glReadPixels(x, y, w, h, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, depth.data());
}

// allow_runs: as runs where they are small (a batch's rectangle).
std::string depthjson(const std::vector<uint32_t> &d, int w, int h, int x0, int y0, int rw, int rh,
                      bool allow_runs = false) {
    std::vector<uint8_t> out((size_t)rw * rh * 3);
    for (int y = 0; y < rh; y++)
        for (int x = 0; x < rw; x++) {
            uint32_t v = d[(size_t)(h - 1 - (y0 + y)) * w + x0 + x] >> 8;
            uint8_t *to = &out[((size_t)y * rw + x) * 3];
            to[0] = (uint8_t)(v >> 16);
            to[1] = (uint8_t)(v >> 8);
            to[2] = (uint8_t)v;
        }
    std::string packed = allow_runs ? runs_data(out, 3) : "";
    return packed.empty() ? png_data(rw, rh, 3, out.data(), rw * 3) : packed;
}

// The smallest box (rows counted from the top) of the pixels that differ
// between a and b in rows top..bottom, each a buffer of w by h pixels of
// per values, the bottom row first; x1 < 0 when none does.
template <typename T, typename Same>
void changed_box(const T *a, const T *b, size_t per, int w, int h, int top, int bottom, int &x0,
                 int &y0, int &x1, int &y1, Same same) {
    x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = top; y <= bottom; y++) {
        const T *ra = &a[(size_t)(h - 1 - y) * w * per], *rb = &b[(size_t)(h - 1 - y) * w * per];
        // Most rows of most batches are untouched.
        if (!memcmp(ra, rb, (size_t)w * per * sizeof(T)))
            continue;
        for (int x = 0; x < w; x++)
            if (!same(ra + x * per, rb + x * per)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
}

} // namespace

bool parseframes(const std::string &text, settings &s, std::string &why, bool user) {
    const std::string name = user ? "--frames" : "--inspect-frames";
    s.detail = true;
    if (!user && text == "last") {
        s.first = s.last = 0;
        return true;
    }
    if (!user && text == "none") {
        s.detail = false;
        return true;
    }
    size_t dots = text.find("..");
    std::string a = text.substr(0, dots), b = dots == std::string::npos ? a : text.substr(dots + 2);
    auto number = [](const std::string &t, int &v) {
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v = atoi(t.c_str());
        return true;
    };
    if (!number(a, s.first) || !number(b, s.last)) {
        why = name + " needs K..L or K (frames count from 1)" + (user ? "" : ", last or none") +
              ", not '" + text + "'";
        return false;
    }
    if (s.first < 1) {
        why = name + " " + text + ": frames count from 1";
        return false;
    }
    if (s.first > s.last) {
        why = name + " " + text + ": K is past L";
        return false;
    }
    return true;
}

void part_range(int n, int part, int parts, int &from, int &to) {
    int shares = std::max(1, std::min(parts, (n + 2499) / 2500));
    from = to = 0;
    if (part < shares) {
        from = (int)((int64_t)n * part / shares);
        to = (int)((int64_t)n * (part + 1) / shares);
    }
    if (shares == 1 && part == 0)
        to = 1 << 30; // (and any batch past the count)
}

bool inspector::mine(int i) const {
    int n = frame >= 1 && (size_t)frame <= frame_batches.size() ? frame_batches[frame - 1] : 0;
    int from, to;
    part_range(n, set.part, set.parts, from, to);
    return i >= from && i < to;
}

inspector *inspector::playing = nullptr;

inspector::~inspector() {
    if (playing == this) {
        vxcommon::crash_note = nullptr;
        playing = nullptr;
    }
    if (data)
        fclose(data);
}

// Where the plug-in crashed: the frame, the batch (the one it was in, or
// the next), the call and its line.
void inspector::crashed() {
    inspector *in = playing;
    if (!in || !in->data || !in->at)
        return;
    // x_finish ends its frame before the call (inspector::before).
    bool finish = in->at->fn == fn_x_finish;
    in->emit("vxinspect.crashed({\"frame\":" + std::to_string(finish ? in->frame - 1 : in->frame) +
             ",\"batch\":" + std::to_string(in->batches + (in->in_batch ? 1 : 0)) +
             ",\"inbatch\":" + (in->in_batch ? "true" : "false") + ",\"finish\":" +
             (finish ? "true" : "false") + ",\"line\":" + std::to_string(in->at->line) +
             ",\"call\":" + quote(in->at->text) + "});\n");
}

bool inspector::prepare(const read_options &ro, std::string &why) {
    if (!count(ro, why) || !choose_frames(why))
        return false;
    // A part past the first with no share of the frames' batches has
    // nothing to do: no file, no play.
    if (set.part > 0 && !set.plain) {
        idle = true;
        for (int f = first; f >= 1 && f <= last; f++) {
            int from, to;
            part_range(f <= (int)frame_batches.size() ? frame_batches[f - 1] : 0, set.part, set.parts, from, to);
            idle &= from >= to;
        }
        if (idle)
            return true;
    }
    if (!vxcommon::make_folders(set.dir + "/frames")) {
        why = "cannot create the folder " + set.dir + "/frames";
        return false;
    }
    // (./run inspect reads this line: a plain play of the frames it is
    // about to read back has been played already.)
    if (set.plain && set.detail)
        printf("inspect: frames %d..%d in detail\n", first, last);
    datafile = set.dir + (set.plain ? "/plain.js"
                          : set.part ? "/data-" + std::to_string(set.part + 1) + ".js"
                                     : "/data.js");
    next_texture_read = set.part * 1000000;
    data = vxcommon::openfile(datafile, "wb");
    if (!data) {
        why = "cannot write " + datafile;
        return false;
    }
    emit(std::string("vxinspect.begin({\"plain\":") + (set.plain ? "true" : "false") +
         ",\"script\":" + quote(set.script) + ",\"plugin\":" + quote(set.plugin) +
         ",\"frames\":" + std::to_string(total) + ",\"first\":" + std::to_string(first) +
         ",\"last\":" + std::to_string(last) + "});\n");
    last_tick = GetTickCount();
    playing = this;
    vxcommon::crash_note = crashed;
    return failure.empty();
}

bool inspector::count(const read_options &ro, std::string &why) {
    FILE *f = vxcommon::openfile(set.script, "rb");
    if (!f) {
        why = "cannot read the script " + set.script;
        return false;
    }
    reader rd(ro);
    line_source src(f);
    std::string raw;
    int number = 0, stretch = 1;
    bool counting = false;
    error err;
    step st;
    bool isstep;
    while (src.next(raw, number, err) && rd.line(number, raw, st, isstep, err)) {
        // A capture from the middle of a session opens with the state of
        // the frames before, which may end in a batch of no pixels: that
        // batch is not one of the frame's.
        if (!isstep && raw == "# the opening ends") {
            opening_end = number;
            last_with_batch = 0;
            frame_batches.clear();
            counting = false;
        }
        if (!isstep || st.fn < 0)
            continue;
        if (st.fn == fn_x_begin)
            last_with_batch = stretch;
        // A frame's batches, as before and after count them.
        if (st.fn == fn_x_begin && !counting) {
            counting = true;
            frame_batches.resize(std::max(frame_batches.size(), (size_t)stretch), 0);
            frame_batches[stretch - 1]++;
        } else if (st.fn == fn_x_end) {
            counting = false;
        }
        if (st.fn == fn_x_finish) {
            frames++;
            stretch++;
        }
    }
    fclose(f);
    texnames = rd.texnames;
    total = std::max(frames, last_with_batch);
    // A long capture's strip shows about 400 of its frames, evenly spread,
    // and every frame that is read back batch by batch.
    picture_step = std::max(1, (total + 399) / 400);
    return true;
}

bool inspector::choose_frames(std::string &why) {
    if (!set.detail) {
        first = last = 0;
    } else if (set.first == 0) {
        first = last = last_with_batch ? last_with_batch : frames;
    } else if (set.first > total) {
        why = "frames " + std::to_string(set.first) + ".." + std::to_string(set.last) +
              " asked for: the script has " + std::to_string(total) + " frame" +
              (total == 1 ? "" : "s");
        usage_error = true;
        return false;
    } else {
        first = set.first;
        last = std::min(set.last, total);
        // (Said once, by the pass that reads batches back.)
        if (last < set.last && !set.plain && set.part == 0 && !set.dir.empty())
            fprintf(stderr, "inspect: frames %d..%d asked for: the script has %d frame%s; the page "
                            "shows frames %d..%d\n",
                    set.first, set.last, total, total == 1 ? "" : "s", first, last);
    }
    return true;
}

// Each record goes to the disk at once: when the plug-in crashes, the host
// ends on the spot, and the batches read back until then are what shows
// where.
void inspector::emit(const std::string &text) {
    if (data && (fwrite(text.data(), 1, text.size(), data) != text.size() || fflush(data) != 0) &&
        failure.empty())
        failure = "cannot write " + datafile;
}

void inspector::progress() {
    unsigned long t = GetTickCount();
    if (t - last_tick < 2000)
        return;
    last_tick = t;
    fprintf(stderr, "inspect: frame %d, %d batch%s%s\n", frame, batches, batches == 1 ? "" : "es",
            batches_read() ? " read back" : "");
    fflush(stderr);
}

// A texture is read again after any upload, creation or freeing since its
// last read, and in each frame: every batch shows its texels as they stood.
int inspector::texture(unsigned name) {
    auto done = texture_reads.find(name);
    if (done != texture_reads.end())
        return done->second;
    int id = next_texture_read++;
    texture_reads[name] = id;
    GLint was = geti(GL_TEXTURE_BINDING_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    // (Frame and change name the read in every part's play alike.)
    std::string json = "vxinspect.texture({\"id\":" + std::to_string(id) + ",\"name\":" + std::to_string(name) +
                       ",\"frame\":" + std::to_string(frame) + ",\"change\":" + std::to_string(texture_changes);
    // The plug-in's OpenGL texture names are its handles; a script's names
    // are the host's, mapped as each x_createtexture returned.
    auto known = handle_names.find(name);
    if (known != handle_names.end())
        json += ",\"script\":" + quote(known->second);
    json += ",\"levels\":[";
    std::vector<uint8_t> texels;
    for (int level = 0; level < 16; level++) {
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        if (w <= 0 || h <= 0)
            break;
        json += level ? "," : "";
        json += "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h);
        // A level of more than 4 million texels is named, not shown.
        if ((int64_t)w * h <= (4 << 20)) {
            texels.assign((size_t)w * h * 4, 0);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            json += ",\"image\":" + png_data(w, h, 4, texels.data(), w * 4);
        }
        json += "}";
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)was);
    emit(json + "]});\n");
    return id;
}

// The smallest rectangle that holds every pixel the batch changed, and
// those pixels; null for a batch that changed none.
void inspector::diff_rect(int w, int h, int top, int bottom, std::string &json) {
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1; // rows counted from the top
    if (before_w == w && before_h == h)
        changed_box(before_.data(), now_.data(), 4, w, h, top, bottom, x0, y0, x1, y1,
                    [](const uint8_t *a, const uint8_t *b) { return !memcmp(a, b, 4); });
    if (x1 < 0) {
        json += ",\"rect\":null";
        return;
    }
    int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    json += ",\"rect\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," +
            std::to_string(rw) + "," + std::to_string(rh) + "]";
    // Colour and alpha together as runs, or a PNG of the colour and one of
    // the alpha.
    std::string packed = runs_data(rgba_rows(now_, w, h, x0, y0, rw, rh), 4);
    if (!packed.empty()) {
        json += ",\"image\":" + packed;
        return;
    }
    std::vector<uint8_t> rgb = rgb_rows(now_, w, h, x0, y0, rw, rh);
    json += ",\"image\":" + png_data(rw, rh, 3, rgb.data(), rw * 3) +
            ",\"alpha\":" + alphajson(now_, w, h, x0, y0, rw, rh);
}

// The rectangle of depth values the batch changed, and those values.
void inspector::depthrect(int w, int h, int top, int bottom, std::string &json) {
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    // (24 bits of depth are kept.)
    if (depth_before.size() == depth_now.size())
        changed_box(depth_before.data(), depth_now.data(), 1, w, h, top, bottom, x0, y0, x1, y1,
                    [](const uint32_t *a, const uint32_t *b) { return *a >> 8 == *b >> 8; });
    if (x1 < 0) {
        json += ",\"depthrect\":null";
        return;
    }
    json += ",\"depthrect\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," +
            std::to_string(x1 - x0 + 1) + "," + std::to_string(y1 - y0 + 1) +
            "],\"depth\":" + depthjson(depth_now, w, h, x0, y0, x1 - x0 + 1, y1 - y0 + 1, true);
}

void inspector::before(const step &st, int w, int h) {
    if (st.what != step::call && st.what != step::texture)
        return;
    at = &st;
    if (st.fn == fn_x_loadtexturelevel || st.fn == fn_x_createtexture || st.fn == fn_x_freetexture) {
        texture_reads.clear();
        texture_changes++;
    }
    if (st.fn == fn_x_begin && st.line < opening_end)
        return; // the opening's
    if (st.fn == fn_x_begin && !in_batch) {
        in_batch = true;
        vertices = 0;
        batch_vertices.clear();
        batch_code = st.args.empty() ? 0 : st.args[0].i;
        if (set.plain && set.states) {
            // The state each batch draws with, folded into the frame's
            // state hash: two builds that draw the same pixels with other
            // state differ too.
            std::vector<std::pair<int, unsigned>> names;
            std::string state = read_state(names, handle_names) + st.text;
            for (unsigned char c : state)
                state_hash = (state_hash ^ c) * 1099511628211ull;
        }
        if (batches_read() && mine(batches)) {
            // The first batch that this play reads back in the frame (its
            // part's first): its state is written whole.
            bool part_first = before_w == 0;
            if (batches == 0 || before_w != w || before_h != h) {
                readback(0, 0, w, h, before_);
                readdepth(0, 0, w, h, depth_before);
                now_ = before_;
                depth_now = depth_before;
                if (batches == 0)
                    emit("vxinspect.frame({\"frame\":" + std::to_string(frame) +
                         ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                         ",\"base\":" + surface_json(before_, w, h) +
                         ",\"basealpha\":" + alphajson(before_, w, h, 0, 0, w, h) +
                         ",\"basedepth\":" + depthjson(depth_before, w, h, 0, 0, w, h) + "});\n");
                else if (part_first && set.part > 0)
                    emit("vxinspect.more({\"frame\":" + std::to_string(frame) + "});\n");
                before_w = w;
                before_h = h;
            }
            std::vector<std::pair<int, unsigned>> names;
            line_texts = &call_texts;
            std::vector<std::string> rows;
            rows_read = &rows;
            std::string state = read_state(names, handle_names);
            rows_read = nullptr;
            line_texts = nullptr;
            // Most batches draw with the state of the batch before: after a
            // frame's first batch only the rows that changed are written.
            if (batches > 0 && !part_first && rows.size() == state_rows.size()) {
                state.clear();
                for (size_t i = 0; i < rows.size(); i++)
                    if (rows[i] != state_rows[i])
                        state += (state.empty() ? "[" : ",[") + std::to_string(i) + "," + rows[i] + "]";
                state = "\"changes\":[" + state + "]";
            } else {
                state = "\"state\":" + state;
            }
            state_rows.swap(rows);
            // Each unit's texture as it stands now: the read of it that
            // this batch draws with.
            std::string ids;
            for (auto &n : names)
                ids += (ids.empty() ? "\"unit " : ",\"unit ") + std::to_string(n.first) +
                       "\":" + std::to_string(texture(n.second));
            // The primitive by its name ("X_TRIS").
            std::string prim = st.args.empty() ? "" : vxcommon::code_text("x_begin", 0, st.args[0].i);
            if (prim.empty() && !st.args.empty())
                prim = std::to_string(st.args[0].i);
            pending = "{\"line\":" + std::to_string(st.line) + ",\"primitive\":" + quote(prim) +
                      ",\"calls\":[" + calls +
                      "],\"more\":" + std::to_string(std::max(0, call_count - 200)) + "," + state +
                      ",\"textures\":{" + ids + "}";
        }
        calls.clear();
        call_count = 0;
        return;
    }
    if (st.fn == fn_x_vx && in_batch) {
        vertices++;
        if (batches_read() && mine(batches) && st.args.size() >= 8) {
            for (int k : {0, 1, 2, 4, 5, 6, 7})
                batch_vertices.push_back(wordfloat(st.args[k].fbits));
        }
        return;
    }
    if (st.fn == fn_x_finish) {
        frame_done(w, h, true);
        return;
    }
    if (batches_read() && st.fn != fn_x_end) {
        // The first 200 calls between two batches are listed, the rest
        // counted.
        if (call_count++ < 200)
            calls += (calls.empty() ? "[" : ",[") + std::to_string(st.line) + "," +
                     quote(named_call(st, texnames)) + "]";
    }
}

// The shadow hears of each call as the capture's wrappers tell it: an
// x_open that built the display, an x_close or x_deinit that closed it,
// x_createtexture with the handle it returned; an upload's texels are not
// its business, nor a vertex's coordinates.
void inspector::tell_shadow(const step &st, uint32_t result, const uint32_t *words, int count) {
    if (st.fn < 0 || st.fn == fn_x_vx || st.fn == fn_x_begin || st.fn == fn_x_end)
        return;
    static const unsigned char opcodes[] = {
#define INSPECT_OPCODE(ordinal, name, result, args) shadow::op_##name,
        VX_EXPORTS(INSPECT_OPCODE)
#undef INSPECT_OPCODE
    };
    shadow::w32 six[6] = {};
    for (int k = 0; k < count && k < 6; k++)
        six[k] = words[k];
    shadow::call_tag = (uint32_t)st.line;
    call_texts[(uint32_t)st.line] = named_call(st, texnames);
    switch (st.fn) {
    case fn_x_open:
        if (result == 1 && !display_built) {
            shadow::w32 size[3] = {six[0], six[2], six[3]};
            shadow::opened(size, two_units());
            display_built = true;
        } else if (result != 1) {
            display_built = false;
        }
        break;
    case fn_x_close:
    case fn_x_deinit:
        if (shadow::display_open() && shadow::closed())
            display_built = false;
        break;
    case fn_x_init: shadow::init(); break;
    case fn_x_createtexture: shadow::created(six[0], six[1], six[2], result); break;
    case fn_x_loadtexturelevel: shadow::uploaded(six[0], six[1], image_ref{}); break;
    default: shadow::call(opcodes[st.fn], six); break;
    }
    shadow::call_tag = 0;
    if (call_texts.size() > 4096)
        forget_calls();
}

// The texts of the lines that no part's value comes from any more.
void inspector::forget_calls() {
    std::set<uint32_t> named;
    auto keep = [&](const shadow::maker &m) { named.insert(m.tag); };
    for (int p = 0; p < shadow::part_count; p++)
        keep(shadow::part_maker((shadow::part)p));
    for (int u = 0; u < 2; u++) {
        for (int f = 0; f < shadow::env_fields; f++)
            keep(shadow::env_maker(u, (shadow::env_field)f));
        keep(shadow::binding_maker(u));
        keep(shadow::texturing_maker(u));
    }
    keep(shadow::polygon_maker());
    keep(shadow::wireframe_maker());
    keep(shadow::context_maker());
    for (int h = 1; h < shadow::slot_count; h++)
        keep(shadow::filter_maker((shadow::w32)h));
    for (auto it = call_texts.begin(); it != call_texts.end();)
        it = named.count(it->first) ? std::next(it) : call_texts.erase(it);
}

void inspector::host_opened(int w, int h) {
    if (set.plain)
        return;
    shadow::reset();
    shadow::call_tag = 0;
    shadow::w32 size[3] = {0, (shadow::w32)w, (shadow::w32)h};
    shadow::init();
    shadow::opened(size, two_units());
    display_built = true;
    call_texts[0] = "x_open 0 " + std::to_string(w) + " " + std::to_string(h);
}

void inspector::after(const step &st, uint32_t result, int w, int h, const uint32_t *words, int count) {
    at = nullptr;
    if (!set.plain && (st.what == step::call || st.what == step::texture))
        tell_shadow(st, result, words, count);
    if (st.fn == fn_x_createtexture && st.what == step::texture && st.texname >= 0 &&
        (size_t)st.texname < texnames.size())
        handle_names[result] = texnames[st.texname];
    if (st.fn != fn_x_end || !in_batch)
        return;
    in_batch = false;
    batches++;
    if (batches_read() && mine(batches - 1)) {
        region r;
        std::string cover = coverage(batch_code, batch_vertices, r);
        int top = 0, bottom = h - 1;
        if (r.whole || before_w != w || before_h != h || depth_before.size() != (size_t)w * h) {
            readback(0, 0, w, h, now_);
            readdepth(0, 0, w, h, depth_now);
        } else {
            // Only where the batch's primitives fell can it have changed a
            // pixel: that rectangle is read into the frame as it stood
            // (now_ and before_ are equal between batches).
            int x0 = std::max(0, r.x0), x1 = std::min(w - 1, r.x1);
            int y0 = std::max(0, r.y0), y1 = std::min(h - 1, r.y1);
            if (x0 <= x1 && y0 <= y1) {
                int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
                readback(x0, y0, rw, rh, part);
                readdepth(x0, y0, rw, rh, depth_part);
                for (int y = 0; y < rh; y++) {
                    memcpy(&now_[((size_t)(y0 + y) * w + x0) * 4], &part[(size_t)y * rw * 4],
                           (size_t)rw * 4);
                    memcpy(&depth_now[(size_t)(y0 + y) * w + x0], &depth_part[(size_t)y * rw],
                           (size_t)rw * 4);
                }
                top = h - 1 - y1;
                bottom = h - 1 - y0;
            } else {
                top = 1, bottom = 0; // nothing drawn
            }
        }
        std::string json = pending + ",\"vertices\":" + std::to_string(vertices) + ",\"cover\":" + cover;
        diff_rect(w, h, top, bottom, json);
        depthrect(w, h, top, bottom, json);
        // The frame before the next batch: the rows that can have changed.
        if (top == 0 && bottom == h - 1) {
            before_ = now_;
            depth_before = depth_now;
        } else {
            for (int y = top; y <= bottom; y++) {
                size_t row = (size_t)(h - 1 - y) * w;
                memcpy(&before_[row * 4], &now_[row * 4], (size_t)w * 4);
                memcpy(&depth_before[row], &depth_now[row], (size_t)w * 4);
            }
        }
        emit("vxinspect.batch(" + json + "});\n");
        before_w = w;
        before_h = h;
    }
    progress();
}

void inspector::frame_done(int w, int h, bool presented) {
    readback(0, 0, w, h, now_);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i + 3 < now_.size(); i += 4)
        for (int k = 0; k < 4; k++)
            hash = (hash ^ now_[i + k]) * 1099511628211ull;
    char hex[24];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash);

    // The strip's picture: every k-th pixel, at most 160 wide.  The
    // pictures are the plain pass's, which plays beside this one into the
    // same folder: this one names them.
    std::string picture = "null";
    if ((frame - 1) % picture_step == 0 || frame == total || detailed()) {
        char file[32];
        snprintf(file, sizeof file, "frames/%06d.png", frame);
        picture = std::string("\"") + file + "\"";
        if (set.plain) {
            int step = std::max(1, (w + 159) / 160);
            int tw = std::max(1, w / step), th = std::max(1, h / step);
            std::vector<uint8_t> thumb((size_t)tw * th * 3);
            for (int y = 0; y < th; y++)
                for (int x = 0; x < tw; x++) {
                    const uint8_t *p = &now_[((size_t)(h - 1 - y * step) * w + (size_t)x * step) * 4];
                    memcpy(&thumb[((size_t)y * tw + x) * 3], p, 3);
                }
            std::string why;
            if (!vxcommon::write_png(set.dir + "/" + file, tw, th, 3, thumb.data(), tw * 3, why) &&
                failure.empty())
                failure = set.dir + "/" + file + ": " + why;
        }
    }

    // (A part past the first writes its batches alone.)
    if (detailed() && set.part == 0) {
        if (batches == 0 || set.plain)
            emit("vxinspect.frame({\"frame\":" + std::to_string(frame) + ",\"width\":" +
                 std::to_string(w) + ",\"height\":" + std::to_string(h) + ",\"base\":null});\n");
        emit("vxinspect.framedone({\"frame\":" + std::to_string(frame) +
             ",\"final\":" + surface_json(now_, w, h) + ",\"after\":[" + calls + "]});\n");
    }
    // Each frame's line at once: a play that crashes later keeps the frames
    // it presented, to be held against the other build's by their hashes.
    char states[40] = "";
    if (set.states)
        snprintf(states, sizeof states, "%016llx", (unsigned long long)state_hash);
    if (set.part == 0)
        emit(std::string("vxinspect.summary({\"frame\":") + std::to_string(frame) + ",\"hash\":\"" +
             hex + "\",\"picture\":" + picture + ",\"batches\":" + std::to_string(batches) +
             (set.states ? std::string(",\"state\":\"") + states + "\"" : "") +
             ",\"presented\":" + (presented ? "true" : "false") + "});\n");
    printf("inspect: frame %d hash %s batches %d%s%s\n", frame, hex, batches,
           set.states ? " state " : "", states);
    state_hash = 1469598103934665603ull;
    fflush(stdout);
    frame++;
    batches = 0;
    texture_reads.clear();
    texture_changes = 0;
    calls.clear();
    call_count = 0;
    before_w = before_h = 0;
    progress();
}

bool inspector::finish(int w, int h, std::string &why) {
    // Batches after the last x_finish make a frame that was never presented.
    if (batches > 0 && !in_batch)
        frame_done(w, h, false);
    emit("vxinspect.end();\n");
    if (data) {
        if (fclose(data) != 0 && failure.empty())
            failure = "cannot write " + datafile;
        data = nullptr;
    }
    why = failure;
    return failure.empty();
}

} // namespace vxinspect
