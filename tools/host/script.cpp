// Reading call scripts.  Everything a line can get wrong is found here, before
// the plug-in is loaded, so that no bad line ever reaches it.
#include "script.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "png.h"
#include "text.h"
#include "valdorix.h"
#include "vx_levelsize.h"

namespace vxscript {

// The script letters follow from the C argument words: the window and the
// read-back buffer are the host's, the two vertex records are their floats.
constexpr fninfo makeinfo(const char *name, const char *kinds, resultkind result) {
    fninfo f{name, kinds, result, {}, 0, 0, true};
    while (name[f.namelength])
        f.namelength++;
    int n = 0;
    for (const char *k = kinds; *k; k++) {
        int floats = *k == 'p' ? 3 : *k == 'a' ? 11 : 0;
        if (floats)
            for (int j = 0; j < floats; j++)
                f.args[n++] = 'f';
        else if (*k != 'w' && *k != 'b')
            f.args[n++] = *k;
    }
    f.argcount = (uint8_t)n;
    for (int k = 0; k < n; k++)
        f.numbers = f.numbers && (f.args[k] == 'i' || f.args[k] == 'f');
    return f;
}

// The position in this table is what step::fn holds, and callrules compares it with the fn_
// constants, so the order of the list and those constants have to agree.
const fninfo functions[fncount] = {
#define VXSCRIPT_INFO(ord, name, result, kinds) makeinfo(#name, kinds, result_##result),
    VX_EXPORTS(VXSCRIPT_INFO)
#undef VXSCRIPT_INFO
};

int find_function(const std::string &name) { return find_function(name.data(), name.size()); }

int find_function(const char *name, size_t length) {
    for (int i = 0; i < fncount; i++)
        if (functions[i].namelength == length && memcmp(functions[i].name, name, length) == 0)
            return i;
    return -1;
}



namespace {

// Whether a level of w by h texels lies within the host's limits.
bool within_limits(int w, int h) {
    // The product is taken in 64 bits, and a side that is zero or negative counts as no texels, so
    // such a level passes. The sides are tested before count * 4, so that this multiplication is
    // reached only for sides up to maxside.
    int64_t count = w > 0 && h > 0 ? (int64_t)w * h : 0;
    return w <= maxside && h <= maxside && count * 4 <= maxbuffer;
}

std::string sizetext(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Shared by makeimage, imagearg and callrules, so that the same limit reads the same in each
// message. The shift turns bytes into MiB.
const std::string limitstext = "the host's limits are " + std::to_string(maxside) + " texels a side and " +
                               std::to_string(maxbuffer >> 20) + " MiB a level";

} // namespace

bool makeimage(const image_source &image, int w, int h, std::vector<uint8_t> &texels,
               std::string &why) {
    if (!within_limits(w, h)) {
        why = "the level is " + sizetext(w, h) + ": " + limitstext;
        return false;
    }
    if (image.what == image_source::stored) {
        if (!image.texels || image.filewidth != w || image.fileheight != h) {
            why = "the image is " + sizetext(image.filewidth, image.fileheight) +
                  ", the level needs " + sizetext(w, h);
            return false;
        }
        texels = *image.texels;
        return true;
    }
    if (image.what == image_source::file) {
        vxcommon::pngimage png;
        std::string reason;
        if (!vxcommon::read_png(image.fullpath, 4, png, reason, (uint64_t)maxbuffer)) {
            why = "cannot read '" + image.path + "': " + reason;
            return false;
        }
        if (png.width != w || png.height != h) {
            why = "'" + image.path + "' is " + sizetext(png.width, png.height) +
                  ", the level needs " + sizetext(w, h);
            return false;
        }
        texels.swap(png.pixels);
        return true;
    }
    // A texture whose slot size is not positive uploads nothing, but the
    // plug-in is still handed a buffer.
    size_t count = w > 0 && h > 0 ? (size_t)w * (size_t)h : 0;
    texels.assign(count * 4 + 4, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *t = &texels[((size_t)y * w + x) * 4];
            const uint8_t *c = image.first;
            if (image.what == image_source::checker &&
                ((x / image.square + y / image.square) & 1))
                c = image.second;
            if (image.what == image_source::gradient) {
                int n = image.axis == 's' ? w : h;
                int at = image.axis == 's' ? x : y;
                for (int k = 0; k < 4; k++) {
                    double v = n <= 1 ? image.first[k]
                                      : image.first[k] + (image.second[k] - image.first[k]) *
                                                             (double)at / (n - 1);
                    t[k] = (uint8_t)floor(v + 0.5);
                }
                continue;
            }
            memcpy(t, c, 4);
        }
    texels.resize(count * 4 > 0 ? count * 4 : 4);
    return true;
}

std::string describe(const std::string &path, const error &err) {
    if (err.line <= 0)
        return path + ": " + err.message;
    return path + ":" + std::to_string(err.line) + ": " + err.message;
}

std::string folderof(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    // A bare file name gives ".", and a file in the root keeps its slash, since an empty string
    // would no longer mean the root. "a/b.txt" gives "a". Both kinds of slash count as separators.
    return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The length of the UTF-8 sequence at s (at most n bytes), 0 when it is not
// one: overlong forms, surrogates and code points past U+10FFFF included.
static size_t utf8length(const unsigned char *s, size_t n) {
    // Reads the first byte without looking at n, so the caller has to pass at least one byte.
    unsigned c = s[0];
    size_t len;
    unsigned min;
    if (c < 0x80)
        return 1;
    // Lead bytes 0xc0 and 0xc1 could only begin overlong two-byte forms and those above 0xf4 code
    // points past the end, so they fall to the final else together with stray continuation bytes.
    if (c >= 0xc2 && c <= 0xdf)
        len = 2, min = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
        len = 3, min = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
        len = 4, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are touched.
    if (n < len)
        return 0;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
    // For e2 82 ac, v starts at 2 and ends at 0x20ac.
    unsigned v = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; k++) {
        if ((s[k] & 0xc0) != 0x80)
            return 0;
        v = v << 6 | (s[k] & 0x3f);
    }
    // The smallest value for each length catches the overlong forms that the lead byte lets
    // through: e0 80 80 decodes to 0, below 0x800.
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return 0;
    return len;
}

// Makes text fit to show: valid UTF-8 and tabs are copied, while control bytes and broken
// sequences appear as \x and two hex digits. A backslash already in the text is copied as it is,
// so the result cannot be turned back without doubt.
std::string printable(const std::string &s) {
    std::string out;
    const unsigned char *p = (const unsigned char *)s.data();
    for (size_t i = 0; i < s.size();) {
        // Length 0 stands for both a control byte and a bad sequence. One byte is then escaped and
        // the scan resumes at the next, so valid text after a broken byte is still shown as text.
        size_t len = (p[i] < 0x20 && p[i] != '\t') || p[i] == 0x7f ? 0 : utf8length(p + i, s.size() - i);
        if (len == 0) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", p[i]);
            out += b;
            i++;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

// ---------------------------------------------------------------- lines

line_source::line_source(FILE *f) : file(f), buf(1 << 16) {}
line_source::line_source(const char *d, size_t n) : data(d), size(n) {}

// Only a file source refills; a source in memory is read in place.
bool line_source::fill() {
    // The whole buffer is overwritten, so this may run only when at has reached end; next sees to
    // that. False means that fread delivered nothing more.
    at = 0;
    end = fread(buf.data(), 1, buf.size(), file);
    return end > 0;
}

bool line_source::next(std::string &line, int &outnumber, error &err) {
    line.clear();
    bool any = false;
    for (;;) {
        const char *chunk;
        size_t avail;
        if (file) {
            if (at == end && (eof || !fill())) {
                eof = true;
                break;
            }
            chunk = buf.data() + at;
            avail = end - at;
        } else {
            if (at == size)
                break;
            chunk = data + at;
            avail = size - at;
        }
        const char *nl = (const char *)memchr(chunk, '\n', avail);
        size_t take = nl ? (size_t)(nl - chunk) : avail;
        any = true;
        if (line.size() + take > max_line_length) {
            err.line = number + 1;
            err.message = too_long();
            ended = true;
            return false;
        }
        line.append(chunk, take);
        at += nl ? take + 1 : take;
        done += nl ? take + 1 : take;
        if (nl)
            break;
    }
    if (!any)
        return false;
    number++;
    outnumber = number;
    return text(line, number, err, ended);
}

std::string line_source::too_long() {
    return "the line is longer than " + std::to_string(max_line_length) +
           " bytes: this is not a call script";
}

bool line_source::text(std::string &line, int number, error &err, bool &ended) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0)
        line.erase(0, 3);
    const unsigned char *p = (const unsigned char *)line.data();
    for (size_t i = 0; i < line.size();) {
        if (p[i] >= 0x20 && p[i] < 0x7f) { // printable ASCII, most of any script
            i++;
            continue;
        }
        char b[96];
        unsigned c = p[i];
        if (c == 0) {
            snprintf(b, sizeof b, "a NUL byte at column %zu: this is not a call script", i + 1);
            ended = true;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            snprintf(b, sizeof b,
                     "byte 0x%02x at column %zu is a control character: this is not a call script",
                     c, i + 1);
        } else {
            size_t len = utf8length(p + i, line.size() - i);
            // U+FEFF shows as nothing: anywhere but the start of the file it
            // would hide inside a word.
            bool mark = len == 3 && !memcmp(p + i, "\xef\xbb\xbf", 3);
            if (len > 0 && !mark) {
                i += len;
                continue;
            }
            if (mark)
                snprintf(b, sizeof b, "a byte order mark at column %zu, which belongs only at "
                         "the start of the file", i + 1);
            else
                snprintf(b, sizeof b,
                         "byte 0x%02x at column %zu is not UTF-8 text: this is not a call script",
                         c, i + 1);
        }
        err.line = number;
        err.message = b;
        return false;
    }
    return true;
}

namespace {

// Thrown from any depth while a line is parsed and caught in reader::line, which adds the line
// number. The helpers below that return false with a why leave the throwing to parsework, which
// knows which argument was at fault.
struct failure {
    std::string message;
};

// The C library's character classes without its locale (a call each in
// msvcrt): a script's words are ASCII.
inline bool isdigit_ascii(char c) { return (unsigned)(c - '0') <= 9; }
inline bool isword(char c) {
    return isdigit_ascii(c) || (unsigned)((c | 0x20) - 'a') <= 25 || c == '_';
}

bool isname(const std::string &s) {
    if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(isalnum((unsigned char)c) || c == '_'))
            return false;
    return true;
}

std::string lower(const std::string &s) {
    std::string l = s;
    for (char &c : l)
        c = (char)tolower((unsigned char)c);
    return l;
}

// Letters, digits, '_', '-' and '.', not starting or ending with '.', and
// not one of the names Windows keeps for its devices (CON, NUL, COM1, ...,
// with any extension).
bool is_frame_name(const std::string &s) {
    // A leading dot is refused, which also shuts out "." and "..", and the characters allowed
    // below include no slash, so a name cannot lead into another folder.
    if (s.empty() || s[0] == '.' || s.back() == '.')
        return false;
    for (char c : s)
        if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'))
            return false;
    // The stem ends at the first dot, so "con.a.b" is refused like "con". Lower case is used
    // because device names ignore case.
    std::string stem = lower(s.substr(0, s.find('.')));
    static const char *devices[] = {"con", "prn", "aux", "nul"};
    for (const char *d : devices)
        if (stem == d)
            return false;
    // The length test limits this to one digit after the three letters: "com1" is refused, "com10"
    // is allowed.
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

// its own that joins the values beside it.
std::vector<std::string> splitwords(const std::string &s) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
        // A comma counts as a blank, so several in a row separate just once and leave no empty
        // word. "A|B, 3" gives the four words A, |, B and 3, whether or not blanks surround the
        // bar.
        if (isspace((unsigned char)c) || c == ',' || c == '|') {
            if (!cur.empty())
                words.push_back(cur);
            cur.clear();
            if (c == '|')
                words.push_back("|");
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        words.push_back(cur);
    return words;
}

// Groups value ('|' value)* into one argument each.
bool groupargs(const std::vector<std::string> &words,
               std::vector<std::vector<std::string>> &args) {
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] == "|") {
            // A bar at the start, at the end or next to another bar has no value on one side. The
            // words A, |, B, 3 pass and become two arguments, {A, B} and {3}; each argument thus
            // holds at least one word.
            if (args.empty() || i + 1 >= words.size() || words[i + 1] == "|")
                return false;
            args.back().push_back(words[++i]);
        } else {
            args.push_back({words[i]});
        }
    }
    return true;
}

