// The capture's opening puts back the state of the live session: the same
// calls through the plug-in's own code on the recording OpenGL, first as
// the session and then as the opening on a new display, leave the same
// OpenGL state and the same x87 precision (replayharness.h).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replayharness.h"
#include "shadow.h"
#include "valdorix.h"

namespace {

using replay::hostcall;
using replay::w32;
using replay::word;
// A whole session: the outer vector holds the frames in order and each inner one the calls of a
// frame, so the session up to the end of frame k is the first k elements.
typedef std::vector<std::vector<hostcall>> session;

// The text streamed after a failed check: the differences one to a line, then all calls of the
// opening on one line, so the opening can be read against the state it missed. GoogleTest
// evaluates what is streamed into an assertion only when that assertion fails, so passing checks
// don't pay for it.
std::string report(const replay::outcome &o) {
    std::string text;
    for (const std::string &d : o.differences)
        text += "  " + d + "\n";
    text += "the opening:";
    for (const std::string &c : o.opening)
        text += " " + c;
    return text;
}

// Builds a host call from the words given and leaves the rest 0. The list may hold at most six
// words, the size of hostcall::words. Only the pointer to the pixels is kept, so what it points to
// has to outlive each replay of the call.
hostcall call(unsigned char opcode, std::initializer_list<w32> words, const void *pixels = nullptr) {
    hostcall c = {opcode, {}, pixels};
    int i = 0;
    for (w32 w : words)
        c.words[i++] = w;
    return c;
}

// Two images of 16 by 16 at four bytes, 1024 bytes each, the size that create() asks for. They
// have static storage, so the pointers that load() puts into calls stay valid for the whole run.
unsigned char texels[2][16 * 16 * 4];
// The data that vertex() hands to x_vx. It travels in the call's pixels pointer, which
// x_loadtexturelevel uses for texels. The entries are words, so the fractions are stored as float
// bits and the zeros are plain.
const w32 attributes[11] = {0, word(1), word(1), word(1), word(1), word(0.25f), word(0.5f),
                            0, word(0.75f), word(0.125f), 0};

// The call doesn't say which handle comes back. The cases count on the textures being 1, 2, 3 in
// order of creation, so putting a create() in front of others shifts each handle named after it.
hostcall create(w32 flags = 0) { return call(shadow::op_x_createtexture, {flags, 16, 16}); }
// image picks one of the two arrays in texels and has to be 0 or 1.
hostcall load(w32 handle, int image = 0) {
    return call(shadow::op_x_loadtexturelevel, {handle, 0}, texels[image]);
}
hostcall texture2(w32 a, w32 b) { return call(shadow::op_x_texture2, {a, b}); }
hostcall texture(w32 a) { return call(shadow::op_x_texture, {a}); }
hostcall procombine(w32 rgb, w32 alpha) { return call(shadow::op_x_procombine, {rgb, alpha}); }
// The words of a call are integers, so float arguments pass as their bits through word(); a plain
// conversion would turn 0.25 into 0.
hostcall envcolor(float r, float g, float b, float a) {
    return call(shadow::op_x_envcolor, {word(r), word(g), word(b), word(a)});
}
// Ends a frame. random_frame ends its frames the same way, and the opening is written at a frame
// end, so a frame written by hand needs it as its last call.
hostcall finish() { return call(shadow::op_x_finish, {}); }
// Its place in the list counts: a projection() before fastfpu(0) is computed at another precision
// than one after it, and some of the cases rest on just that.
hostcall fastfpu(w32 on) { return call(shadow::op_x_fastfpu, {on}); }
// Only the first argument varies; the other two are fixed, so two projections in a chain differ by
// fovy alone.
hostcall projection(float fovy) {
    return call(shadow::op_x_projection, {word(fovy), word(1), word(500)});
}
hostcall vertex() { return call(shadow::op_x_vx, {word(1), word(2), word(-5)}, attributes); }

// Codes for the combine calls. UNLISTED plays a code that the combine functions don't list, so
// that a call writes one part and leaves the other as it was: after procombine(MODULATE, TEXTURE),
// procombine(SHADE, UNLISTED) must leave the earlier alpha step in force. Three of the cases
// depend on it and would test nothing new with a listed code.
constexpr w32 ONE = 0x1301, SHADE = 0x1302, TEXTURE = 0x1303, MODULATE = 0x1305,
              BLEND = 0x130f, UNLISTED = 0x1306;

// One named frame of calls. The name is what a failure prints, so it says which state has to
// survive.
struct regression {
    const char *name;
    std::vector<hostcall> calls;
};

// One case for each way in which keeping the last call of each function
// lost state, played on both paths.
const std::vector<regression> &regressions() {
    // Built at the first call and kept for the run, so each test gets a reference to the same
    // list. The order inside a case is the point of it: most of the cases set a value and then
    // make a call that touches only a part of it, or that changes which unit the next call
    // reaches.
    static const std::vector<regression> cases = {
        // Two units: unit 1 is active after x_texture2 a b; x_envcolor sets
        // unit 0's colour all the same.
        {"envcolor_after_texture2_on_two_units",
         {create(), create(), texture2(1, 2), envcolor(0.25f, 0.5f, 0.75f, 1), finish()}},
        {"texture2_with_a_free_second_handle_keeps_unit_1",
         {create(), create(), texture2(1, 2), texture2(1, 0), finish()}},
        {"texture_freed_while_bound_stays_bound",
         {create(), load(1), texture(1), call(shadow::op_x_freetexture, {1}), finish()}},
        {"create_and_upload_bind_on_the_active_unit",
         {create(), load(1), create(), load(2, 1), texture2(1, 2), create(), load(3), finish()}},
        {"combine_for_unit_1_lands_on_unit_1",
         {create(), create(), texture2(1, 2), procombine(BLEND, MODULATE), texture(1),
          procombine(TEXTURE, TEXTURE), finish()}},
        {"alpha_step_outlives_a_later_unlisted_alpha_code",
         {create(), texture(1), procombine(MODULATE, TEXTURE), procombine(SHADE, UNLISTED), finish()}},
        {"mode_outlives_a_later_unlisted_colour_code",
         {create(), texture(1), procombine(MODULATE, MODULATE), procombine(UNLISTED, SHADE),
          call(shadow::op_x_procombine2, {UNLISTED, SHADE, MODULATE}), finish()}},
        {"constant_colour_of_comb_one_read_by_a_later_blend",
         {create(), texture(1), envcolor(0.5f, 0.25f, 0, 1), procombine(ONE, ONE),
          procombine(BLEND, UNLISTED), finish()}},
        {"projection_keeps_the_precision_it_was_made_at",
         {fastfpu(1), call(shadow::op_x_projmatrix, {0}), projection(60), fastfpu(0), finish()}},
        // The viewport made at the host's own precision before its first
        // x_fastfpu, after which the opening's chain switches.
        {"viewport_keeps_the_hosts_own_precision",
         {call(shadow::op_x_viewport, {word(1e-6f), 0, word(320), word(240)}), fastfpu(1),
          call(shadow::op_x_projmatrix, {0}), projection(60), finish()}},
        {"projection_at_the_hosts_own_precision_after_a_switched_one",
         {projection(45), fastfpu(1), projection(50), call(shadow::op_x_projmatrix, {0}),
          projection(60), finish()}},
        // x_init on the open display, then the open that returns at once:
        // the plug-in drives the active unit alone, and x_close closes
        // nothing.
        {"x_init_on_the_open_display_leaves_one_unit_driven",
         {create(), load(1), create(), load(2, 1), texture2(1, 2), procombine(BLEND, MODULATE),
          call(shadow::op_x_init, {}), call(shadow::op_x_open, {0, 160, 120}), texture2(2, 1),
          procombine(TEXTURE, TEXTURE), envcolor(0.5f, 0.25f, 0, 1), finish()}},
        {"x_init_then_filled_mode_switches_the_active_unit_off",
         {create(), create(), texture2(1, 2), call(shadow::op_x_geometry, {1}),
          call(shadow::op_x_init, {}), call(shadow::op_x_open, {0, 160, 120}),
          call(shadow::op_x_geometry, {0}), texture(1), finish()}},
        {"x_close_after_x_init_closes_nothing",
         {create(), load(1), texture(1), call(shadow::op_x_init, {}), call(shadow::op_x_close, {0}),
          call(shadow::op_x_open, {0, 160, 120}), call(shadow::op_x_begin, {2}), vertex(),
          call(shadow::op_x_end, {}), finish()}},
        {"fog_enable_keeps_the_mode_of_the_call_before",
         {call(shadow::op_x_fog, {0x1f01, word(10), word(100), word(1), 0, 0}),
          call(shadow::op_x_fog, {0x1001, 0, 0, word(0), word(1), 0}), finish()}},
        {"wireframe_keeps_the_coordinates_of_the_last_filled_vertex",
         {call(shadow::op_x_begin, {2}), vertex(), call(shadow::op_x_end, {}),
          call(shadow::op_x_geometry, {1}), finish()}},
        {"texturing_on_with_no_texture_after_cleartexmem",
         {create(), load(1), texture2(1, 1), call(shadow::op_x_cleartexmem, {}), create(), finish()}},
    };
    return cases;
}

// The parameter is the path of the plug-in: true for two texture units, false for one. It goes to
// replay::check as twounits.
class opening_puts_back : public ::testing::TestWithParam<bool> {};

// Each case is played as a session of a single frame. EXPECT is used here, not ASSERT, so one
// failing case doesn't hide the ones after it.
TEST_P(opening_puts_back, each_case_of_written_and_read_state) {
    for (const regression &r : regressions()) {
        replay::outcome o = replay::check({r.calls}, GetParam());
        EXPECT_TRUE(o.differences.empty()) << r.name << ":\n" << report(o);
    }
}

// Whatever the host's own precision (the system's 53 bits, or the 64 of a
// thread that reset its x87 unit), which no x_fastfpu goes back to, the
// calls made at it before the first x_fastfpu are made at it in the
// opening too.
TEST_P(opening_puts_back, calls_at_any_host_precision) {
    // The viewport comes before the first x_fastfpu and so is computed at the host's precision,
    // while the projection comes after the switch. The opening has to reproduce both in one
    // sequence.
    std::vector<hostcall> calls = {call(shadow::op_x_viewport, {word(1e-6f), 0, word(320), word(240)}),
                                   fastfpu(1), call(shadow::op_x_projmatrix, {0}), projection(60),
                                   finish()};
    // Bits 8 and 9 of the x87 control word choose the precision: 0x27f has 10 there for 53 bits,
    // 0x37f has 11 for 64 bits, and 0x7f has 00 for 24 bits. The other bits are the same in all
    // three.
    for (unsigned short host : {0x27f, 0x37f, 0x7f}) {
        replay::outcome o = replay::check({calls}, GetParam(), host);
        EXPECT_TRUE(o.differences.empty()) << std::hex << host << "\n" << report(o);
    }
}

// The projection chain since its reset is kept whole, however long.
TEST_P(opening_puts_back, a_projection_chain_of_many_calls) {
    // The reset starts the chain, so that it holds just the projections that follow.
    std::vector<hostcall> calls = {call(shadow::op_x_projmatrix, {0})};
    // The angles run from 30 to 69, each different, so a projection that is lost changes the
    // product. The count has to stay under shadow::chain_limit, past which the shadow reports the
    // chain as cut.
    for (int i = 0; i < 40; i++)
        calls.push_back(projection(30.0f + (float)i));
    calls.push_back(finish());
    replay::outcome o = replay::check({calls}, GetParam());
    EXPECT_TRUE(o.differences.empty()) << report(o);
}

// x_envcolor while the shadow thinks unit 1 active once wrote past the end
// of its table, over the open size; the size and the opening stay whole.
TEST_P(opening_puts_back, envcolor_leaves_the_open_size_alone) {
    std::vector<hostcall> calls = {create(), create(), texture2(1, 2)};
    for (int i = 0; i < 4; i++)
        calls.push_back(envcolor(100.0f, 200.0f, 300.0f, 400.0f));
    calls.push_back(finish());
    replay::outcome o = replay::check({calls}, GetParam());
    // The shadow is global and still holds the session that check() just played, so it can be
    // asked here. 160 by 120 is the size of the session's open; the colours above are large
    // numbers that could not pass for it.
    EXPECT_EQ(160u, shadow::open_words()[1]);
    EXPECT_EQ(120u, shadow::open_words()[2]);
    EXPECT_TRUE(o.open);
    EXPECT_TRUE(o.differences.empty()) << report(o);
}

// count random frames from the generator.
session random_session(replay::chooser &choose, int count) {
    // All frames are drawn from the one generator, in order, so a seed always gives the same
    // session. What the caller draws afterwards continues from where the frames stopped.
    session frames;
    for (int f = 0; f < count; f++)
        frames.push_back(replay::random_frame(choose));
    return frames;
}

// Long random sessions, recorded from every few frames.
TEST_P(opening_puts_back, random_sessions_from_any_frame) {
    // Counts the checks made, so that a change to the loops that leaves them nearly empty fails
    // the test instead of passing it.
    int tried = 0;
    for (uint64_t seed = 1; seed <= 24; seed++) {
        // One unit gets the even seeds and two units the odd ones, so the two paths never play the
        // same session: seed 1 gives 2 and 3.
        replay::seeded choose(seed * 2 + (GetParam() ? 1 : 0));
        session frames = random_session(choose, 60);
        // The first frame end is between 1 and 5 by seed, then every seventh: seed 1 checks after
        // frames 2, 9, 16 and on to 58. The shifted start spreads the checks over the frame ends
        // without playing all 60 for each seed.
        for (size_t k = 1 + seed % 5; k <= frames.size(); k += 7) {
            // The state at frame k depends on all calls before it, so each check replays the
            // session from frame 1 and doesn't go on from the last check.
            session upto(frames.begin(), frames.begin() + (long)k);
            replay::outcome o = replay::check(upto, GetParam());
            tried++;
            // ASSERT stops at the first failure, as later frame ends of the same session would
            // often repeat it. The seed and the frame are enough to play it again.
            ASSERT_TRUE(o.differences.empty())
                << "seed " << seed << ", after frame " << k << ":\n" << report(o);
        }
    }
    // The steps above give 8 or 9 checks per seed, 211 in all, so the bound leaves room for small
    // changes.
    EXPECT_GT(tried, 150);
}

// Sessions with a frame range and presses of the key mixed: the opening of
// every recording that the two start mid-session puts the state back.
TEST_P(opening_puts_back, every_recording_of_a_range_and_key_plan) {
    int tried = 0;
    for (uint64_t seed = 1; seed <= 16; seed++) {
        replay::seeded choose(seed * 31 + (GetParam() ? 1 : 0));
        session frames = random_session(choose, 40);
        // The plan is drawn after the frames from the same generator, so it doesn't alter them.
        // Both counts of 40 have to match the length of the session, since the starts are used as
        // offsets into it.
        replay::recordings r = replay::planned(replay::random_plan(choose, 40), 40);
        // k is a frame end, so the session up to it has k frames and the recording begins with
        // frame k + 1.
        for (int k : r.starts) {
            session upto(frames.begin(), frames.begin() + k);
            replay::outcome o = replay::check(upto, GetParam());
            tried++;
            ASSERT_TRUE(o.differences.empty())
                << "seed " << seed << ", recording from frame " << k + 1 << ":\n" << report(o);
        }
    }
    // Over 16 seeds this asks for more than two and a half mid-session starts per session on
    // average; with fewer the plans would hardly be tested.
    EXPECT_GT(tried, 40);
}

// The function at the end names the variants, so a failure reads two_units or one_unit where
// GoogleTest would otherwise print an index.
INSTANTIATE_TEST_SUITE_P(units, opening_puts_back, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "two_units" : "one_unit";
                         });

