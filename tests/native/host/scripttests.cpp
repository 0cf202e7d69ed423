// The call-script reader: what each kind of line becomes, and the message for
// each kind of mistake.  Expected values come from the script format, the
// host codes of valdorix.h and IEEE single precision, not from the reader.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "script.h"
#include "png.h"
#include "vx_levelsize.h"

using namespace vxscript;
using namespace std::string_literals;

namespace {

// A step as text: the function, then each argument by kind, floats by bits.
std::string render(const script &sc, const step &st) {
    std::ostringstream o;
    o << functions[st.fn].name;
    // One letter for each script argument, in step with st.args: i is an integer, f a float, t a
    // texture and m an image. A letter without a case here would add nothing to the text, so a new
    // kind needs its own case.
    const char *kinds = functions[st.fn].args;
    for (size_t k = 0; k < st.args.size(); k++) {
        const arg &a = st.args[k];
        char b[32];
        switch (kinds[k]) {
        case 'i': o << " " << a.i; break;
        // Bits are compared instead of values because a NaN is unequal to itself and because 0 and
        // -0 compare equal. 0.5 comes out as f3f000000.
        case 'f': snprintf(b, sizeof b, " f%08x", a.fbits); o << b; break;
        // A texture given by name holds an index into sc.texnames, one given by number has a
        // negative texname and keeps the number in i. The two print differently, t:brick and t#3,
        // so a test can tell which way the reader took.
        case 't':
            if (a.texname >= 0)
                o << " t:" << sc.texnames[a.texname];
            else
                o << " t#" << a.i;
            break;
        // The image kind's value picks the letter, so the order of the letters has to follow the
        // order of the values in image_source.
        case 'm': o << " m:" << "scgf"[st.image.what]; break;
        }
    }
    return o.str();
}

// Leaves the every-frame argument at its default, so x_finish takes no frame name in scripts read
// through here. A test that needs those names calls parse_script itself. Relative PNG names are
// looked up in dir.
bool parse(const std::string &text, script &sc, error &err, const std::string &dir = ".") {
    return parse_script(text, dir, sc, err);
}

// One line of script and the text that render gives for the step it becomes. Integers are expected
// in decimal after names and '|' are resolved, for example X_TEX_MIPMAP | X_TEX_CLAMP as 512 + 256
// = 768, and floats as the eight hexadecimal digits of their bits.
struct goodline {
    const char *line;
    const char *expected;
};

// Code values: X_BLEND_ONE 0x1202 = 4610, X_BLEND_OWNALPHA 0x1204 = 4612,
// X_BLEND_INVOWNALPHA 0x1207 = 4615, X_TEX_CLAMP 0x100, X_TEX_MIPMAP 0x200,
// X_FOG_EXP 0x1f02 = 7938, X_QUADSTRIP 8.
// The one table of code names: what a converted capture writes for an
// argument, and that the reader reads it back to the same value.
TEST(code_names, an_argument_reads_as_the_script_writes_it) {
    const struct {
        const char *fn;
        int index;
        int32_t value;
        const char *text; // "" for the number
        const char *line; // a line with the text for "@"
    } cases[] = {
        {"x_blend", 0, 0x1204, "X_BLEND_OWNALPHA", "x_blend @ 0"},
        {"x_blend", 1, 0x1208, "X_BLEND_INVOTHERALPHA", "x_blend 0 @"},
        {"x_blend", 1, 0, "", ""},
        {"x_blend", 0, 0x1301, "", ""}, // a combine mode is no blend factor
        {"x_procombine", 1, 0x130F, "X_COMB_BLEND", "x_procombine 0 @"},
        {"x_procombine2", 2, 0x1302, "X_COMB_SHADE", "x_procombine2 0 0 @"},
        {"x_combine2", 0, 0x1305, "X_COMB_MODULATE", "x_combine2 @ 0 0"},
        {"x_mask", 2, 0x10d4, "X_CMP_LEQUAL", "x_mask 0 0 @"},
        {"x_mask", 2, 0x1001, "X_ENABLE", "x_mask 0 0 @"},
        {"x_mask", 0, 0x1001, "", ""},
        {"x_dither", 0, 0x1002, "X_DISABLE", "x_dither @"},
        {"x_fog", 0, 0x1f03, "X_FOG_LINEARB", "x_fog @ 0 1 0 0 0"},
        {"x_fog", 0, 0x1002, "X_DISABLE", "x_fog @ 0 1 0 0 0"},
        {"x_fog", 0, 0x1001, "", ""},
        {"x_createtexture", 0, 0x300, "X_TEX_CLAMP | X_TEX_MIPMAP", "x_createtexture @ 8 8"},
        {"x_createtexture", 0, 0x3800, "X_TEX_POINT | X_TEX_WRAPS | X_TEX_WRAPT", "x_createtexture @ 8 8"},
        {"x_createtexture", 0, 0x400, "", ""}, // a bit that no flag names
        {"x_createtexture", 0, 0, "", ""},
        {"x_createtexture", 1, 0x100, "", ""}, // the width
        {"x_begin", 0, 2, "X_TRIS", "x_begin @"},
        {"x_begin", 0, 9, "X_POLYGON", "x_begin @"},
        {"x_begin", 0, 10, "", ""},
        {"x_geometry", 0, 1, "X_WIREFRAME", "x_geometry @"},
        {"x_geometry", 0, 0, "", ""},
        {"x_alphatest", 0, 0x1202, "", ""},
    };
    for (const auto &c : cases) {
        std::string text = vxcommon::code_text(c.fn, c.index, c.value);
        EXPECT_EQ(c.text, text) << c.fn << " argument " << c.index << " = " << c.value;
        if (!*c.line)
            continue;
        std::string line = c.line;
        line.replace(line.find('@'), 1, text);
        script sc;
        error err;
        ASSERT_TRUE(parse(line + "\n", sc, err)) << line << ": " << err.message;
        EXPECT_EQ(c.value, sc.steps[0].args[c.index].i) << line;
    }
}

// Code values: X_BLEND_ONE 0x1202 = 4610, X_BLEND_OWNALPHA 0x1204 = 4612,
// X_BLEND_INVOWNALPHA 0x1207 = 4615, X_TEX_CLAMP 0x100, X_TEX_MIPMAP 0x200,
// X_FOG_EXP 0x1f02 = 7938, X_QUADSTRIP 8.
const goodline goodlines[] = {
    {"x_blend X_BLEND_OWNALPHA X_BLEND_INVOWNALPHA", "x_blend 4612 4615"},
    {"x_blend(X_BLEND_ONE, 0x1202)", "x_blend 4610 4610"},
    {"  x_blend\t4610,4615   # tabs, commas and a comment", "x_blend 4610 4615"},
    {"x_createtexture X_TEX_MIPMAP | X_TEX_CLAMP 64 32", "x_createtexture 768 64 32"},
    {"x_createtexture(X_TEX_MIPMAP|X_TEX_CLAMP|0x400, 8, 8)", "x_createtexture 1792 8 8"},
    {"x_begin X_QUADSTRIP", "x_begin 8"},
    {"x_begin -1", "x_begin -1"},
    {"x_mask 0 0 0xffffffff", "x_mask 0 0 -1"},
    {"x_mask 0 0 4294967295", "x_mask 0 0 -1"},
    {"x_alphatest 0.5", "x_alphatest f3f000000"},
    {"x_alphatest 1", "x_alphatest f3f800000"},
    {"x_alphatest 0.1", "x_alphatest f3dcccccd"},
    {"x_alphatest 0x1.99999ap-4", "x_alphatest f3dcccccd"},
    {"x_alphatest 0x1.8p-1", "x_alphatest f3f400000"},
    {"x_alphatest -0x1p+0", "x_alphatest fbf800000"},
    {"x_alphatest 0x1p-149", "x_alphatest f00000001"},
    {"x_alphatest -2.5e-1", "x_alphatest fbe800000"},
    {"x_zdecal inf", "x_zdecal f7f800000"},
    {"x_zdecal -inf", "x_zdecal fff800000"},
    // bits: gives any float by its bits, NaN payloads and signs included
    {"x_zdecal bits:7f800001", "x_zdecal f7f800001"},
    {"x_alphatest bits:FFC00001", "x_alphatest fffc00001"},
    {"x_alphatest bits:7fc00000", "x_alphatest f7fc00000"},
    {"x_alphatest bits:3eaaaaab", "x_alphatest f3eaaaaab"},
    {"x_vx 0 0 0 bits:7fa00000 1 1 1 1 0 0 0 0 0 bits:ff812345",
     "x_vx f00000000 f00000000 f00000000 f7fa00000 f3f800000 f3f800000 f3f800000 "
     "f3f800000 f00000000 f00000000 f00000000 f00000000 f00000000 fff812345"},
    {"x_fog X_FOG_EXP 0 0.25 1 0.5 0", "x_fog 7938 f00000000 f3e800000 f3f800000 f3f000000 f00000000"},
    {"x_vx 1 -2 3 0 1 0 0.5 1 0.25 0.75 0 0 1 0",
     "x_vx f3f800000 fc0000000 f40400000 f00000000 f3f800000 f00000000 f3f000000 "
     "f3f800000 f3e800000 f3f400000 f00000000 f00000000 f3f800000 f00000000"},
    {"x_end", "x_end"},
    {"x_end()", "x_end"},
    {"x_readfb 0 8 4 16 2", "x_readfb 0 8 4 16 2"},
    {"x_texture 7", "x_texture t#7"},
    {"x_texture2 0 X_TRIS", "x_texture2 t#0 t#2"},
    {"p_getinfo", "p_getinfo"},
    {"x_open 0 320 240", "x_open 0 320 240"},
};

// Each line is read as a whole script of its own, so no line can lean on a size or a texture name
// from another row.
TEST(script_lines, each_good_line_becomes_its_call_with_its_arguments) {
    for (const goodline &g : goodlines) {
        script sc;
        error err;
        ASSERT_TRUE(parse(g.line, sc, err)) << g.line << "\n  -> " << err.message;
        // Guards the index below: a line that read well but gave no step would otherwise be read
        // past the end of the list.
        ASSERT_EQ(sc.steps.size(), 1u) << g.line;
        EXPECT_EQ(render(sc, sc.steps[0]), g.expected) << g.line;
    }
}

// Every field of a step but the texts of its arguments, which a kept step
// does not hold, and its line's text when that was not kept.
void expect_same_step(const step &want, const step &got, bool withtext) {
    SCOPED_TRACE("line " + std::to_string(want.line) + ": " + want.text);
    EXPECT_EQ(want.what, got.what);
    EXPECT_EQ(want.line, got.line);
    EXPECT_EQ(withtext ? want.text : "", got.text);
    EXPECT_EQ(want.fn, got.fn);
    ASSERT_EQ(want.args.size(), got.args.size());
    for (size_t k = 0; k < want.args.size(); k++) {
        EXPECT_EQ(want.args[k].i, got.args[k].i) << "argument " << k + 1;
        EXPECT_EQ(want.args[k].fbits, got.args[k].fbits) << "argument " << k + 1;
        EXPECT_EQ(want.args[k].texname, got.args[k].texname) << "argument " << k + 1;
    }
    EXPECT_EQ(want.texname, got.texname);
    EXPECT_EQ(want.framename, got.framename);
    EXPECT_EQ(want.caption, got.caption);
    const image_source &a = want.image, &b = got.image;
    EXPECT_EQ(a.what, b.what);
    EXPECT_EQ(0, memcmp(a.first, b.first, 4));
    EXPECT_EQ(0, memcmp(a.second, b.second, 4));
    EXPECT_EQ(a.square, b.square);
    EXPECT_EQ(a.axis, b.axis);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.fullpath, b.fullpath);
    EXPECT_EQ(a.filewidth, b.filewidth);
    EXPECT_EQ(a.fileheight, b.fileheight);
    EXPECT_EQ(want.sized, got.sized);
    EXPECT_EQ(want.level_width, got.level_width);
    EXPECT_EQ(want.level_height, got.level_height);
    EXPECT_EQ(want.pastlimit, got.pastlimit);
    EXPECT_EQ(want.finishname, got.finishname);
    EXPECT_EQ(want.x, got.x);
    EXPECT_EQ(want.y, got.y);
    EXPECT_EQ(want.tolerance, got.tolerance);
    EXPECT_EQ(0, memcmp(want.colour, got.colour, 4));
    EXPECT_EQ(want.alpha, got.alpha);
}