bool parseint1(const std::string &w, int32_t &v, std::string &why) {
    // A word that looks like a name is settled here and never reaches strtoll, so a misspelt code
    // is reported as an unknown name and not as a bad number.
    if (isname(w)) {
        if (findcode(w, v))
            return true;
        why = "unknown code name '" + w + "'";
        return false;
    }
    const char *s = w.c_str();
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(s, &end, 0);
    // Steps over a sign to find the first digit. Base 0 would read "010" as octal 8, so a zero
    // followed by another digit is refused; "0" alone and "0x10" remain valid.
    size_t d = w[0] == '-' || w[0] == '+' ? 1 : 0;
    bool octal = w.size() > d + 1 && w[d] == '0' && isdigit((unsigned char)w[d + 1]);
    if (*end != '\0' || end == s || octal) {
        why = "'" + w + "' is not an integer";
        return false;
    }
    // Both signed and unsigned spellings are accepted, from INT32_MIN to UINT32_MAX. The cast
    // below keeps the 32 bits, so 4294967295 and 0xffffffff both arrive as -1.
    if (errno == ERANGE || n < INT32_MIN || n > (long long)UINT32_MAX) {
        why = "'" + w + "' lies outside 32 bits";
        return false;
    }
    v = (int32_t)(uint32_t)n;
    return true;
}

// The value of each byte as a hexadecimal digit, 16 for any other.
struct hexdigits {
    uint8_t value[256];
    constexpr hexdigits() : value() {
        for (int c = 0; c < 256; c++)
            value[c] = c >= '0' && c <= '9'   ? (uint8_t)(c - '0')
                       : c >= 'a' && c <= 'f' ? (uint8_t)(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? (uint8_t)(c - 'A' + 10)
                                              : 16;
    }
};
constexpr hexdigits hex;

} // namespace

