// The capture's binary form (vxcformat.h) and the converter to a call
// script (convert.cpp): vertices come back word for word, every float in a
// form that reads back to its bits, and any input a user may hand the
// converter gives the script of its whole records or a clear error.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "hashforms.h"
#include "image_hash.h"
#include "store_reader.h"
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

// ------------------------------------------------------------ versions

namespace {

bytes versioned(uint32_t version, std::initializer_list<unsigned char> records = {}) {
    bytes out(vxc::signature, vxc::signature + sizeof vxc::signature);
    out.insert(out.end(), vxc::version_tag, vxc::version_tag + 4);
    word(out, version);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

std::string fixture(const std::string &name) { return VXFIXTURES "/" + name; }

std::string read_all(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    std::string text;
    if (!f)
        return text;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
        text.append(b, n);
    fclose(f);
    return text;
}

void write_all(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A folder of its own under the temporary folder, removed at the end.
struct scratch {
    std::string path;
    scratch() {
        char name[] = "/tmp/capturetests-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch() { EXPECT_EQ(0, system(("rm -rf '" + path + "'").c_str())); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

size_t pngs_in(const std::string &folder) {
    std::string out;
    FILE *p = popen(("ls '" + folder + "' | grep -c '^tex-.*\\.png$'").c_str(), "r");
    char b[32] = "";
    if (p) {
        if (!fgets(b, sizeof b, p))
            b[0] = 0;
        pclose(p);
    }
    return (size_t)atoi(b);
}

}  // namespace

// Each header a file may begin with: its version, or why it is none of ours.
TEST(capture_format, a_file_header_gives_its_version_or_why_not) {
    struct {
        const char *what;
        bytes input;
        vxc::header_state state;
        uint32_t version;
        unsigned length;
    } const cases[] = {
        {"this build's header", versioned(vxc::format_version, {17}), vxc::header_ok,
         vxc::format_version, 16},
        {"a capture recorded before versions", capture({17, 8}), vxc::header_ok, 0, 8},
        {"the signature alone", capture(), vxc::header_ok, 0, 8},
        {"a header cut in its tag", capture({'V', 'E'}), vxc::header_short, 0, 0},
        {"a header cut in its version", capture({'V', 'E', 'R', 'S', 1}), vxc::header_short, 0, 0},
        {"a newer build's", versioned(vxc::format_version + 1), vxc::header_newer,
         vxc::format_version + 1, 16},
        {"half a signature", {0x89, 'V', 'X'}, vxc::header_short, 0, 0},
        {"another file", {'#', ' ', 'x', '_', 'v', 'x', ' ', '1', '2'}, vxc::header_foreign, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t version = 0;
        unsigned length = 0;
        size_t available = c.input.size() < 16 ? c.input.size() : 16;
        EXPECT_EQ(c.state, vxc::read_file_header(c.input.data(), available, vxc::signature,
                                                 version, length))
            << c.what;
        if (c.state == vxc::header_ok || c.state == vxc::header_newer) {
            EXPECT_EQ(c.version, version) << c.what;
            EXPECT_EQ(c.length, length) << c.what;
        }
    }
    unsigned char header[vxc::file_header_length];
    EXPECT_EQ(16u, vxc::write_file_header(vxc::store_signature, header));
    EXPECT_EQ(0, memcmp(header, vxc::store_signature, 8));
}

// The version is a header, not a record: the same records convert alike
// under either header, and a newer build's capture is refused in one line.
TEST(capture_convert, a_versioned_capture_converts_and_a_newer_one_is_refused) {
    converted old = convert(capture({vxc::opsize, 64, 0, 0, 0, 32, 0, 0, 0, 17}));
    converted now = convert(versioned(1, {vxc::opsize, 64, 0, 0, 0, 32, 0, 0, 0, 17}));
    ASSERT_TRUE(old.ok) << old.result.error;
    ASSERT_TRUE(now.ok) << now.result.error;
    EXPECT_EQ("size 64 32\nx_finish\n", now.text);
    EXPECT_EQ(old.text, now.text);
    EXPECT_EQ(0u, old.result.version);
    EXPECT_EQ(1u, now.result.version);
    converted newer = convert(versioned(7, {17}));
    EXPECT_FALSE(newer.ok);
    EXPECT_EQ("a capture of format version 7, newer than this build reads (up to 1): convert it "
              "with a newer build",
              newer.result.error);
    EXPECT_EQ("", newer.text);
}

// A capture folder recorded before the files carried a version converts
// to its script, and its image store gives every image it names, each
// matching its hash.
TEST(capture_convert, a_capture_recorded_before_versions_still_converts) {
    scratch out;
    FILE *script = fopen((out / "capture.vxs").c_str(), "wb");
    ASSERT_NE(script, nullptr);
    capture_job job;
    job.capture = fixture("version0/capture.vxc");
    job.image_folder = out.path;
    capture_outcome outcome;
    convert_capture_file(job, script, "capture.vxs", outcome);
    fclose(script);
    EXPECT_EQ(0, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.notes.empty()) << outcome.notes[0];
    EXPECT_EQ(0u, outcome.result.version);
    EXPECT_EQ(read_all(fixture("version0/capture.vxs")), read_all(out / "capture.vxs"));
    EXPECT_EQ(outcome.result.images.size(), pngs_in(out.path));
    EXPECT_GE(outcome.result.images.size(), 2u);
}

// ------------------------------------------------------------ the store

namespace {

// A store held in memory, as the store's reader takes a file.
struct memory_file {
    const std::string &bytes;
    size_t at = 0;
    bool seek(uint64_t offset) {
        if (offset > bytes.size())
            return false;
        at = (size_t)offset;
        return true;
    }
    bool read(void *data, size_t length) {
        if (length > bytes.size() - at)
            return false;
        memcpy(data, bytes.data() + at, length);
        at += length;
        return true;
    }
};

// The fixture's folder copied, with its store changed by change.
struct damaged_folder {
    scratch folder;
    std::string store;
    explicit damaged_folder(void (*change)(std::string &)) {
        write_all(folder / "capture.vxc", read_all(fixture("version0/capture.vxc")));
        store = read_all(fixture("version0/images.vxi"));
        change(store);
        write_all(folder / "images.vxi", store);
    }
    capture_outcome convert(bool force, const std::string &images) {
        FILE *script = fopen((folder / "capture.vxs").c_str(), "wb");
        capture_job job;
        job.capture = folder / "capture.vxc";
        job.image_folder = images;
        job.force = force;
        capture_outcome outcome;
        convert_capture_file(job, script, "capture.vxs", outcome);
        fclose(script);
        return outcome;
    }
};

// The texels of the store's second entry (the first begins at byte 8 of
// this version-0 store, 24 + 32 * 16 * 4 bytes long).
constexpr size_t second_texels = 8 + 24 + 32 * 16 * 4 + 24;

}  // namespace

// Four texel bytes changed in the store: the image is named, and so is
// the first frame it may touch; nothing converts unless forced, and then
// with a note.
TEST(image_store, an_image_that_no_longer_matches_its_hash_is_named) {
    damaged_folder d([](std::string &store) {
        for (int i = 0; i < 4; i++)
            store[second_texels + 40 + i] ^= 0x5a;
    });
    scratch images;
    capture_outcome refused = d.convert(false, images.path);
    EXPECT_EQ(2, refused.status);
    EXPECT_NE(std::string::npos,
              refused.error.find("1 image no longer matches its hash, "
                                 "tex-16x8-e1e173a5a5f7290512ef01bdc0c69179.png"))
        << refused.error;
    EXPECT_NE(std::string::npos, refused.error.find("the frames from frame-001 on"))
        << refused.error;
    EXPECT_NE(std::string::npos, refused.error.find("--force")) << refused.error;
    EXPECT_EQ(refused.result.images.size() - 1, pngs_in(images.path))
        << "the damaged image is not written";
    capture_outcome forced = d.convert(true, images.path);
    EXPECT_EQ(0, forced.status) << forced.error;
    ASSERT_EQ(1u, forced.notes.size());
    EXPECT_NE(std::string::npos, forced.notes[0].find("converted all the same")) << forced.notes[0];
    EXPECT_EQ(forced.result.images.size(), pngs_in(images.path));
}

// A store damaged as a whole is named as one; one cut short in its last
// entry (a killed host) only lacks the images of that entry.
TEST(image_store, a_damaged_store_is_named_and_a_cut_one_only_lacks_its_end) {
    struct {
        const char *what;
        void (*change)(std::string &);
        int status;
        const char *says;  // in the error, or else in the note
    } const cases[] = {
        {"not a store", [](std::string &s) { s[1] = 'Q'; }, 2,
         "is not an image store: it is damaged"},
        {"a newer build's",
         [](std::string &s) { s.insert(8, std::string("VERS\x09\0\0\0", 8)); }, 2,
         "of format version 9, newer than this build reads (up to 1)"},
        {"an entry of no width",
         [](std::string &s) { memset(&s[second_texels - 24], 0, 4); }, 2,
         "holds an entry that no capture writes at byte 2080: it is damaged"},
        {"its last entry cut short", [](std::string &s) { s.resize(s.size() - 3); }, 0,
         "does not hold tex-"},
    };
    for (const auto &c : cases) {
        damaged_folder d(c.change);
        scratch images;
        capture_outcome outcome = d.convert(false, images.path);
        EXPECT_EQ(c.status, outcome.status) << c.what << ": " << outcome.error;
        std::string said = outcome.status ? outcome.error
                                          : outcome.notes.empty() ? "" : outcome.notes[0];
        EXPECT_NE(std::string::npos, said.find(c.says)) << c.what << ": " << said;
    }
}

// ------------------------------------------------------------ the hash
// (its forms against each other: hashforms.cpp, in the Wine tier too)

// The hashes a store written before the vector forms holds are still the
// hashes of its texels, in every form: the names of users' images stand.
TEST(image_hash, a_stored_store_keeps_its_hashes) {
    std::string store = read_all(fixture("version0/images.vxi"));
    memory_file file{store};
    vxc::store_reader<memory_file> reader(file, store.size());
    ASSERT_EQ(vxc::header_ok, reader.begin());
    vxc::store_entry entry;
    std::vector<std::string> stored;
    using vxc::hashing::hex;
    while (reader.next(entry) == vxc::store_next) {
        stored.push_back(hex(entry.hash));
        const unsigned char *texels = (const unsigned char *)store.data() + entry.at;
        for (vxc::hashing::form f : vxc::hashing::forms_here()) {
            uint64_t got[2];
            vxc::hashing::hashtexels(f, texels, (size_t)entry.width * entry.height, got);
            EXPECT_EQ(hex(entry.hash), hex(got))
                << vxc::hashing::form_name(f) << ", " << entry.width << "x" << entry.height;
        }
    }
    EXPECT_EQ(store.size(), reader.whole_end());
    ASSERT_GE(stored.size(), 2u);
    // The image the damaged-store test names, by the bits of its header.
    EXPECT_EQ(1, std::count(stored.begin(), stored.end(), "e1e173a5a5f7290512ef01bdc0c69179"))
        << stored[1];
}