// Whether two steps are the same as expect_same_step sees them (quickly,
// for long scripts).
bool same_step(const step &a, const step &b, bool withtext) {
    bool args = a.args.size() == b.args.size();
    for (size_t k = 0; args && k < a.args.size(); k++)
        args = a.args[k].i == b.args[k].i && a.args[k].fbits == b.args[k].fbits &&
               a.args[k].texname == b.args[k].texname;
    const image_source &p = a.image, &q = b.image;
    return args && a.what == b.what && a.line == b.line && (withtext ? a.text : "") == b.text &&
           a.fn == b.fn && a.texname == b.texname && a.framename == b.framename &&
           a.caption == b.caption && p.what == q.what && !memcmp(p.first, q.first, 4) &&
           !memcmp(p.second, q.second, 4) && p.square == q.square && p.axis == q.axis &&
           p.path == q.path && p.fullpath == q.fullpath && p.filewidth == q.filewidth &&
           p.fileheight == q.fileheight && a.sized == b.sized && a.level_width == b.level_width &&
           a.level_height == b.level_height && a.pastlimit == b.pastlimit &&
           a.finishname == b.finishname && a.x == b.x && a.y == b.y && a.tolerance == b.tolerance &&
           !memcmp(a.colour, b.colour, 4) && a.alpha == b.alpha;
}

// The steps a script plays, through a step_list with and without the text.
void expect_kept_as_read(const script &sc) {
    for (bool withtext : {false, true}) {
        step_list kept(withtext);
        for (const step &st : sc.steps)
            kept.add(st);
        EXPECT_EQ(sc.steps.size(), kept.size());
        step_list::cursor c(kept);
        step got;
        size_t n = 0;
        while (n < sc.steps.size() && c.next(got)) {
            expect_same_step(sc.steps[n], got, withtext);
            if (::testing::Test::HasFailure())
                return;
            n++;
        }
        EXPECT_EQ(sc.steps.size(), n);
        EXPECT_FALSE(c.next(got)); // and nothing after the last
    }
}

// The host's pass over a file (check_file, its plain lines read on helper
// threads) against the reader line by line (parse_script): the same steps,
// the same sizes, the same first wrong line and message, for every number
// of helpers, with and without the lines' texts kept.
void expect_checked_as_read(const std::string &text, const std::string &dir, const char *name,
                            int good = -1) {
    script sc;
    error want;
    bool wantok = parse_script(text, dir, sc, want);
    if (good >= 0)
        ASSERT_EQ(good == 1, wantok) << describe(name, want);
    std::string path = ::testing::TempDir() + "/" + name;
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    for (int helpers : {0, 1, 3}) {
        for (bool withtext : {false, true}) {
            if (withtext && helpers > 0)
                continue; // the lines' texts are read on this thread alone
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(helpers) + " helpers" +
                         (withtext ? ", texts kept" : ""));
            FILE *f = fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            read_options o;
            o.basedir = dir;
            o.texts = withtext;
            reader rd(o);
            step_list kept(withtext);
            error got;
            uint64_t seen = 0;
            bool ok = check_file(f, rd, helpers, kept, [&](uint64_t done) {
                EXPECT_GE(done, seen);
                seen = done;
            }, got);
            fclose(f);
            ASSERT_EQ(wantok, ok) << describe(name, got);
            EXPECT_EQ(want.line, got.line);
            EXPECT_EQ(want.message, got.message);
            if (ok) {
                EXPECT_EQ(text.size(), seen);
                EXPECT_EQ(sc.width, rd.width);
                EXPECT_EQ(sc.height, rd.height);
            }
            ASSERT_EQ(sc.steps.size(), kept.size());
            step_list::cursor c(kept);
            step st;
            for (const step &one : sc.steps) {
                ASSERT_TRUE(c.next(st));
                if (!same_step(one, st, withtext)) {
                    expect_same_step(one, st, withtext);
                    return;
                }
            }
            EXPECT_FALSE(c.next(st));
        }
    }
    remove(path.c_str());
}

TEST(script_check, the_pass_over_a_file_reads_the_scenes_and_seeds_as_the_reader_does) {
    int read = 0;
    for (const char *dir : {VXSOURCEDIR "/scenes", VXSOURCEDIR "/tests/native/host/corpus"}) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            expect_checked_as_read(text, dir, "seed.vxs");
            if (::testing::Test::HasFailure())
                return;
            read++;
        }
    }
    EXPECT_GE(read, 10);
}

// A script of a few MiB, across many blocks: runs of vertex lines broken by
// every other kind of line (comments, blank lines, CR LF, parentheses,
// names, read-backs, lines that repeat), then the same script with one
// wrong line at a place chosen at random, of each kind of fault.
TEST(script_check, the_pass_over_a_file_finds_the_first_wrong_line_as_the_reader_does) {
    std::mt19937 rnd(28);
    auto hexfloat = [&] {
        char b[32];
        snprintf(b, sizeof b, "%a", (double)(float)((int)(rnd() % 20001) - 10000) / 256.0);
        return std::string(b);
    };
    std::vector<std::string> lines = {"size 320 240", "texture t0 = x_createtexture X_TEX_CLAMP 8 8",
                                      "texture t1 = x_createtexture 0 16 16", "capture"};
    while (lines.size() < 6000) {
        int kind = (int)(rnd() % 100);
        if (kind < 80) {
            std::string l = "x_vx";
            for (int k = 0; k < 14; k++)
                l += (rnd() % 4 ? " " : "\t") + (rnd() % 3 ? hexfloat() : std::to_string(rnd() % 9));
            lines.push_back(l);
            if (rnd() % 10 == 0)
                lines.push_back(l); // a line that repeats
            continue;
        }
        static const char *others[] = {
            "x_begin X_TRIS", "x_end", "# a comment", "", "   ", "x_vx 1 2 3 4 5 6 7 8 9 10 11 12 13 14\r",
            "x_vx(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14)", "x_texture2 t0 t1",
            "x_blend X_BLEND_OWNALPHA X_BLEND_INVOWNALPHA", "x_readfb 0 0 0 8 8", "expect 1 1 000000 255",
            "x_finish", "capture", "x_open 0 320 240", "x_clear 1 1 0.1 0.2 0.3",
            "x_loadtexturelevel t0 0 solid:ff00ff00", "x_vx 1 2 3 4 5 6 7 8 9 10 11 12 13 14 # c",
            "x_mask 0 0 7", "x_alphatest 0x1.8p-1", "x_viewport 0 0 320 240",
            "x_vx 0 0 0 0 0 0 0 0 0 0 0 0 0 caf\xc3\xa9"};
        lines.push_back(others[rnd() % (sizeof others / sizeof *others)]);
    }
    auto join = [](const std::vector<std::string> &ls) {
        std::string t;
        for (const std::string &l : ls)
            t += l + "\n";
        return t;
    };
    std::string good = join(lines);
    // Drop the line that is wrong on purpose (an é in a number) for the
    // good form.
    std::vector<std::string> clean;
    for (const std::string &l : lines)
        if (l.find("caf") == std::string::npos)
            clean.push_back(l);
    expect_checked_as_read(join(clean), ".", "good.vxs", 1);
    std::string last = join(clean);
    last.pop_back(); // no LF at the end
    expect_checked_as_read(last, ".", "nolf.vxs", 1);
    expect_checked_as_read(good, ".", "cafe.vxs", 0);
    const std::string faults[] = {"x_vx 1 2 3", "x_vx 1 2 3 4 5 6 7 8 9 10 11 12 13 0x1p", "x_nothing",
                                  std::string("x_vx 1\x01 2"), std::string("x_end\xff"),
                                  std::string("x_vx 0\0 1", 9), "x_vx \xef\xbb\xbf" "1",
                                  std::string(70000, 'x'), "x_readfb 0 0 0 9999 1",
                                  "x_loadtexturelevel nothere 0 solid:00000000"};
    for (const std::string &fault : faults) {
        std::vector<std::string> bad = clean;
        size_t at = 1 + rnd() % (bad.size() - 1);
        bad.insert(bad.begin() + (ptrdiff_t)at, fault);
        expect_checked_as_read(join(bad), ".", "bad.vxs", 0);
        if (::testing::Test::HasFailure())
            return;
    }
    // A line past the limit at the very end, with no LF.
    expect_checked_as_read(join(clean) + std::string(70000, 'y'), ".", "long.vxs", 0);
}