// How a frame range and the key combine: the frames of each recording.
TEST(recording_rule, a_range_and_the_key_make_these_recordings) {
    // Pairs of first and last frame, with last 0 for a recording still running at the end. A press
    // acts at a frame end: it stops a recording with that frame or starts one with the next. In
    // the first case the range gives 2 to 3, the press at the end of 4 starts at 5, and the press
    // at the end of 7 stops with 7.
    typedef std::vector<std::pair<int, int>> spans;
    struct {
        const char *name;
        uint32_t first, last;
        std::vector<int> presses;
        spans want;
    } const cases[] = {
        {"a range, then the key twice", 2, 3, {4, 7}, {{2, 3}, {5, 7}}},
        {"the key ends the range's recording, and the range's end not the next", 2, 6, {3, 4},
         {{2, 3}, {5, 0}}},
        {"a key recording over the range's first frame: the range starts none", 6, 8, {3, 9}, {{4, 9}}},
        {"a press where the range's recording ends is taken by that end", 2, 3, {3}, {{2, 3}}},
        {"a press where the range starts is taken by that start", 3, 5, {2}, {{3, 5}}},
        {"the key alone", 0, 0, {1, 2, 5}, {{2, 2}, {6, 0}}},
        {"everything, ended and begun again by the key", 1, 0, {2, 4}, {{1, 2}, {5, 0}}},
        {"a range to the end", 4, 0, {}, {{4, 0}}},
    };
    for (const auto &c : cases) {
        replay::plan p;
        p.first = c.first;
        p.last = c.last;
        // Every case runs for ten frames, so a press has to lie between 1 and 10.
        p.pressed.assign(10, false);
        // Presses are written as frame numbers from 1, while the plan's vector starts at 0.
        for (int f : c.presses)
            p.pressed[(size_t)f - 1] = true;
        EXPECT_EQ(c.want, replay::planned(p, 10).spans) << c.name;
    }
}

