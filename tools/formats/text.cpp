/*
 * Writes text as quoted JSON strings and bytes as base64. The string writer walks the UTF-8 bytes,
 * passing through what the chosen form allows and sending the rest to one escape helper, which
 * writes four hex digits per 16-bit unit.
 */
#include "text.h"

namespace vxtext {

namespace {

void escape(std::string &out, unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexdigit(value >> shift);
}

}  // namespace

std::string json_string(const std::string &text, json_form form) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); i++) {
        unsigned c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || (form == json_ascii && (c == '<' || c == 0x7f))) {
            escape(out, c);
        } else if (c < 0x80 || form == json_utf8) {
            out += (char)c;
        } else {
            // The lead byte tells how many bytes follow, and the mask keeps its payload bits: E2
            // 82 AC gives 2, then 0x82, then 0x20ac. The bound on i keeps a sequence cut short
            // from reading past the end.
            int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
            unsigned v = c & (0x3f >> more);
            for (int k = 0; k < more && i + 1 < text.size(); k++)
                v = v << 6 | ((unsigned char)text[++i] & 0x3f);
            if (v >= 0x10000) {
                v -= 0x10000;
                escape(out, 0xd800 + (v >> 10));
                escape(out, 0xdc00 + (v & 0x3ff));
            } else {
                escape(out, v);
            }
        }
    }
    return out + "\"";
}

std::string base64(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Three bytes make four digits; missing bytes count as zero bits and become padding, so the
    // single byte 0x4d gives TQ==.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (left > 1)
            v |= (uint32_t)bytes[i + 1] << 8;
        if (left > 2)
            v |= bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += left > 1 ? digits[(v >> 6) & 63] : '=';
        out += left > 2 ? digits[v & 63] : '=';
    }
    return out;
}

}  // namespace vxtext
