// The call-script reader: what each kind of line becomes, and the message for
// each kind of mistake.  Expected values come from the script format, the
// host codes of valdorix.h and IEEE single precision, not from the reader.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "script.h"
#include "stb_image.h"
#include "stb_image_write.h"

using namespace vxscript;

namespace {

// A step as text: the function, then each argument by kind, floats by bits.
std::string render(const script &sc, const step &st) {
    // Written in a form where two results compare as plain strings. Floats appear as their 32 bits
    // in hex, so NaNs can be compared and rounding shows: 0.1 gives f3dcccccd, not a decimal that
    // several floats could share.
    std::ostringstream o;
    o << functions[st.fn].name;
    // One letter per argument, in order. The index k walks this string and st.args together, so
    // the letter decides which field of arg is read; a letter the switch doesn't list adds nothing
    // to the text.
    const char *kinds = functions[st.fn].args;
    for (size_t k = 0; k < st.args.size(); k++) {
        const arg &a = st.args[k];
        char b[32];
        switch (kinds[k]) {
        case 'i': o << " " << a.i; break;
        case 'f': snprintf(b, sizeof b, " f%08x", a.fbits); o << b; break;
        case 't':
            // A texname of 0 or more is an index into the script's texnames; below 0 the texture
            // was given as a number, held in a.i. The marks t: and t# keep the two apart, as a
            // texture may be named or numbered in the same call: x_texture2 brick 3 renders as
            // t:brick t#3.
            if (a.texname >= 0)
                o << " t:" << sc.texnames[a.texname];
            else
                o << " t#" << a.i;
            break;
        case 'm': o << " m" << a.image; break;
        }
    }
    return o.str();
}

// Moves the folder to the end and gives it a default, so that most tests pass just the text and
// the two results.
bool parse(const std::string &text, script &sc, error &err, const std::string &dir = ".") {
    return parsescript(text, dir, sc, err);
}

// One script line and the text render must give for its single step. Integers come out in signed
// decimal: X_TEX_MIPMAP | X_TEX_CLAMP is 0x200 | 0x100 = 768, and with 0x400 joined on it is 1792.
// The unsigned forms 0xffffffff and 4294967295 are both accepted and become -1.
struct goodline {
    const char *line;
    const char *expected;
};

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

// A fresh script and error for each row keep one line's steps and names out of the next. The
// ASSERTs end the whole test at the first line that fails to parse or gives more or less than one
// step; a wrong rendering is reported and the loop goes on.
TEST(ScriptLines, EachGoodLineBecomesItsCallWithItsArguments) {
    for (const goodline &g : goodlines) {
        script sc;
        error err;
        ASSERT_TRUE(parse(g.line, sc, err)) << g.line << "\n  -> " << err.message;
        ASSERT_EQ(sc.steps.size(), 1u) << g.line;
        EXPECT_EQ(render(sc, sc.steps[0]), g.expected) << g.line;
    }
}

// Compares bits because a NaN is unequal even to itself. The sign is the top bit: 0x7fc00000 |
// 0x80000000 = 0xffc00000. The second spelling also shows that the word is taken in capitals.
TEST(ScriptLines, NanIsTheQuietNanWithItsSign) {
    script sc;
    error err;
    ASSERT_TRUE(parse("x_zdecal nan\nx_zdecal -NaN\n", sc, err)) << err.message;
    EXPECT_EQ(sc.steps[0].args[0].fbits, 0x7fc00000u);
    EXPECT_EQ(sc.steps[1].args[0].fbits, 0xffc00000u);
}

TEST(ScriptLines, CommentsAndBlankLinesAreNotSteps) {
    script sc;
    error err;
    ASSERT_TRUE(parse("# a comment\n\n   \t\nx_end # trailing\n#x_begin 2\r\n", sc, err));
    ASSERT_EQ(sc.steps.size(), 1u);
    EXPECT_EQ(sc.steps[0].line, 4);
    EXPECT_EQ(sc.steps[0].text, "x_end");
}

// The list is written out by hand, so a function added to the table or taken from it needs the
// same change here.
TEST(ScriptLines, EveryExportHasAnEntryByItsName) {
    const char *names[] = {
        "p_getinfo", "x_open", "x_alphatest", "x_begin", "x_blend", "x_clear",
        "x_cleartexmem", "x_close", "x_combine", "x_combine2", "x_createtexture",
        "x_deinit", "x_dither", "x_end", "x_envcolor", "x_fastfpu", "x_finish",
        "x_flush", "x_fog", "x_freetexture", "x_fullscreen", "x_geometry", "x_init",
        "x_loadtexturelevel", "x_mask", "x_matrix", "x_procombine", "x_procombine2",
        "x_projection", "x_projmatrix", "x_readfb", "x_reset", "x_texture",
        "x_texture2", "x_viewport", "x_vx", "x_zdecal", "x_zrange"};
    // The count catches a table entry that is not in the list, which the lookups below cannot see;
    // the lookups catch a name that is listed but not in the table.
    ASSERT_EQ(sizeof names / sizeof names[0], (size_t)fncount);
    for (const char *n : names)
        EXPECT_GE(findfunction(n), 0) << n;
}

// A script that must be refused, the line the error must name, counted from 1, and its message.
// The text may run over several lines, since some mistakes show up only against an earlier line,
// such as a frame name used twice.
struct badscript {
    const char *text;
    int line;
    const char *message; // the whole message, or its start when ending in "..."
};

// Several rows mark the edge of what goodlines accepts. 0x100000000 is one above 0xffffffff, the
// largest value that fits 32 bits. 010 is refused, so it can be read neither as octal 8 nor as
// decimal 10. A hexadecimal float needs its exponent: 0x1.8 fails where 0x1.8p-1 is 0.75. The
// prefix bits: must be in small letters, with no sign before it and exactly 8 digits after it.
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
    {"capture one\nx_end\ncapture one", 3, "frame name 'one' is used twice (first on line 1)"},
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

// A script that parses although it should not ends the test at once, as there is no error to look
// at. A wrong line or message is reported and the remaining rows still run.
TEST(ScriptErrors, EachMistakeIsReportedWithItsLineAndWhatIsWrong) {
    for (const badscript &b : badscripts) {
        script sc;
        error err;
        ASSERT_FALSE(parse(b.text, sc, err)) << b.text;
        EXPECT_EQ(err.line, b.line) << b.text;
        std::string want = b.message;
        // The length test comes first because size() is unsigned: for a message shorter than three
        // characters, size() - 3 would wrap to a huge position and compare would throw.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            want.resize(want.size() - 3);
            // Cuts the actual message to the length of the expected start. A message shorter than
            // that stays whole, so it compares unequal and fails.
            EXPECT_EQ(err.message.substr(0, want.size()), want) << b.text;
        } else {
            EXPECT_EQ(err.message, want) << b.text;
        }
    }
}