// The shadow keeps a call only while it still makes some part's value:
// however long the session, no more than there are parts.
TEST(shadow, keeps_a_bounded_number_of_calls) {
    replay::seeded choose(7);
    // The outcome is ignored here, as other tests cover it; the session only serves to fill the
    // shadow, which is asked after check() returns.
    replay::check(random_session(choose, 400), true);
    EXPECT_LE(shadow::kept_count(), 44);
}

// The hook gets a message and no context, so the messages are gathered in a variable of the file.
// They are copied into strings, so the text need not outlive the call.
std::vector<std::string> limits;
void on_limit_called(const char *what) { limits.push_back(what); }

// Past the chain's limit the log says once that the chain is cut.
TEST(shadow, says_once_when_the_chain_passes_its_limit) {
    // This test tells the shadow of calls directly, with no plug-in or OpenGL behind it. The reset
    // drops what earlier tests left in the global shadow.
    shadow::reset();
    shadow::on_limit = on_limit_called;
    w32 size[3] = {0, 64, 64};
    shadow::opened(size, true);
    w32 zero[6] = {}, words[6] = {word(60), word(1), word(100)};
    shadow::call(shadow::op_x_projmatrix, zero);
    // Goes ten past the limit, so a report for each call over it would show up as several
    // messages, not one.
    for (int i = 0; i < shadow::chain_limit + 10; i++)
        shadow::call(shadow::op_x_projection, words);
    // Taken off before the assertions, because a failing ASSERT returns at once and would leave
    // the hook set for later tests.
    shadow::on_limit = nullptr;
    // Has to be ASSERT, as the next line reads limits[0].
    ASSERT_EQ(1u, limits.size());
    EXPECT_NE(std::string::npos, limits[0].find("projection chain"));
}