// C hexadecimal floats are read here rather than by the C library, whose
// Windows versions do not all know them.  The mantissa is kept within 53
// bits, the digits past it folded into its lowest bit, so that the double
// below is exact and rounds to float once, however long the text.
bool parse_hex_float(const char *s, const char *end, float &v) {
    // The text ends at end; no NUL lies inside a line.
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-'))
        neg = *s++ == '-';
    if (end - s < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return false;
    s += 2;
    // A normal float's own text, 0x1.HHHHHHp-E with at most 6 digits that
    // need no rounding, goes straight into its bits.
    if (end - s >= 3 && s[0] == '1') {
        const char *q = s + 1;
        uint32_t frac = 0;
        int digits = 0;
        if (*q == '.')
            for (q++; q < end && digits < 7 && hex.value[(unsigned char)*q] < 16; q++, digits++)
                frac = frac << 4 | hex.value[(unsigned char)*q];
        if (digits <= 6 && q < end && (*q == 'p' || *q == 'P')) {
            q++;
            bool eneg = q < end && *q == '-';
            if (q < end && (*q == '+' || *q == '-'))
                q++;
            int e = 0, edigits = 0;
            for (; q < end && edigits < 4 && (unsigned)(*q - '0') <= 9; q++, edigits++)
                e = e * 10 + (*q - '0');
            e = eneg ? -e : e;
            frac <<= 4 * (6 - digits);
            if (q == end && edigits > 0 && !(frac & 1) && e >= -126 && e <= 127) {
                uint32_t bits = (neg ? 0x80000000u : 0) | (uint32_t)(e + 127) << 23 | frac >> 1;
                memcpy(&v, &bits, sizeof v);
                return true;
            }
        }
    }
    // The digits fill the mantissa up to 53 bits; past them a digit only
    // moves the exponent (before the point) and sets the sticky bit, far
    // below the float's last.
    uint64_t mant = 0;
    int exp = 0;
    const char *first = s;
    bool sticky = false, point = false;
    for (; s < end; s++) {
        unsigned d = hex.value[(unsigned char)*s];
        if (d == 16) {
            if (*s != '.' || point)
                break;
            point = true;
            continue;
        }
        if (mant >> 49) {
            sticky |= d != 0;
            if (!point)
                exp += 4;
        } else {
            mant = mant * 16 + d;
            if (point)
                exp -= 4;
        }
    }
    // At least one digit: the text read holds more than its point.
    if (s - first == (point ? 1 : 0) || s == end || (*s != 'p' && *s != 'P'))
        return false;
    s++;
    // A decimal exponent with its sign, held at a million: past 100000 it
    // is clamped below anyway.
    bool eneg = false;
    if (s < end && (*s == '+' || *s == '-'))
        eneg = *s++ == '-';
    if (s == end || (unsigned)(*s - '0') > 9)
        return false;
    long e = 0;
    for (; s < end && (unsigned)(*s - '0') <= 9; s++)
        if (e < 1000000)
            e = e * 10 + (*s - '0');
    if (s != end)
        return false;
    if (eneg)
        e = -e;
    if (sticky)
        mant |= 1;
    int power = (int)(exp + (e > 100000 ? 100000 : e < -100000 ? -100000 : e));
    double d;
    if (mant < ((uint64_t)1 << 53) && power >= -1022 && power <= 1023) {
        // Both factors exact, so the one rounding is the product's, as
        // ldexp's, without its call.
        uint64_t scale_bits = (uint64_t)(power + 1023) << 52;
        double scale;
        memcpy(&scale, &scale_bits, sizeof scale);
        d = (double)mant * scale;
    } else {
        d = ldexp((double)mant, power);
    }
    v = (float)(neg ? -d : d);
    return true;
}

namespace {

bool parsenumber(const std::string &w, float &v, std::string &why) {
    std::string low;
    for (char c : w)
        low += (char)tolower((unsigned char)c);
    std::string body = low[0] == '-' || low[0] == '+' ? low.substr(1) : low;
    bool neg = low[0] == '-';
    if (body == "inf" || body == "infinity") {
        v = neg ? -INFINITY : INFINITY;
        return true;
    }
    if (body.size() > 1 && body[0] == '0' && body[1] == 'x') {
        if (parse_hex_float(low.data(), low.data() + low.size(), v))
            return true;
        why = "'" + w + "' is not a float";
        return false;
    }
    const char *s = w.c_str();
    char *end = nullptr;
    bool digit = false;
    for (char c : body)
        digit |= isdigit((unsigned char)c) != 0;
    v = strtof(s, &end);
    if (!digit || *end != '\0' || end == s) {
        why = "'" + w + "' is not a float";
        return false;
    }
    return true;
}

// Copying the bytes is the defined way to see a float's bits; a pointer cast would break the
// aliasing rules.
uint32_t bitsof(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// bits:XXXXXXXX, the float's bits in eight hex digits: the one form for a
// NaN other than the two that nan and -nan stand for.
bool parsebits(const std::string &w, uint32_t &out) {
    // The length is the 5 characters of the prefix and exactly 8 digits, so short forms are not
    // padded. "bits:3f800000" gives 0x3f800000, which is 1.0.
    if (w.size() != 13 || w.compare(0, 5, "bits:") != 0)
        return false;
    uint32_t v = 0;
    for (size_t k = 5; k < w.size(); k++) {
        char c = w[k];
        if (!isxdigit((unsigned char)c))
            return false;
        v = v * 16 + (uint32_t)(isdigit((unsigned char)c) ? c - '0' : tolower((unsigned char)c) - 'a' + 10);
    }
    out = v;
    return true;
}

// The result is kept as bits and not as a float, so a NaN's payload is not put at risk by passing
// through float arithmetic or conversions.
bool parsefloat1(const std::string &w, uint32_t &out, std::string &why) {
    if (w.compare(0, 5, "bits:") == 0) {
        if (parsebits(w, out))
            return true;
        why = "'" + w + "' is not a float: bits: takes 8 hexadecimal digits";
        return false;
    }
    // nan and -nan are the quiet NaN with its sign and no payload, by bits,
    // whatever the C library's NAN is.
    std::string low;
    for (char c : w)
        low += (char)tolower((unsigned char)c);
    if (low == "nan" || low == "+nan" || low == "-nan") {
        out = low[0] == '-' ? 0xffc00000u : 0x7fc00000u;
        return true;
    }
    float v;
    if (!parsenumber(w, v, why))
        return false;
    out = bitsof(v);
    return true;
}

// Turns eight hex digits into bytes in the order written: "ff8000ff" gives 255, 128, 0, 255. A bad
// digit late in the word leaves the earlier bytes already stored, so out counts only when the
// result is true.
bool parsecolour(const std::string &w, uint8_t out[4]) {
    if (w.size() != 8)
        return false;
    for (int k = 0; k < 4; k++) {
        unsigned v = 0;
        for (int j = 0; j < 2; j++) {
            char c = w[k * 2 + j];
            if (!isxdigit((unsigned char)c))
                return false;
            v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0'
                                                             : tolower((unsigned char)c) - 'a' + 10);
        }
        out[k] = (uint8_t)v;
    }
    return true;
}

std::vector<std::string> splitcolon(const std::string &s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last part is added even when empty, so the result has at least one element and imagearg
    // may read p[0] without a test. "solid:" gives "solid" and an empty part.
    parts.push_back(cur);
    return parts;
}

// A PNG file named in a script, with the script's folder in front unless
// it is absolute.
std::string image_path(const std::string &w, const std::string &basedir) {
    bool absolute = w[0] == '/' || w[0] == '\\' ||
                    (w.size() > 2 && isalpha((unsigned char)w[0]) && w[1] == ':');
    return absolute || basedir.empty() ? w : basedir + "/" + w;
}

bool ends_with_png(const std::string &s) {
    // Asks for at least one character before the extension, so ".png" alone is not taken for a
    // file.
    if (s.size() < 5)
        return false;
    std::string tail = s.substr(s.size() - 4);
    for (char &c : tail)
        c = (char)tolower((unsigned char)c);
    return tail == ".png";
}


// [+-]0x..., or [+-] then a digit or a point: what the general path
// reads with parse_hex_float or strtof, to the same bits.
bool plain_float(const char *s, size_t length, uint32_t &bits) {
    size_t d = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (d >= length)
        return false;
    float v;
    if (s[d] == '0' && d + 1 < length && (s[d + 1] == 'x' || s[d + 1] == 'X')) {
        if (!parse_hex_float(s, s + length, v))
            return false;
    } else {
        if (!isdigit_ascii(s[d]) && s[d] != '.')
            return false;
        // A whole number of at most seven digits is exact as a float, so
        // it needs no strtof: the converter writes whole values so, and
        // strtof takes a lock of the C library's on every call, which costs
        // helpers that read lines at once far more than the rest of a line.
        if (length - d <= 7) {
            int32_t whole = 0;
            size_t k = d;
            while (k < length && isdigit_ascii(s[k]))
                whole = whole * 10 + (s[k++] - '0');
            if (k == length) {
                v = (float)whole;
                bits = bitsof(s[0] == '-' ? -v : v);
                return true;
            }
        }
        bool digit = false;
        for (size_t k = d; k < length; k++)
            digit |= isdigit_ascii(s[k]);
        // strtof reads up to a NUL.
        char buf[40];
        if (!digit || length >= sizeof buf)
            return false;
        memcpy(buf, s, length);
        buf[length] = 0;
        char *stop = nullptr;
        v = strtof(buf, &stop);
        if (stop != buf + length)
            return false;
    }
    bits = bitsof(v);
    return true;
}

// A decimal integer of at most ten digits without a leading zero, within
// 32 bits as the general path takes them, or a code's name.
bool plain_integer(const char *s, size_t length, int32_t &out) {
    if ((unsigned)((s[0] | 0x20) - 'a') <= 25 || s[0] == '_') {
        for (size_t k = 1; k < length; k++)
            if (!isword(s[k]))
                return false;
        return findcode(s, length, out);
    }
    size_t d = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (d >= length || length - d > 10 || (s[d] == '0' && length - d > 1))
        return false;
    long long n = 0;
    for (size_t k = d; k < length; k++) {
        if (!isdigit_ascii(s[k]))
            return false;
        n = n * 10 + (s[k] - '0');
    }
    if (s[0] == '-')
        n = -n;
    if (n < INT32_MIN || n > (long long)UINT32_MAX)
        return false;
    out = (int32_t)(uint32_t)n;
    return true;
}

// A call line of plain numbers: a call to an export whose arguments are all
// floats or integers, each a plain number (a hexadecimal or decimal float, a
// decimal integer or a code's name), separated by spaces or tabs, with no
// comment.  Its call
// (looked up unless it is hint's) or -1, each argument's value in values (a
// float's bits, an integer's as unsigned), where its name starts and where
// its last argument ends.  Reads nothing but the text.
int plain_numbers(const char *p, const char *end, int hint, uint32_t *values, const char *&name,
                  const char *&last) {
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    name = p;
    while (p < end && isword(*p))
        p++;
    size_t namelength = (size_t)(p - name);
    if (namelength < 3 || name[0] != 'x' || name[1] != '_' || (p < end && *p != ' ' && *p != '\t'))
        return -1;
    int fn = hint;
    if (fn < 0 || functions[fn].namelength != namelength ||
        memcmp(functions[fn].name, name, namelength) != 0) {
        fn = find_function(name, namelength);
        if (fn < 0)
            return -1;
    }
    if (!functions[fn].numbers)
        return -1;
    const char *letters = functions[fn].args;
    size_t want = functions[fn].argcount;
    // Every argument a plain token, the count right, nothing after.
    last = p;
    for (size_t k = 0;; k++) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (p == end)
            return k == want ? fn : -1;
        if (k == want)
            return -1;
        const char *token = p;
        while (p < end && *p != ' ' && *p != '\t')
            p++;
        size_t length = (size_t)(p - token);
        if (letters[k] == 'f') {
            if (!plain_float(token, length, values[k]))
                return -1;
        } else {
            int32_t i;
            if (!plain_integer(token, length, i))
                return -1;
            values[k] = (uint32_t)i;
        }
        last = p;
    }
}

// The step of a plain call line, its texts empty.
void plain_step(step &st, int number, int fn, const uint32_t *values) {
    const char *letters = functions[fn].args;
    st.args.resize(functions[fn].argcount);
    for (size_t k = 0; k < st.args.size(); k++) {
        arg &a = st.args[k];
        a.texname = -1;
        a.text.clear();
        bool isfloat = letters[k] == 'f';
        a.fbits = isfloat ? values[k] : 0;
        a.i = isfloat ? 0 : (int32_t)values[k];
    }
    st.what = step::call;
    st.line = number;
    st.text.clear();
    st.fn = fn;
    st.texname = -1;
    st.framename.clear();
    st.caption.clear();
    st.image = image_source();
    st.sized = st.pastlimit = false;
    st.level_width = st.level_height = 0;
    st.finishname.clear();
    st.x = st.y = st.tolerance = 0;
    static const uint8_t opaque[4] = {0, 0, 0, 255};
    memcpy(st.colour, opaque, 4);
    st.alpha = false;
}

} // namespace

struct parsework {
    reader &r;
    int number;

    int32_t intarg(const std::vector<std::string> &parts, const std::string &where) {
        int32_t v = 0;
        for (const std::string &p : parts) {
            int32_t one;
            std::string why;
            if (!parseint1(p, one, why))
                throw failure{where + why};
            // Values joined by '|' are combined bit by bit. With a single part this is the value
            // itself, as v starts at 0.
            v |= one;
        }
        return v;
    }

    uint32_t floatarg(const std::vector<std::string> &parts, const std::string &where) {
        if (parts.size() > 1)
            throw failure{where + "'|' joins integers, not floats"};
        // groupargs puts at least one word into each argument, so parts[0] exists.
        uint32_t v;
        std::string why;
        if (!parsefloat1(parts[0], v, why))
            throw failure{where + why};
        return v;
    }

    void imagearg(const std::string &w, const std::string &where, image_source &im) {
        std::vector<std::string> p = splitcolon(w);
        const char *forms = " is not an image (solid:RRGGBBAA, "
                            "checker:RRGGBBAA:RRGGBBAA:N, "
                            "gradient:RRGGBBAA:RRGGBBAA:s|t or a .png file)";
        if (p[0] == "solid" && p.size() == 2 && parsecolour(p[1], im.first)) {
            im.what = image_source::solid;
        } else if (p[0] == "checker" && p.size() == 4 && parsecolour(p[1], im.first) &&
                   parsecolour(p[2], im.second)) {
            im.what = image_source::checker;
            int32_t n;
            std::string why;
            if (!parseint1(p[3], n, why) || n < 1)
                throw failure{where + "the checker square '" + p[3] +
                              "' is not a whole number of texels above 0"};
            im.square = n;
        } else if (p[0] == "gradient" && p.size() == 4 && parsecolour(p[1], im.first) &&
                   parsecolour(p[2], im.second) && (p[3] == "s" || p[3] == "t")) {
            im.what = image_source::gradient;
            im.axis = p[3][0];
        } else if (p.size() == 1 && ends_with_png(w)) {
            im.what = image_source::file;
            im.path = w;
            im.fullpath = image_path(w, r.opt.basedir);
            // Only the header is read now; the pixels are decoded when the
            // line plays and released after the upload.
            auto known = r.files.find(w);
            if (known != r.files.end()) {
                im.filewidth = known->second.first;
                im.fileheight = known->second.second;
                return;
            }
            std::string why;
            bool read;
            if (r.known_png && r.known_png->word == w) {
                im.filewidth = r.known_png->width;
                im.fileheight = r.known_png->height;
                why = r.known_png->why;
                read = r.known_png->ok;
            } else {
                read = vxcommon::png_size(im.fullpath, im.filewidth, im.fileheight, why);
            }
            if (!read)
                throw failure{where + "cannot read '" + w + "': " + why};
            if (!within_limits(im.filewidth, im.fileheight))
                throw failure{where + "'" + w + "' is " + sizetext(im.filewidth, im.fileheight) +
                              ": " + limitstext};
            r.files[w] = {im.filewidth, im.fileheight};
        } else {
            throw failure{where + "'" + w + "'" + forms};
        }
    }