// The script name is just text handed to describe; the script itself comes from a string, so no
// such file has to exist.
TEST(ScriptErrors, TheReportNamesScriptAndLine) {
    script sc;
    error err;
    ASSERT_FALSE(parse("x_end\nx_bogus", sc, err));
    EXPECT_EQ(describe("scenes/a.vxs", err), "scenes/a.vxs:2: unknown function 'x_bogus'");
}

// The comment above the size line shows that only calls, not comments, must come after it;
// badscripts holds the opposite case, a size after x_end.
TEST(ScriptDirectives, SizeDefaultsTo640By480AndIsTakenWhenGiven) {
    script a, b;
    error err;
    ASSERT_TRUE(parse("x_end", a, err));
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    ASSERT_TRUE(parse("# first\nsize 320 240\nx_end", b, err));
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.height, 240);
}

// A texture line is a step like the call it contains: its kind is step::texture, but it carries
// the function and arguments of x_createtexture, so render prints it as that call. X_TEX_POINT
// shows as 2048. Later steps keep the name itself, while a plain number stays a number.
TEST(ScriptDirectives, TextureBindsANameThatLaterCallsUse) {
    script sc;
    error err;
    ASSERT_TRUE(parse("texture brick = x_createtexture X_TEX_POINT 4 4\n"
                      "x_texture brick\n"
                      "x_texture2 brick 3\n"
                      "x_freetexture(brick)\n",
                      sc, err))
        << err.message;
    ASSERT_EQ(sc.steps.size(), 4u);
    EXPECT_EQ(sc.steps[0].what, step::texture);
    EXPECT_EQ(render(sc, sc.steps[0]), "x_createtexture 2048 4 4");
    EXPECT_EQ(render(sc, sc.steps[1]), "x_texture t:brick");
    EXPECT_EQ(render(sc, sc.steps[2]), "x_texture2 t:brick t#3");
    EXPECT_EQ(render(sc, sc.steps[3]), "x_freetexture t:brick");
}