// Which call made each part's value, as a tool that names it asks: each
// call told with its line as the tag.  The cases are where "the last call
// of each export" is the wrong answer: a reset by x_open or x_init, a call
// that writes fewer parts than another of its export, per-unit state.
struct told {
    // A call as the shadow is told of it. words may be shorter than six; tell() fills up with
    // zeros.
    unsigned char opcode;
    std::vector<w32> words;
};
struct maker_case {
    const char *name;
    bool twounits;
    std::vector<told> calls;  // line n + 1 for calls[n]
    // A plain function pointer, so the lambdas in the table may capture nothing; they ask the
    // global shadow that tell() has just filled.
    shadow::maker (*ask)();
    shadow::maker want;
};

void tell(const std::vector<told> &calls, bool twounits) {
    // Starts from an empty shadow, so the result depends only on the calls given and the cases can
    // stand in any order.
    shadow::reset();
    for (size_t n = 0; n < calls.size(); n++) {
        // The tag has to be set before the call is told, as the shadow notes it as the maker of
        // what the call writes. Lines count from 1, which leaves 0 to mean no line.
        shadow::call_tag = (uint32_t)n + 1;
        w32 words[6] = {};
        for (size_t k = 0; k < calls[n].words.size(); k++)
            words[k] = calls[n].words[k];
        // Opening, closing, x_init, creating and uploading have entry points of their own in the
        // shadow; all other calls go through shadow::call.
        switch (calls[n].opcode) {
        case shadow::op_x_open: shadow::opened(words, twounits); break;
        case shadow::op_x_close: shadow::closed(); break;
        case shadow::op_x_init: shadow::init(); break;
        // No plug-in runs here to hand out a handle, so the case gives it as the fourth word, and
        // later calls name the texture by it.
        case shadow::op_x_createtexture: shadow::created(words[0], words[1], words[2], words[3]); break;
        case shadow::op_x_loadtexturelevel: shadow::uploaded(words[0], words[1], image_ref{}); break;
        default: shadow::call(calls[n].opcode, words); break;
        }
    }
    // Back to 0, so that calls told by later tests don't carry the last line of this list.
    shadow::call_tag = 0;
}