    // Returns the index of a named texture, or -1 when the argument is a plain number. callrules
    // needs the index to look up the size.
    int texarg(const std::vector<std::string> &parts, const std::string &where, arg &a) {
        const std::string &w = parts[0];
        // Words that begin with X_ are left to the code table, which fits with texture_line
        // refusing such names. Any other name must have been defined by an earlier line.
        if (parts.size() == 1 && isname(w) && !(w.size() > 1 && w[0] == 'X' && w[1] == '_')) {
            auto it = r.names.find(w);
            if (it == r.names.end())
                throw failure{where + "texture '" + w + "' is not defined"};
            a.texname = it->second;
            return it->second;
        }
        a.i = intarg(parts, where);
        return -1;
    }

    // A frame's file name: a name of the script's must be free; a numbered
    // one takes the first free number from its count on.  Windows file
    // names ignore case, so neither may differ from a taken one by case only.
    void claimframe(const std::string &name) {
        auto it = r.framenames.find(lower(name));
        if (it != r.framenames.end())
            throw failure{"frame name '" + name + "' is taken already (by line " +
                          std::to_string(it->second) + "; frame names ignore case)"};
        // The value is the line that took the name, kept for the message above. The key is in
        // lower case, so "Start" and "start" collide.
        r.framenames[lower(name)] = number;
    }

    std::string numbered_frame(const char *kind, int count) {
        // Starts at the count and skips taken numbers. If a script has used frame-002 itself, the
        // second read-back becomes frame-003, and the third, finding that taken, frame-004. The
        // number has at least three digits and grows past 999.
        for (int n = count;; n++) {
            char b[48];
            snprintf(b, sizeof b, "%s-%03d", kind, n);
            if (!r.framenames.count(lower(b))) {
                r.framenames[lower(b)] = number;
                return b;
            }
        }
    }

    // A call's arguments after its name; "(...)" around them is optional.
    void callargs(step &st, std::string rest) {
        const fninfo &fi = functions[st.fn];
        size_t a = rest.find_first_not_of(" \t");
        rest = a == std::string::npos ? "" : rest.substr(a);
        if (!rest.empty() && rest[0] == '(') {
            size_t close = rest.find_last_not_of(" \t");
            // The closing parenthesis must be the last character that is not blank. A lone "(" is
            // caught here too, since the last character found is then the opening one, so close is
            // at least 1 below.
            if (rest[close] != ')')
                throw failure{"missing ')' after the arguments of " + std::string(fi.name)};
            rest = rest.substr(1, close - 1);
        }
        if (rest.find_first_of("()") != std::string::npos)
            throw failure{"unexpected parenthesis in the arguments of " + std::string(fi.name)};
        std::vector<std::vector<std::string>> args;
        if (!groupargs(splitwords(rest), args))
            throw failure{"'|' needs a value on each side"};
        size_t want = strlen(fi.args);
        // The count is checked before anything is converted, so each args[k] below exists, and
        // callrules may index st.args by position without further tests.
        if (args.size() != want)
            throw failure{std::string(fi.name) + " takes " + std::to_string(want) +
                          (want == 1 ? " argument" : " arguments") + ", found " +
                          std::to_string(args.size())};
        int texname = -1;
        for (size_t k = 0; k < want; k++) {
            std::string where = "argument " + std::to_string(k + 1) + " of " + fi.name + ": ";
            arg v;
            v.text = args[k][0];
            for (size_t part = 1; part < args[k].size(); part++)
                v.text += "|" + args[k][part];
            switch (fi.args[k]) {
            case 'i': v.i = intarg(args[k], where); break;
            case 'f': v.fbits = floatarg(args[k], where); break;
            case 't': {
                int n = texarg(args[k], where, v);
                // Only a texture in first place is passed on, as that is where x_loadtexturelevel
                // has the texture whose level it fills.
                if (k == 0)
                    texname = n;
                break;
            }
            case 'm':
                if (args[k].size() > 1)
                    throw failure{where + "an image is one word"};
                // The image goes into the step, which holds one; the argument itself keeps just
                // its text.
                imagearg(args[k][0], where, st.image);
                break;
            }
            st.args.push_back(v);
        }
        // Runs last, when the whole argument list has been read, because its checks combine
        // several arguments.
        callrules(st, texname);
    }

    // What a call means for the sizes and names of later lines, and the
    // host's limits on what it has to hold for it.
    void callrules(step &st, int texname) {
        const std::vector<arg> &a = st.args;
        switch (st.fn) {
        case fn_x_open: {
            int w = a[1].i, h = a[2].i;
            if (w < 1 || w > maxsurface || h < 1 || h > maxsurface)
                throw failure{"x_open: width and height lie between 1 and " +
                              std::to_string(maxsurface) + " (found " + sizetext(w, h) + ")"};
            r.surfacew = std::max(r.surfacew, w);
            r.surfaceh = std::max(r.surfaceh, h);
            break;
        }
        case fn_x_readfb: {
            int w = a[3].i, h = a[4].i;
            if (w < 1 || h < 1)
                throw failure{"x_readfb: a read-back is at least 1 by 1 pixel (found " +
                              sizetext(w, h) + ")"};
            if (w > r.surfacew || h > r.surfaceh)
                throw failure{"x_readfb: " + sizetext(w, h) + " is larger than the surface (" +
                              sizetext(r.surfacew, r.surfaceh) + ")"};
            r.readbacks++;
            st.framename = numbered_frame("frame", r.readbacks);
            r.readback = true;
            r.lastw = w;
            r.lasth = h;
            break;
        }
        case fn_x_finish:
            if (r.opt.everyframe) {
                r.finishes++;
                st.finishname = numbered_frame("finish", r.finishes);
            }
            break;
        case fn_x_loadtexturelevel: {
            // The level size of a named texture is known from its texture
            // line, so the image's size is checked now.
            if (texname < 0)
                break;
            int level = a[1].i;
            st.sized = true;
            st.level_width = vx_levelsize(r.namewidth[texname], level);
            st.level_height = vx_levelsize(r.nameheight[texname], level);
            std::string of = " (level " + std::to_string(level) + " of '" +
                             r.texnames[texname] + "')";
            if (!within_limits(st.level_width, st.level_height)) {
                if (st.image.what != image_source::solid)
                    throw failure{"argument 3 of x_loadtexturelevel: the level is " +
                                  sizetext(st.level_width, st.level_height) + of + ": " +
                                  limitstext + ", and only a solid image may stand for a "
                                  "level past them"};
                st.pastlimit = true;
            }
            if ((st.image.what == image_source::file || st.image.what == image_source::stored) &&
                (st.image.filewidth != st.level_width || st.image.fileheight != st.level_height))
                throw failure{"argument 3 of x_loadtexturelevel: '" + st.image.path + "' is " +
                              sizetext(st.image.filewidth, st.image.fileheight) +
                              ", the level needs " + sizetext(st.level_width, st.level_height) +
                              of};
            break;
        }
        }
    }

    // expect X Y RRGGBB[AA] [TOLERANCE]
    void expectline(step &st, const std::string &rest) {
        const char *form = "expected 'expect X Y RRGGBB[AA] [TOLERANCE]'";
        std::vector<std::string> w = splitwords(rest);
        if (w.size() < 3 || w.size() > 4)
            throw failure{form};
        // Must be asked before lastw and lasth are used, which mean nothing until a capture or
        // x_readfb line has set them.
        if (!r.readback)
            throw failure{"expect checks the read-back before it, and there is none "
                          "(a capture or x_readfb line)"};
        int32_t x, y;
        std::string why;
        // parseint1 also takes code names, which make no sense as a coordinate, so a word that is
        // a name is refused even when it stands for a value.
        if (!parseint1(w[0], x, why) || isname(w[0]) || !parseint1(w[1], y, why) || isname(w[1]))
            throw failure{"expect: X and Y are whole numbers of pixels"};
        if (x < 0 || y < 0 || x >= r.lastw || y >= r.lasth)
            throw failure{"expect: (" + w[0] + ", " + w[1] + ") lies outside the " +
                          sizetext(r.lastw, r.lasth) + " read-back before it"};
        const std::string &c = w[2];
        uint8_t rgba[4] = {0, 0, 0, 255};
        bool alpha = c.size() == 8;
        // Six digits are completed with ff to fit parsecolour, while alpha remembers whether the
        // script gave one. "ff8000" is stored as 255, 128, 0, 255 with alpha false.
        if ((c.size() != 6 && c.size() != 8) || !parsecolour(alpha ? c : c + "ff", rgba))
            throw failure{"expect: '" + c + "' is not a colour RRGGBB or RRGGBBAA"};
        int32_t tolerance = 0;
        if (w.size() == 4 && (!parseint1(w[3], tolerance, why) || isname(w[3]) ||
                              tolerance < 0 || tolerance > 255))
            throw failure{"expect: the tolerance '" + w[3] + "' is not a whole number from 0 to 255"};
        st.what = step::expect;
        st.x = x;
        st.y = y;
        memcpy(st.colour, rgba, 4);
        st.alpha = alpha;
        st.tolerance = tolerance;
    }

    // size WIDTH HEIGHT, before the first call.
    void sizeline(const std::string &rest) {
        if (r.sizegiven)
            throw failure{"size is given twice"};
        // steps counts textures, captures and expects as well as calls, so size has to stand
        // before any of these.
        if (r.steps > 0)
            throw failure{"size must come before the first call"};
        std::vector<std::vector<std::string>> args;
        if (!groupargs(splitwords(rest), args) || args.size() != 2)
            throw failure{"expected 'size WIDTH HEIGHT'"};
        int w = intarg(args[0], "size: ");
        int h = intarg(args[1], "size: ");
        if (w < 1 || w > maxsurface || h < 1 || h > maxsurface)
            throw failure{"size: width and height lie between 1 and " + std::to_string(maxsurface)};
        // The surface bound starts at this size too, so a capture or read-back is measured against
        // it even with no x_open before it.
        r.width = r.surfacew = w;
        r.height = r.surfaceh = h;
        r.sizegiven = true;
    }

