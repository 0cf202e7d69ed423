// The shadow of the plug-in's state and the opening written from it
// (shadow.h; the parts and who writes them: valdorix_state.h).
#include "shadow.h"

#include <string.h>

#define VALDORIX_NO_PROTOTYPES // the capture's exports take words
#include "valdorix.h"
#include "valdorix_state.h"

namespace shadow {

void (*on_limit)(const char *what);

namespace {

constexpr w32 float_one = 0x3f800000;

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
// The parts a call writes, as a mask of one of two sets: the pixel state
// and the precision, or the texture environment of both units.  A call
// writes parts of one set only; 32 bits suit the host's processor.
typedef uint32_t parts;
static_assert(part_count <= 32 && 2 * env_fields <= 32, "each set of parts fits one mask");

constexpr parts bit(int p) { return (parts)1 << p; }
parts env_bits(int unit, uint32_t fields) { return fields << (unit * env_fields); }
constexpr uint32_t field(int f) { return 1u << f; }

// How many (source, operand) pairs the colour and alpha steps write per
// code (0: the step writes nothing for it), and whether the single unit's
// fallback has a fixed mode for it.
struct step_write {
    w32 code;
    int colour, alpha;
    bool fallback;
};
constexpr step_write step_writes[] = {
    {X_COMB_ONE, 1, 1, true},      {X_COMB_SHADE, 1, 1, true},    {X_COMB_TEXTURE, 1, 1, true},
    {X_COMB_ADD, 2, 0, false},     {X_COMB_MODULATE, 2, 2, true}, {X_COMB_DECAL, 3, 0, true},
    {X_COMB_BLENDINV, 3, 0, true}, {X_COMB_BLEND, 3, 0, true},
};

const step_write *step_row(w32 code) {
    for (const step_write &row : step_writes)
        if (row.code == code)
            return &row;
    return nullptr;
}

// One step's fields: its function, its first pairs, and the environment
// colour, which X_COMB_ONE sets.
uint32_t step_fields(w32 code, int pairs, int function, int source0, int operand0) {
    if (pairs == 0)
        return 0;
    uint32_t fields = field(function);
    for (int i = 0; i < pairs; i++)
        fields |= field(source0 + i) | field(operand0 + i);
    return code == X_COMB_ONE ? fields | field(env_colour) : fields;
}

// The environment fields that the colour and alpha steps write per code,
// and the single unit's fallback; only the colour step sets the mode.
uint32_t colour_fields(w32 code) {
    const step_write *row = step_row(code);
    if (row == nullptr)
        return 0;
    return field(env_mode) | step_fields(code, row->colour, env_rgbfunc, env_rgbsrc0, env_rgbop0);
}

uint32_t alpha_fields(w32 code) {
    const step_write *row = step_row(code);
    return row ? step_fields(code, row->alpha, env_alphafunc, env_alphasrc0, env_alphaop0) : 0;
}

uint32_t fallback_fields(w32 code) {
    const step_write *row = step_row(code);
    if (row == nullptr || !row->fallback)
        return 0;
    return code == X_COMB_ONE ? field(env_mode) | field(env_colour) : field(env_mode);
}

// 1.0 and NaNs switch the offset and the alpha test off.
bool switches_off(w32 word) {
    return word == float_one || ((word & 0x7f800000) == 0x7f800000 && (word & 0x7fffff));
}

// ------------------------------------------------------------ the state

// A freed slot keeps its size, flags and its texture object's images, and
// is reused by the next x_createtexture when it is the lowest free one.
struct level_state {
    bool uploaded;
    uint32_t sequence;
    uint32_t generation;  // which occupant of the slot uploaded it
    w32 flags, width, height;  // the slot's when it was uploaded
    image_ref image;
};
struct slot_state {
    bool used;
    w32 flags, width, height;
    uint32_t generation;  // 0: never created since the table was emptied
    level_state levels[level_count];
};
struct unit_state {
    w32 name;  // the texture bound, 0 for none
    bool on;   // 2D texturing enabled
};
// The x87 precision: the host's own until its first x_fastfpu, then fast
// or double as the last x_fastfpu left it.
enum precision_state : unsigned char { host_precision, fast_precision, double_precision };

// A call that still made the current value of some part: run on unit
// `unit` at `precision`, as both were then.
struct kept_call {
    uint32_t sequence;
    parts owned;
    unsigned char opcode, count, unit;
    precision_state precision;
    w32 words[6];
};
struct chain_call {
    w32 words[3];
    precision_state precision;
};
constexpr int kept_limit = 32;  // as many as a mask has parts

// The calls kept for one set of parts: at most one per part, since a call
// is kept while it owns a part.
struct call_pool {
    kept_call kept[kept_limit];
    uint32_t busy;  // the entries of kept in use
};

struct state {
    slot_state slots[slot_count];
    // open: the plug-in's display and context stand; multitex: the plug-in
    // drives two units; twounits: the context has them.  x_init on an open
    // display clears the plug-in's open flag and multitex, and the plug-in
    // then drives the context's active unit alone (reinit, from the call
    // with sequence init_sequence on), until the display is built again.
    bool open, multitex, twounits, plugin_open, reinit;
    uint32_t init_sequence;
    w32 open_call[3];
    bool wireframe;     // plugstate's flag; x_open does not clear it
    bool polygon_line;   // the context's front polygon mode
    precision_state precision;
    unit_state units[2];
    int active;
    call_pool pixel_calls, env_calls;
    // Before the first x_projmatrix(0) of a context x_projection multiplies
    // onto the modelview matrix, afterwards onto the projection matrix.
    chain_call modelview[chain_limit], projection[chain_limit];
    int modelview_count, projection_count;
    bool projection_reset, chain_full;
    bool saw_vertex;
    w32 last_vertex[vertex_words];
    // The last vertex that the plug-in sent with both units' coordinates,
    // when a later one after x_init on the open display sent unit 0's only.
    bool saw_twounit_vertex, vertex_after_init;
    w32 twounit_vertex[vertex_words];
    uint32_t sequence;
};
state s;

bool in_use(w32 handle) { return handle < (w32)slot_count && s.slots[handle].used; }

// Frees a kept call and the parts it still owns.
void drop(call_pool &pool, int k) {
    pool.kept[k].owned = 0;
    pool.busy &= ~(1u << k);
}

// The precision belongs to the host's thread and outlives the context;
// everything else goes with it.
void keep_precision_only() {
    for (uint32_t rest = s.pixel_calls.busy; rest; rest &= rest - 1) {
        int k = __builtin_ctz(rest);
        if (s.pixel_calls.kept[k].opcode != op_x_fastfpu)
            drop(s.pixel_calls, k);
    }
    memset(&s.env_calls, 0, sizeof s.env_calls);
}

void reset_context() {
    memset(s.slots, 0, sizeof s.slots);
    memset(s.units, 0, sizeof s.units);
    s.active = 0;
    keep_precision_only();
    s.modelview_count = s.projection_count = 0;
    s.projection_reset = s.chain_full = false;
    s.polygon_line = false;
    s.saw_vertex = false;
}

void fill(kept_call &k, unsigned char opcode, int count, const w32 *words) {
    k.sequence = s.sequence;
    k.opcode = opcode;
    k.count = (unsigned char)count;
    k.unit = (unsigned char)s.active;
    k.precision = s.precision;
    memcpy(k.words, words, sizeof k.words);  // six words always: a fixed copy
    (void)count;
}

// A call that wrote `written` takes those parts from the calls that had
// them; a call left with none is dropped.  The work is a step per call
// kept in the pool (a handful: each owns a part), and no store per part; a
// call that writes just what one kept call owns takes that call's place.
void keep(call_pool &pool, parts written, unsigned char opcode, int count, const w32 *words) {
    s.sequence++;
    if (!written)
        return;
    uint32_t busy = pool.busy;
    for (uint32_t rest = busy; rest; rest &= rest - 1) {
        int k = __builtin_ctz(rest);
        parts owned = pool.kept[k].owned;
        if (!(owned & written))
            continue;
        // A part has one owner, so no other call held any of these.
        if (owned == written) {
            fill(pool.kept[k], opcode, count, words);
            return;
        }
        owned &= ~written;
        pool.kept[k].owned = owned;
        if (!owned)
            busy &= ~(1u << k);
    }
    int at = __builtin_ctz(~busy);
    pool.busy = busy | 1u << at;
    pool.kept[at].owned = written;
    fill(pool.kept[at], opcode, count, words);
}

void chain(const w32 *words) {
    chain_call *calls = s.projection_reset ? s.projection : s.modelview;
    int &count = s.projection_reset ? s.projection_count : s.modelview_count;
    if (count == chain_limit) {
        if (!s.chain_full && on_limit)
            on_limit("the projection chain passed 4096 calls since its reset; a recording "
                     "started before the next reset puts back only its first 4096");
        s.chain_full = true;
        return;
    }
    memcpy(calls[count].words, words, sizeof calls[count].words);
    calls[count].precision = s.precision;
    count++;
}

void bind_texture(int unit, w32 handle) {
    s.units[unit].name = handle;
    s.units[unit].on = true;
    s.active = unit;
}

// The texture environment: on the active unit with two units, on the one
// unit otherwise.
void combine_call(unsigned char opcode, const w32 *words) {
    int count = opcode == op_x_combine ? 0 : opcode == op_x_procombine ? 2 : 3;
    if (!s.multitex) {
        uint32_t fields = opcode == op_x_combine    ? field(env_mode) | field(env_colour)
                          : opcode == op_x_combine2 ? 0
                                                    : fallback_fields(words[0]);
        keep(s.env_calls, env_bits(s.active, fields), opcode, count, words);
        return;
    }
    uint32_t fields = field(env_mode) | field(env_colour);
    if (opcode != op_x_combine) {
        fields = colour_fields(words[0]) | alpha_fields(words[1]);
        if (count == 3 && words[2] == X_COMB_MODULATE)
            fields |= field(env_mode);
    }
    keep(s.env_calls, env_bits(s.active, fields), opcode, count, words);
    if (count == 3)
        s.active = 0;
}

void fog_call(const w32 *words) {
    w32 mode = words[0];
    parts written = bit(part_fogcolour);
    if (mode == X_DISABLE)
        written = 0;
    else if (mode == X_FOG_LINEAR || mode == X_FOG_LINEARB)
        written |= bit(part_fogstart) | bit(part_fogend) | bit(part_fogmode);
    else if (mode == X_FOG_EXP)
        written |= bit(part_fogdensity) | bit(part_fogmode);
    keep(s.pixel_calls, written, op_x_fog, 6, words);
}

void geometry_call(w32 mode) {
    if (mode == X_WIREFRAME) {
        s.wireframe = s.polygon_line = true;
        return;
    }
    s.wireframe = s.polygon_line = false;
    if (!s.multitex) {
        s.units[s.active].on = false;
        return;
    }
    s.units[0].on = s.units[1].on = false;
    s.active = 0;
}

// With one unit driven the binding goes to the active unit.
void texture_call(unsigned char opcode, const w32 *words) {
    if (in_use(words[0]))
        bind_texture(s.multitex ? 0 : s.active, words[0]);
    if (opcode == op_x_texture2 && s.multitex && in_use(words[1]))
        bind_texture(1, words[1]);
}

void table_call(unsigned char opcode, const w32 *words) {
    if (opcode == op_x_freetexture) {
        if (words[0] < (w32)slot_count)
            s.slots[words[0]].used = false;
        return;
    }
    // x_cleartexmem deletes the texture objects, and with them every
    // unit's binding; 2D texturing stays as it was.
    memset(s.slots, 0, sizeof s.slots);
    s.units[0].name = s.units[1].name = 0;
}

// The pixel state, each variant by the parts it writes.
void pixel_call(unsigned char opcode, const w32 *words) {
    parts written = 0;
    int count = 1;
    switch (opcode) {
    case op_x_viewport:
        written = bit(part_viewport);
        count = 4;
        break;
    case op_x_fastfpu:
        written = bit(part_precision) | (words[0] ? 0 : bit(part_fpumask));
        break;
    case op_x_mask:
        count = 3;
        if (words[2] == X_ENABLE || words[2] == X_DISABLE)
            written = bit(part_depthtest);
        else if (words[2] >= X_CMP_EQUAL && words[2] <= X_CMP_LESS)
            written = bit(part_depthfunc);
        break;
    case op_x_dither:
        written = bit(part_dither);
        break;
    case op_x_zdecal:
        written = bit(part_offseton) | (switches_off(words[0]) ? 0 : bit(part_offsetfactor));
        break;
    case op_x_alphatest:
        written = bit(part_alphaon) | (switches_off(words[0]) ? 0 : bit(part_alphafunc));
        break;
    case op_x_blend:
        written = bit(part_blendfunc);
        count = 2;
        break;
    default:
        return;
    }
    keep(s.pixel_calls, written, opcode, count, words);
    if (opcode == op_x_fastfpu)
        s.precision = words[0] ? fast_precision : double_precision;
}

}  // namespace

// ------------------------------------------------------------ the calls

void reset() {
    memset(&s, 0, sizeof s);
}

void opened(const w32 *words, bool multitex) {
    reset_context();
    memcpy(s.open_call, words, sizeof s.open_call);
    s.multitex = s.twounits = multitex;
    s.open = s.plugin_open = true;
    s.reinit = s.saw_twounit_vertex = s.vertex_after_init = false;
}

bool closed() {
    if (!s.plugin_open)
        return false;  // after x_init the plug-in's x_close closes nothing
    memset(s.slots, 0, sizeof s.slots);
    keep_precision_only();
    s.open = s.plugin_open = false;
    return true;
}

void init() {
    s.wireframe = false;
    s.multitex = false;
    s.plugin_open = false;
    if (s.open && !s.reinit) {
        s.reinit = true;
        s.init_sequence = ++s.sequence;
    }
}

void created(w32 flags, w32 width, w32 height, w32 handle) {
    if (!s.open || handle == 0 || handle >= (w32)slot_count)
        return;  // a full table binds nothing
    slot_state &slot = s.slots[handle];
    slot.used = true;
    slot.flags = flags;
    slot.width = width;
    slot.height = height;
    slot.generation++;
    s.units[s.active].name = handle;
}

void uploaded(w32 handle, w32 level, const image_ref &image) {
    if (!s.open || handle >= (w32)slot_count)
        return;  // the plug-in binds nothing outside its table
    s.units[s.active].name = handle;
    if (handle == 0 || level >= (w32)level_count)
        return;
    slot_state &slot = s.slots[handle];
    level_state &l = slot.levels[level];
    l.uploaded = true;
    l.sequence = ++s.sequence;
    l.generation = slot.generation;
    l.flags = slot.flags;
    l.width = slot.width;
    l.height = slot.height;
    l.image = image;
}

void call(unsigned char opcode, const w32 *words) {
    // Without a display the calls reach no context; the precision and the
    // wireframe flag are not the context's.
    if (!s.open && opcode != op_x_fastfpu) {
        if (opcode == op_x_geometry)
            s.wireframe = words[0] == X_WIREFRAME;
        return;
    }
    switch (opcode) {
    case op_x_texture:
    case op_x_texture2:
        texture_call(opcode, words);
        break;
    case op_x_freetexture:
    case op_x_cleartexmem:
        table_call(opcode, words);
        break;
    case op_x_combine:
    case op_x_procombine:
    case op_x_procombine2:
    case op_x_combine2:
        combine_call(opcode, words);
        break;
    case op_x_envcolor:
        keep(s.env_calls, env_bits(s.multitex ? 0 : s.active, field(env_colour)), opcode, 4, words);
        if (s.multitex)
            s.active = 0;
        break;
    case op_x_fog:
        fog_call(words);
        break;
    case op_x_geometry:
        geometry_call(words[0]);
        break;
    case op_x_projmatrix:
        if (words[0] == 0) {
            s.projection_reset = true;
            s.projection_count = 0;
            s.chain_full = false;
        }
        break;
    case op_x_projection:
        chain(words);
        break;
    default:
        pixel_call(opcode, words);
        break;
    }
}

void vertex(const void *position, const void *attributes) {
    if (s.reinit && s.twounits && s.saw_vertex && !s.vertex_after_init) {
        memcpy(s.twounit_vertex, s.last_vertex, sizeof s.twounit_vertex);
        s.saw_twounit_vertex = true;
    }
    memcpy(s.last_vertex, position, 12);
    memcpy(s.last_vertex + 3, attributes, 44);
    s.saw_vertex = true;
    s.vertex_after_init = s.reinit;
}

bool display_open() { return s.open; }

bool slot_size(w32 handle, w32 &width, w32 &height) {
    if (handle >= (w32)slot_count)
        return false;
    width = s.slots[handle].width;
    height = s.slots[handle].height;
    return true;
}
const w32 *open_words() { return s.open_call; }
int kept_count() {
    return __builtin_popcount(s.pixel_calls.busy) + __builtin_popcount(s.env_calls.busy);
}

// ------------------------------------------------------------ the opening

namespace {

// What the replay holds as the opening goes: the parts that the opening's
// own calls move on their way (bindings, the active unit, the table's use
// flags, the precision), so that each step knows what to put right.
struct replay_state {
    unit_state units[2];
    int active;
    bool used[slot_count];
    precision_state precision;
    bool wireframe;
    w32 temporary;  // a handle made only to select unit 1, or 0
};

struct opening {
    const sink &out;
    replay_state r;
    bool batch_state;  // a replayed x_blend or x_fog: the batch has to end
    // The replay's plug-in drives both units of a two-unit context until
    // the opening's own x_init (after x_init on the open display).
    bool two = s.twounits;

