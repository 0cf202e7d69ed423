// The capture's shadow of the plug-in's state, and the opening that a
// recording begun in the middle of a session writes from it: calls that put
// the plug-in and OpenGL into the state the live session has at that frame
// end, so that the replay draws what the host drew.
//
// Which parts of the state each call writes and reads is laid down next to
// the export list (valdorix_state.h).  The shadow keeps the texture table,
// the bindings, the active unit and the geometry mode as values and builds
// them again from scratch; for every other part it keeps the call that
// made its current value, and drops a call once a later one has overwritten
// every part it wrote.  The opening replays those calls in their order,
// each on the unit and at the precision that it ran on.  The projection
// chain since its reset is kept whole.
//
// Everything is plain static data: the shadow allocates nothing and is the
// same code in the capture DLL, in the host's inspector (which asks it which
// call made each part's value) and in the native tests.
#pragma once

#include <stdint.h>

#include "imageref.h"
#include "valdorix_exports.h"
#include "valdorix_state.h"
#include "vx_limits.h"

namespace shadow {

typedef uint32_t w32;

enum : unsigned char {
#define SHADOW_OPCODE(ordinal, name, result, args) op_##name = ordinal,
    VX_EXPORTS(SHADOW_OPCODE)
#undef SHADOW_OPCODE
};

// The parts kept as the call that wrote them, and the fields of one unit's
// texture environment (valdorix_state.h).
enum part : int {
#define SHADOW_PART(name) part_##name,
    VX_STATE_PARTS(SHADOW_PART)
#undef SHADOW_PART
    part_count
};
enum env_field : int {
#define SHADOW_FIELD(name) env_##name,
    VX_ENV_FIELDS(SHADOW_FIELD)
#undef SHADOW_FIELD
    env_fields
};

constexpr int slot_count = vx_texturehandles;
constexpr int level_count = vx_maxtexturelevels;
static_assert(vx_maxtextureside >> (level_count - 1) == 1, "the last level is 1 texel a side");
constexpr int vertex_words = 14; // a vxpos and a vxattr
// x_projection calls kept since the chain's reset; past this the chain is
// kept no longer and the log says so once.
constexpr int chain_limit = 4096;

// Where the opening goes.  The capture writes each call as a record; the
// native tests play it through the plug-in.
struct sink {
    void (*call)(unsigned char opcode, int count, const w32 *words);
    // x_createtexture with the handle that it returns in the replay
    void (*create)(w32 flags, w32 width, w32 height, w32 handle);
    void (*level)(w32 handle, w32 level, const image_ref &image);
    void (*vertex)(const w32 *words);  // vertex_words words
};

// Told once, when a chain grows past chain_limit.
extern void (*on_limit)(const char *what);

// Back to a freshly loaded plug-in.
void reset();

// The host's calls, after the plug-in has run them.
// x_open when it built the display (not at its open guard); multitex as
// the plug-in found it, words the open's ignored, width and height.
void opened(const w32 *words, bool multitex);
// x_close or x_deinit on an open display; false when the plug-in closes
// nothing (after x_init on the open display).
bool closed();
void init();
// x_createtexture with the handle that the plug-in returned.
void created(w32 flags, w32 width, w32 height, w32 handle);
void uploaded(w32 handle, w32 level, const image_ref &image);
// Any other call, words as the host passed them, always six readable
// words (the arguments first).  Calls that set no state are ignored.
void call(unsigned char opcode, const w32 *words);
// A filled vertex leaves its texture coordinates current: its vxpos (3
// words) and vxattr (11 words).
void vertex(const void *position, const void *attributes);

bool display_open();
// The size that x_loadtexturelevel uploads a handle's levels from; false
// for a handle outside the table.
bool slot_size(w32 handle, w32 &width, w32 &height);
const w32 *open_words();  // the last x_open that built: ignored, width, height

// The opening for the state now, at a frame end.
void write_opening(const sink &out);

// How many calls the shadow keeps apart from the texture table and the
// chain: bounded by the parts of the state, not by the session's length.
int kept_count();

// ------------------------------------------------------------ who made it
// For a tool that names the call behind each part's value (the host's
// inspector).  The caller sets call_tag before it tells the shadow of a
// call (a script line, say); the shadow keeps the tag of the call that
// made each part's value.  The capture leaves it at 0.
extern uint32_t call_tag;

struct maker {
    // unknown: nothing the shadow knows (no display; the host's own
    // precision).  written: the call wrote the value.  defaulted: the call
    // put the part back to its default (an x_open that built the display:
    // the new context's value; x_init: the wireframe flag off).
    enum kind_t : unsigned char { unknown, written, defaulted } kind;
    unsigned char opcode;
    uint32_t tag;
};
maker part_maker(part p);
maker env_maker(int unit, env_field f);
// The parts kept as values: a unit's binding and its 2D switch, the front
// polygon mode, the wireframe flag, and a texture object's filters and
// wraps (its last upload; none before one).
maker binding_maker(int unit);
maker texturing_maker(int unit);
maker polygon_maker();
maker wireframe_maker();
maker filter_maker(w32 handle);
// What no call changes: the new context's value since the x_open that
// built the display.
maker context_maker();

// The values the model gives, to hold against what OpenGL reads back.
w32 bound(int unit);       // the texture bound, 0 for none
bool texturing(int unit);  // 2D texturing on
bool polygon_line();       // the front polygon mode is GL_LINE
bool wireframe();          // the plug-in's wireframe flag
// The x87 precision in bits of mantissa: 24 after x_fastfpu(1), 53 after
// x_fastfpu(0), 0 before the first (the host's own).
int precision_bits();
// depthtest, offseton, alphaon: whether the switch is on.
bool switched_on(part p);
// offsetfactor: the factor glPolygonOffset was given.
float offset_factor();

}  // namespace shadow