    // texture NAME = x_createtexture FLAGS WIDTH HEIGHT
    void texture_line(step &st, const std::string &rest) {
        std::vector<std::string> w = splitwords(rest);
        const char *form = "expected 'texture NAME = x_createtexture FLAGS WIDTH HEIGHT'";
        size_t eq = rest.find('=');
        // Three words are the least that can hold a name, the sign and the call. The exact form is
        // checked piece by piece below, since the blanks around '=' are optional.
        if (w.size() < 3 || eq == std::string::npos)
            throw failure{form};
        std::string name = rest.substr(0, eq);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        // Names that begin like a call or a code are refused, as a later argument could not be
        // told from one; texarg reads X_ words as codes.
        if (!isname(name) || name.compare(0, 2, "x_") == 0 || name.compare(0, 2, "p_") == 0 ||
            name.compare(0, 2, "X_") == 0)
            throw failure{"'" + name + "' is not a texture name"};
        std::string call = rest.substr(eq + 1);
        call.erase(0, call.find_first_not_of(" \t"));
        size_t ce = 0;
        while (ce < call.size() && (isalnum((unsigned char)call[ce]) || call[ce] == '_'))
            ce++;
        if (call.substr(0, ce) != "x_createtexture")
            throw failure{form};
        st.what = step::texture;
        st.fn = fn_x_createtexture;
        // Done before the name is recorded, so a line with bad arguments defines nothing and
        // leaves an earlier texture of that name as it was.
        callargs(st, call.substr(ce));
        auto it = r.names.find(name);
        if (it == r.names.end()) {
            // texnames, namewidth and nameheight grow together and share this index. Defining a
            // name again keeps its index and only replaces the sizes, so steps already read still
            // point at the right entry.
            st.texname = (int)r.texnames.size();
            r.names[name] = st.texname;
            r.texnames.push_back(name);
            r.namewidth.push_back(0);
            r.nameheight.push_back(0);
        } else {
            st.texname = it->second;
        }
        r.namewidth[st.texname] = st.args[1].i;
        r.nameheight[st.texname] = st.args[2].i;
    }

    // capture [NAME [CAPTION]]
    void capture_line(step &st, const std::string &text, const std::string &rest) {
        st.what = step::capture;
        size_t b = rest.find_first_not_of(" \t");
        // The word ended at something other than a blank, as in "capture-all", so this is not the
        // directive after all.
        if (b != std::string::npos && b == 0)
            throw failure{"unknown directive '" + text.substr(0, text.find_first_of(" \t")) + "'"};
        r.readbacks++;
        if (b != std::string::npos) {
            std::string rr = rest.substr(b);
            size_t sp = rr.find_first_of(" \t");
            st.framename = rr.substr(0, sp);
            // line has already cut trailing blanks, so a blank after the name means that caption
            // text follows and the search finds its start.
            if (sp != std::string::npos)
                st.caption = rr.substr(rr.find_first_not_of(" \t", sp));
            if (!is_frame_name(st.framename))
                throw failure{"'" + st.framename + "' is not a frame name"};
            claimframe(st.framename);
        } else {
            st.framename = numbered_frame("frame", r.readbacks);
        }
        r.readback = true;
        // A capture has no size of its own, so expect lines after it are checked against the
        // largest surface seen so far.
        r.lastw = r.surfacew;
        r.lasth = r.surfaceh;
    }

    // The common call line read without allocating (plain_numbers), turned
    // into its step.  Anything else, and any number that is not plain, is
    // left to the general path, which then reads the whole line and gives
    // its errors; what a line read here becomes is what the general path
    // makes of it.
    bool plain_call(const std::string &raw, step &st) {
        uint32_t values[16];
        const char *name, *last;
        int fn = plain_numbers(raw.data(), raw.data() + raw.size(), r.last_fn, values, name, last);
        if (fn < 0)
            return false;
        plain_step(st, number, fn, values);
        if (r.opt.texts) {
            // The texts again, now that the line is known to be plain.
            const char *p = name + functions[fn].namelength;
            for (size_t k = 0; k < st.args.size(); k++) {
                while (*p == ' ' || *p == '\t')
                    p++;
                const char *token = p;
                while (p < last && *p != ' ' && *p != '\t')
                    p++;
                st.args[k].text.assign(token, (size_t)(p - token));
            }
            st.text.assign(name, (size_t)(last - name));
        }
        callrules(st, -1);
        r.last_fn = fn;
        return true;
    }

    void line(const std::string &raw, step &st, bool &isstep) {
        isstep = false;
        if (plain_call(raw, st)) {
            r.steps++;
            isstep = true;
            return;
        }
        std::string text = raw.substr(0, raw.find('#'));
        while (!text.empty() && isspace((unsigned char)text.back()))
            text.pop_back();
        size_t a = text.find_first_not_of(" \t");
        if (a == std::string::npos)
            return;
        text = text.substr(a);
        size_t e = 0;
        while (e < text.size() && (isalnum((unsigned char)text[e]) || text[e] == '_'))
            e++;
        std::string word = text.substr(0, e);
        std::string rest = text.substr(e);

        st = step();
        st.line = number;
        st.text = text;
        bool callword = word.size() > 2 && (word.compare(0, 2, "x_") == 0 || word.compare(0, 2, "p_") == 0);
        if (callword) {
            st.fn = find_function(word);
            if (st.fn < 0)
                throw failure{"unknown function '" + word + "'"};
            callargs(st, rest);
        } else if (word == "size") {
            sizeline(rest);
            return;
        } else if (word == "texture") {
            texture_line(st, rest);
        } else if (word == "capture") {
            capture_line(st, text, rest);
        } else if (word == "expect" && (rest.empty() || rest[0] == ' ' || rest[0] == '\t')) {
            expectline(st, rest);
        } else {
            std::string first = text.substr(0, text.find_first_of(" \t("));
            throw failure{"'" + first + "' is neither a call nor a directive"};
        }
        r.steps++;
        isstep = true;
    }
};

// The one place where failure is turned into an error. The reader stays usable after a false
// result: dumplines goes on with the next line, with the names and sizes that the good lines
// before it set.
bool reader::line(int number, const std::string &raw, step &out, bool &isstep, error &err) {
    parsework w{*this, number};
    try {
        w.line(raw, out, isstep);
    } catch (const failure &f) {
        err.line = number;
        err.message = f.message;
        return false;
    }
    return true;
}

bool reader::plain_line(int number, int fn, const uint32_t *values, step &out, error &err) {
    parsework w{*this, number};
    plain_step(out, number, fn, values);
    try {
        w.callrules(out, -1);
    } catch (const failure &f) {
        err.line = number;
        err.message = f.message;
        return false;
    }
    last_fn = fn;
    steps++;
    return true;
}

bool reader::take(int number, step &st, const std::string &defines, error &err) {
    parsework w{*this, number};
    try {
        int texname = -1;
        const char *kinds = functions[st.fn].args;
        for (size_t k = 0; k < st.args.size(); k++) {
            arg &a = st.args[k];
            if (kinds[k] != 't' || a.texname != -2)
                continue;
            auto it = names.find(a.text);
            if (it == names.end())
                throw failure{"argument " + std::to_string(k + 1) + " of " + functions[st.fn].name +
                              ": texture '" + a.text + "' is not defined"};
            a.texname = it->second;
            if (k == 0)
                texname = it->second;
        }
        if (!defines.empty()) {
            st.what = step::texture;
            auto it = names.find(defines);
            if (it == names.end()) {
                st.texname = (int)texnames.size();
                names[defines] = st.texname;
                texnames.push_back(defines);
                namewidth.push_back(0);
                nameheight.push_back(0);
            } else {
                st.texname = it->second;
            }
            namewidth[st.texname] = st.args[1].i;
            nameheight[st.texname] = st.args[2].i;
        }
        w.callrules(st, texname);
        steps++;
    } catch (const failure &f) {
        err.line = number;
        err.message = f.message;
        return false;
    }
    return true;
}

bool reader::takesize(int number, int w, int h, error &err) {
    parsework work{*this, number};
    try {
        work.sizeline(std::to_string(w) + " " + std::to_string(h));
    } catch (const failure &f) {
        err.line = number;
        err.message = f.message;
        return false;
    }
    return true;
}

bool parse_script(const std::string &text, const std::string &basedir, script &out,
                 error &err, bool everyframe) {
    read_options o;
    o.basedir = basedir;
    o.everyframe = everyframe;
    reader rd(o);
    line_source src(text.data(), text.size());
    std::string raw;
    int number = 0;
    bool ok = true;
    for (;;) {
        err = error();
        if (!src.next(raw, number, err)) {
            ok = err.line == 0;
            break;
        }
        step st;
        bool isstep = false;
        if (!rd.line(number, raw, st, isstep, err)) {
            ok = false;
            break;
        }
        if (isstep)
            out.steps.push_back(std::move(st));
    }
    // Copied even after an error, together with the steps before the bad line. Steps are appended,
    // so out should come in empty.
    out.width = rd.width;
    out.height = rd.height;
    out.sizegiven = rd.sizegiven;
    out.texnames = rd.texnames;
    return ok;
}

bool loadscript(const std::string &path, script &out, error &err) {
    FILE *f = vxcommon::openfile(path, "rb");
    if (!f) {
        err.line = 0;
        err.message = "cannot read the script";
        return false;
    }
    std::string all;
    char b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
        all.append(b, n);
    fclose(f);
    out.path = path;
    // Image paths in the script are taken relative to the folder it lies in, not to the current
    // directory.
    return parse_script(all, folderof(path), out, err);
}

// ---------------------------------------------------------------- kept steps

