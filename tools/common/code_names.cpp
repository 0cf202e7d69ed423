// The codes of include/valdorix.h by name, and which export's arguments
// take which of them (code_names.h).
#include "code_names.h"

#include <string.h>

#include "valdorix.h"

namespace vxcommon {

namespace {

// The families of codes; an argument takes one or two of them.
enum family : unsigned {
    // Each family is a bit of its own, so a row of either table below can name several at once and
    // a single AND tells whether two rows share one.
    switches = 1,   // X_ENABLE, X_DISABLE
    compares = 2,   // X_CMP_
    blends = 4,     // X_BLEND_
    combines = 8,   // X_COMB_
    fogs = 16,      // X_FOG_
    texflags = 32,  // X_TEX_, joined as flags
    geometry = 64,  // X_WIREFRAME, a flag
    primitives = 128,
    disable = 256,  // X_DISABLE alone
};

// Takes the text and the value from the same token, so the two cannot drift apart; # keeps the
// name as spelled even where it is itself a macro.
#define CODE(name, family) {#name, name, family}
// The order counts: code_text returns the first exact match and joins flags in the order of these
// rows.
const struct code {
    const char *name;
    int32_t value;
    unsigned family;
} codes[] = {
    CODE(X_ENABLE, switches), CODE(X_DISABLE, switches | disable),
    CODE(X_CMP_EQUAL, compares), CODE(X_CMP_NOTEQUAL, compares), CODE(X_CMP_GEQUAL, compares),
    CODE(X_CMP_LEQUAL, compares), CODE(X_CMP_GREATER, compares), CODE(X_CMP_LESS, compares),
    CODE(X_BLEND_ONE, blends), CODE(X_BLEND_OTHERCOLOR, blends), CODE(X_BLEND_OWNALPHA, blends),
    CODE(X_BLEND_OTHERALPHA, blends), CODE(X_BLEND_INVOTHERCOLOR, blends),
    CODE(X_BLEND_INVOWNALPHA, blends), CODE(X_BLEND_INVOTHERALPHA, blends),
    CODE(X_COMB_ONE, combines), CODE(X_COMB_SHADE, combines), CODE(X_COMB_TEXTURE, combines),
    CODE(X_COMB_ADD, combines), CODE(X_COMB_MODULATE, combines), CODE(X_COMB_DECAL, combines),
    CODE(X_COMB_BLENDINV, combines), CODE(X_COMB_BLEND, combines),
    CODE(X_FOG_LINEAR, fogs), CODE(X_FOG_EXP, fogs), CODE(X_FOG_LINEARB, fogs),
    CODE(X_TEX_CLAMP, texflags), CODE(X_TEX_MIPMAP, texflags), CODE(X_TEX_POINT, texflags),
    CODE(X_TEX_WRAPS, texflags), CODE(X_TEX_WRAPT, texflags),
    CODE(X_WIREFRAME, geometry), CODE(X_TRIS, primitives), CODE(X_TRISTRIP, primitives),
    CODE(X_TRIFAN, primitives), CODE(X_QUADS, primitives), CODE(X_LINELOOP, primitives),
    CODE(X_LINES, primitives), CODE(X_QUADSTRIP, primitives), CODE(X_POLYGON, primitives),
};
#undef CODE

// The arguments that take codes: the export, a bit per argument, the
// families.
const struct {
    const char *name;
    // Bit n stands for argument n, from 0: 3 covers arguments 0 and 1, 4 only argument 2, and 7
    // arguments 0 to 2.
    unsigned arguments;
    unsigned families;
} arguments[] = {
    {"x_begin", 1, primitives},         {"x_blend", 3, blends},
    {"x_procombine", 3, combines},      {"x_procombine2", 7, combines},
    {"x_combine2", 7, combines},        {"x_dither", 1, switches},
    {"x_mask", 4, switches | compares}, {"x_fog", 1, fogs | disable},
    {"x_createtexture", 1, texflags},   {"x_geometry", 1, geometry},
};

// The first row with the export's name decides, so a second row for the same export would never be
// reached. The index is checked before the shift, because shifting by a negative count or by 32 is
// undefined. 0 means that the argument takes no codes.
unsigned families_of(const char *exportname, int index) {
    for (const auto &a : arguments)
        if (strcmp(a.name, exportname) == 0)
            return index >= 0 && index < 32 && ((a.arguments >> index) & 1) ? a.families : 0;
    return 0;
}

} // namespace

bool findcode(const std::string &name, int32_t &value) {
    return findcode(name.data(), name.size(), value);
}

// The name needs no terminator, only its length. The test for the end of the table's name makes
// the match exact: "X_COMB_BLEND" passes over X_COMB_BLENDINV, which comes earlier. On false,
// value is left as it was.
bool findcode(const char *name, size_t length, int32_t &value) {
    for (const auto &c : codes)
        if (strncmp(c.name, name, length) == 0 && c.name[length] == '\0') {
            value = c.value;
            return true;
        }
    return false;
}

bool takes_codes(const char *exportname, int index) { return families_of(exportname, index) != 0; }

std::string code_text(const char *exportname, int index, int32_t value) {
    unsigned families = families_of(exportname, index);
    if (!families)
        return "";
    // The family filter comes first because codes of different families may share a number.
    for (const auto &c : codes)
        if ((c.family & families) && c.value == value)
            return c.name;
    // Flags: each set bit a flag of the family, or the number.
    if (families & (texflags | geometry)) {
        std::string text;
        uint32_t left = (uint32_t)value;
        for (const auto &c : codes)
            if ((c.family & families) && ((uint32_t)c.value & left) == (uint32_t)c.value) {
                text += (text.empty() ? "" : " | ") + std::string(c.name);
                // Named bits are taken out, so what remains at the end is what no flag explains.
                // With flags 1 and 4, say, 5 would give both names, while 7 would leave 2 and give
                // "", not a partial text that loses a bit.
                left &= ~(uint32_t)c.value;
            }
        return left || text.empty() ? "" : text;
    }
    return "";
}

} // namespace vxcommon
