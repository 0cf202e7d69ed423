// The capture's binary form (vxcformat.h) and the converter to a call
// script (convert.cpp): vertices come back word for word, every float in a
// form that reads back to its bits, and any input a user may hand the
// converter gives the script of its whole records or a clear error.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "vxcformat.h"

namespace {

typedef std::vector<unsigned char> bytes;

void word(bytes &out, uint32_t value) {
    for (int i = 0; i < 4; i++)
        out.push_back((unsigned char)(value >> (8 * i)));
}

bytes capture(std::initializer_list<unsigned char> records = {}) {
    bytes out(vxc::signature, vxc::signature + sizeof vxc::signature);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

struct converted {
    bool ok;
    conversion result;
    std::string text;
};

converted convert(const bytes &input) {
    FILE *in = tmpfile(), *out = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    rewind(in);
    converted c;
    c.ok = convert_capture(in, out, c.result);
    long size = ftell(out);
    rewind(out);
    c.text.resize((size_t)size);
    if (size > 0)
        EXPECT_EQ((size_t)size, fread(&c.text[0], 1, (size_t)size, out));
    fclose(in);
    fclose(out);
    return c;
}

// ------------------------------------------------------------ vertices

// A stream that meets every kind of tag: unchanged words, dictionary hits,
// changes in the low bytes, changes in the high bytes only, NaNs with
// payloads, and words that change in all four bytes.
std::vector<std::vector<uint32_t>> vertexstream() {
    std::vector<std::vector<uint32_t>> stream;
    for (uint32_t i = 0; i < 3000; i++) {
        std::vector<uint32_t> v(vxc::vertex_words);
        float x = 0.37f * (float)(i % 13) - 2.0f, z = -3.0f - 0.001f * (float)i;
        memcpy(&v[0], &x, 4);
        v[1] = 0x3f800000u + ((i % 7) << 23);  // high bytes only
        memcpy(&v[2], &z, 4);
        v[3] = i % 5 ? 0 : 0x7fa00001u + i;   // NaN payloads
        v[4] = i * 2654435761u;               // every byte
        v[5] = 0x3f000000u;                   // never changes
        for (int w = 6; w < vxc::vertex_words; w++)
            v[w] = (uint32_t)((i / (w + 1)) % 3) * 0x3e800000u;
        stream.push_back(v);
    }
    return stream;
}

TEST(capture_format, vertices_decode_to_the_words_encoded) {
    vxc::vertex_history encoder, decoder;
    encoder.reset();
    decoder.reset();
    size_t total = 0;
    for (const std::vector<uint32_t> &v : vertexstream()) {
        unsigned char record[vxc::vertex_record_max + 4];
        unsigned length = vxc::encode_vertex(encoder, v.data(), record);
        ASSERT_LE(length + 1, (unsigned)vxc::vertex_record_max);
        uint32_t words[vxc::vertex_words];
        vxc::vertex_history before = decoder;
        ASSERT_EQ((int)length, vxc::decode_vertex(decoder, record, length, words));
        ASSERT_EQ(0, memcmp(words, v.data(), sizeof words));
        // Cut anywhere, a record is incomplete, never misread.
        for (unsigned cut = 0; cut < length; cut++) {
            vxc::vertex_history copy = before;
            EXPECT_EQ(0, vxc::decode_vertex(copy, record, cut, words)) << cut;
        }
        total += length + 1;
    }
    // The repeats and small moves are what make the form small.
    EXPECT_LT(total, vertexstream().size() * 30);
}

TEST(capture_format, malformed_vertex_records_are_refused) {
    struct {
        const char *what;
        bytes record;
    } const cases[] = {
        {"a mask past the 14 words", {0x00, 0x40}},
        {"a dictionary slot that holds no such value", {0x01, 0x00, 0x05}},
        {"an unknown tag", {0x01, 0x00, 0x47}},
        {"a high-byte change of four bytes", {0x01, 0x00, 0x54, 1, 2, 3, 4}},
        {"a change of zero", {0x01, 0x00, 0x41, 0x00}},
    };
    for (const auto &c : cases) {
        vxc::vertex_history h;
        h.reset();
        uint32_t words[vxc::vertex_words];
        EXPECT_EQ(-1, vxc::decode_vertex(h, c.record.data(), c.record.size(), words)) << c.what;
    }
}

// ------------------------------------------------------------ text

TEST(capture_convert, floats_are_written_in_forms_that_keep_their_bits) {
    struct {
        uint32_t bits;
        const char *text;
    } const cases[] = {
        {0x00000000u, "0"},          {0x80000000u, "-0x0p+0"},
        {0x3f800000u, "1"},          {0xc2c80000u, "-100"},
        {0x3dcccccdu, "0x1.99999ap-4"}, {0x00000001u, "0x0.000002p-126"},
        {0x7f800000u, "inf"},        {0xff800000u, "-inf"},
        {0x7fc00000u, "nan"},        {0xffc00000u, "-nan"},
        {0x7f800001u, "bits:7f800001"}, {0xffc00123u, "bits:ffc00123"},
        {0x4b000000u, "8388608"},    {0x4b800000u, "0x1p+24"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(c.text), floattext(c.bits)) << std::hex << c.bits;
}

TEST(capture_convert, records_become_the_script_lines_of_their_calls) {
    bytes in = capture();
    const char note[] = "valdorix capture";
    in.push_back(vxc::opcomment);
    in.push_back((unsigned char)strlen(note));
    in.insert(in.end(), note, note + strlen(note));
    in.push_back(vxc::opsize);
    word(in, 160);
    word(in, 120);
    in.push_back(11);  // x_createtexture, then the handle it returned
    for (uint32_t w : {0x300u, 32u, 16u, 3u})
        word(in, w);
    in.push_back(24);  // x_loadtexturelevel with an image
    word(in, 3);
    word(in, 1);
    in.push_back(vxc::imagefile);
    word(in, 16);
    word(in, 8);
    for (int i = 0; i < 16; i++)
        in.push_back((unsigned char)(0x10 + i));
    in.push_back(24);  // and with the placeholder, to a handle never made
    word(in, 9);
    word(in, 0);
    in.push_back(vxc::image_placeholder);
    in.push_back(34);  // x_texture2
    word(in, 3);
    word(in, 9);
    in.push_back(25);  // x_mask: two counts and a code
    for (uint32_t w : {0u, 0u, 0x10d4u})
        word(in, w);
    in.push_back(19);  // x_fog: a code and five floats
    for (uint32_t w : {0x1f01u, 0x40000000u, 0x41400000u, 0x3dcccccdu, 0x7f800001u, 0x80000000u})
        word(in, w);
    in.push_back(31);  // x_readfb: five words, the buffer left out
    for (uint32_t w : {7u, 0u, 0u, 160u, 120u})
        word(in, w);
    in.push_back(2);  // a second x_open
    for (uint32_t w : {0u, 64u, 48u})
        word(in, w);
    in.push_back(36);  // x_vx
    vxc::vertex_history h;
    h.reset();
    uint32_t v[vxc::vertex_words] = {0xbf800000u, 0x40000000u, 0x40800000u, 0x7fa00001u, 0x3f800000u};
    unsigned char record[vxc::vertex_record_max + 4];
    unsigned length = vxc::encode_vertex(h, v, record);
    in.insert(in.end(), record, record + length);
    in.push_back(17);  // x_finish
    converted c = convert(in);
    ASSERT_TRUE(c.ok) << c.result.error;
    EXPECT_FALSE(c.result.truncated);
    EXPECT_EQ(12u, c.result.records);
    EXPECT_EQ("# valdorix capture\n"
              "size 160 120\n"
              "texture t3 = x_createtexture X_TEX_CLAMP | X_TEX_MIPMAP 32 16\n"
              "x_loadtexturelevel t3 1 tex-16x8-17161514131211101f1e1d1c1b1a1918.png\n"
              "x_loadtexturelevel 9 0 solid:00000000\n"
              "x_texture2 t3 9\n"
              "x_mask 0 0 X_CMP_LEQUAL\n"
              "x_fog X_FOG_LINEAR 2 12 0x1.99999ap-4 bits:7f800001 -0x0p+0\n"
              "x_readfb 7 0 0 160 120\n"
              "x_open 0 64 48\n"
              "x_vx -1 2 4 bits:7fa00001 1 0 0 0 0 0 0 0 0 0\n"
              "x_finish\n",
              c.text);
}

// Whatever a user hands the converter: a clear error, or the script of the
// whole records with the cut noted; never a crash or a hang.
TEST(capture_convert, hostile_input_gives_an_error_or_the_whole_records) {
    bytes big = capture();
    for (int i = 0; i < 100000; i++)
        big.push_back(17);
    big.push_back(0xee);
    struct {
        const char *what;
        bytes input;
        bool ok, truncated;
        const char *error;  // a part of it
        uint64_t records;
    } const cases[] = {
        {"an empty file", {}, false, false, "not a capture", 0},
        {"a call script", {'s', 'i', 'z', 'e', ' ', '1', '\n', 0, 0, 0}, false, false,
         "not a capture", 0},
        {"half a signature", {0x89, 'V', 'X'}, false, false, "not a capture", 0},
        {"the signature alone", capture(), true, false, "", 0},
        {"an opcode no capture writes", capture({17, 0x99, 17}), false, false,
         "byte 9: no capture writes a record 0x99", 1},
        {"opcode 0", capture({0}), false, false, "record 0x0", 0},
        {"a call cut short", capture({17, 8, 1, 0}), true, true, "", 1},
        {"a size record cut short", capture({vxc::opsize, 1, 0, 0, 0, 2}), true, true, "", 0},
        {"a comment cut short", capture({vxc::opcomment, 10, 'a'}), true, true, "", 0},
        {"an upload of an unknown image kind", capture({24, 1, 0, 0, 0, 0, 0, 0, 0, 7}), false,
         false, "no image kind 0x7", 0},
        {"an image of no texels",
         capture({24, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         false, false, "an image of 0 by 1 texels", 0},
        {"a broken vertex", capture({36, 0xff, 0xff}), false, false,
         "a vertex record that no capture writes", 0},
        {"a vertex cut short", capture({36, 0x01, 0x00, 0x44, 1, 2}), true, true, "", 0},
        {"a hundred thousand calls, then garbage", big, false, false,
         "byte 100008: no capture writes a record 0xee", 100000},
    };
    for (const auto &c : cases) {
        converted r = convert(c.input);
        EXPECT_EQ(c.ok, r.ok) << c.what << ": " << r.result.error;
        EXPECT_EQ(c.truncated, r.result.truncated) << c.what;
        EXPECT_NE(std::string::npos, r.result.error.find(c.error))
            << c.what << ": " << r.result.error;
        EXPECT_EQ(c.records, r.result.records) << c.what;
    }
}

// Bytes outside printable ASCII in a comment are not passed to a terminal.
TEST(capture_convert, a_comment_keeps_to_printable_text) {
    converted r = convert(capture({vxc::opcomment, 4, 'a', 0x1b, '\n', 0xc3}));
    ASSERT_TRUE(r.ok) << r.result.error;
    EXPECT_EQ("# a???\n", r.text);
}

}  // namespace