namespace {

const size_t block_size = 1 << 20;

// Flags of a kept step, beside its kind in the first byte and in the second.
enum : uint8_t {
    kept_text = 1 << 2, kept_frame = 1 << 3, kept_caption = 1 << 4, kept_finish = 1 << 5,
    kept_sized = 1 << 6, kept_pastlimit = 1 << 7
};
enum : uint8_t { kept_alpha = 1 << 0, kept_image = 1 << 1, kept_texname = 1 << 2 };

// The bytes of one step are written through a pointer into room made
// beforehand: a number takes at most 5 bytes, a word 4.
struct putbytes {
    uint8_t *p;
    void number(uint32_t v) {
        while (v >= 0x80) {
            *p++ = (uint8_t)(v | 0x80);
            v >>= 7;
        }
        *p++ = (uint8_t)v;
    }
    void signed_number(int32_t v) { number(((uint32_t)v << 1) ^ (uint32_t)(v >> 31)); }
    void word(uint32_t v) {
        for (int k = 0; k < 4; k++)
            *p++ = (uint8_t)(v >> (8 * k));
    }
    void bytes(const void *from, size_t n) {
        memcpy(p, from, n);
        p += n;
    }
    void text(const std::string &t) {
        number((uint32_t)t.size());
        bytes(t.data(), t.size());
    }
    // The fields that step_fields lists, each as kept_bytes reads it back.
    void field(int v) { signed_number(v); }
    void field(char c) { *p++ = (uint8_t)c; }
    void field(const std::string &t) { text(t); }
    void field(const uint8_t (&b)[4]) { bytes(b, 4); }
};

// Reads what the put functions wrote; the bytes are the list's own, so
// nothing is checked.
struct kept_bytes {
    const uint8_t *p;
    uint32_t number() {
        uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t b = *p++;
            v |= (uint32_t)(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    int32_t signed_number() {
        uint32_t v = number();
        return (int32_t)(v >> 1) ^ -(int32_t)(v & 1);
    }
    void text(std::string &t) {
        uint32_t n = number();
        t.assign((const char *)p, n);
        p += n;
    }
    uint32_t word() {
        uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24;
        p += 4;
        return v;
    }
    void field(int &v) { v = signed_number(); }
    void field(char &c) { c = (char)*p++; }
    void field(std::string &t) { text(t); }
    void field(uint8_t (&b)[4]) {
        memcpy(b, p, 4);
        p += 4;
    }
};

// The fields of a kept step after its arguments, in their one order: put
// writes them through putbytes (S a const step), next reads them back
// through kept_bytes.  first and second are the step's flag bytes.
template <class io, class... T> void fields(io &s, T &...values) { (s.field(values), ...); }
template <class io, class S> void step_fields(io &s, S &st, uint8_t first, uint8_t second) {
    if (second & kept_texname)
        s.field(st.texname);
    if (first & kept_frame)
        s.field(st.framename);
    if (first & kept_caption)
        s.field(st.caption);
    if (first & kept_finish)
        s.field(st.finishname);
    if (second & kept_image) {
        auto &im = st.image;
        fields(s, im.first, im.second, im.square, im.axis);
        if (im.what == image_source::file)
            fields(s, im.path, im.fullpath, im.filewidth, im.fileheight);
    }
    if (first & kept_sized)
        fields(s, st.level_width, st.level_height);
    if (st.what == step::expect)
        fields(s, st.x, st.y, st.tolerance, st.colour);
}

// The letter of argument k of a step's call ('i' for a step without one).
char arg_letter(int fn, size_t k) {
    return fn >= 0 && k < functions[fn].argcount ? functions[fn].args[k] : 'i';
}

bool same_arg(const arg &a, const arg &b, char letter) {
    return letter == 'f' ? a.fbits == b.fbits : a.i == b.i && a.texname == b.texname;
}

// What the next step of the same call is compared with: the values of its
// arguments, not their texts.
void remember(std::vector<arg> &kept, const std::vector<arg> &args) {
    kept.resize(args.size());
    for (size_t k = 0; k < args.size(); k++) {
        kept[k].i = args[k].i;
        kept[k].fbits = args[k].fbits;
        kept[k].texname = args[k].texname;
    }
}

// What a kept step holds of an argument.
struct argvalue {
    int32_t i;
    uint32_t fbits;
    int texname;
};

// The head of a kept step and its call's arguments: each that is not
// same(k) as before, got by value(k).
template <class samefn, class valuefn>
void put_call(putbytes &out, uint8_t first, uint8_t second, int linedelta, int fn, size_t count,
              samefn same, valuefn value) {
    *out.p++ = first;
    *out.p++ = second;
    out.signed_number(linedelta);
    out.number((uint32_t)(fn + 1));
    out.number((uint32_t)count);
    uint32_t changed = 0;
    for (size_t k = 0; k < count; k++)
        if (!same(k))
            changed |= 1u << k;
    out.number(changed);
    for (size_t k = 0; k < count; k++) {
        if (!(changed & (1u << k)))
            continue;
        argvalue a = value(k);
        if (arg_letter(fn, k) == 'f') {
            out.word(a.fbits);
        } else {
            out.signed_number(a.i);
            out.signed_number(a.texname);
        }
    }
}

// A plain call line's value as a kept step holds it: a float's bits, or an
// integer with no texture name.
argvalue plain_value(int fn, size_t k, uint32_t v) {
    return arg_letter(fn, k) == 'f' ? argvalue{0, v, -1} : argvalue{(int32_t)v, 0, -1};
}

} // namespace

void step_list::add(const step &st) {
    if (is_dropped) {
        count++;
        return;
    }
    // Room for the most a step can take: 111 bytes of kind, numbers, image
    // and pixel, 10 an argument, and its texts.
    size_t room = 128 + st.args.size() * 10 + st.framename.size() + st.caption.size() +
                  st.finishname.size() + st.image.path.size() + st.image.fullpath.size() +
                  (keeping_text ? st.text.size() : 0);
    if (scratch.size() < room)
        scratch.resize(room);
    putbytes out{scratch.data()};
    uint8_t first = (uint8_t)st.what;
    if (keeping_text)
        first |= kept_text;
    if (!st.framename.empty())
        first |= kept_frame;
    if (!st.caption.empty())
        first |= kept_caption;
    if (!st.finishname.empty())
        first |= kept_finish;
    if (st.sized)
        first |= kept_sized;
    if (st.pastlimit)
        first |= kept_pastlimit;
    uint8_t second = 0;
    if (st.alpha)
        second |= kept_alpha;
    if (st.fn == fn_x_loadtexturelevel)
        second |= kept_image;
    if (st.texname >= 0)
        second |= kept_texname;
    // Only the arguments that differ from the last step of the same call.
    static const std::vector<arg> none;
    if (st.fn >= 0 && last.size() < (size_t)fncount)
        last.resize(fncount);
    const std::vector<arg> &before = st.fn >= 0 ? last[(size_t)st.fn] : none;
    put_call(out, first, second, st.line - line, st.fn, st.args.size(), [&](size_t k) {
        return k < before.size() && same_arg(st.args[k], before[k], arg_letter(st.fn, k));
    }, [&](size_t k) {
        const arg &a = st.args[k];
        return argvalue{a.i, a.fbits, a.texname};
    });
    line = st.line;
    if (st.fn >= 0)
        remember(last[(size_t)st.fn], st.args);
    // The image's kind goes first, since the fields after it depend on it.
    if (second & kept_image)
        *out.p++ = (uint8_t)st.image.what;
    step_fields(out, st, first, second);
    if (keeping_text)
        out.text(st.text);

    put(scratch.data(), (size_t)(out.p - scratch.data()));
    count++;
    if (held > most)
        drop();
}

void step_list::put(const uint8_t *bytes, size_t size) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < size) {
        // 64 KiB first, for a short script, then each block twice the last
        // up to 1 MiB.
        size_t next = blocks.empty() ? block_size / 16 : std::min(blocks.back().capacity() * 2, block_size);
        blocks.emplace_back();
        blocks.back().reserve(std::max(next, size));
    }
    blocks.back().insert(blocks.back().end(), bytes, bytes + size);
    held += size;
}

void step_list::drop() {
    std::vector<std::vector<uint8_t>>().swap(blocks);
    std::vector<std::vector<arg>>().swap(last);
    held = 0;
    is_dropped = true;
}

bool step_list::cursor::next(step &out) {
    while (block < list.blocks.size() && at == list.blocks[block].size()) {
        block++;
        at = 0;
    }
    if (block == list.blocks.size())
        return false;
    const std::vector<uint8_t> &b = list.blocks[block];
    kept_bytes in{b.data() + at};
    uint8_t first = *in.p++, second = *in.p++;
    out.what = (step::kind)(first & 3);
    line += in.signed_number();
    out.line = line;
    out.fn = (int)in.number() - 1;
    size_t nargs = in.number();
    uint32_t changed = in.number();
    if (out.fn >= 0 && last.size() < (size_t)fncount)
        last.resize(fncount);
    std::vector<arg> *before = out.fn >= 0 ? &last[(size_t)out.fn] : nullptr;
    out.args.resize(nargs);
    for (size_t k = 0; k < nargs; k++) {
        arg &a = out.args[k];
        a.text.clear();
        if (!(changed & (1u << k))) {
            const arg &was = (*before)[k];
            a.i = was.i;
            a.fbits = was.fbits;
            a.texname = was.texname;
        } else if (arg_letter(out.fn, k) == 'f') {
            a.i = 0;
            a.fbits = in.word();
            a.texname = -1;
        } else {
            a.i = in.signed_number();
            a.fbits = 0;
            a.texname = in.signed_number();
        }
    }
    if (before)
        remember(*before, out.args);
    // What the step does not keep is the fields' default.
    out.texname = -1;
    out.framename.clear();
    out.caption.clear();
    out.finishname.clear();
    out.image = image_source();
    if (second & kept_image)
        out.image.what = (image_source::kind)*in.p++;
    out.sized = (first & kept_sized) != 0;
    out.pastlimit = (first & kept_pastlimit) != 0;
    out.level_width = out.level_height = 0;
    out.alpha = (second & kept_alpha) != 0;
    out.x = out.y = out.tolerance = 0;
    static const uint8_t opaque[4] = {0, 0, 0, 255};
    memcpy(out.colour, opaque, 4);
    step_fields(in, out, first, second);
    if (first & kept_text)
        in.text(out.text);
    else
        out.text.clear();
    at = (size_t)(in.p - b.data());
    return true;
}

