// The session, the capture's side of each call and the replay of the
// opening (replayharness.h).
#include "replayharness.h"

#include <stdio.h>
#include <string.h>

#include "glmodel.h"
#include "recording_rule.h"
#include "stand.h"
#include "valdorix.h"
#include "vx_x87.h"

namespace replay {
namespace {

// Texels for the uploads: each buffer stands for one image, and the model
// tells images apart by their buffer.
constexpr int image_count = 6, image_bytes = 64 * 64 * 4;
// random_frame fills image i with the byte 40 * i + 1 on its first run, so the six hold 1, 41, 81,
// 121, 161 and 201. None holds 0, which keeps each one distinct from zeros by content as well as
// by address.
unsigned char images[image_count][image_bytes];
unsigned char zeros[image_bytes];
// The images by the key of their level, as the capture's writer keeps them:
// the last upload to a level names its image.
constexpr uint32_t key_count = image_key(shadow::slot_count - 1, shadow::level_count - 1) + 1;
// Holds pointers and not texels, so a buffer uploaded through live must outlast the check. Key 0
// counts as no image when the opening is read back, and check empties the table before each run.
const void *stored[key_count];

// Copies the bits and converts nothing, so the plug-in gets exactly the float that word() packed:
// 0x3f800000 comes back as 1.0f.
float asfloat(w32 word) {
    float value;
    memcpy(&value, &word, sizeof value);
    return value;
}

int asint(w32 word) { return (int)word; }

// The x87 precision that the plug-in's calls which compute with floats
// ran at, as far as their results last: the current viewport's, and the
// projection chains' since the context was built.  The recording OpenGL
// holds the results, but on this processor the plug-in's floats do not go
// through the x87 unit, so the precision is compared on its own.
struct precision_trace {
    // -1 means no viewport call since the last clear; now() yields values from 0 to 0x300, so it
    // cannot be mistaken for a precision.
    int viewport = -1;
    // One entry for each x_projection call, in call order. Calls before the first x_projmatrix(0)
    // go to modelview and later ones to projection, so the calls P, x_projmatrix(0), P, P leave
    // one entry in the first and two in the second.
    std::vector<int> modelview, projection;
    bool reset = false;