// The first word after capture is the frame name and the rest is the caption, whose inner double
// space is kept. A bare capture is allowed and leaves the name empty.
TEST(ScriptDirectives, CaptureTakesAnOptionalNameAndCaption) {
    script sc;
    error err;
    ASSERT_TRUE(parse("capture\ncapture depth-1.a LESS  and LEQUAL\n", sc, err)) << err.message;
    EXPECT_EQ(sc.steps[0].what, step::capture);
    EXPECT_EQ(sc.steps[0].framename, "");
    EXPECT_EQ(sc.steps[1].framename, "depth-1.a");
    EXPECT_EQ(sc.steps[1].caption, "LESS  and LEQUAL");
}

// The size is halved once per level and stops at 1: 64 reaches 1 at level 6 and stays there, and
// 48 at level 4 is 3. Level 40 is there because shifting a 32-bit int that far is undefined in
// C++, so the level needs a limit before any shift. A negative level gives the full size, and a
// size of 0 stays 0 instead of being raised to 1.
TEST(ScriptImages, LevelSizesHalveDownToOne) {
    struct {
        int size, level, expected;
    } cases[] = {{64, 0, 64}, {64, 1, 32}, {64, 6, 1}, {64, 7, 1}, {64, 40, 1},
                 {48, 4, 3}, {64, -1, 64}, {0, 3, 0}};
    for (auto c : cases)
        EXPECT_EQ(levelsize(c.size, c.level), c.expected) << c.size << " >> " << c.level;
}

// Parses the text and returns the texels of one step, counted from 0; texture lines count as steps
// too. It uses EXPECT throughout because the ASSERT macros of GoogleTest return without a value
// and do not compile in a function that returns one.
std::vector<uint8_t> texelsof(const std::string &text, size_t stepindex) {
    script sc;
    error err;
    EXPECT_TRUE(parse(text, sc, err)) << err.message;
    // After a failed parse the step may not exist. The empty result avoids indexing past the end,
    // and a comparison of the whole vector or its size then fails in the caller.
    if (sc.steps.size() <= stepindex)
        return {};
    // The texels must already be made by the parser; a step whose texture size is unknown has this
    // flag unset.
    EXPECT_TRUE(sc.steps[stepindex].texelsready);
    return sc.steps[stepindex].texels;
}

TEST(ScriptImages, ANamedTexturesImageIsMadeAtTheLevelSize) {
    // 8 by 4, level 2: 2 by 1 texels.
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture X_TEX_MIPMAP 8 4\n"
                                      "x_loadtexturelevel t 2 solid:10203040\n",
                                      1);
    // Four bytes per texel, in the order the colour is written: red, green, blue, alpha.
    EXPECT_EQ(t, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40}));
    // A texture line that binds the name again gives the name its new size.
    t = texelsof("texture t = x_createtexture 0 8 8\n"
                 "texture t = x_createtexture 0 1 2\n"
                 "x_loadtexturelevel t 0 solid:01020304\n",
                 2);
    // 1 by 2 texels of 4 bytes make 8. Had the first binding's 8 by 8 been used, there would be
    // 256.
    EXPECT_EQ(t.size(), 8u);
}

// The two colours differ in alpha as well, so a checker that took alpha from one colour for all
// squares would fail.
TEST(ScriptImages, CheckerAlternatesSquaresStartingWithTheFirstColour) {
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture 0 4 2\n"
                                      "x_loadtexturelevel t 0 checker:ff0000ff:0000ff80:2\n",
                                      1);
    ASSERT_EQ(t.size(), 4u * 2 * 4);
    const uint8_t red[4] = {0xff, 0, 0, 0xff}, blue[4] = {0, 0, 0xff, 0x80};
    // With squares of 2 the image is just one square high, so both rows are alike: two red texels,
    // then two blue. This part checks the square's width and the starting colour, not the change
    // from one row of squares to the next.
    const uint8_t *row[2][4] = {{red, red, blue, blue}, {red, red, blue, blue}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(memcmp(&t[(y * 4 + x) * 4], row[y][x], 4), 0) << x << "," << y;
    // Squares of one texel show the change in both directions: the texel to the right and the one
    // below are blue, and the one diagonally across is red again.
    t = texelsof("texture t = x_createtexture 0 2 2\n"
                 "x_loadtexturelevel t 0 checker:ff0000ff:0000ff80:1\n",
                 1);
    EXPECT_EQ(memcmp(&t[0], red, 4), 0);
    EXPECT_EQ(memcmp(&t[4], blue, 4), 0);
    EXPECT_EQ(memcmp(&t[8], blue, 4), 0);
    EXPECT_EQ(memcmp(&t[12], red, 4), 0);
}