namespace {

// The blocks grow from 4 KiB to 256 KiB, so that a wrong line near the
// start is found before much is read, and a block of short lines holds
// their records in a few MiB.
const size_t first_block = 1 << 12, check_block = 1 << 18;

// Bytes grown without being cleared.
struct block_bytes {
    std::unique_ptr<uint8_t[]> p;
    size_t size = 0, room = 0;
    void reserve(size_t n) {
        if (n <= room)
            return;
        n = std::max(n, room * 2);
        std::unique_ptr<uint8_t[]> more(new uint8_t[n]);
        if (size)
            memcpy(more.get(), p.get(), size);
        p.swap(more);
        room = n;
    }
    uint8_t *data() { return p.get(); }
    const char *text() const { return (const char *)p.get(); }
};

// Whether the bytes are printable ASCII or tabs, but for a CR at the end:
// text that line_source::text lets through unchanged but for that CR.
bool plain_text(const char *p, size_t n) {
    if (n > 0 && p[n - 1] == '\r')
        n--;
    // Eight bytes at a time while none is below a space, 0x7f or past it.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t w, del;
        memcpy(&w, p + k, 8);
        del = w ^ (ones * 0x7f);
        if (((w - ones * 0x20) | w | ((del - ones) & ~del)) & highs)
            break;
    }
    for (; k < n; k++) {
        unsigned char c = (unsigned char)p[k];
        if ((c < 0x20 && c != '\t') || c >= 0x7f)
            return false;
    }
    return true;
}

// A block of whole lines of the file, and what a helper made of them.
struct text_block {
    block_bytes text;
    struct line {
        uint32_t begin, length; // in text, without the LF
        int fn;                 // a plain call line's call, or -1: read it in order
        uint32_t first;         // its numbers in values
    };
    std::vector<line> lines;
    std::vector<uint32_t> values;
    // Runs of plain call lines after the first of a run, kept already:
    // the first is kept in order (its line and the step before it are
    // known there), the rest against it.
    struct run {
        uint32_t line, count;         // the first line after the head, and how many
        size_t bytes, size;           // in kept
        size_t lasts, lastcount;      // in lasts
    };
    std::vector<run> runs;
    block_bytes kept;
    std::vector<std::pair<int, uint32_t>> lasts; // call, its last step's values
    std::vector<reader::png_header> images;     // of x_loadtexturelevel lines, by line
    size_t order = 0;
    bool failed = false; // not prepared, for want of memory
};

// The calls whose lines the reader reads in order even when plain: those
// whose rules look at the lines before (parsework::callrules).
bool has_rules(int fn) {
    return fn == fn_x_open || fn == fn_x_readfb || fn == fn_x_finish || fn == fn_x_loadtexturelevel;
}

// The size of the PNG file that an x_loadtexturelevel line names, in the
// form "x_loadtexturelevel NAME LEVEL FILE.png", read now; false for any
// other line.
bool read_png_header(const char *p, const char *end, const std::string &basedir,
                     reader::png_header &out) {
    static const char call[] = "x_loadtexturelevel";
    const size_t n = sizeof call - 1;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    if ((size_t)(end - p) <= n || memcmp(p, call, n) != 0 || (p[n] != ' ' && p[n] != '\t'))
        return false;
    p += n;
    std::string word;
    for (int k = 0; k < 3; k++) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == ','))
            p++;
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != ',')
            p++;
        if (w == p)
            return false;
        word.assign(w, p);
    }
    if (!ends_with_png(word) || word.find_first_of(":|#()") != std::string::npos)
        return false;
    out.word = word;
    out.width = out.height = 0;
    out.why.clear();
    out.ok = vxcommon::png_size(image_path(word, basedir), out.width, out.height, out.why);
    return true;
}

// Splits a block into its lines and reads each plain call line's numbers,
// keeping runs of them (keep) as step_list::add would, and the size of
// each PNG file an x_loadtexturelevel line names; any other line is left
// to the reader.  Reads only the block and those files; leaves the rest to
// the reader once stop is set.
void prepare(text_block &b, bool numbers, bool keep, const std::string &basedir,
             const std::atomic<bool> &stop) {
    b.lines.clear();
    b.values.clear();
    b.runs.clear();
    b.lasts.clear();
    b.images.clear();
    b.kept.size = 0;
    // The values of the last step of each call in the run, by offset.
    uint32_t lastof[fncount];
    bool inrun = false;
    std::vector<int> touched;
    const char *t = b.text.text(), *end = t + b.text.size;
    auto endrun = [&] {
        if (inrun && !b.runs.empty() && b.runs.back().lasts == SIZE_MAX) {
            text_block::run &r = b.runs.back();
            r.size = b.kept.size - r.bytes;
            r.lasts = b.lasts.size();
            for (int fn : touched)
                b.lasts.push_back({fn, lastof[fn]});
            r.lastcount = touched.size();
            if (r.count == 0)
                b.runs.pop_back();
        }
        inrun = false;
    };
    for (const char *p = t; p < end;) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *stop_at = nl ? nl : end;
        text_block::line l{(uint32_t)(p - t), (uint32_t)(stop_at - p), -1, (uint32_t)b.values.size()};
        if (numbers && l.length <= max_line_length && plain_text(p, l.length) &&
            !stop.load(std::memory_order_relaxed)) {
            uint32_t values[16];
            const char *name, *last;
            const char *e = stop_at > p && stop_at[-1] == '\r' ? stop_at - 1 : stop_at;
            l.fn = plain_numbers(p, e, -1, values, name, last);
            if (l.fn >= 0) {
                b.values.insert(b.values.end(), values, values + functions[l.fn].argcount);
            } else {
                reader::png_header h;
                if (read_png_header(p, e, basedir, h)) {
                    h.line = (uint32_t)b.lines.size();
                    b.images.push_back(std::move(h));
                }
            }
        }
        uint32_t index = (uint32_t)b.lines.size();
        b.lines.push_back(l);
        p = nl ? nl + 1 : end;
        if (!keep || l.fn < 0 || has_rules(l.fn)) {
            endrun();
            continue;
        }
        int fn = l.fn;
        if (!inrun) {
            // The head of a run, kept in order.
            inrun = true;
            touched.clear();
            b.runs.push_back({index + 1, 0, b.kept.size, 0, SIZE_MAX, 0});
        } else {
            bool seen = std::find(touched.begin(), touched.end(), fn) != touched.end();
            const uint32_t *before = seen ? b.values.data() + lastof[fn] : nullptr;
            const uint32_t *v = b.values.data() + l.first;
            b.kept.reserve(b.kept.size + 32 + 10 * functions[fn].argcount);
            putbytes out{b.kept.data() + b.kept.size};
            put_call(out, 0, 0, 1, fn, functions[fn].argcount,
                     [&](size_t k) { return before && before[k] == v[k]; },
                     [&](size_t k) { return plain_value(fn, k, v[k]); });
            b.kept.size = (size_t)(out.p - b.kept.data());
            b.runs.back().count++;
        }
        if (std::find(touched.begin(), touched.end(), fn) == touched.end())
            touched.push_back(fn);
        lastof[fn] = l.first;
    }
    endrun();
}

} // namespace

void step_list::append(const uint8_t *bytes, size_t size, size_t steps, int lastline,
                       const std::vector<std::pair<int, const uint32_t *>> &lasts) {
    count += steps;
    if (is_dropped)
        return;
    put(bytes, size);
    line = lastline;
    if (last.size() < (size_t)fncount)
        last.resize(fncount);
    for (const auto &fv : lasts) {
        std::vector<arg> &kept = last[(size_t)fv.first];
        kept.resize(functions[fv.first].argcount);
        for (size_t k = 0; k < kept.size(); k++) {
            argvalue a = plain_value(fv.first, k, fv.second[k]);
            kept[k].i = a.i;
            kept[k].fbits = a.fbits;
            kept[k].texname = a.texname;
        }
    }
    if (held > most)
        drop();
}

// The blocks of a file and the helpers that read and prepare them: a helper
// reads the next block (one at a time, in the order of the file), then
// prepares it beside the others; the pass takes them in that order.
struct check_pass {
    FILE *file;
    reader &rd;
    step_list &kept;
    bool numbers, keep;

    std::mutex lock;
    std::condition_variable work, done;
    std::vector<std::unique_ptr<text_block>> blocks;
    std::deque<text_block *> spare;
    std::vector<text_block *> finished; // prepared, in any order
    size_t total = 0;                   // at_end: the number of blocks
    bool at_end = false, stopping = false;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;

    // What reads the file: held by one helper at a time.
    std::mutex reading;
    std::vector<char> carry;
    size_t size = first_block;
    size_t read_blocks = 0;
    bool done_reading = false;

    check_pass(FILE *f, reader &r, step_list &k)
        : file(f), rd(r), kept(k), numbers(!r.opt.texts), keep(!k.keeps_text()) {}

    // The next block of whole lines, each ending with a LF but the file's
    // last; a line past the limit ends the reading, in the block that
    // shows it.  False at the end.
    bool read(text_block &b) {
        if (done_reading)
            return false;
        b.text.size = 0;
        b.text.reserve(carry.size() + size);
        if (!carry.empty())
            memcpy(b.text.data(), carry.data(), carry.size());
        b.text.size = carry.size();
        carry.clear();
        for (;;) {
            size_t have = b.text.size;
            b.text.reserve(have + size);
            size_t n = fread(b.text.data() + have, 1, size, file);
            b.text.size = have + n;
            size = std::min(size * 2, check_block);
            if (n == 0) {
                done_reading = true;
                return b.text.size > 0;
            }
            size_t cut = b.text.size;
            while (cut > have && b.text.data()[cut - 1] != '\n')
                cut--;
            if (cut == have) {
                // No LF yet (the carried part has none either): the line
                // goes on, unless it is past the limit already.
                if (b.text.size > max_line_length) {
                    done_reading = true;
                    return true;
                }
                continue;
            }
            carry.assign(b.text.text() + cut, b.text.text() + b.text.size);
            b.text.size = cut;
            return true;
        }
    }