    void clear() { *this = precision_trace(); }
    // Bits 8 and 9 of the x87 control word are the precision control: 0 is single, 0x200 double
    // and 0x300 extended.
    static int now() { return vx_controlword() & 0x300; }
    // Must run ahead of the plug-in's call, so that it reads the precision the call starts with
    // and not one the call may leave behind.
    void before(const hostcall &c) {
        switch (c.opcode) {
        case shadow::op_x_viewport: viewport = now(); break;
        case shadow::op_x_projmatrix:
            // Another x_projmatrix(0) drops the projection entries gathered so far, since their
            // results no longer last. A word other than 0, such as the 5 that random frames use,
            // leaves the trace alone.
            if (c.words[0] == 0) {
                reset = true;
                projection.clear();
            }
            break;
        case shadow::op_x_projection: (reset ? projection : modelview).push_back(now()); break;
        default: break;
        }
    }
    // Includes reset, so a replay that leaves out x_projmatrix(0) differs even when no projection
    // followed it.
    bool operator==(const precision_trace &o) const {
        return viewport == o.viewport && modelview == o.modelview && projection == o.projection &&
               reset == o.reset;
    }
    std::string text() const {
        std::string t = "viewport " + std::to_string(viewport) + ", modelview";
        for (int p : modelview)
            t += " " + std::to_string(p);
        t += ", projection";
        for (int p : projection)
            t += " " + std::to_string(p);
        return t;
    }
};
// The live run and the replay write to the same trace; check copies it between the two, before
// open_display clears it.
precision_trace traced;

// The plug-in's call for a record's words; the capture's wrappers pass the
// same words on.
void to_plugin(const hostcall &c) {
    const w32 *w = c.words;
    traced.before(c);
    switch (c.opcode) {
    case shadow::op_x_viewport: x_viewport(asfloat(w[0]), asfloat(w[1]), asfloat(w[2]), asfloat(w[3])); break;
    case shadow::op_x_clear: x_clear(asint(w[0]), asint(w[1]), asfloat(w[2]), asfloat(w[3]), asfloat(w[4])); break;
    case shadow::op_x_finish: x_finish(); break;
    case shadow::op_x_fastfpu: x_fastfpu(asint(w[0])); break;
    // The returned handle is dropped. This case serves the replay, as live makes its own create
    // call in order to pass the handle to the shadow.
    case shadow::op_x_createtexture: x_createtexture(asint(w[0]), asint(w[1]), asint(w[2])); break;
    case shadow::op_x_loadtexturelevel: x_loadtexturelevel(asint(w[0]), asint(w[1]), c.pixels); break;
    case shadow::op_x_freetexture: x_freetexture(asint(w[0])); break;
    case shadow::op_x_cleartexmem: x_cleartexmem(); break;
    case shadow::op_x_texture: x_texture(asint(w[0])); break;
    case shadow::op_x_texture2: x_texture2(asint(w[0]), asint(w[1])); break;
    case shadow::op_x_mask: x_mask(asint(w[0]), asint(w[1]), asint(w[2])); break;
    case shadow::op_x_dither: x_dither(asint(w[0])); break;
    case shadow::op_x_zdecal: x_zdecal(asfloat(w[0])); break;
    case shadow::op_x_blend: x_blend(asint(w[0]), asint(w[1])); break;
    case shadow::op_x_alphatest: x_alphatest(asfloat(w[0])); break;
    case shadow::op_x_fog:
        x_fog(asint(w[0]), asfloat(w[1]), asfloat(w[2]), asfloat(w[3]), asfloat(w[4]), asfloat(w[5]));
        break;
    case shadow::op_x_combine: x_combine(); break;
    case shadow::op_x_combine2: x_combine2(asint(w[0]), asint(w[1]), asint(w[2])); break;
    case shadow::op_x_envcolor: x_envcolor(asfloat(w[0]), asfloat(w[1]), asfloat(w[2]), asfloat(w[3])); break;
    case shadow::op_x_procombine: x_procombine(asint(w[0]), asint(w[1])); break;
    case shadow::op_x_procombine2: x_procombine2(asint(w[0]), asint(w[1]), asint(w[2])); break;
    case shadow::op_x_projmatrix: x_projmatrix(asint(w[0])); break;
    case shadow::op_x_projection: x_projection(asfloat(w[0]), asfloat(w[1]), asfloat(w[2])); break;
    case shadow::op_x_begin: x_begin(asint(w[0])); break;
    case shadow::op_x_end: x_end(); break;
    case shadow::op_x_geometry: x_geometry(asint(w[0])); break;
    case shadow::op_x_open: {
        // Read before x_open, which may change childwnd. An open on a display that is already
        // there builds no context, so its earlier calls still count and the trace must stay.
        bool builds = plugstate.childwnd == NULL;
        x_open(0, stand::hostwnd(), asint(w[1]), asint(w[2]));
        if (builds)
            traced.clear();
        break;
    }
    case shadow::op_x_close: x_close(0); break;
    case shadow::op_x_init: x_init(); break;
    // A vertex carries its position in words and its attributes behind pixels, which elsewhere
    // points at texels. Both are copied into the plug-in's own types instead of being cast.
    case shadow::op_x_vx: {
        vxpos position;
        vxattr attributes;
        memcpy(&position, w, sizeof position);
        memcpy(&attributes, c.pixels, sizeof attributes);
        x_vx(&position, &attributes);
        break;
    }
    default: break;
    }
}

// The capture's wrapper: the plug-in's call, and the shadow told of it.
bool wireframe;
// Creating and opening call the plug-in first, because the shadow needs their result, and return
// so that the call is not made twice. The other calls tell the shadow first and reach the plug-in
// through to_plugin at the end.
void live(const hostcall &c) {
    const w32 *w = c.words;
    switch (c.opcode) {
    case shadow::op_x_createtexture: {
        w32 handle = (w32)x_createtexture(asint(w[0]), asint(w[1]), asint(w[2]));
        shadow::created(w[0], w[1], w[2], handle);
        return;
    }
    case shadow::op_x_loadtexturelevel: {
        image_ref image = {2, 0, 0, 0};
        // Bounds the index into stored. The words are unsigned, so a negative slot or level fails
        // the test too. The shadow still hears of such an upload, but no buffer is remembered for
        // it.
        if (w[0] < (w32)shadow::slot_count && w[1] < (w32)shadow::level_count) {
            image.key = image_key(w[0], w[1]);
            stored[image.key] = c.pixels;
        }
        shadow::uploaded(w[0], w[1], image);
        break;
    }
    case shadow::op_x_open: {
        // As the capture's wrapper: the shadow hears of an open that built.
        bool builds = plugstate.childwnd == NULL;
        // The shadow is told of an open when it both succeeded and built a context; a repeated
        // open must not wipe the state the shadow has gathered. multitex is read after the call,
        // when the open has run.
        if (x_open(0, stand::hostwnd(), asint(w[1]), asint(w[2])) == 1 && builds) {
            shadow::opened(w, plugstate.multitex != 0);
            traced.clear();
        }
        return;
    }
    case shadow::op_x_close:
        shadow::closed();
        break;
    case shadow::op_x_init:
        shadow::init();
        wireframe = false;
        break;
    case shadow::op_x_geometry:
        // Just the value 1 turns wireframe on; the 0 and 2 that random frames also pass turn it
        // off.
        wireframe = w[0] == 1;
        shadow::call(c.opcode, w);
        break;
    // Vertices drawn in wireframe reach the plug-in but are kept from the shadow.
    case shadow::op_x_vx:
        if (!wireframe)
            shadow::vertex(w, c.pixels);
        break;
    default:
        shadow::call(c.opcode, w);
        break;
    }
    to_plugin(c);
}

// The opening as host calls.
std::vector<hostcall> opening;
// A ring of attribute rows that the opening's vertex calls point into. The 65th vertex reuses row
// 0, so an opening may hold at most 64 vertices before its oldest ones change under it. The count
// runs on from one opening to the next.
w32 vertex_attributes[64][11];
int vertex_count;

// With a count of 0 the words are not touched, so the pointer may then be null. The count must not
// exceed the room in hostcall's words.
void opening_call(unsigned char opcode, int count, const w32 *words) {
    hostcall c = {opcode, {}, nullptr};
    if (count)
        memcpy(c.words, words, sizeof(w32) * (unsigned)count);
    opening.push_back(c);
}
// The handle stays in the fourth word for describe to print. to_plugin does not pass it on, so the
// replay depends on the plug-in giving out matching handles by itself.
void opening_create(w32 flags, w32 width, w32 height, w32 handle) {
    (void)handle;
    opening.push_back({shadow::op_x_createtexture, {flags, width, height, handle}, nullptr});
}
void opening_level(w32 handle, w32 level, const image_ref &image) {
    // Zeros stand in for a level whose image is not of kind 2, has key 0 or has a key past the
    // table; otherwise the buffer last uploaded to that key is used.
    const void *texels = image.kind == 2 && image.key && image.key < key_count ? stored[image.key] : zeros;
    opening.push_back({shadow::op_x_loadtexturelevel, {handle, level}, texels});
}
// The shadow passes 14 words in a row: three of position, then eleven attributes, which are the 44
// bytes copied here.
void opening_vertex(const w32 *words) {
    hostcall c = {shadow::op_x_vx, {words[0], words[1], words[2]}, nullptr};
    w32 *attributes = vertex_attributes[vertex_count++ % 64];
    memcpy(attributes, words + 3, 44);
    c.pixels = attributes;
    opening.push_back(c);
}
const shadow::sink sink = {opening_call, opening_create, opening_level, opening_vertex};

// Builds a display from a reset stand. The fault is set before x_init and x_open so that the
// context is built under it, and the final take drops the log of the opening itself.
void open_display(bool twounits, int width, int height) {
    stand::reset();
    stand::faults().noactivetexture = !twounits;
    x_init();
    x_open(0, stand::hostwnd(), width, height);
    traced.clear();
    stand::take();
}

// The x87 precision and exception masks that x_fastfpu sets.
unsigned fpu_bits() { return vx_controlword() & 0x3ff; }

} // namespace

// A xorshift step, then a remainder in 0 to count - 1. From state 1 the three shifts give 8193,
// 8257 and 1082269761, so pick(4) returns 1. A state of 0 stays 0 and yields 0 each time. A count
// of 0 returns 0 but still advances the state.
unsigned seeded::pick(unsigned count) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return count ? (unsigned)(state % count) : 0;
}