// Past the list's limit the steps are dropped and only counted, whether
// this thread or a helper kept them.
TEST(script_check, past_the_limit_the_kept_steps_are_dropped_and_counted) {
    std::string text = "x_begin X_TRIS\n";
    for (int i = 0; i < 20000; i++)
        text += "x_vx " + std::to_string(i) + " 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    text += "x_end\n";
    std::string path = ::testing::TempDir() + "/limit.vxs";
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    for (int helpers : {0, 2}) {
        for (uint64_t limit : {(uint64_t)16, (uint64_t)100000, UINT64_MAX}) {
            FILE *f = fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            reader rd(read_options{});
            step_list kept;
            kept.limit(limit);
            error err;
            ASSERT_TRUE(check_file(f, rd, helpers, kept, [](uint64_t) {}, err)) << err.message;
            fclose(f);
            EXPECT_EQ(20002u, kept.size());
            EXPECT_EQ(limit != UINT64_MAX, kept.dropped()) << limit;
            if (kept.dropped())
                EXPECT_EQ(0u, kept.bytes());
        }
    }
    remove(path.c_str());
}

// The line "NAME ARGS" then tail, after prefix, read by the quick path and
// "NAME(ARGS)" by the general one: the same last step, texts and all, or the
// same error on the same line.
void expect_quick_as_general(const std::string &prefix, const std::string &name,
                             const std::string &args, const std::string &tail) {
    std::string quick = prefix + name + " " + args + tail;
    std::string general = prefix + name + "(" + args + ")";
    SCOPED_TRACE(quick);
    script a, b;
    error ea, eb;
    bool oka = parse(quick, a, ea), okb = parse(general, b, eb);
    ASSERT_EQ(okb, oka);
    if (!oka) {
        EXPECT_EQ(eb.message, ea.message);
        EXPECT_EQ(eb.line, ea.line);
        return;
    }
    ASSERT_EQ(prefix.empty() ? 1u : 2u, a.steps.size());
    ASSERT_EQ(a.steps.size(), b.steps.size());
    const step &q = a.steps.back(), &g = b.steps.back();
    EXPECT_EQ(render(b, g), render(a, q));
    EXPECT_EQ(name + " " + args, q.text);
    for (size_t k = 0; k < q.args.size(); k++)
        EXPECT_EQ(g.args[k].text, q.args[k].text);
}

// A call line of plain numbers is read by a quick path, and the same line
// with parentheses by the general one: each must give the same step, and a
// line that one refuses the other refuses with the same message.
TEST(script_lines, the_quick_path_reads_a_call_as_the_general_path_does) {
    const char *floats[] = {"0", "1", "-1", "+2.5", "0.1", ".5", "5.", "1e-45", "-0", "1e39",
                            "3.4028235e38", "0x1.99999ap-4", "-0x1p+0", "0X1.8P-1", "0x0p+0",
                            "0x1p-149", "+0x1.fffffep+127", "0x1.000001p0", "0x1p", "1.5e",
                            "1,5", "bits:7fa00000", "nan", "-inf", "Infinity", "--1", "1x",
                            "0x", ".", "+", "1..2", "0x1.8p-1x"};
    const char *integers[] = {"0", "7", "-1", "+12", "2147483647", "-2147483648", "4294967295",
                              "4294967296", "-2147483649", "07", "00", "-0", "0x10", "12345678901",
                              "X_TRIS", "X_NOTACODE", "1.5", "9|2"};
    struct call {
        const char *name;
        int count;
        bool floats;
    } calls[] = {{"x_vx", 14, true}, {"x_alphatest", 1, true}, {"x_viewport", 4, true},
                 {"x_begin", 1, false}, {"x_mask", 3, false}, {"x_readfb", 5, false}};
    for (const call &c : calls) {
        for (const char *word : c.floats ? std::vector<const char *>(std::begin(floats), std::end(floats))
                                         : std::vector<const char *>(std::begin(integers), std::end(integers))) {
            // The word in every place, the others a plain 1.
            for (int at = 0; at < c.count; at++) {
                std::string args;
                for (int k = 0; k < c.count; k++)
                    args += std::string(k ? " " : "") + (k == at ? word : "1");
                expect_quick_as_general("x_clear 1 1 0 0 0\n  ", c.name, args, "\t");
                if (HasFailure())
                    return;
            }
        }
    }
}

// A hexadecimal float text rounded to float by the rules of IEEE single
// precision on every bit of it, without floating-point arithmetic: the
// reference for the reader's.  (glibc's strtof rounds some denormals the
// wrong way, 0xADD1408p-160 to 88994 ulps where the value is 88994.504.)
uint32_t exact_hex_float(const std::string &t) {
    size_t at = 0;
    bool neg = t[0] == '-';
    if (t[0] == '-' || t[0] == '+')
        at++;
    at += 2;
    std::vector<int> bits; // the mantissa's bits, the first a 1
    long point = 0;        // the binary exponent of the bit after the last
    bool after = false;
    for (; t[at] != 'p' && t[at] != 'P'; at++) {
        if (t[at] == '.') {
            after = true;
            continue;
        }
        int d = isdigit((unsigned char)t[at]) ? t[at] - '0' : tolower((unsigned char)t[at]) - 'a' + 10;
        for (int k = 3; k >= 0; k--)
            if (!bits.empty() || (d >> k & 1))
                bits.push_back(d >> k & 1);
        if (after)
            point -= 4;
    }
    long e = strtol(t.c_str() + at + 1, nullptr, 10);
    uint32_t sign = neg ? 0x80000000u : 0;
    if (bits.empty())
        return sign;
    // The value is bits * 2^(point + e - bits.size()); its leading bit's
    // exponent is top.  A float keeps 24 bits, or bits down to 2^-149.
    long low = point + e;
    long top = low + (long)bits.size() - 1;
    if (top > 200)
        return sign | 0x7f800000u;
    long last = std::max(top - 23, -149L); // the exponent of the last bit kept
    if (top < last - 1)                    // below half the smallest denormal
        return sign;
    uint64_t m = 0;
    bool half = false, sticky = false;
    for (long k = 0; k < (long)bits.size(); k++) {
        long exp = top - k;
        if (exp >= last)
            m = m << 1 | (uint64_t)bits[(size_t)k];
        else if (exp == last - 1)
            half = bits[(size_t)k];
        else
            sticky |= bits[(size_t)k] != 0;
    }
    m <<= std::max(0L, low - last); // bits below the text's last are zeros
    if (half && (sticky || (m & 1)))
        m++;
    // m * 2^last: a denormal when last is -149 and m below 2^23.
    long exp = last + 23;
    if (m >> 24) {
        m >>= 1;
        exp++;
    }
    if (m < (1u << 23))
        return sign | (uint32_t)m; // denormal (or, m reaching 2^23, the smallest normal)
    if (exp + 127 >= 255)
        return sign | 0x7f800000u;
    return sign | (uint32_t)(exp + 127) << 23 | ((uint32_t)m & 0x7fffff);
}

// The reader's hexadecimal floats against the reference above: every
// float's own %a text, and texts no float writes (long and zero-padded
// mantissas, digits past the point, exponents far out, values between and
// below the denormals, upper case).
TEST(script_lines, hexadecimal_floats_round_once_to_the_nearest_float) {
    std::vector<std::string> texts = {
        "0x0p+0", "-0x0p+0", "0x1p-149", "-0x1p-149", "0x1p-150", "0x1.000002p-150",
        "0x1p-151", "0x1.fffffcp-127", "0x1p-126", "0x1.fffffep+127", "0x1.ffffffp+127",
        "0x1p+128", "-0x1p+128", "0x1p+99999999", "0x1p-99999999", "0x0p+99999999",
        "0x1.000001p0", "0x1.0000010000000000000001p0", "0x1.000003p0", "0x1.0000008p0",
        "0x00000000000000000000001p0", "0x123456789abcdef0123456789p-80", "0x.8p1",
        "0x8.p-3", "0X1.8P+3", "+0xAbC.dEfp-7", "0x1p+0", "0xffffffffffffffffffp-64",
        "0x0.000000000000000000000000000001p+100", "0x1.fffffefffffffffp0",
    };
    std::mt19937_64 rnd(28);
    for (int n = 0; n < 100000; n++) {
        uint32_t bits = (uint32_t)rnd();
        float f;
        memcpy(&f, &bits, 4);
        if (isnan(f) || isinf(f))
            continue;
        char b[64];
        snprintf(b, sizeof b, "%a", (double)f);
        texts.push_back(b);
        // A mantissa of up to 24 random digits, a point anywhere in it and
        // an exponent near the float's range or far past it.
        std::string m;
        int digits = 1 + (int)(rnd() % 24), point = (int)(rnd() % (digits + 1));
        for (int k = 0; k < digits; k++) {
            if (k == point)
                m += '.';
            m += "0123456789abcdefABCDEF"[rnd() % 22];
        }
        long e = rnd() % 8 ? (long)(rnd() % 400) - 250 : (long)(rnd() % 4000000) - 2000000;
        texts.push_back(std::string(rnd() % 2 ? "-" : "") + "0x" + m + "p" + std::to_string(e));
    }
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        float got = -1;
        ASSERT_TRUE(parse_hex_float(t.data(), t.data() + t.size(), got));
        uint32_t gb;
        memcpy(&gb, &got, 4);
        ASSERT_EQ(exact_hex_float(t), gb);
    }
    for (const char *bad : {"0x", "0xp0", "0x.p0", "0x1", "0x1p", "0x1p+", "0x1.2.3p0", "1p0",
                            "0x1p0 ", "0x1g", "--0x1p0", "0x1p0x", "0x1e5", "x1p0", "0x1p-+1"}) {
        float v;
        EXPECT_FALSE(parse_hex_float(bad, bad + strlen(bad), v)) << bad;
    }
}

// The quick path against the general one on many random lines of numbers:
// well-formed and broken numbers of each form in every place of a call.
TEST(script_lines, the_quick_path_agrees_with_the_general_path_on_random_lines) {
    std::mt19937 rnd(28);
    const char *pieces[] = {"0x1.", "8", "p-", "3", "1", "0", "-", "+", ".", "e", "x", "X",
                            "f", "P", "7", "a", "|", "inf", "nan", "X_TRIS"};
    auto word = [&] {
        std::string w;
        switch (rnd() % 4) {
        case 0: {
            char b[64];
            uint32_t bits = rnd();
            float f;
            memcpy(&f, &bits, 4);
            snprintf(b, sizeof b, isnan(f) || isinf(f) ? "%a" : rnd() % 2 ? "%a" : "%.9g", (double)f);
            return std::string(b);
        }
        case 1: return std::to_string((int64_t)(int32_t)rnd() * (rnd() % 3 ? 1 : 3));
        default:
            for (int k = 1 + rnd() % 5; k > 0; k--)
                w += pieces[rnd() % (sizeof pieces / sizeof *pieces)];
            return w;
        }
    };
    const char *calls[][2] = {{"x_vx", "14"}, {"x_viewport", "4"}, {"x_mask", "3"}, {"x_begin", "1"}};
    for (int n = 0; n < 20000; n++) {
        const char *const *c = calls[rnd() % 4];
        int count = atoi(c[1]) + (rnd() % 10 == 0 ? (int)(rnd() % 3) - 1 : 0);
        std::string args;
        for (int k = 0; k < count; k++)
            args += std::string(k ? " " : "") + (rnd() % 3 ? "1" : word());
        expect_quick_as_general("", c[0], args, "");
        if (HasFailure())
            return;
    }
}