    void emit(unsigned char opcode, int count, const w32 *words) {
        out.call(opcode, count, words);
    }
    void emit1(unsigned char opcode, w32 word) { out.call(opcode, 1, &word); }

    // The host's own precision holds before its first x_fastfpu, where
    // the replay's host is at its own too; no x_fastfpu goes back to it, so
    // the calls made at it come before the opening's first switch.
    void set_precision(precision_state p) {
        if (r.precision == p || p == host_precision)
            return;
        emit1(op_x_fastfpu, p == fast_precision ? 1 : 0);
        r.precision = p;
    }
    void create(w32 flags, w32 width, w32 height, w32 handle) {
        out.create(flags, width, height, handle);
        r.used[handle] = true;
        r.units[r.active].name = handle;
    }
    void free_slot(w32 handle) {
        emit1(op_x_freetexture, handle);
        r.used[handle] = false;
    }
    // A handle in use now: one of the table, or one made for the purpose
    // above every slot that the live table has used.
    w32 any_in_use(int top) {
        for (int h = 1; h <= top; h++)
            if (r.used[h])
                return (w32)h;
        if (!r.temporary) {
            r.temporary = (w32)top + 1;
            create(0, 0, 0, r.temporary);
        }
        return r.temporary;
    }
    // Binds and switches 2D texturing on, on the unit, which stays active.
    void bind(int unit, w32 handle) {
        if (unit == 0) {
            emit1(op_x_texture, handle);
        } else {
            w32 words[2] = {0, handle};
            emit(op_x_texture2, 2, words);
        }
        r.units[unit].name = handle;
        r.units[unit].on = true;
        r.active = unit;
    }
    // Unit 0 comes back with a combine call that writes nothing; unit 1
    // only with a binding, which the binding step puts right later.
    void select(int unit, int top) {
        if (!two || r.active == unit)
            return;
        if (unit == 0) {
            w32 none[3] = {0, 0, 0};
            emit(op_x_procombine2, 3, none);
            r.active = 0;
        } else {
            bind(1, any_in_use(top));
        }
    }