// Uses up one entry of data per pick, even for a count of 0, and yields 0 once the data has run
// out, so a short input still gives complete frames. An entry of 200 with a count of 12 picks 8.
unsigned bytes::pick(unsigned count) {
    unsigned value = at < size ? data[at++] : 0;
    return count ? value % count : 0;
}

w32 word(float value) {
    w32 bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Shows the first six words in hexadecimal. For a level it tells by address whether the zeros
// stood in for an image, which points to an upload that the opening could not name.
std::string describe(const hostcall &c) {
    char text[160];
    snprintf(text, sizeof text, "%d(%x %x %x %x %x %x)%s", c.opcode, c.words[0], c.words[1],
             c.words[2], c.words[3], c.words[4], c.words[5],
             c.opcode == shadow::op_x_loadtexturelevel ? (c.pixels == zeros ? " zeros" : " image")
                                                       : "");
    return text;
}


// ------------------------------------------------------------ random frames

namespace {

w32 vertex_pool[16][11];
bool pool_ready;

const w32 combine_codes[] = {0x1301, 0x1302, 0x1303, 0x1304, 0x1305, 0x130b, 0x130d,
                            0x130f, 0x1306, 0};
// The sizes of this table and the four below are written as plain numbers where they are drawn
// from (6, 6, 5, 6 and 7). An added entry is not drawn until its number is raised; combine_codes
// is measured with sizeof instead.
const w32 fog_modes[] = {0x1002, 0x1f01, 0x1f02, 0x1f03, 0x1001, 0x1234};
const w32 mask_modes[] = {0x1001, 0x1002, 0x10d1, 0x10d4, 0x10d6, 0x1000};
const float switch_values[] = {1.0f, 0.5f, 0.0f, -2.0f, 2.0f};
const int sizes[] = {1, 2, 4, 8, 16, 64};
const w32 flag_sets[] = {0, 0x100, 0x200, 0x800, 0xa00, 0x1100, 0x2300};

struct builder {
    // A reference to the chooser random_frame uses, so both draw from one stream and the order of
    // the draws decides the frame.
    chooser &c;
    std::vector<hostcall> out;

    w32 f(float value) { return word(value); }
    w32 any(const w32 *table, unsigned count) { return table[c.pick(count)]; }
    w32 handle() { return c.pick(9); }  // 0 and a few past the table's use
    // Words not given stay 0. The language evaluates a braced list from left to right, so picks
    // inside one list are drawn in the order written. The list must fit hostcall's words, as
    // nothing checks its length here.
    void add(unsigned char opcode, std::initializer_list<w32> words, const void *pixels = nullptr) {
        hostcall call = {opcode, {}, pixels};
        int i = 0;
        for (w32 w : words)
            call.words[i++] = w;
        out.push_back(call);
    }
    w32 code() { return any(combine_codes, sizeof combine_codes / sizeof combine_codes[0]); }
    w32 colour() { return f((float)c.pick(5) / 4.0f); }

    void texture_call() {
        // Creating and loading get two chances in seven each, the rest one. Handles are drawn
        // without regard to what exists, so calls on free or unknown textures are part of the
        // test.
        switch (c.pick(7)) {
        case 0:
        case 1:
            add(shadow::op_x_createtexture,
                {any(flag_sets, 7), (w32)sizes[c.pick(6)], (w32)sizes[c.pick(6)]});
            break;
        case 2:
        case 3:
            add(shadow::op_x_loadtexturelevel, {handle(), c.pick(4)}, images[c.pick(image_count)]);
            break;
        case 4:
            add(shadow::op_x_freetexture, {handle()});
            break;
        case 5:
            add(shadow::op_x_texture, {handle()});
            break;
        default:
            add(shadow::op_x_texture2, {handle(), handle()});
            break;
        }
    }
    void combine_call() {
        switch (c.pick(5)) {
        case 0: add(shadow::op_x_combine, {}); break;
        case 1: add(shadow::op_x_procombine, {code(), code()}); break;
        case 2: add(shadow::op_x_procombine2, {code(), code(), c.pick(2) ? 0x1305u : code()}); break;
        case 3: add(shadow::op_x_combine2, {code(), code(), code()}); break;
        default: add(shadow::op_x_envcolor, {colour(), colour(), colour(), colour()}); break;
        }
    }
    void pixel_call() {
        switch (c.pick(9)) {
        case 0: add(shadow::op_x_mask, {7, 9, any(mask_modes, 6)}); break;
        case 1: add(shadow::op_x_dither, {c.pick(2) ? 0x1001u : 0x1002u}); break;
        case 2: add(shadow::op_x_zdecal, {f(switch_values[c.pick(5)])}); break;
        case 3: add(shadow::op_x_alphatest, {f(switch_values[c.pick(5)])}); break;
        case 4: add(shadow::op_x_blend, {0x1202u + c.pick(8), 0x1202u + c.pick(8)}); break;
        case 5:
            // The second word lies in 0 to 49 and the third in 50 to 99, so the second stays below
            // the third.
            add(shadow::op_x_fog, {any(fog_modes, 6), f((float)c.pick(50)), f(50.0f + (float)c.pick(50)),
                                   colour(), colour(), colour()});
            break;
        case 6:
            add(shadow::op_x_viewport, {f((float)c.pick(40)), f((float)c.pick(40) + 0.5f),
                                        f(100.0f + (float)c.pick(60)), f(80.0f + (float)c.pick(40))});
            break;
        // Switches the x87 setting in the middle of a frame, so later viewport and projection
        // calls can run at another precision, which precision_trace then compares.
        case 7: add(shadow::op_x_fastfpu, {c.pick(2)}); break;
        default: add(shadow::op_x_geometry, {c.pick(3)}); break;
        }
    }
    void projection_call() {
        if (c.pick(3) == 0)
            add(shadow::op_x_projmatrix, {c.pick(4) ? 0u : 5u});
        add(shadow::op_x_projection, {f(30.0f + (float)c.pick(60)), f(0.5f + (float)c.pick(3)),
                                      f(100.0f + (float)c.pick(900))});
    }
    void batch() {
        add(shadow::op_x_begin, {c.pick(10)});
        unsigned count = 1 + c.pick(5);
        for (unsigned i = 0; i < count; i++) {
            // Drawn in its own statement: as a separate argument of add, its order against the
            // position's picks would be up to the compiler.
            unsigned n = c.pick(16);
            add(shadow::op_x_vx, {f((float)c.pick(9) - 4.0f), f((float)c.pick(9) - 4.0f), f(-5.0f)},
                vertex_pool[n]);
        }
        add(shadow::op_x_end, {});
    }
};

} // namespace

std::vector<hostcall> random_frame(chooser &choose) {
    // Runs once per process and draws nothing from the chooser, so the first frame uses its
    // choices just as later ones do. Entry i of row n is ((7n + 3i) % 11) / 10: row 2, entry 3
    // gives 23 % 11 = 1, so 0.1. Rows 11 to 15 repeat rows 0 to 4.
    if (!pool_ready) {
        for (int n = 0; n < 16; n++)
            for (int i = 0; i < 11; i++)
                vertex_pool[n][i] = word((float)((n * 7 + i * 3) % 11) / 10.0f);
        for (int i = 0; i < image_count; i++)
            memset(images[i], 40 * i + 1, image_bytes);
        pool_ready = true;
    }
    builder b{choose, {}};
    if (choose.pick(4))
        b.add(shadow::op_x_clear, {1, 1, b.colour(), b.colour(), b.colour()});
    // Between 2 and 15 steps; one step may add several calls, as a batch does.
    unsigned calls = 2 + choose.pick(14);
    for (unsigned i = 0; i < calls; i++) {
        switch (choose.pick(12)) {
        case 0: case 1: case 2: b.texture_call(); break;
        case 3: case 4: case 5: b.combine_call(); break;
        case 6: case 7: b.pixel_call(); break;
        case 8: b.projection_call(); break;
        case 9: b.batch(); break;
        case 10:
            if (choose.pick(8) == 0)
                b.add(shadow::op_x_cleartexmem, {});
            else
                b.batch();
            break;
        default:
            if (choose.pick(16) == 0) {
                // The open follows the close at once, so the rest of the frame has a display to
                // draw on. Its size is the one check opens with.
                b.add(shadow::op_x_close, {0});
                b.add(shadow::op_x_open, {0, 160, 120});
            } else if (choose.pick(24) == 0) {
                // x_init on the open display, and the open that returns at
                // once: the plug-in drives the active unit alone from here.
                b.add(shadow::op_x_init, {});
                b.add(shadow::op_x_open, {0, 160, 120});
            } else {
                b.texture_call();
            }
            break;
        }
    }
    b.add(shadow::op_x_finish, {});
    return b.out;
}

plan random_plan(chooser &choose, int frames) {
    plan p;
    switch (choose.pick(4)) {
    case 0: p.first = p.last = 0; break;  // the key alone
    case 1: p.first = 1; break;           // everything, as by default
    default:
        p.first = 1 + choose.pick((unsigned)frames);
        // Two times in three the range ends 0 to 7 frames after its first, which may lie past the
        // last frame played; otherwise last is 0.
        p.last = choose.pick(3) ? p.first + choose.pick(8) : 0;
    }
    // Presses now and then, and in runs of consecutive frames.
    for (int f = 0; f < frames; f++)
        p.pressed.push_back(choose.pick(5) == 0 || (f > 0 && p.pressed.back() && choose.pick(2)));
    return p;
}

// Runs the recording rule over the frame ends to foretell the recordings. Frames count from 1, and
// a span whose second number is 0 is still open after the last frame.
recordings planned(const plan &p, int frames) {
    recording_rule::control rule;
    rule.firstframe = p.first;
    rule.lastframe = p.last;
    recordings r;
    // A recording that runs from the beginning gets a span from frame 1 but no entry in starts,
    // which lists the frame ends where a recording begins midway.
    bool on = rule.starts_at_once();
    if (on)
        r.spans.push_back({1, 0});
    for (int done = 1; done <= frames; done++) {
        // Presses are stored from index 0, so frame 1 reads entry 0. Frames past the end of the
        // list count as not pressed.
        bool pressed = (size_t)done <= p.pressed.size() && p.pressed[(size_t)done - 1];
        switch (rule.at_frame_end((uint32_t)done, on, pressed, false)) {
        case recording_rule::start:
            on = true;
            // A start at the end of frame 4 covers frame 5 onward, giving starts 4 and span {5,
            // 0}; an end at frame 7 makes it {5, 7}. A start at the final frame end has no frame
            // to hold, so it adds nothing.
            if (done < frames) {
                r.starts.push_back(done);
                r.spans.push_back({done + 1, 0});
            }
            break;
        case recording_rule::end_by_range:
        case recording_rule::end_by_key:
        case recording_rule::end_by_budget:
            on = false;
            r.spans.back().second = done;
            break;
        case recording_rule::go_on: break;
        }
    }
    return r;
}

outcome check(const std::vector<std::vector<hostcall>> &frames, bool twounits,
              unsigned short host_word) {
    // Kept because the run changes the calling thread's control word, which is put back before
    // returning.
    unsigned short saved = vx_controlword();
    outcome result;
    // The shadow, the stored images and the wireframe flag outlive a call, so each check clears
    // them lest an earlier one show through.
    shadow::reset();
    memset(stored, 0, sizeof stored);
    wireframe = false;
    // The host's thread starts at its own precision, and so does the
    // replay's host.
    vx_loadcontrolword(host_word);
    open_display(twounits, 160, 120);
    w32 size[3] = {0, 160, 120};
    // open_display calls the plug-in directly and not through live, so the shadow must be told of
    // this first open by hand.
    shadow::opened(size, plugstate.multitex != 0);
    for (const auto &frame : frames) {
        for (const hostcall &c : frame)
            live(c);
        stand::take();  // the log is not needed, and would grow
    }
    // The model, the x87 bits, the flags and the trace are all taken now, since reloading the
    // control word and opening the second display overwrite them.
    stand::glstate before = stand::glmodel();
    unsigned fpu_before = fpu_bits();
    int flags_before[3] = {plugstate.multitex, plugstate.isopen, plugstate.wireframe};
    precision_trace live_precision = traced;
    result.open = shadow::display_open();
    opening.clear();
    shadow::write_opening(sink);
    vx_loadcontrolword(host_word);
    const w32 *words = shadow::open_words();
    open_display(twounits, (int)words[1], (int)words[2]);
    for (const hostcall &c : opening) {
        // Goes to the plug-in alone; sent through live, the replay would alter the shadow it was
        // written from.
        to_plugin(c);
        result.opening.push_back(describe(c));
    }
    stand::take();
    if (result.open)
        result.differences = stand::differences(before, stand::glmodel());
    // Compared even when the display is closed, because the control word belongs to the thread and
    // not to the display.
    if (fpu_bits() != fpu_before) {
        char text[64];
        snprintf(text, sizeof text, "x87 control bits 0x%03x against 0x%03x", fpu_before, fpu_bits());
        result.differences.push_back(text);
    }
    // The plug-in's own flags: which units it drives, whether its x_close
    // closes, and wireframe.
    const char *flagnames[3] = {"multitex", "isopen", "wireframe"};
    int flags_after[3] = {plugstate.multitex, plugstate.isopen, plugstate.wireframe};
    for (int i = 0; i < 3; i++)
        if (result.open && flags_before[i] != flags_after[i])
            result.differences.push_back(std::string("plugstate.") + flagnames[i] + " " +
                                         std::to_string(flags_before[i]) + " against " +
                                         std::to_string(flags_after[i]));
    if (result.open && !(traced == live_precision))
        result.differences.push_back("the precision of the calls: " + live_precision.text() +
                                     " against " + traced.text());
    vx_loadcontrolword(saved);
    return result;
}

} // namespace replay