// The host plays what it checked, from the steps it kept: each kept step
// must come back as it was read, in order, whatever it holds.
TEST(script_kept, every_step_comes_back_as_it_was_read) {
    const char *text =
        "size 320 200\n"
        "texture a = x_createtexture X_TEX_MIPMAP|X_TEX_CLAMP 64 32\n"
        "texture big = x_createtexture 0 32768 32768\n"
        "x_loadtexturelevel a 0 checker:ff000080:00ff00ff:3\n"
        "x_loadtexturelevel a 1 gradient:000000ff:ffffffff:t\n"
        "x_loadtexturelevel big 0 solid:00000000  # past the limits\n"
        "x_loadtexturelevel 7 2 solid:01020304\n"
        "x_texture2 a 9\n"
        "x_begin X_TRIS\n"
        "x_vx 1 -2 3 0 1 0 0.5 1 0.25 0.75 0 0 1 0\n"
        "x_vx 1 -2 3 0 1 0 0.5 1 0.25 0.75 0 0 1 0\n"
        "x_vx 1 -2 4 0 1 0 0.5 1 bits:7fa00001 0.75 0 0 1 0\n"
        "x_vx -0 nan -nan inf -inf 1e-45 0 0 0 0 0 0 0 0\n"
        "x_end\n"
        "x_mask 0 0 0xffffffff\n"
        "x_mask -2147483648 2147483647 X_CMP_LESS\n"
        "x_readfb 0 0 0 16 8\n"
        "expect 3 4 80ff00 2\n"
        "capture shot One caption, with words\n"
        "expect 0 0 01020304\n"
        "capture\n"
        "x_finish\n"
        "texture a = x_createtexture 0 8 8\n"
        "x_loadtexturelevel a 0 solid:ffffffff\n"
        "x_open 0 640 480\n";
    script sc;
    error err;
    ASSERT_TRUE(parse_script(text, ".", sc, err, true)) << describe("kept", err);
    expect_kept_as_read(sc);
}

TEST(script_kept, the_bundled_scenes_and_the_hostile_seeds_come_back_as_read) {
    int read = 0;
    for (const char *dir : {VXSOURCEDIR "/scenes", VXSOURCEDIR "/tests/native/host/corpus"}) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            script sc;
            error err;
            if (!loadscript(entry.path().string(), sc, err))
                continue; // the seeds that a reader refuses
            SCOPED_TRACE(entry.path().string());
            expect_kept_as_read(sc);
            read++;
        }
    }
    EXPECT_GE(read, 10);
}

// Repeated arguments cost nothing: a vertex line that repeats the one
// before it is a few bytes, and one with new floats is its floats and a
// few bytes, well under the text of either.
TEST(script_kept, a_kept_step_holds_only_what_changed) {
    std::string text = "x_begin X_TRIS\n";
    for (int i = 0; i < 1000; i++)
        text += "x_vx 0.125 0.25 0.5 1 1 1 1 0 0 0 0 0 0 0\n";
    for (int i = 0; i < 1000; i++)
        text += "x_vx " + std::to_string(i) + ".5 0.25 0.5 1 1 1 1 0 0 0 0 0 0 0\n";
    script sc;
    error err;
    ASSERT_TRUE(parse_script(text, ".", sc, err)) << describe("kept", err);
    step_list same, changing;
    for (size_t n = 0; n < 1001; n++)
        same.add(sc.steps[n]);
    for (size_t n = 1001; n < sc.steps.size(); n++)
        changing.add(sc.steps[n]);
    EXPECT_LE(same.bytes(), 1001u * 8);      // kind, flags, line, call, count, mask
    EXPECT_LE(changing.bytes(), 1000u * 12); // and the one float that changed
    expect_kept_as_read(sc);
}

// The dump is what the other tools know of a script: each checked line with
// its arguments as written, the names it defines and uses, and its image.
TEST(script_dump, each_checked_line_is_one_json_object_with_what_it_means) {
    const char *text = "size 64 32\n"
                       "# a comment is not dumped\n"
                       "texture t = x_createtexture X_TEX_MIPMAP|X_TEX_CLAMP 8 4\n"
                       "x_loadtexturelevel t 1 checker:ffffffff:000000ff:2\n"
                       "x_texture t\n"
                       "x_alphatest 0.5 # half\n"
                       "capture first a \"quoted\" caption\n"
                       "expect 1 2 ff0000 3\n"
                       "x_readfb 0 0 0 8 8\n";
    // Adjacent literals join, so an element ends at its comma and not at the end of a row.
    // Arguments stay as written: the flags are not resolved to 768, and the trailing '# half' is
    // gone from the text. The read-back is called frame-002 although frame-001 is free, because
    // the named capture before it counts as the first frame.
    const char *expected[] = {
        R"({"line":1,"kind":"size","text":"size 64 32","width":64,"height":32})",
        R"({"line":3,"kind":"texture","text":"texture t = x_createtexture X_TEX_MIPMAP|X_TEX_CLAMP 8 4",)"
        R"("name":"x_createtexture","args":[{"kind":"i","text":"X_TEX_MIPMAP|X_TEX_CLAMP"},)"
        R"({"kind":"i","text":"8"},{"kind":"i","text":"4"}],"uses":[],"defines":"t"})",
        R"({"line":4,"kind":"call","text":"x_loadtexturelevel t 1 checker:ffffffff:000000ff:2",)"
        R"("name":"x_loadtexturelevel","args":[{"kind":"t","text":"t"},{"kind":"i","text":"1"},)"
        R"({"kind":"m","text":"checker:ffffffff:000000ff:2"}],"uses":["t"],)"
        R"("image":{"kind":"checker","width":4,"height":2}})",
        R"({"line":5,"kind":"call","text":"x_texture t","name":"x_texture","args":[{"kind":"t","text":"t"}],"uses":["t"]})",
        R"({"line":6,"kind":"call","text":"x_alphatest 0.5","name":"x_alphatest","args":[{"kind":"f","text":"0.5"}],"uses":[]})",
        R"({"line":7,"kind":"capture","text":"capture first a \"quoted\" caption","frame":"first"})",
        R"({"line":8,"kind":"expect","text":"expect 1 2 ff0000 3"})",
        R"({"line":9,"kind":"call","text":"x_readfb 0 0 0 8 8","name":"x_readfb","args":[{"kind":"i","text":"0"},)"
        R"({"kind":"i","text":"0"},{"kind":"i","text":"0"},{"kind":"i","text":"8"},{"kind":"i","text":"8"}],)"
        R"("uses":[],"frame":"frame-002"})",
    };
    line_source src(text, strlen(text));
    error err;
    std::string dumped;
    // dumplines writes to a stdio stream, so the test gives it a temporary file, which the system
    // removes once it is closed.
    FILE *out = tmpfile();
    ASSERT_TRUE(out);
    ASSERT_TRUE(dumplines(src, read_options(), out, err)) << err.message;
    // Besides going back to the start, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    rewind(out);
    char buf[4096];
    size_t n;
    // Reads until nothing more comes, so a dump longer than the buffer is still taken whole.
    while ((n = fread(buf, 1, sizeof buf, out)) > 0)
        dumped.append(buf, n);
    fclose(out);
    std::vector<std::string> got;
    std::istringstream lines(dumped);
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    // Comparing whole vectors catches a missing or an extra line as well as a wrong one.
    EXPECT_EQ(std::vector<std::string>(std::begin(expected), std::end(expected)), got);
}

// A wrong line is dumped as an error and the dump goes on to the end, so a
// tool sees every line; only a NUL or a line past the limit ends it (the
// file is no call script).  The error names the first wrong line and all
// of them.
TEST(script_dump, a_wrong_line_is_dumped_and_the_dump_goes_on) {
    const std::string sized = "size 64 32\nx_end\n";
    struct {
        std::string bad;     // line 3 of five
        std::string kinds;   // the kind of each object dumped, by its line
        std::string message; // the error's text
        std::string head = "size 64 32\nx_end\n"; // lines 1 and 2
        std::string eol = "\n";
    } cases[] = {
        {"x_bogus 1", "1size 2call 3error 4call 5call", "unknown function 'x_bogus'"},
        {"x_bogus 1 2", "1call 2call 3error 4call 5call", "unknown function 'x_bogus'",
         "x_clear 1 1 0 0 0\nx_end\n"},
        {"x_bogus 1 2", "1size 2call 3error 4call 5call", "unknown function 'x_bogus'", sized,
         "\r\n"},
        {"x_bogus 1 2", "1size 2texture 3error 4call 5call", "unknown function 'x_bogus'",
         "size 64 32\ntexture t1 = x_createtexture 0 8 8\n"},
        {"x_bogus", "1size 2call 3error 4call 5call", "unknown function 'x_bogus'"},
        {"\x01x", "1size 2call 3error 4call 5call",
         "byte 0x01 at column 1 is a control character: this is not a call script"},
        {"x_end \xef\xbb\xbf", "1size 2call 3error 4call 5call",
         "a byte order mark at column 7, which belongs only at the start of the file"},
        {"x_end \xff", "1size 2call 3error 4call 5call",
         "byte 0xff at column 7 is not UTF-8 text: this is not a call script"},
        {std::string("x_e\0nd", 6), "1size 2call",
         "a NUL byte at column 4: this is not a call script"},
    };
    for (const auto &c : cases) {
        std::string text = c.head + c.bad + "\nx_finish\nx_end\n";
        for (size_t at = 0; c.eol != "\n" && (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, c.eol);
        line_source src(text.data(), text.size());
        error err;
        FILE *out = tmpfile();
        ASSERT_TRUE(out);
        EXPECT_FALSE(dumplines(src, read_options(), out, err));
        EXPECT_EQ(err.line, 3) << c.kinds;
        EXPECT_EQ(err.message, c.message);
        rewind(out);
        std::string kinds;
        char buf[4096];
        while (fgets(buf, sizeof buf, out)) {
            int line = 0;
            char kind[16] = "";
            ASSERT_EQ(2, sscanf(buf, "{\"line\":%d,\"kind\":\"%15[a-z]\"", &line, kind)) << buf;
            kinds += (kinds.empty() ? "" : " ") + std::to_string(line) + kind;
        }
        fclose(out);
        EXPECT_EQ(c.kinds, kinds) << c.message;
    }
    // Two wrong lines: the first is named, and the count with both.
    const char *two = "size 64 32\nx_bogus 1\nx_end\n\x01x\nx_end\n";
    line_source src(two, strlen(two));
    error err;
    FILE *out = tmpfile();
    ASSERT_TRUE(out);
    EXPECT_FALSE(dumplines(src, read_options(), out, err));
    fclose(out);
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.message, "unknown function 'x_bogus' (2 wrong lines: 2 4)");
}