TEST(shadow, names_the_call_that_made_each_value) {
    using shadow::maker;
    const told open = {shadow::op_x_open, {0, 64, 64}};
    const told texture = {shadow::op_x_createtexture, {0, 16, 16, 1}};
    // The last number of each expected maker is a line, counted from 1 with the open included. For
    // unit 1's environment: open is 1, the texture 2, x_texture2 3, the combine on unit 1 is 4,
    // x_texture 5 and the combine on unit 0 is 6. So unit 1 answers 4 and unit 0 answers 6. Adding
    // a call to a case moves the lines after it.
    const maker_case cases[] = {
        {"a blend before a close and an open: the open's default", true,
         {open, {shadow::op_x_blend, {X_BLEND_ONE, X_BLEND_ONE}}, {shadow::op_x_close, {0}}, open},
         [] { return shadow::part_maker(shadow::part_blendfunc); }, {maker::defaulted, shadow::op_x_open, 4}},
        {"a blend after the open: the blend", true,
         {open, {shadow::op_x_blend, {X_BLEND_ONE, X_BLEND_ONE}}},
         [] { return shadow::part_maker(shadow::part_blendfunc); }, {maker::written, shadow::op_x_blend, 2}},
        {"the offset switched off keeps the factor of the call before", true,
         {open, {shadow::op_x_zdecal, {replay::word(2)}}, {shadow::op_x_zdecal, {replay::word(1)}}},
         [] { return shadow::part_maker(shadow::part_offsetfactor); }, {maker::written, shadow::op_x_zdecal, 2}},
        {"and the switch is the later call's", true,
         {open, {shadow::op_x_zdecal, {replay::word(2)}}, {shadow::op_x_zdecal, {replay::word(1)}}},
         [] { return shadow::part_maker(shadow::part_offseton); }, {maker::written, shadow::op_x_zdecal, 3}},
        {"exp fog leaves linear fog's start", true,
         {open, {shadow::op_x_fog, {X_FOG_LINEAR, replay::word(2), replay::word(9)}},
          {shadow::op_x_fog, {X_FOG_EXP, 0, replay::word(0.5f)}}},
         [] { return shadow::part_maker(shadow::part_fogstart); }, {maker::written, shadow::op_x_fog, 2}},
        {"and writes the density", true,
         {open, {shadow::op_x_fog, {X_FOG_LINEAR, replay::word(2), replay::word(9)}},
          {shadow::op_x_fog, {X_FOG_EXP, 0, replay::word(0.5f)}}},
         [] { return shadow::part_maker(shadow::part_fogdensity); }, {maker::written, shadow::op_x_fog, 3}},
        {"unit 1's environment is the combine made on unit 1", true,
         {open, texture, {shadow::op_x_texture2, {1, 1}}, {shadow::op_x_procombine, {X_COMB_MODULATE, X_COMB_MODULATE}},
          {shadow::op_x_texture, {1}}, {shadow::op_x_procombine, {X_COMB_ADD, X_COMB_TEXTURE}}},
         [] { return shadow::env_maker(1, shadow::env_mode); }, {maker::written, shadow::op_x_procombine, 4}},
        {"unit 0's the one made after x_texture", true,
         {open, texture, {shadow::op_x_texture2, {1, 1}}, {shadow::op_x_procombine, {X_COMB_MODULATE, X_COMB_MODULATE}},
          {shadow::op_x_texture, {1}}, {shadow::op_x_procombine, {X_COMB_ADD, X_COMB_TEXTURE}}},
         [] { return shadow::env_maker(0, shadow::env_rgbfunc); }, {maker::written, shadow::op_x_procombine, 6}},
        {"unit 1's binding is x_texture2's", true,
         {open, texture, {shadow::op_x_texture2, {1, 1}}, {shadow::op_x_texture, {1}}},
         [] { return shadow::binding_maker(1); }, {maker::written, shadow::op_x_texture2, 3}},
        {"an upload binds", true,
         {open, texture, {shadow::op_x_texture, {1}}, {shadow::op_x_loadtexturelevel, {1, 0}}},
         [] { return shadow::binding_maker(0); }, {maker::written, shadow::op_x_loadtexturelevel, 4}},
        {"x_cleartexmem unbinds every unit", true,
         {open, texture, {shadow::op_x_texture2, {1, 1}}, {shadow::op_x_cleartexmem, {}}},
         [] { return shadow::binding_maker(1); }, {maker::written, shadow::op_x_cleartexmem, 4}},
        {"filled geometry switches texturing off", true,
         {open, texture, {shadow::op_x_texture, {1}}, {shadow::op_x_geometry, {0}}},
         [] { return shadow::texturing_maker(0); }, {maker::written, shadow::op_x_geometry, 4}},
        {"x_init puts the wireframe flag back", true,
         {open, {shadow::op_x_geometry, {X_WIREFRAME}}, {shadow::op_x_init, {}}},
         [] { return shadow::wireframe_maker(); }, {maker::defaulted, shadow::op_x_init, 3}},
        {"and leaves the polygon mode", true,
         {open, {shadow::op_x_geometry, {X_WIREFRAME}}, {shadow::op_x_init, {}}},
         [] { return shadow::polygon_maker(); }, {maker::written, shadow::op_x_geometry, 2}},
        {"a texture's filters are its last upload's", true,
         {open, texture, {shadow::op_x_loadtexturelevel, {1, 1}}, {shadow::op_x_loadtexturelevel, {1, 0}},
          {shadow::op_x_texture, {1}}},
         [] { return shadow::filter_maker(1); }, {maker::written, shadow::op_x_loadtexturelevel, 4}},
        {"with one unit the combine goes to the active unit", false,
         {open, {shadow::op_x_combine, {}}},
         [] { return shadow::env_maker(0, shadow::env_mode); }, {maker::written, shadow::op_x_combine, 2}},
        {"nothing is known without a display", true,
         {open, {shadow::op_x_blend, {X_BLEND_ONE, X_BLEND_ONE}}, {shadow::op_x_close, {0}}},
         [] { return shadow::part_maker(shadow::part_blendfunc); }, {maker::unknown, 0, 0}},
    };
    for (const maker_case &c : cases) {
        tell(c.calls, c.twounits);
        maker got = c.ask();
        // Kind, opcode and tag are compared one by one, so a failure shows whether the wrong call
        // was named or only the wrong line.
        EXPECT_EQ(c.want.kind, got.kind) << c.name;
        EXPECT_EQ(c.want.opcode, got.opcode) << c.name;
        EXPECT_EQ(c.want.tag, got.tag) << c.name;
    }
}