    // One block read and prepared; false when there was none to take or
    // no more to read.  Called with lock held; the file is read under
    // reading alone, which gives the blocks their order.
    bool one(std::unique_lock<std::mutex> &held) {
        if (stopping || at_end || spare.empty())
            return false;
        text_block *b = spare.front();
        spare.pop_front();
        held.unlock();
        bool got;
        size_t count;
        {
            std::lock_guard<std::mutex> file_held(reading);
            got = read(*b);
            b->order = read_blocks;
            read_blocks += got ? 1 : 0;
            count = read_blocks;
        }
        if (got) {
            b->failed = false;
            try {
                prepare(*b, numbers, keep, rd.opt.basedir, stop);
            } catch (const std::bad_alloc &) {
                b->failed = true; // left to the pass
            }
        }
        held.lock();
        if (got) {
            finished.push_back(b);
        } else {
            at_end = true;
            total = count;
            spare.push_back(b);
        }
        done.notify_all();
        return got;
    }

    void helper() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // Timed, as every wait here: a wake-up that went astray costs a
            // few milliseconds, never the run.
            work.wait_for(held, std::chrono::milliseconds(10),
                          [&] { return stopping || (!at_end && !spare.empty()); });
            if (stopping)
                return;
            one(held);
        }
    }

    // The block of the given order, when there is one.  While it is not
    // ready this thread reads and prepares the next one itself, as a helper
    // would (all of them when no helper runs), so that a helper kept from
    // the processor by other work stops nothing.
    text_block *take(size_t order) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            for (size_t k = 0; k < finished.size(); k++)
                if (finished[k]->order == order) {
                    text_block *b = finished[k];
                    finished.erase(finished.begin() + (ptrdiff_t)k);
                    return b;
                }
            if (at_end && total <= order)
                return nullptr;
            // Waits for a helper unless this thread made a block ready or
            // found the end of the file after the last.
            if (!one(held) && !(at_end && total <= order))
                done.wait_for(held, std::chrono::milliseconds(10));
        }
    }

    void give_back(text_block *b) {
        std::lock_guard<std::mutex> held(lock);
        spare.push_back(b);
        work.notify_one();
    }

    void start(int helpers) {
        size_t count = numbers && helpers > 0 ? (size_t)helpers * 2 + 1 : 1;
        for (size_t k = 0; k < count; k++) {
            blocks.emplace_back(new text_block);
            spare.push_back(blocks.back().get());
        }
        for (int k = 0; k < helpers && numbers; k++) {
            try {
                threads.emplace_back([this] { helper(); });
            } catch (const std::system_error &) {
                break; // fewer helpers
            }
        }
        std::lock_guard<std::mutex> held(lock);
        work.notify_all();
    }

    ~check_pass() {
        stop = true;
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        work.notify_all();
        for (std::thread &t : threads)
            t.join();
    }

    bool run(const std::function<void(uint64_t)> &progress, error &err) {
        std::string raw;
        step st;
        int number = 0;
        uint64_t consumed = 0;
        std::vector<std::pair<int, const uint32_t *>> lasts;
        err = error();
        for (size_t order = 0;; order++) {
            text_block *b = take(order);
            if (!b)
                return true;
            if (b->failed)
                prepare(*b, false, false, rd.opt.basedir, stop);
            const char *t = b->text.text();
            size_t nextrun = 0, nextimage = 0;
            for (size_t j = 0; j < b->lines.size(); j++) {
                const text_block::line &l = b->lines[j];
                if (nextrun < b->runs.size() && b->runs[nextrun].line == j) {
                    // A run kept by the helper, after its head.
                    const text_block::run &r = b->runs[nextrun++];
                    lasts.clear();
                    for (size_t k = r.lasts; k < r.lasts + r.lastcount; k++)
                        lasts.push_back({b->lasts[k].first, b->values.data() + b->lasts[k].second});
                    number += (int)r.count;
                    kept.append(b->kept.data() + r.bytes, r.size, r.count, number, lasts);
                    rd.steps += (int)r.count;
                    const text_block::line &end = b->lines[j + r.count - 1];
                    size_t after = end.begin + end.length;
                    consumed += after + (after < b->text.size ? 1 : 0) - l.begin;
                    j += r.count - 1;
                    continue;
                }
                number++;
                bool lf = l.begin + l.length < b->text.size;
                consumed += l.length + (lf ? 1 : 0);
                bool isstep = true;
                if (l.fn >= 0) {
                    if (!rd.plain_line(number, l.fn, b->values.data() + l.first, st, err))
                        return false;
                } else {
                    bool ended = false;
                    if (l.length > max_line_length) {
                        err.line = number;
                        err.message = line_source::too_long();
                        return false;
                    }
                    raw.assign(t + l.begin, l.length);
                    while (nextimage < b->images.size() && b->images[nextimage].line < j)
                        nextimage++;
                    bool known = nextimage < b->images.size() && b->images[nextimage].line == j;
                    rd.known_png = known ? &b->images[nextimage] : nullptr;
                    bool good = line_source::text(raw, number, err, ended) &&
                                rd.line(number, raw, st, isstep, err);
                    rd.known_png = nullptr;
                    if (!good)
                        return false;
                }
                if (isstep)
                    kept.add(st);
            }
            give_back(b);
            progress(consumed);
        }
    }
};

bool check_file(FILE *file, reader &rd, int helpers, step_list &kept,
                const std::function<void(uint64_t)> &progress, error &err) {
    check_pass pass(file, rd, kept);
    pass.start(helpers);
    return pass.run(progress, err);
}

namespace {

// The text is UTF-8 already (the reader lets nothing else through).
std::string jsontext(const std::string &s) { return vxtext::json_string(s); }

const char *stepkind(step::kind k) {
    switch (k) {
    case step::texture: return "texture";
    case step::capture: return "capture";
    case step::expect: return "expect";
    default: return "call";
    }
}

std::string imagejson(const image_source &im, const step &st) {
    static const char *const kinds[] = {"solid", "checker", "gradient", "file", "stored"};
    std::string out = "{\"kind\":\"" + std::string(kinds[im.what]) + "\"";
    if (im.what == image_source::file)
        out += ",\"path\":" + jsontext(im.path) + ",\"width\":" + std::to_string(im.filewidth) +
               ",\"height\":" + std::to_string(im.fileheight);
    else if (st.sized)
        out += ",\"width\":" + std::to_string(st.level_width) +
               ",\"height\":" + std::to_string(st.level_height);
    return out + "}";
}

} // namespace

std::string dumpstep(const step &st, const reader &rd) {
    std::string out = "{\"line\":" + std::to_string(st.line) + ",\"kind\":\"" + stepkind(st.what) +
                      "\",\"text\":" + jsontext(st.text);
    if (st.fn >= 0)
        out += ",\"name\":" + jsontext(functions[st.fn].name);
    std::string args, uses;
    // One letter belongs to each argument, since callargs adds exactly one argument per letter.
    // Captures and expects have no function and no arguments, so the empty string is not indexed.
    const char *kinds = st.fn >= 0 ? functions[st.fn].args : "";
    for (size_t k = 0; k < st.args.size(); k++) {
        const arg &a = st.args[k];
        args += std::string(args.empty() ? "" : ",") + "{\"kind\":\"" + kinds[k] +
                "\",\"text\":" + jsontext(a.text) + "}";
        // Lists the textures the line refers to by name. One named in two arguments appears twice;
        // one given by number does not appear.
        if (a.texname >= 0)
            uses += (uses.empty() ? "" : ",") + jsontext(rd.texnames[(size_t)a.texname]);
    }
    if (st.fn >= 0)
        out += ",\"args\":[" + args + "],\"uses\":[" + uses + "]";
    if (st.what == step::texture)
        out += ",\"defines\":" + jsontext(rd.texnames[(size_t)st.texname]);
    if (st.fn == fn_x_loadtexturelevel)
        out += ",\"image\":" + imagejson(st.image, st);
    if (!st.framename.empty())
        out += ",\"frame\":" + jsontext(st.framename);
    return out + "}";
}

std::string dumpsize(int line, const std::string &text, int width, int height) {
    return "{\"line\":" + std::to_string(line) + ",\"kind\":\"size\",\"text\":" + jsontext(text) +
           ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

bool dumplines(line_source &src, const read_options &o, FILE *out, error &err) {
    reader rd(o);
    std::string raw, line;
    int number = 0;
    bool sizedone = false;
    error first, bad;
    std::vector<int> wrong;
    for (;;) {
        bool given = src.next(raw, number, bad);
        // A line the source cannot give for good (a NUL byte, a line past
        // the limit) ends the reading; one with a byte that is not text is
        // a wrong line like any other.
        if (!given && (bad.line == 0 || !src.goes_on()))
            break;
        step st;
        bool isstep = false;
        line.clear();
        if (!given || !rd.line(number, raw, st, isstep, bad)) {
            // The line is dumped as written, with the reason, and the rest
            // is read on: a tool may look for the very line at fault.
            std::string text = raw.substr(0, raw.find('#'));
            text.erase(0, text.find_first_not_of(" \t"));
            text.erase(text.find_last_not_of(" \t\r") + 1);
            line = "{\"line\":" + std::to_string(bad.line) +
                   ",\"kind\":\"error\",\"text\":" + jsontext(printable(text)) +
                   ",\"message\":" + jsontext(bad.message) + "}";
            if (first.line == 0)
                first = bad;
            wrong.push_back(bad.line);
            bad = error();
        } else if (isstep) {
            line = dumpstep(st, rd);
        } else if (rd.sizegiven && !sizedone) {
            line = dumpsize(number, st.text, rd.width, rd.height);
        }
        sizedone = rd.sizegiven;
        if (!line.empty()) {
            line += '\n';
            fwrite(line.data(), 1, line.size(), out);
        }
    }
    // The line that ended the reading is named, not dumped: the file is no
    // call script from there on.
    if (bad.line != 0)
        wrong.push_back(bad.line);
    if (first.line == 0)
        first = bad;
    // The first wrong line, and the number of all of them.
    if (wrong.size() > 1) {
        first.message += " (" + std::to_string(wrong.size()) + " wrong lines:";
        for (size_t k = 0; k < wrong.size() && k < 10; k++)
            first.message += " " + std::to_string(wrong[k]);
        first.message += wrong.size() > 10 ? " ...)" : ")";
    }
    err = first;
    return wrong.empty();
}

} // namespace vxscript