// Three steps are expected from four lines: the comment with its accented letter and euro sign
// passes as valid UTF-8 but makes no step. The step texts end before the CR, and the caption keeps
// the two bytes of its last letter.
TEST(script_lines, a_byte_order_mark_is_skipped_and_cr_lf_ends_a_line) {
    script sc;
    error err;
    ASSERT_TRUE(parse("\xef\xbb\xbfx_end\r\nx_begin 2\r\n# caf\xc3\xa9 \xe2\x82\xac\r\ncapture c caf\xc3\xa9\r\n",
                      sc, err))
        << err.message;
    ASSERT_EQ(sc.steps.size(), 3u);
    EXPECT_EQ(sc.steps[0].text, "x_end");
    EXPECT_EQ(sc.steps[1].text, "x_begin 2");
    EXPECT_EQ(sc.steps[2].caption, "caf\xc3\xa9");
}

TEST(script_lines, a_line_longer_than_the_limit_is_not_a_call_script) {
    script sc;
    error err;
    // The comment's two leading characters put the line two bytes over max_line_length. Being a
    // comment does not save it: the limit holds for the raw line, before its meaning is looked at.
    // The message below spells the limit out, so the two have to change together.
    std::string text = "x_end\n# " + std::string(max_line_length, 'a') + "\nx_end\n";
    ASSERT_FALSE(parse(text, sc, err));
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.message, "the line is longer than 65536 bytes: this is not a call script");
}

TEST(script_lines, printable_shows_control_and_broken_bytes_as_escapes) {
    // The escape byte, the stray 0xff and the newline each become a backslash, an x and two
    // hexadecimal digits. The two bytes c3 a9 form a valid UTF-8 letter and stay. This keeps a
    // hostile or damaged script from steering the terminal that shows its error.
    EXPECT_EQ(printable("a\x1b[1m\xff caf\xc3\xa9\n"), "a\\x1b[1m\\xff caf\xc3\xa9\\x0a");
}

TEST(script_lines, nan_is_the_quiet_nan_with_its_sign) {
    script sc;
    error err;
    ASSERT_TRUE(parse("x_zdecal nan\nx_zdecal -NaN\n", sc, err)) << err.message;
    // Compared by bits, since no NaN equals another. The sign is the top bit: 0x7fc00000 with
    // 0x80000000 set gives 0xffc00000. The second line also shows that the word is read without
    // regard to case.
    EXPECT_EQ(sc.steps[0].args[0].fbits, 0x7fc00000u);
    EXPECT_EQ(sc.steps[1].args[0].fbits, 0xffc00000u);
}

TEST(script_lines, comments_and_blank_lines_are_not_steps) {
    script sc;
    error err;
    ASSERT_TRUE(parse("# a comment\n\n   \t\nx_end # trailing\n#x_begin 2\r\n", sc, err));
    ASSERT_EQ(sc.steps.size(), 1u);
    // Lines that make no step still count, so an error or a dump points at the place an editor
    // shows: the comment, the empty line and the line of blanks are 1 to 3.
    EXPECT_EQ(sc.steps[0].line, 4);
    EXPECT_EQ(sc.steps[0].text, "x_end");
}