    void write_chain(const chain_call *calls, int count) {
        for (int i = 0; i < count; i++) {
            set_precision(calls[i].precision);
            emit(op_x_projection, 3, calls[i].words);
        }
    }
    void write_chains() {
        write_chain(s.modelview, s.modelview_count);
        if (s.projection_reset)
            emit1(op_x_projmatrix, 0);
        write_chain(s.projection, s.projection_count);
    }

    // A viewport kept from before the host's first x_fastfpu goes before
    // the chains, which may switch: nothing else reads or moves it.
    bool host_viewport_written = false;
    void write_host_viewport() {
        for (uint32_t rest = s.pixel_calls.busy; rest; rest &= rest - 1) {
            const kept_call &k = s.pixel_calls.kept[__builtin_ctz(rest)];
            if (k.opcode == op_x_viewport && k.precision == host_precision) {
                emit(k.opcode, k.count, k.words);
                host_viewport_written = true;
            }
        }
    }

    bool rebind_quietly(int unit, w32 handle, int top);
    int table_top();
    void write_slot(int h);
    // The kept calls made before x_init on the open display, or after it.
    void write_kept(int top, bool after_init = false);
    void write_bindings(int top);
    void write_vertex();
    void write_init(int top);
};

// Every slot up to the highest that the live table has touched: a slot
// created and freed keeps its size and flags for a later upload.
int opening::table_top() {
    int top = 0;
    for (int h = 1; h < slot_count; h++) {
        const slot_state &slot = s.slots[h];
        if (slot.used || slot.generation)
            top = h;
        for (int l = 0; l < level_count; l++)
            if (slot.levels[l].uploaded)
                top = h;
    }
    return top;
}

// One slot: its earlier occupants whose images are still in its texture
// object come first, each freed for the next, then the current one, left
// in use until the end of the opening.  Created when all slots below are
// in use, it gets the same handle as live.
void opening::write_slot(int h) {
    const slot_state &slot = s.slots[h];
    int order[level_count], count = 0;
    for (int l = 0; l < level_count; l++)
        if (slot.levels[l].uploaded)
            order[count++] = l;
    // The levels in the order of their uploads: the last one set the
    // object's filters and wraps.
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && slot.levels[order[j]].sequence <
                                     slot.levels[order[j - 1]].sequence; j--) {
            int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    bool made = false;
    uint32_t generation = 0;
    for (int i = 0; i < count; i++) {
        const level_state &level = slot.levels[order[i]];
        if (!made || level.generation != generation) {
            if (made)
                free_slot((w32)h);
            create(level.flags, level.width, level.height, (w32)h);
            made = true;
            generation = level.generation;
        }
        out.level((w32)h, (w32)order[i], level.image);
        r.units[r.active].name = (w32)h;
    }
    if (!made || generation != slot.generation) {
        if (made)
            free_slot((w32)h);
        create(slot.flags, slot.width, slot.height, (w32)h);
    }
}

// The calls that still make a part's value, in their order, each on its
// unit and at its precision.
void opening::write_kept(int top, bool after_init) {
    kept_call order[2 * kept_limit];
    int count = 0;
    auto wanted = [&](const kept_call &k) {
        return (s.reinit && k.sequence > s.init_sequence) == after_init;
    };
    for (uint32_t rest = s.pixel_calls.busy; rest; rest &= rest - 1)
        if (wanted(s.pixel_calls.kept[__builtin_ctz(rest)]))
            order[count++] = s.pixel_calls.kept[__builtin_ctz(rest)];
    for (uint32_t rest = s.env_calls.busy; rest; rest &= rest - 1)
        if (wanted(s.env_calls.kept[__builtin_ctz(rest)]))
            order[count++] = s.env_calls.kept[__builtin_ctz(rest)];
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && order[j].sequence < order[j - 1].sequence; j--) {
            kept_call t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    for (int i = 0; i < count; i++) {
        const kept_call &k = order[i];
        bool on_unit = k.opcode == op_x_combine || k.opcode == op_x_procombine ||
                      k.opcode == op_x_procombine2 || k.opcode == op_x_combine2;
        if (k.opcode == op_x_viewport && k.precision == host_precision && host_viewport_written)
            continue;
        if (on_unit)
            select(k.unit, top);
        if (k.opcode == op_x_viewport)
            set_precision(k.precision);
        emit(k.opcode, k.count, k.words);
        if (k.opcode == op_x_fastfpu)
            r.precision = k.words[0] ? fast_precision : double_precision;
        if (two && (k.opcode == op_x_envcolor || k.opcode == op_x_procombine2 ||
                           k.opcode == op_x_combine2))
            r.active = 0;
        if (k.opcode == op_x_blend || k.opcode == op_x_fog)
            batch_state = true;
    }
}

// Binds a texture without switching texturing on: x_createtexture binds
// the handle it hands out, and while the opening holds every slot of the
// table in use, the slot freed just before is the one handed out, with its
// size and flags as before and its texture object untouched.  Unit 1 is
// selected only by switching it on.
bool opening::rebind_quietly(int unit, w32 handle, int top) {
    if ((unit == 1 && r.active != 1) || (int)handle > top || !r.used[handle])
        return false;
    select(unit, top);
    const slot_state &slot = s.slots[handle];
    free_slot(handle);
    create(slot.flags, slot.width, slot.height, handle);
    return true;
}

// Each unit's texture and 2D switch, then the active unit.  A binding call
// switches texturing on, x_geometry in filled mode switches it off on every
// unit, and an upload to handle 0 binds no texture (0) without touching
// the switch; handle 0 never has texels, so the upload changes nothing
// that draws.
void opening::write_bindings(int top) {
    int units = two ? 2 : 1;
    // A handle to switch a unit on with comes first: making one binds it.
    for (int u = 0; u < units; u++)
        if (s.units[u].on || (u == 1 && s.active == 1))
            any_in_use(top);
    for (int u = 0; u < units; u++)
        if (s.units[u].name == 0 && r.units[u].name != 0) {
            select(u, top);
            out.level(0, 0, image_ref{});
            r.units[u].name = 0;
        }
    for (int u = 0; u < units; u++)
        if (s.units[u].name != 0 && !s.units[u].on && r.units[u].name != s.units[u].name &&
            !rebind_quietly(u, s.units[u].name, top))
            bind(u, s.units[u].name);
    bool off = false;
    for (int u = 0; u < units; u++)
        off = off || (!s.units[u].on && r.units[u].on);
    if (off) {
        emit1(op_x_geometry, 0);
        r.units[0].on = r.units[1].on = false;
        r.active = 0;
        r.wireframe = false;
    }
    for (int u = 0; u < units; u++) {
        const unit_state &want = s.units[u];
        if (!want.on || (r.units[u].on && r.units[u].name == want.name))
            continue;
        bind(u, want.name ? want.name : any_in_use(top));
        if (!want.name) {
            out.level(0, 0, image_ref{});
            r.units[u].name = 0;
        }
    }
    // Unit 1 is active only after a binding on it switched it on.
    if (two && r.active != s.active) {
        if (s.active == 0) {
            select(0, top);
        } else {
            bind(1, s.units[1].name ? s.units[1].name : any_in_use(top));
            if (!s.units[1].name) {
                out.level(0, 0, image_ref{});
                r.units[1].name = 0;
            }
        }
    }
}

// One vertex of a triangle draws nothing and leaves its texture
// coordinates current; x_end then switches off the blending and fog that
// replayed calls switched on, as the frame end did live.
void opening::write_vertex() {
    if (!s.saw_vertex && !batch_state)
        return;
    emit1(op_x_begin, X_TRIS);
    if (s.saw_twounit_vertex)
        out.vertex(s.twounit_vertex);
    else if (s.saw_vertex && !s.vertex_after_init)
        out.vertex(s.last_vertex);
    emit(op_x_end, 0, nullptr);
}

// x_init on the open display: made by the opening as by the host, once the
// state of both units stands, and followed by what the host did after it
// with the one unit that the plug-in then drives: the active unit's switch
// (only x_geometry in filled mode switches it off, without touching the
// other unit), the kept calls made since, the coordinates of a later vertex,
// and the line mode and wireframe flag, which x_init clears.
void opening::write_init(int top) {
    emit(op_x_init, 0, nullptr);
    two = false;
    if (!s.units[s.active].on && r.units[r.active].on) {
        emit1(op_x_geometry, 0);
        r.units[r.active].on = false;
    }
    batch_state = false;
    write_kept(top, true);
    if (s.vertex_after_init || batch_state) {
        emit1(op_x_begin, X_TRIS);
        if (s.vertex_after_init)
            out.vertex(s.last_vertex);
        emit(op_x_end, 0, nullptr);
    }
    if (s.polygon_line) {
        emit1(op_x_geometry, X_WIREFRAME);
        if (!s.wireframe)
            emit(op_x_init, 0, nullptr);
    }
    r.wireframe = s.wireframe;
}

}  // namespace

void write_opening(const sink &out) {
    opening o{out, {}, false};
    if (!s.open) {
        o.write_kept(0);
        return;
    }
    // The wireframe flag outlives a close and the new context's fill mode:
    // the replay's context has to go through the same.
    if (s.wireframe && !s.polygon_line) {
        o.emit1(op_x_geometry, X_WIREFRAME);
        o.emit1(op_x_close, 0);
        w32 words[3] = {s.open_call[0], s.open_call[1], s.open_call[2]};
        o.emit(op_x_open, 3, words);
        o.r.wireframe = true;
    }
    o.write_host_viewport();
    o.write_chains();
    int top = o.table_top();
    for (int h = 1; h <= top; h++)
        o.write_slot(h);
    o.write_kept(top);
    o.write_bindings(top);
    o.write_vertex();
    if (s.reinit)
        o.write_init(top);
    if (s.wireframe && !o.r.wireframe)
        o.emit1(op_x_geometry, X_WIREFRAME);
    int last = o.r.temporary ? (int)o.r.temporary : top;
    for (int h = 1; h <= last; h++)
        if (!s.slots[h].used)
            o.free_slot((w32)h);
}

}  // namespace shadow
