// The JSON string and base64 writers, against the encodings' own examples.
#include <gtest/gtest.h>

#include "text.h"

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Input lengths 0 to 6 reach each remainder modulo 3 twice or more: one byte left over gives two
// digits and "==", two give three digits and "=", none gives no padding.
TEST(base64, each_length_of_the_last_group_has_its_padding) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(vxtext::base64(bytes(r.in)), r.out) << "of \"" << r.in << "\"";
}

TEST(base64, every_digit_and_high_bytes_come_out) {
    // 0x00 0x10 0x83 ... spells each of the 64 digits once, in order.
    std::vector<uint8_t> in;
    // Each round packs four consecutive 6-bit values into 24 bits and stores them high byte first,
    // so 16 rounds make 48 bytes and no padding.
    for (int i = 0; i < 64; i += 4) {
        uint32_t v = (uint32_t)i << 18 | (uint32_t)(i + 1) << 12 | (uint32_t)(i + 2) << 6 | (i + 3);
        in.push_back((uint8_t)(v >> 16));
        in.push_back((uint8_t)(v >> 8));
        in.push_back((uint8_t)v);
    }
    EXPECT_EQ(vxtext::base64(in), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // The 16 bits split into 63, 63 and 1110 padded with two zero bits to 56, giving "//4="; a
    // sign-extended byte would spoil these digits.
    EXPECT_EQ(vxtext::base64({0xff, 0xfe}), "//4=");
}

// By default only quotes, backslashes and control bytes below 0x20 change; json_ascii also escapes
// "<", 0x7f and everything beyond ASCII as UTF-16 units, so U+1F600 becomes the pair d83d, de00.
TEST(json_string, quotes_backslashes_and_control_bytes_are_escaped) {
    const struct {
        std::string in, utf8, ascii;
    } rows[] = {
        {"plain", "\"plain\"", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\x1f", 3), "\"\\u0001\\u000a\\u001f\"", "\"\\u0001\\u000a\\u001f\""},
        {"</script>\x7f", "\"</script>\x7f\"", "\"\\u003c/script>\\u007f\""},
        {"\xc3\xa9", "\"\xc3\xa9\"", "\"\\u00e9\""},
        {"\xe2\x82\xac", "\"\xe2\x82\xac\"", "\"\\u20ac\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(vxtext::json_string(r.in), r.utf8) << "of " << r.in;
        EXPECT_EQ(vxtext::json_string(r.in, vxtext::json_ascii), r.ascii) << "of " << r.in;
    }
}

}  // namespace