TEST(script_lines, every_export_has_an_entry_by_its_name) {
    // Counts the rows of VX_EXPORTS as the macro below expands once for each of them. The table is
    // looked up by name, so this test does not depend on the order of its entries.
    int count = 0;
#define ONE(ord, name, result, k)                                                       \
    count++;                                                                            \
    EXPECT_GE(find_function(#name), 0) << #name;                                         \
    EXPECT_STREQ(functions[find_function(#name)].kinds, k) << #name;
    VX_EXPORTS(ONE)
#undef ONE
    EXPECT_EQ(count, VX_EXPORTCOUNT);
    // The loop above finds an entry for each export; the equal count then rules out surplus
    // entries in the reader's own table.
    EXPECT_EQ((int)fncount, VX_EXPORTCOUNT);
}

// The script's letters follow from the C argument words: the host's own
// window and read-back buffer are dropped, each vertex record is its floats.
TEST(script_lines, script_arguments_follow_from_the_argument_words) {
    // Some worked counts: x_open takes four C arguments and loses the window, which leaves three;
    // x_readfb takes six and loses the buffer, which leaves five; x_vx takes two pointers, which
    // become 3 floats of position and 11 of attributes, 14 in all.
    const struct {
        const char *name, *args;
    } cases[] = {
        {"x_open", "iii"},     {"x_readfb", "iiiii"},         {"x_vx", "ffffffffffffff"},
        {"x_loadtexturelevel", "tim"}, {"x_texture2", "tt"}, {"x_clear", "iifff"},
        {"p_getinfo", ""},
    };
    for (auto c : cases)
        EXPECT_STREQ(functions[find_function(c.name)].args, c.args) << c.name;
}

// One script that must be refused. The text is a std::string because one row holds a NUL byte,
// which would end a C string early; that row uses the s suffix to keep its full length.
struct badscript {
    std::string text;
    // Counted from 1. Where two lines clash, this is the later one, and the message names the
    // earlier.
    int line;
    const char *message; // the whole message, or its start when ending in "..."
};

// Several sizes are picked for what 32-bit arithmetic would make of them: 65536 times 65536 wraps
// to 0, and 46341 squared is 2147488281, just past the largest signed value 2147483647. A 16384 by
// 16384 level keeps to the side limit but needs 1 GiB, so the byte limit has to catch it. Columns
// count bytes from 1, after a leading byte order mark: in the row with two marks the second stands
// at column 1.
const badscript badscripts[] = {
    {"x_foo 1", 1, "unknown function 'x_foo'"},
    {"frobnicate 1", 1, "'frobnicate' is neither a call nor a directive"},
    {"# one\n\nx_blend 1", 3, "x_blend takes 2 arguments, found 1"},
    {"x_end 1", 1, "x_end takes 0 arguments, found 1"},
    {"x_texture 1 2", 1, "x_texture takes 1 argument, found 2"},
    {"x_vx 1 2 3 0 1 1 1 1 0 0 0 0 0", 1, "x_vx takes 14 arguments, found 13"},
    {"x_blend X_BLEND_TWO 1", 1, "argument 1 of x_blend: unknown code name 'X_BLEND_TWO'"},
    {"x_begin 2.5", 1, "argument 1 of x_begin: '2.5' is not an integer"},
    {"x_begin 010", 1, "argument 1 of x_begin: '010' is not an integer"},
    {"x_begin -010", 1, "argument 1 of x_begin: '-010' is not an integer"},
    {"x_begin 0x100000000", 1, "argument 1 of x_begin: '0x100000000' lies outside 32 bits"},
    {"x_alphatest 1.2.3", 1, "argument 1 of x_alphatest: '1.2.3' is not a float"},
    {"x_alphatest X_ENABLE", 1, "argument 1 of x_alphatest: 'X_ENABLE' is not a float"},
    {"x_alphatest 0x1.8", 1, "argument 1 of x_alphatest: '0x1.8' is not a float"},
    {"x_zdecal bits:7f80001", 1,
     "argument 1 of x_zdecal: 'bits:7f80001' is not a float: bits: takes 8 hexadecimal digits"},
    {"x_zdecal bits:7f8000010", 1,
     "argument 1 of x_zdecal: 'bits:7f8000010' is not a float: bits: takes 8 hexadecimal digits"},
    {"x_zdecal bits:7f80000g", 1,
     "argument 1 of x_zdecal: 'bits:7f80000g' is not a float: bits: takes 8 hexadecimal digits"},
    {"x_zdecal bits:0x7f800001", 1,
     "argument 1 of x_zdecal: 'bits:0x7f800001' is not a float: bits: takes 8 hexadecimal digits"},
    {"x_zdecal -bits:7f800001", 1, "argument 1 of x_zdecal: '-bits:7f800001' is not a float"},
    {"x_zdecal BITS:7f800001", 1, "argument 1 of x_zdecal: 'BITS:7f800001' is not a float"},
    {"x_begin bits:00000001", 1, "argument 1 of x_begin: 'bits:00000001' is not an integer"},
    {"x_alphatest 1 | 2", 1, "argument 1 of x_alphatest: '|' joins integers, not floats"},
    {"x_createtexture | 1 2 3", 1, "'|' needs a value on each side"},
    {"x_createtexture 1 | | 2 3", 1, "'|' needs a value on each side"},
    {"x_blend(1, 2", 1, "missing ')' after the arguments of x_blend"},
    {"x_texture brick", 1, "argument 1 of x_texture: texture 'brick' is not defined"},
    {"x_texture2 1 brick", 1, "argument 2 of x_texture2: texture 'brick' is not defined"},
    {"size 0 10", 1, "size: width and height lie between 1 and 8192"},
    {"size 320", 1, "expected 'size WIDTH HEIGHT'"},
    {"x_end\nsize 10 10", 2, "size must come before the first call"},
    {"size 10 10\nsize 10 10", 2, "size is given twice"},
    {"capture a/b", 1, "'a/b' is not a frame name"},
    {"capture one\nx_end\ncapture one", 3,
     "frame name 'one' is taken already (by line 1; frame names ignore case)"},
    // Windows file names ignore case, and a numbered read-back names its
    // file too.
    {"capture Frame\ncapture frame", 2,
     "frame name 'frame' is taken already (by line 1; frame names ignore case)"},
    {"capture\ncapture FRAME-001", 2,
     "frame name 'FRAME-001' is taken already (by line 1; frame names ignore case)"},
    {"x_readfb 0 0 0 4 4\ncapture frame-001", 2,
     "frame name 'frame-001' is taken already (by line 1; frame names ignore case)"},
    {"capture con", 1, "'con' is not a frame name"},
    {"capture LPT1.x", 1, "'LPT1.x' is not a frame name"},
    {"capture a.", 1, "'a.' is not a frame name"},
    // Sizes, computed in 64 bits, against the host's limits.
    {"x_open 0 100000 100000", 1, "x_open: width and height lie between 1 and 8192 (found 100000x100000)"},
    {"x_open 0 0 10", 1, "x_open: width and height lie between 1 and 8192 (found 0x10)"},
    {"x_readfb 0 0 0 65536 65536", 1, "x_readfb: 65536x65536 is larger than the surface (640x480)"},
    {"x_readfb 0 0 0 46341 46341", 1, "x_readfb: 46341x46341 is larger than the surface (640x480)"},
    {"x_readfb 0 0 0 100000 100000", 1, "x_readfb: 100000x100000 is larger than the surface (640x480)"},
    {"size 64 64\nx_readfb 0 0 0 65 1", 2, "x_readfb: 65x1 is larger than the surface (64x64)"},
    {"x_readfb 0 0 0 0 10", 1, "x_readfb: a read-back is at least 1 by 1 pixel (found 0x10)"},
    {"x_readfb 0 0 0 10 -1", 1, "x_readfb: a read-back is at least 1 by 1 pixel (found 10x-1)"},
    {"x_readfb 0 0 0 0xffffffff 1", 1, "x_readfb: a read-back is at least 1 by 1 pixel (found -1x1)"},
    {"texture t = x_createtexture 0 32768 32768\nx_loadtexturelevel t 0 checker:00000000:ffffffff:1", 2,
     "argument 3 of x_loadtexturelevel: the level is 32768x32768 (level 0 of 't'): the host's limits "
     "are 16384 texels a side and 256 MiB a level, and only a solid image may stand for a level past them"},
    {"texture t = x_createtexture 0 2147483647 1\nx_loadtexturelevel t 0 gradient:00000000:ffffffff:s", 2,
     "argument 3 of x_loadtexturelevel: the level is 2147483647x1 (level 0 of 't'): ..."},
    {"texture t = x_createtexture 0 16384 16384\nx_loadtexturelevel t 0 checker:00000000:ffffffff:2", 2,
     "argument 3 of x_loadtexturelevel: the level is 16384x16384 (level 0 of 't'): ..."},
    // expect X Y RRGGBB[AA] [TOLERANCE]
    {"expect 1 1 ff0000", 1, "expect checks the read-back before it, and there is none (a capture or x_readfb line)"},
    {"capture\nexpect 1 1", 2, "expected 'expect X Y RRGGBB[AA] [TOLERANCE]'"},
    {"capture\nexpect 1 1 ff0000 3 4", 2, "expected 'expect X Y RRGGBB[AA] [TOLERANCE]'"},
    {"capture\nexpect 1 1 red", 2, "expect: 'red' is not a colour RRGGBB or RRGGBBAA"},
    {"capture\nexpect 1 1 ff00000", 2, "expect: 'ff00000' is not a colour RRGGBB or RRGGBBAA"},
    {"capture\nexpect 1.5 1 ff0000", 2, "expect: X and Y are whole numbers of pixels"},
    {"capture\nexpect X_ENABLE 1 ff0000", 2, "expect: X and Y are whole numbers of pixels"},
    {"capture\nexpect 640 0 ff0000", 2, "expect: (640, 0) lies outside the 640x480 read-back before it"},
    {"x_readfb 0 8 8 16 4\nexpect 0 4 ff0000", 2, "expect: (0, 4) lies outside the 16x4 read-back before it"},
    {"capture\nexpect -1 0 ff0000", 2, "expect: (-1, 0) lies outside the 640x480 read-back before it"},
    {"capture\nexpect 0 0 ff0000 256", 2, "expect: the tolerance '256' is not a whole number from 0 to 255"},
    // Bytes that no call script holds: named by line and column, never shown.
    {"x_end\nx_be\0gin 2"s, 2, "a NUL byte at column 5: this is not a call script"},
    {"x_end\x01", 1, "byte 0x01 at column 6 is a control character: this is not a call script"},
    {"x_end\n\x1b[31mred", 2, "byte 0x1b at column 1 is a control character: this is not a call script"},
    {"\x89PNG\r\n\x1a\n", 1, "byte 0x89 at column 1 is not UTF-8 text: this is not a call script"},
    {"x_end # caf\xc3", 1, "byte 0xc3 at column 12 is not UTF-8 text: this is not a call script"},
    {"x_end\rx_end", 1, "byte 0x0d at column 6 is a control character: this is not a call script"},
    {"\xef\xbb\xbf\xef\xbb\xbfx_end", 1, "a byte order mark at column 1, which belongs only at the start of the file"},
    {"texture 9a = x_createtexture 0 8 8", 1, "'9a' is not a texture name"},
    {"texture X_TRIS = x_createtexture 0 8 8", 1, "'X_TRIS' is not a texture name"},
    {"texture t = x_texture 1", 1, "expected 'texture NAME = x_createtexture FLAGS WIDTH HEIGHT'"},
    {"texture t = x_createtexture 0 8", 1, "x_createtexture takes 3 arguments, found 2"},
    {"texture t = x_createtexture 0 8 8\nx_loadtexturelevel t 0 solid:ff00", 2,
     "argument 3 of x_loadtexturelevel: 'solid:ff00' is not an image (solid:RRGGBBAA, ..."},
    {"texture t = x_createtexture 0 8 8\nx_loadtexturelevel t 0 checker:ff0000ff:00ff00ff:0", 2,
     "argument 3 of x_loadtexturelevel: the checker square '0' is not a whole number of texels above 0"},
    {"texture t = x_createtexture 0 8 8\nx_loadtexturelevel t 0 gradient:ff0000ff:00ff00ff:x", 2,
     "argument 3 of x_loadtexturelevel: 'gradient:ff0000ff:00ff00ff:x' is not an image ..."},
    {"texture t = x_createtexture 0 8 8\nx_loadtexturelevel t 0 nothere.png", 2,
     "argument 3 of x_loadtexturelevel: cannot read 'nothere.png': ..."},
};

TEST(script_errors, each_mistake_is_reported_with_its_line_and_what_is_wrong) {
    for (const badscript &b : badscripts) {
        script sc;
        error err;
        // If a script is accepted by mistake the whole test stops here, as there is no error to
        // compare.
        ASSERT_FALSE(parse(b.text, sc, err)) << b.text;
        EXPECT_EQ(err.line, b.line) << b.text;
        std::string want = b.message;
        // A message that ends in three dots is compared by its start alone, for text that is long
        // or comes from elsewhere. The size test keeps the subtraction from wrapping below zero
        // and stops a bare "..." from matching any message.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            want.resize(want.size() - 3);
            // Cuts the message to the expected length; a shorter message stays as it is and fails
            // the comparison.
            EXPECT_EQ(err.message.substr(0, want.size()), want) << b.text;
        } else {
            EXPECT_EQ(err.message, want) << b.text;
        }
    }
}

TEST(script_errors, the_report_names_script_and_line) {
    script sc;
    error err;
    ASSERT_FALSE(parse("x_end\nx_bogus", sc, err));
    // The file:line: message form is one that editors and terminals commonly let the user jump
    // from. The name is passed in by the caller, since the error holds the line and the message
    // but not the script's name.
    EXPECT_EQ(describe("scenes/a.vxs", err), "scenes/a.vxs:2: unknown function 'x_bogus'");
}

// A comment may stand before size because it makes no step; a call may not, which the table of
// mistakes checks with x_end ahead of size.
TEST(script_directives, size_defaults_to_640_by_480_and_is_taken_when_given) {
    script a, b;
    error err;
    ASSERT_TRUE(parse("x_end", a, err));
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    ASSERT_TRUE(parse("# first\nsize 320 240\nx_end", b, err));
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.height, 240);
}

TEST(script_directives, texture_binds_a_name_that_later_calls_use) {
    script sc;
    error err;
    ASSERT_TRUE(parse("texture brick = x_createtexture X_TEX_POINT 4 4\n"
                      "x_texture brick\n"
                      "x_texture2 brick 3\n"
                      "x_freetexture(brick)\n",
                      sc, err))
        << err.message;
    ASSERT_EQ(sc.steps.size(), 4u);
    // The line keeps its own kind, although it renders like a plain x_createtexture call, because
    // it also has to bind the name to the number that the call returns. X_TEX_POINT is 0x800,
    // hence 2048.
    EXPECT_EQ(sc.steps[0].what, step::texture);
    EXPECT_EQ(render(sc, sc.steps[0]), "x_createtexture 2048 4 4");
    EXPECT_EQ(render(sc, sc.steps[1]), "x_texture t:brick");
    // Names and numbers may be mixed in one call: brick goes through the name list, 3 is passed on
    // as it stands.
    EXPECT_EQ(render(sc, sc.steps[2]), "x_texture2 t:brick t#3");
    EXPECT_EQ(render(sc, sc.steps[3]), "x_freetexture t:brick");
}

TEST(script_directives, capture_takes_an_optional_name_and_caption) {
    script sc;
    error err;
    // The caption is the rest of the line after the name, with its inner blanks kept, so the two
    // spaces before 'and' have to survive. The name may hold a dash and a dot, though a dot at the
    // end is refused.
    ASSERT_TRUE(parse("capture\ncapture depth-1.a LESS  and LEQUAL\n", sc, err)) << err.message;
    EXPECT_EQ(sc.steps[0].what, step::capture);
    EXPECT_EQ(sc.steps[0].framename, "frame-001");
    EXPECT_EQ(sc.steps[1].framename, "depth-1.a");
    EXPECT_EQ(sc.steps[1].caption, "LESS  and LEQUAL");
}

TEST(script_directives, an_unnamed_read_back_takes_the_next_free_number) {
    script sc;
    error err;
    // The read-back is the second frame and would be frame-002, but the capture before it has that
    // name, so it moves on to 003 and the next capture to 004. The finish names run on a count of
    // their own: Finish-002 blocks finish-002, as case is ignored, and the next one becomes
    // finish-003. The last argument switches on frames for x_finish.
    ASSERT_TRUE(parse_script("capture frame-002\nx_readfb 0 0 0 8 8\ncapture\nx_finish\ncapture Finish-002\n"
                      "x_finish\nx_finish\n",
                      ".", sc, err, true))
        << err.message;
    std::vector<std::string> names;
    // A step has two name fields: captures and read-backs fill framename, x_finish fills
    // finishname. The other steps do not occur in this script.
    for (const step &st : sc.steps)
        names.push_back(st.what == step::capture || st.fn == fn_x_readfb ? st.framename : st.finishname);
    EXPECT_EQ(names, (std::vector<std::string>{"frame-002", "frame-003", "frame-004", "finish-001",
                                                "Finish-002", "finish-003", "finish-004"}));
    // Without --every-frame, x_finish keeps no frame and takes no name.
    script plain;
    // With no name taken by x_finish, the explicit finish-001 is free. If the reader reserved it
    // anyway, this script would fail to read.
    ASSERT_TRUE(parse("x_finish\ncapture finish-001\n", plain, err)) << err.message;
    EXPECT_EQ(plain.steps[0].finishname, "");
}

// The capture writes a solid image for a level that it could not keep: past
// the host's limits, such an upload is marked to be left out, not refused.
TEST(script_images, a_solid_image_past_the_limits_is_a_placeholder) {
    // The limits are 16384 texels a side and 256 MiB a level. 32768 squared times 4 is 2^32, which
    // would wrap to 0 in 32 bits and seem to fit. 16384 by 16384 keeps to the side limit but takes
    // 1 GiB. The three accepted rows lie exactly on the limit: level 1 of 16384 and level 2 of
    // 32768 are both 8192 by 8192, and 16384 by 4096 is as many texels, each 268435456 bytes.
    const struct {
        const char *text;
        bool pastlimit;
    } cases[] = {
        {"texture t = x_createtexture 0 32768 32768\nx_loadtexturelevel t 0 solid:00000000", true},
        {"texture t = x_createtexture 0 65536 65536\nx_loadtexturelevel t 0 solid:00000000", true},
        {"texture t = x_createtexture 0 2147483647 1\nx_loadtexturelevel t 0 solid:00000000", true},
        {"texture t = x_createtexture 0 16384 16384\nx_loadtexturelevel t 0 solid:00000000", true},
        {"texture t = x_createtexture 0 16384 16384\nx_loadtexturelevel t 1 solid:00000000", false},
        {"texture t = x_createtexture X_TEX_MIPMAP 32768 32768\nx_loadtexturelevel t 2 solid:00000000", false},
        {"texture t = x_createtexture 0 16384 4096\nx_loadtexturelevel t 0 solid:00000000", false},
    };
    for (auto c : cases) {
        script sc;
        error err;
        ASSERT_TRUE(parse(c.text, sc, err)) << c.text << ": " << err.message;
        EXPECT_EQ(sc.steps[1].pastlimit, c.pastlimit) << c.text;
        // Declared inside the loop so that the 256 MiB of one accepted row are freed before the
        // next row asks for as much.
        std::vector<uint8_t> t;
        std::string why;
        // makeimage has to refuse the very sizes that the reader marked, so that a marked upload
        // which is played by mistake fails and does not ask for gigabytes.
        EXPECT_EQ(makeimage(sc.steps[1].image, sc.steps[1].level_width, sc.steps[1].level_height, t, why),
                  !c.pastlimit)
            << c.text;
    }
}

// The rows cover the edges of the halving: 48 at level 4 is 3, 64 at level 7 stays at 1 and does
// not reach 0, and a negative level counts as level 0. Level 40 matters because shifting a 32-bit
// int by 32 or more is undefined in C++, so the level has to be bounded before the shift. A size
// of 0 stays 0 and is not raised to 1.
TEST(script_images, level_sizes_halve_down_to_one) {
    struct {
        int size, level, expected;
    } cases[] = {{64, 0, 64}, {64, 1, 32}, {64, 6, 1}, {64, 7, 1}, {64, 40, 1},
                 {48, 4, 3}, {64, -1, 64}, {0, 3, 0}};
    for (auto c : cases)
        EXPECT_EQ(vx_levelsize(c.size, c.level), c.expected) << c.size << " >> " << c.level;
}

// The texels a named texture's upload makes, at the level size its line knows.
std::vector<uint8_t> texelsof(const step &st) {
    // EXPECT is used here and not ASSERT, because a fatal assertion returns without a value and
    // does not compile in a function that returns one. After a failure the caller gets whatever
    // texels there are, and its own comparison fails too.
    EXPECT_TRUE(st.sized);
    std::vector<uint8_t> t;
    std::string why;
    EXPECT_TRUE(makeimage(st.image, st.level_width, st.level_height, t, why)) << why;
    return t;
}

// Reads the script and makes the image of one step. The index counts steps from 0, not lines: with
// one texture line ahead of it, the upload is step 1.
std::vector<uint8_t> texelsof(const std::string &text, size_t stepindex) {
    script sc;
    error err;
    EXPECT_TRUE(parse(text, sc, err)) << err.message;
    // A script that failed to read may have fewer steps; an empty result then fails the caller's
    // check where an index past the end would crash the run.
    if (sc.steps.size() <= stepindex)
        return {};
    return texelsof(sc.steps[stepindex]);
}

TEST(script_images, a_named_textures_image_is_made_at_the_level_size) {
    // 8 by 4, level 2: 2 by 1 texels.
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture X_TEX_MIPMAP 8 4\n"
                                      "x_loadtexturelevel t 2 solid:10203040\n",
                                      1);
    // Two texels of four bytes, in the order the colour is written: red, green, blue, alpha.
    EXPECT_EQ(t, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40}));
    // A texture line that binds the name again gives the name its new size.
    t = texelsof("texture t = x_createtexture 0 8 8\n"
                 "texture t = x_createtexture 0 1 2\n"
                 "x_loadtexturelevel t 0 solid:01020304\n",
                 2);
    // 1 by 2 texels take 8 bytes; with the first size still bound to the name it would be 8 by 8,
    // or 256 bytes.
    EXPECT_EQ(t.size(), 8u);
}