// The values the model gives, held by the inspector against OpenGL's.
TEST(shadow, gives_the_switches_and_bindings_the_calls_made) {
    // The second x_zdecal, with 1, switches the offset off but leaves the factor 2 of the first,
    // so the switch and the factor checked below come from different calls.
    tell({{shadow::op_x_open, {0, 64, 64}}, {shadow::op_x_zdecal, {replay::word(2)}}, {shadow::op_x_zdecal, {replay::word(1)}},
          {shadow::op_x_mask, {0, 0, X_DISABLE}}, {shadow::op_x_alphatest, {replay::word(0.5f)}},
          {shadow::op_x_createtexture, {0, 16, 16, 1}}, {shadow::op_x_texture2, {1, 1}}, {shadow::op_x_geometry, {X_WIREFRAME}}},
         true);
    EXPECT_FALSE(shadow::switched_on(shadow::part_offseton));
    EXPECT_EQ(2.0f, shadow::offset_factor());
    EXPECT_FALSE(shadow::switched_on(shadow::part_depthtest));
    EXPECT_TRUE(shadow::switched_on(shadow::part_alphaon));
    EXPECT_EQ(1u, shadow::bound(0));
    EXPECT_EQ(1u, shadow::bound(1));
    // Wireframe geometry leaves texturing on, unlike filled geometry, which switches it off.
    EXPECT_TRUE(shadow::texturing(1));
    EXPECT_TRUE(shadow::polygon_line());
    // An open alone, on one unit: tell() resets the shadow first, so these are the defaults of the
    // open. They differ from the values above, which shows that nothing of the earlier session is
    // left.
    tell({{shadow::op_x_open, {0, 64, 64}}}, false);
    EXPECT_TRUE(shadow::switched_on(shadow::part_depthtest));
    EXPECT_FALSE(shadow::switched_on(shadow::part_alphaon));
    EXPECT_EQ(0.0f, shadow::offset_factor());
    EXPECT_FALSE(shadow::texturing(0));
}

} // namespace
