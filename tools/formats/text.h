// Text helpers of the tools and the capture: the one hex digit, the one
// JSON string writer, the one base64 writer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vxtext {

inline char hexdigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

// How a JSON string holds what is not printable ASCII.
enum json_form {
    json_utf8,   // kept as the UTF-8 it is
    json_ascii,  // as \u escapes (surrogate pairs past U+FFFF), and '<' and DEL
                 // too, so that a page that holds the text in a script element
                 // stays whole and ASCII
};

// text, which is valid UTF-8 (printable() in the host makes it so), as a
// JSON string with its quotes; quotes, backslashes and control bytes are
// escaped.
std::string json_string(const std::string &text, json_form form = json_utf8);

// bytes in base64 with its padding, as a data: URL of a page holds them.
std::string base64(const std::vector<uint8_t> &bytes);

}  // namespace vxtext