TEST(script_images, checker_alternates_squares_starting_with_the_first_colour) {
    // With squares of 2 texels, columns 0 and 1 fall in the first square and 2 and 3 in the
    // second. Both rows lie in the same row of squares, so they are equal, and this half of the
    // test shows the change along s alone.
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture 0 4 2\n"
                                      "x_loadtexturelevel t 0 checker:ff0000ff:0000ff80:2\n",
                                      1);
    ASSERT_EQ(t.size(), 4u * 2 * 4);
    const uint8_t red[4] = {0xff, 0, 0, 0xff}, blue[4] = {0, 0, 0xff, 0x80};
    const uint8_t *row[2][4] = {{red, red, blue, blue}, {red, red, blue, blue}};
    // Texel (x, y) starts at byte (y * 4 + x) * 4: four texels a row, four bytes a texel. Texel
    // (2, 1) is at byte 24.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(memcmp(&t[(y * 4 + x) * 4], row[y][x], 4), 0) << x << "," << y;
    // Squares of one texel show the change along t: the second row, from byte 8, starts with the
    // second colour.
    t = texelsof("texture t = x_createtexture 0 2 2\n"
                 "x_loadtexturelevel t 0 checker:ff0000ff:0000ff80:1\n",
                 1);
    EXPECT_EQ(memcmp(&t[0], red, 4), 0);
    EXPECT_EQ(memcmp(&t[4], blue, 4), 0);
    EXPECT_EQ(memcmp(&t[8], blue, 4), 0);
    EXPECT_EQ(memcmp(&t[12], red, 4), 0);
}