TEST(ScriptImages, GradientRunsFromTheFirstToTheLastTexelOfItsAxis) {
    // Three columns: 0, 127.5 rounded to 128, 255; the rows are equal.
    std::vector<uint8_t> t = texelsof("texture t = x_createtexture 0 3 2\n"
                                      "x_loadtexturelevel t 0 gradient:00ff0000:ff00ffff:s\n",
                                      1);
    ASSERT_EQ(t.size(), 3u * 2 * 4);
    // The middle column is halfway between the ends in all four channels. Green falls from 255 to
    // 0 while the others rise, so 128 there shows that 127.5 rounds up in both directions.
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
    // Step 1 is the image of t; the lines for u in the same script only have to parse.
    EXPECT_EQ(t, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
    t = texelsof("texture u = x_createtexture 0 2 1\n"
                 "x_loadtexturelevel u 0 gradient:11111111:ffffffff:t\n",
                 1);
    // One row has no distance from first to last, so a position worked out as row / (rows - 1)
    // would divide 0 by 0. The first colour must fill both texels.
    EXPECT_EQ(t, std::vector<uint8_t>(8, 0x11));
}

// The parser does not connect the number 1 with the x_createtexture line before it, so it cannot
// know the level's size. The step keeps an index into sc.images, and makeimage builds the texels
// once a width and height are given; 2 by 3 here is deliberately not the 4 by 4 of the script.
TEST(ScriptImages, ATextureGivenByNumberIsSizedWhenPlayed) {
    script sc;
    error err;
    ASSERT_TRUE(parse("x_createtexture 0 4 4\nx_loadtexturelevel 1 0 solid:ffffffff\n", sc, err));
    EXPECT_FALSE(sc.steps[1].texelsready);
    // Checked before use, because a negative value would index outside sc.images.
    ASSERT_GE(sc.steps[1].args[2].image, 0);
    std::vector<uint8_t> t;
    std::string why;
    ASSERT_TRUE(makeimage(sc.images[sc.steps[1].args[2].image], 2, 3, t, why));
    EXPECT_EQ(t, std::vector<uint8_t>(2 * 3 * 4, 0xff));
}

// A folder of its own for each test, removed again when the test ends.
struct tempdir {
    // Empty when the folder could not be made; tests check this or fail on their first write. The
    // object owns the folder, and a copy would delete it too when it goes, so keep it as a single
    // local and refer to it.
    std::string path;
    tempdir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal. The pointer it returns leads into this local array,
        // which is why the name is copied into path.
        char tmpl[] = "/tmp/vxscriptXXXXXX";
        const char *d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~tempdir() {
        // With no folder made there is nothing to remove. Otherwise the folder goes with all the
        // files the test left in it.
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

TEST(ScriptImages, APngBesideTheScriptIsReadTopRowFirst) {
    tempdir t;
    const std::string &dir = t.path;
    ASSERT_FALSE(dir.empty());
    // Row 0 (the top of the picture) red, row 1 blue, alpha left out.
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    // The last argument is the bytes from one row to the next: 2 texels of 3 bytes.
    ASSERT_TRUE(stbi_write_png((dir + "/two.png").c_str(), 2, 2, 3, rgb, 6));
    {
        // The inner block closes the stream, which writes its buffer out, before loadscript opens
        // the file.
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
    // The steps read before the mistake stay in the script: texture t, its image, and texture u.
    // That lets the good image be checked after the failed load.
    ASSERT_EQ(sc.steps.size(), 3u);
    const std::vector<uint8_t> want = {255, 0, 0, 255, 255, 0, 0, 255,
                                       0,   0, 255, 255, 0, 0, 255, 255};
    // The three-channel picture has gained an alpha of 255 in each texel, and the red row is still
    // first.
    EXPECT_EQ(sc.steps[1].texels, want);
}

TEST(Frames, AFrameFileIsTheReadBackTurnedUprightWithoutAlpha) {
    tempdir t;
    std::string path = t.path + "/f.png";
    // Read-back order: the bottom row first.  Bottom row green, top row red.
    const uint8_t rgba[2 * 2 * 4] = {0, 255, 0, 7, 0, 255, 0, 7, 255, 0, 0, 9, 255, 0, 0, 9};
    std::string why;
    ASSERT_TRUE(vxframes::writeframe(path, 2, 2, rgba, why)) << why;
    int w, h, n;
    // Asking for 0 channels keeps those of the file, so n tells whether alpha was really left out;
    // asking for 3 would hide it.
    unsigned char *d = stbi_load(path.c_str(), &w, &h, &n, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    const uint8_t top[3] = {255, 0, 0}, bottom[3] = {0, 255, 0};
    EXPECT_EQ(memcmp(d, top, 3), 0);
    // The offset is 2 * 2 * 3 - 3 = 9, the last texel of the bottom row. Red first and green last
    // shows the rows were swapped.
    EXPECT_EQ(memcmp(d + 2 * 2 * 3 - 3, bottom, 3), 0);
    stbi_image_free(d);
}

TEST(Frames, TheContactSheetPutsEachFrameInItsCellWithInkBelow) {
    tempdir t;
    const std::string &dir = t.path;
    const int s = 40;
    // The vectors start as zeros, so setting one byte per texel is enough for a pure colour. Alpha
    // stays 0, which does no harm as writeframe drops it.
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
    int w, h, n;
    // Three channels are forced here, which px below relies on when it steps 3 bytes per pixel.
    unsigned char *d = stbi_load((dir + "/sheet.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(d, nullptr);
    auto px = [&](int x, int y) { return d + (y * w + x) * 3; };
    // Two cells across, one row: the frames side by side, each centred.
    EXPECT_GT(w, 2 * s);
    EXPECT_GT(h, s);
    const uint8_t r[3] = {255, 0, 0}, g[3] = {0, 255, 0};
    // Takes the width as two frames and three equal gaps: left, middle and right. Were the sheet
    // 104 wide, the gap would be (104 - 80) / 3 = 8 and the centres at x = 28 and 76. Sampling at
    // the centres leaves room for small differences in the layout.
    int cellgap = (w - 2 * s) / 3;
    EXPECT_EQ(memcmp(px(cellgap + s / 2, cellgap + s / 2), r, 3), 0);
    EXPECT_EQ(memcmp(px(2 * cellgap + s + s / 2, cellgap + s / 2), g, 3), 0);
    // Counts bright pixels below the first frame, in the left half of the sheet. Both red and
    // green must exceed 200, so the frame's own red does not count as ink should the rows overlap.
    int ink = 0;
    for (int y = cellgap + s; y < h; y++)
        for (int x = 0; x < w / 2; x++)
            ink += px(x, y)[0] > 200 && px(x, y)[1] > 200;
    EXPECT_GT(ink, 10) << "no label under the first frame";
    stbi_image_free(d);
    // A frame file that cannot be read must make the whole sheet fail.
    EXPECT_FALSE(vxframes::makesheet({{"x", dir + "/none.png"}}, 2, dir + "/s2.png", why));
}

TEST(DocumentedExample, TheExampleFileIsTheOneInTheDocumentAndParses) {
    // VXSOURCEDIR has to be defined by the build as a quoted string, since it is joined to the
    // path as adjacent literals.
    std::ifstream docf(VXSOURCEDIR "/docs/call-scripts.md"), exf(VXSOURCEDIR "/tools/host/example.vxs");
    std::stringstream doc, ex;
    doc << docf.rdbuf();
    ex << exf.rdbuf();
    // A file that did not open leaves the text empty; stopping here reports that instead of a
    // puzzling mismatch with the document.
    ASSERT_FALSE(ex.str().empty());
    // The example must stand in the document byte for byte, between a plain fence with no language
    // name and a closing one. Change both files together, and keep the newline at the example's
    // end so that the closing fence starts its own line.
    EXPECT_NE(doc.str().find("```\n" + ex.str() + "```"), std::string::npos);
    script sc;
    error err;
    EXPECT_TRUE(loadscript(VXSOURCEDIR "/tools/host/example.vxs", sc, err)) << describe("example", err);
}

} // namespace
