// The recording OpenGL's model of the context (glmodel.h): the initial
// values, and the comparison of two states.
#include "glmodel.h"

#include <stdio.h>

namespace stand {
namespace {

// Holds the one model of the OpenGL context and reports how two such states differ. reset_model
// puts in OpenGL's initial values, rec::model gives write access to the same object, and glmodel
// gives tests a read-only view. differences normalises what would otherwise differ without
// meaning, such as a capability switched off against one never touched, then passes each part to a
// helper that appends one line of text per difference. The helpers share the output vector, so the
// lines come out in the order of the comparisons.
glstate state;

// Pads to at least four digits and cuts nothing: GL_LESS gives 0x0201. Eight digits, the prefix
// and the terminator need 11 bytes of the 16.
std::string hex_name(unsigned int value) {
    char text[16];
    snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Two passes: the first reports keys of a that are missing from b or hold another value, the
// second just the keys that b alone has. A key in both maps is therefore reported at most once.
template <typename K, typename V>
void compare_maps(std::vector<std::string> &out, const std::string &what, const std::map<K, V> &a,
                 const std::map<K, V> &b, std::string (*show)(const V &)) {
    for (const auto &entry : a) {
        auto other = b.find(entry.first);
        if (other == b.end())
            out.push_back(what + " " + hex_name((unsigned)entry.first) + ": " + show(entry.second) +
                          " against nothing");
        else if (!(other->second == entry.second))
            out.push_back(what + " " + hex_name((unsigned)entry.first) + ": " + show(entry.second) +
                          " against " + show(other->second));
    }
    for (const auto &entry : b)
        if (a.find(entry.first) == a.end())
            out.push_back(what + " " + hex_name((unsigned)entry.first) + ": nothing against " +
                          show(entry.second));
}

// The show functions take a const reference even for small types, because compare_maps expects a
// pointer to exactly that signature.
std::string show_text(const std::string &text) { return text; }
std::string show_int(const GLint &value) { return hex_name((unsigned)value); }
std::string show_bool(const bool &value) { return value ? "on" : "off"; }
std::string show_texture(const gltexture &t) {
    std::string text = std::to_string(t.levels.size()) + " levels";
    for (const auto &l : t.levels) {
        char part[64];
        snprintf(part, sizeof part, " [%d: %dx%d %p]", l.first, l.second.width, l.second.height,
                 l.second.texels);
        text += part;
    }
    for (const auto &p : t.parameters)
        text += " " + hex_name(p.first) + "=" + hex_name((unsigned)p.second);
    return text;
}

// Nine significant digits tell any two different float values apart, so compare_unit can compare
// these texts instead of the numbers. Zero and minus zero count as different, since they print as
// 0 and -0.
std::string floats(const float *values, int count) {
    std::string text;
    for (int i = 0; i < count; i++) {
        char part[24];
        snprintf(part, sizeof part, "%s%.9g", i ? " " : "", values[i]);
        text += part;
    }
    return text;
}

void compare_unit(std::vector<std::string> &out, int u, const glunit &a, const glunit &b) {
    std::string unit = "unit " + std::to_string(u);
    // Bindings are compared by object number, so equal textures under different names still give a
    // difference.
    if (a.binding != b.binding)
        out.push_back(unit + " binds " + std::to_string(a.binding) + " against " +
                      std::to_string(b.binding));
    if (a.texture2d != b.texture2d)
        out.push_back(unit + " texturing " + show_bool(a.texture2d) + " against " +
                      show_bool(b.texture2d));
    compare_maps(out, unit + " environment", a.environment, b.environment, show_int);
    if (floats(a.env_colour, 4) != floats(b.env_colour, 4))
        out.push_back(unit + " environment colour " + floats(a.env_colour, 4) + " against " +
                      floats(b.env_colour, 4));
    if (floats(a.texcoord, 3) != floats(b.texcoord, 3))
        out.push_back(unit + " texture coordinates " + floats(a.texcoord, 3) + " against " +
                      floats(b.texcoord, 3));
}

void compare_chain(std::vector<std::string> &out, const char *what,
                  const std::vector<std::string> &a, const std::vector<std::string> &b) {
    // Compares the operations, not the resulting matrix: two chains that multiply out to the same
    // matrix but differ in steps or order are reported.
    if (a == b)
        return;
    std::string text = std::string(what) + " differs:";
    for (const std::string &op : a)
        text += " " + op;
    text += " against";
    for (const std::string &op : b)
        text += " " + op;
    out.push_back(text);
}

// The objects that hold something, object 0 left out.
std::map<GLuint, gltexture> holding(const std::map<GLuint, gltexture> &all) {
    std::map<GLuint, gltexture> kept;
    for (const auto &entry : all)
        if (entry.first != 0 && (!entry.second.levels.empty() || !entry.second.parameters.empty()))
            kept.insert(entry);
    return kept;
}

} // namespace

bool gltexture::operator==(const gltexture &o) const {
    // With the level counts equal, looking up each level of this texture in the other is enough;
    // no second pass is needed.
    if (parameters != o.parameters || levels.size() != o.levels.size())
        return false;
    for (const auto &l : levels) {
        auto other = o.levels.find(l.first);
        // Texels are compared by address. Two uploads from one buffer count as equal even if its
        // contents changed in between.
        if (other == o.levels.end() || other->second.width != l.second.width ||
            other->second.height != l.second.height || other->second.texels != l.second.texels)
            return false;
    }
    return true;
}

// Refers to the live state, so a test that compares two moments must copy the first before making
// further calls.
const glstate &glmodel() { return state; }

// A capability that was never switched on is off.
static std::map<GLenum, bool> switched_on(const std::map<GLenum, bool> &all) {
    std::map<GLenum, bool> on;
    for (const auto &entry : all)
        if (entry.second)
            on.insert(entry);
    return on;
}

std::vector<std::string> differences(const glstate &a, const glstate &b) {
    std::vector<std::string> out;
    // After the filter both maps hold only true entries, so a difference here reads "on against
    // nothing" or the reverse.
    compare_maps(out, "capability", switched_on(a.capabilities), switched_on(b.capabilities), show_bool);
    compare_maps(out, "value", a.values, b.values, show_text);
    if (a.matrix_mode != b.matrix_mode)
        out.push_back("matrix mode " + hex_name(a.matrix_mode) + " against " + hex_name(b.matrix_mode));
    compare_chain(out, "modelview", a.modelview, b.modelview);
    compare_chain(out, "projection", a.projection, b.projection);
    if (a.active_unit != b.active_unit)
        out.push_back("active unit " + std::to_string(a.active_unit) + " against " +
                      std::to_string(b.active_unit));
    for (int u = 0; u < 2; u++)
        compare_unit(out, u, a.units[u], b.units[u]);
    compare_maps(out, "texture", holding(a.textures), holding(b.textures), show_texture);
    return out;
}

namespace rec {

glstate &model() { return state; }

void reset_model() {
    // Clears everything before the initial values go in. They are needed because differences
    // treats a missing value as different: without them, a stream that sets a default explicitly
    // would not match one that leaves it alone.
    state = glstate{};
    state.capabilities[GL_DITHER] = true;
    state.values[GL_DEPTH_FUNC] = hex_name(GL_LESS);
    // Source and destination factor share one entry under the source's key, here "0x0001 0x0000".
    // Values are compared as text, so the spelling must match whatever else is written under the
    // key.
    state.values[GL_BLEND_SRC] = hex_name(GL_ONE) + " " + hex_name(GL_ZERO);
    state.values[GL_ALPHA_TEST_FUNC] = hex_name(GL_ALWAYS) + " 0";
    state.values[GL_POLYGON_OFFSET_FACTOR] = "0 0";
    state.values[GL_FOG_MODE] = hex_name(GL_EXP);
    state.values[GL_FOG_DENSITY] = "1";
    state.values[GL_FOG_START] = "0";
    state.values[GL_FOG_END] = "1";
    state.values[GL_FOG_COLOR] = "0 0 0 0";
    state.values[GL_POLYGON_MODE] = hex_name(GL_FILL);
    // Both units start alike. The third colour operand starts as source alpha, unlike the first
    // two, as the combine extension defines it.
    for (glunit &unit : state.units)
        unit.environment = {
            {GL_TEXTURE_ENV_MODE, GL_MODULATE},     {GL_COMBINE_RGB_ARB, GL_MODULATE},
            {GL_COMBINE_ALPHA_ARB, GL_MODULATE},    {GL_SOURCE0_RGB_ARB, GL_TEXTURE},
            {GL_SOURCE1_RGB_ARB, GL_PREVIOUS_ARB},  {GL_SOURCE2_RGB_ARB, GL_CONSTANT_ARB},
            {GL_SOURCE0_ALPHA_ARB, GL_TEXTURE},     {GL_SOURCE1_ALPHA_ARB, GL_PREVIOUS_ARB},
            {GL_SOURCE2_ALPHA_ARB, GL_CONSTANT_ARB}, {GL_OPERAND0_RGB_ARB, GL_SRC_COLOR},
            {GL_OPERAND1_RGB_ARB, GL_SRC_COLOR},    {GL_OPERAND2_RGB_ARB, GL_SRC_ALPHA},
            {GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA},  {GL_OPERAND1_ALPHA_ARB, GL_SRC_ALPHA},
            {GL_OPERAND2_ALPHA_ARB, GL_SRC_ALPHA}};
}

} // namespace rec
} // namespace stand