TEST(script_images, gradient_runs_from_the_first_to_the_last_texel_of_its_axis) {
    // Three columns: 0, 127.5 rounded to 128, 255; the rows are equal.
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture 0 3 2\n"
                                      "x_loadtexturelevel t 0 gradient:00ff0000:ff00ffff:s\n",
                                      1);
    ASSERT_EQ(t.size(), 3u * 2 * 4);
    // Red rises and green falls between the same ends, and both give 128 in the middle, so the
    // half is rounded up whichever way a channel runs. Alpha is interpolated like the colours.
    const uint8_t expect[3][4] = {{0, 255, 0, 0}, {128, 128, 128, 128}, {255, 0, 255, 255}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(memcmp(&t[(y * 3 + x) * 4], expect[x], 4), 0) << x << "," << y;
    // Along t the rows change and a single row takes the first colour.
    t = texelsof("texture t = x_createtexture 0 1 2\n"
                 "x_loadtexturelevel t 0 gradient:00000000:ffffffff:t\n"
                 "texture u = x_createtexture 0 2 1\n"
                 "x_loadtexturelevel u 0 gradient:11111111:ffffffff:t\n",
                 1);
    // Step 1 is the upload to t, one texel wide and two high: its first row has the first colour
    // and its last row the last. The lines for u come later in the script and must not change this
    // result.
    EXPECT_EQ(t, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
    // The single row is the edge case of the formula: the distance between the first and last
    // texel is 0, so a plain division by it would fail. The expected eight bytes are two texels of
    // the first colour.
    t = texelsof("texture u = x_createtexture 0 2 1\n"
                 "x_loadtexturelevel u 0 gradient:11111111:ffffffff:t\n",
                 1);
    EXPECT_EQ(t, std::vector<uint8_t>(8, 0x11));
}

TEST(script_images, a_texture_given_by_number_is_sized_when_played) {
    script sc;
    error err;
    ASSERT_TRUE(parse("x_createtexture 0 4 4\nx_loadtexturelevel 1 0 solid:ffffffff\n", sc, err));
    // The reader follows sizes through names. Nothing ties the number 1 to the line above, so the
    // step carries no level size, and whoever plays it has to supply one.
    EXPECT_FALSE(sc.steps[1].sized);
    std::vector<uint8_t> t;
    std::string why;
    // The size given here, 2 by 3, differs from the 4 by 4 of the script on purpose: the image
    // follows the size passed in.
    ASSERT_TRUE(makeimage(sc.steps[1].image, 2, 3, t, why));
    EXPECT_EQ(t, std::vector<uint8_t>(2 * 3 * 4, 0xff));
}

// A folder of its own for each test, removed again when the test ends.
struct tempdir {
    std::string path;
    tempdir() {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X characters.
        char tmpl[] = "/tmp/vxscriptXXXXXX";
        const char *d = mkdtemp(tmpl);
        // The path stays empty if no folder could be made, and the destructor then removes
        // nothing.
        path = d ? d : "";
    }
    // Runs on an early return from a failed ASSERT as well, so no files are left behind. The
    // struct is not meant to be copied: the first copy to go out of scope would remove the folder
    // under the other.
    ~tempdir() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

// two.png in dir: 2 by 2, row 0 (the top of the picture) red, row 1 blue,
// alpha left out.
void write_two_png(const std::string &dir) {
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    std::string why;
    ASSERT_TRUE(vxcommon::write_png(dir + "/two.png", 2, 2, 3, rgb, 6, why)) << why;
}

TEST(script_images, a_png_beside_the_script_is_read_top_row_first) {
    tempdir t;
    const std::string &dir = t.path;
    ASSERT_FALSE(dir.empty());
    write_two_png(dir);
    {
        std::ofstream s(dir + "/a.vxs");
        s << "texture t = x_createtexture 0 2 2\nx_loadtexturelevel t 0 two.png\n"
             "texture u = x_createtexture 0 4 4\nx_loadtexturelevel u 0 two.png\n";
    }
    script sc;
    error err;
    ASSERT_FALSE(loadscript(dir + "/a.vxs", sc, err));
    EXPECT_EQ(err.line, 4);
    EXPECT_EQ(err.message,
              "argument 3 of x_loadtexturelevel: 'two.png' is 2x2, the level needs 4x4 (level 0 of 'u')");
    ASSERT_EQ(sc.steps.size(), 3u);
    const std::vector<uint8_t> want = {255, 0, 0, 255, 255, 0, 0, 255,
                                       0,   0, 255, 255, 0, 0, 255, 255};
    EXPECT_EQ(texelsof(sc.steps[1]), want);
}

// A PNG's header is read with the script, its pixels when the line plays;
// what is wrong with a file is said in words.
TEST(script_images, an_unreadable_png_is_described_in_words) {
    tempdir t;
    const std::string &dir = t.path;
    ASSERT_FALSE(dir.empty());
    const uint8_t rgb[4 * 4 * 3] = {};
    std::string why;
    ASSERT_TRUE(vxcommon::write_png(dir + "/good.png", 4, 4, 3, rgb, 12, why)) << why;
    std::string good;
    {
        std::ifstream in(dir + "/good.png", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        good = s.str();
    }
    auto put = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    put("text.png", "hello, not a picture\n");
    put("short.png", good.substr(0, 40));
    std::string damaged = good;
    for (size_t k = 45; k < damaged.size() - 20; k++)
        damaged[k] = (char)0x5a;
    put("damaged.png", damaged);
    // A header that claims 20000 by 100 pixels, wider than a texture may be.
    std::string huge = good;
    huge[16] = 0, huge[17] = 0, huge[18] = (char)0x4e, huge[19] = (char)0x20;
    huge[20] = 0, huge[21] = 0, huge[22] = 0, huge[23] = 100;
    put("huge.png", huge);
    const struct {
        const char *file;
        bool atread;
        const char *message;
    } cases[] = {
        {"gone.png", true, "cannot read 'gone.png': No such file or directory"},
        {"text.png", true, "cannot read 'text.png': not a PNG file"},
        {"huge.png", true, "'huge.png' is 20000x100: the host's limits are 16384 texels a side and 256 MiB a level"},
        {"short.png", false, "cannot read 'short.png': ..."},
        {"damaged.png", false, "cannot read 'damaged.png': ..."},
    };
    for (auto c : cases) {
        std::string text = "texture t = x_createtexture 0 4 4\nx_loadtexturelevel t 0 " + std::string(c.file) + "\n";
        script sc;
        error err;
        std::string want = c.message;
        bool prefix = want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0;
        if (prefix)
            want.resize(want.size() - 3);
        std::string got;
        if (c.atread) {
            ASSERT_FALSE(parse(text, sc, err, dir)) << c.file;
            EXPECT_EQ(err.line, 2) << c.file;
            got = err.message.substr(std::string("argument 3 of x_loadtexturelevel: ").size());
        } else {
            ASSERT_TRUE(parse(text, sc, err, dir)) << c.file << ": " << err.message;
            std::vector<uint8_t> texels;
            ASSERT_FALSE(makeimage(sc.steps[1].image, 4, 4, texels, got)) << c.file;
        }
        EXPECT_EQ(prefix ? got.substr(0, want.size()) : got, want) << c.file;
        // stb's own short reasons never reach the user.
        for (const char *terse : {"IDA", "bad dist", "outofdata", "bad png sig", "can't fopen", "zlib"})
            EXPECT_EQ(got.find(terse), std::string::npos) << c.file << ": " << got;
    }
}

TEST(frames, a_frame_file_is_the_read_back_turned_upright_without_alpha) {
    tempdir t;
    std::string path = t.path + "/f.png";
    // Read-back order: the bottom row first.  Bottom row green, top row red.
    const uint8_t rgba[2 * 2 * 4] = {0, 255, 0, 7, 0, 255, 0, 7, 255, 0, 0, 9, 255, 0, 0, 9};
    std::string why;
    ASSERT_TRUE(vxframes::writeframe(path, 2, 2, rgba, why)) << why;
    // Colour type 2 in the header: RGB, no alpha channel.
    std::ifstream in(path, std::ios::binary);
    std::string head(26, '\0');
    in.read(&head[0], 26);
    EXPECT_EQ(head[25], 2);
    vxcommon::pngimage im;
    ASSERT_TRUE(vxcommon::read_png(path, 3, im, why)) << why;
    EXPECT_EQ(im.width, 2);
    EXPECT_EQ(im.height, 2);
    const uint8_t top[3] = {255, 0, 0}, bottom[3] = {0, 255, 0};
    EXPECT_EQ(memcmp(im.pixels.data(), top, 3), 0);
    EXPECT_EQ(memcmp(im.pixels.data() + 2 * 2 * 3 - 3, bottom, 3), 0);
}

TEST(frames, the_contact_sheet_puts_each_frame_in_its_cell_with_ink_below) {
    tempdir t;
    const std::string &dir = t.path;
    const int s = 40;
    std::vector<uint8_t> red(s * s * 4), green(s * s * 4);
    for (int i = 0; i < s * s; i++) {
        red[i * 4] = 255;
        green[i * 4 + 1] = 255;
    }
    std::string why;
    ASSERT_TRUE(vxframes::writeframe(dir + "/r.png", s, s, red.data(), why));
    ASSERT_TRUE(vxframes::writeframe(dir + "/g.png", s, s, green.data(), why));
    ASSERT_TRUE(vxframes::makesheet({{"r", dir + "/r.png"}, {"g", dir + "/g.png"}}, 2,
                                    dir + "/sheet.png", why))
        << why;
    vxcommon::pngimage sheet;
    ASSERT_TRUE(vxcommon::read_png(dir + "/sheet.png", 3, sheet, why)) << why;
    int w = sheet.width, h = sheet.height;
    const uint8_t *d = sheet.pixels.data();
    auto px = [&](int x, int y) { return d + (y * w + x) * 3; };
    // Two cells across, one row: the frames side by side, each centred.
    EXPECT_GT(w, 2 * s);
    EXPECT_GT(h, s);
    const uint8_t r[3] = {255, 0, 0}, g[3] = {0, 255, 0};
    int cellgap = (w - 2 * s) / 3;
    EXPECT_EQ(memcmp(px(cellgap + s / 2, cellgap + s / 2), r, 3), 0);
    EXPECT_EQ(memcmp(px(2 * cellgap + s + s / 2, cellgap + s / 2), g, 3), 0);
    int ink = 0;
    for (int y = cellgap + s; y < h; y++)
        for (int x = 0; x < w / 2; x++)
            ink += px(x, y)[0] > 200 && px(x, y)[1] > 200;
    EXPECT_GT(ink, 10) << "no label under the first frame";
    EXPECT_FALSE(vxframes::makesheet({{"x", dir + "/none.png"}}, 2, dir + "/s2.png", why));
}

TEST(documented_example, the_example_file_is_the_one_in_the_document_and_parses) {
    std::ifstream docf(VXSOURCEDIR "/docs/call-scripts.md"), exf(VXSOURCEDIR "/tools/host/example.vxs");
    std::stringstream doc, ex;
    doc << docf.rdbuf();
    ex << exf.rdbuf();
    // Without this, a file that could not be opened would read as empty, and the search below
    // would look for an empty code block.
    ASSERT_FALSE(ex.str().empty());
    // The example has to stand in the document byte for byte, between the fence lines, so an edit
    // to one of the two files has to be made in the other as well.
    EXPECT_NE(doc.str().find("```\n" + ex.str() + "```"), std::string::npos);
    script sc;
    error err;
    EXPECT_TRUE(loadscript(VXSOURCEDIR "/tools/host/example.vxs", sc, err)) << describe("example", err);
}

} // namespace

// The PNG files that x_loadtexturelevel lines name are looked at by the
// helpers ahead of the pass: each one, read or not, and of the right size or
// not, gives the step or the message that the reader line by line gives,
// also when the same file is named twice or in another form.
TEST(script_check, the_pass_over_a_file_reads_png_headers_as_the_reader_does) {
    tempdir t;
    const std::string &dir = t.path;
    ASSERT_FALSE(dir.empty());
    write_two_png(dir);
    {
        std::ofstream s(dir + "/broken.png", std::ios::binary);
        s << "\x89PNG\r\n\x1a\nnot really";
    }
    std::string head = "texture t = x_createtexture 0 2 2\ntexture u = x_createtexture 0 4 4\n";
    std::string vx = "x_vx 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n";
    struct { const char *lines; bool good; } cases[] = {
        {"x_loadtexturelevel t 0 two.png\nx_loadtexturelevel t 0 two.png\n", true},
        {"x_loadtexturelevel t, 0, two.png # twice\nx_loadtexturelevel(t 0 two.png)\n", true},
        {"x_loadtexturelevel t 0 TWO.PNG\n", true}, // the name as the file system takes it
        {"x_loadtexturelevel u 0 two.png\n", false},
        {"x_loadtexturelevel t 0 missing.png\n", false},
        {"x_loadtexturelevel t 0 broken.png\n", false},
        {"x_loadtexturelevel nothere 0 two.png\n", false},
        {"x_loadtexturelevel t 0 two.png extra\n", false},
        {"x_loadtexturelevel t 0 solid:ff00ff00\nx_loadtexturelevel t 1 two.png\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        std::string text = head;
        for (int k = 0; k < 3000; k++)
            text += vx; // past the first block
        text += c.lines;
        text += vx;
        // TWO.PNG is found where names ignore case; either way the two
        // passes agree.
        expect_checked_as_read(text, dir, "png.vxs", strstr(c.lines, "TWO") ? -1 : c.good ? 1 : 0);
        if (HasFailure())
            return;
    }
}
