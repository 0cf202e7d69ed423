// The converter from the capture's records to a call script.  The script
// is what the capture wrote directly before it had a binary form: the same
// lines, argument for argument, every float in a form that reads back to
// its bits.
#include "convert.h"

#include <string.h>

#include <set>

#include "code_names.h"
#include "valdorix.h"
#include "valdorix_exports.h"
#include "vx_limits.h"
#include "vxcformat.h"

namespace {

struct callform {
    const char *name;
    const char *args;  // the argument kinds of valdorix_exports.h
};

// Row 0 is empty so that a record's opcode indexes the table directly. The macro drops the
// ordinal, so a row's place comes from its order in VX_EXPORTS, which must run from 1 without
// gaps.
const callform calls[VX_EXPORTCOUNT + 1] = {
    {nullptr, nullptr},
#define CONVERT_ROW(ordinal, name, result, args) {#name, args},
    VX_EXPORTS(CONVERT_ROW)
#undef CONVERT_ROW
};

char hexdigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

std::string decimal(int32_t value) { return std::to_string(value); }

// Leading zeros are dropped, but the last digit is always written: 0x1f00 gives "0x1f00" and 0
// gives "0x0". The longest text is ten characters and the closing zero, which fits the array.
std::string code(uint32_t value) {
    char digits[12] = "0x";
    int at = 2;
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned digit = (value >> shift) & 15;
        if (digit || started || shift == 0) {
            digits[at++] = hexdigit(digit);
            started = true;
        }
    }
    digits[at] = 0;
    return digits;
}

// An argument that takes codes: the code's name (flags joined by " | "), as
// a written script has it; a value that names none in hexadecimal (0 and
// the primitive and geometry mode as numbers).
std::string codetext(const char *name, int index, uint32_t value) {
    std::string text = vxcommon::code_text(name, index, (int32_t)value);
    if (!text.empty())
        return text;
    bool counted = strcmp(name, "x_begin") == 0 || strcmp(name, "x_geometry") == 0;
    return value == 0 || counted ? decimal((int32_t)value) : code(value);
}

// Builds the text from the bit fields with no floating-point arithmetic, so nothing is rounded.
// For 0x3dcccccd the exponent is 123, hence power -4, and the mantissa 0x4ccccd doubles to
// 0x99999a: "0x1.99999ap-4".
std::string hexfloat(uint32_t bits) {
    std::string out;
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (exponent == 0xff && mantissa != 0) {
        out = "bits:";
        for (int i = 0; i < 8; i++)
            out += hexdigit(bits >> (28 - 4 * i));
        return out;
    }
    // The sign comes from its bit and not from a comparison, so negative zero keeps it and becomes
    // "-0x0p+0".
    if (bits >> 31)
        out += '-';
    if (exponent == 0xff)
        return out + "inf";
    int power;
    out += "0x";
    if (exponent == 0) {
        out += '0';
        // A subnormal has no implied leading 1 and a fixed power of -126: bits 0x00000001 give
        // "0x0.000002p-126".
        power = mantissa ? -126 : 0;
    } else {
        out += '1';
        power = (int)exponent - 127;
    }
    // 23 mantissa bits shifted up to 24 make six whole hex digits.
    uint32_t fraction = mantissa << 1;
    int digits = 0;
    if (fraction) {
        // The count of trailing zeros is undefined for 0, hence the test above. Whole zero digits
        // at the end are dropped: for 1.5 the fraction 0x800000 has 23 zero bits, so five digits
        // go and ".8" stays. Zeros at the front are kept because digits counts them.
        int zeros = __builtin_ctz(fraction) / 4;
        fraction >>= 4 * zeros;
        digits = 6 - zeros;
    }
    if (digits > 0) {
        out += '.';
        for (int i = digits - 1; i >= 0; i--)
            out += hexdigit(fraction >> (4 * i));
    }
    out += 'p';
    out += power < 0 ? '-' : '+';
    out += std::to_string(power < 0 ? -power : power);
    return out;
}

// Reads the input through one buffer, which always holds at least the
// longest record when the input has that much left.
class reader {
public:
    explicit reader(FILE *in) : file(in) {}
    // Makes count bytes available at data(); false at the end of the input.
    bool need(size_t count) {
        if (end - at >= count)
            return true;
        // Moves the unread bytes to the front, so a pointer taken from data() before a call of
        // need() may no longer point at the same bytes.
        memmove(buffer, buffer + at, end - at);
        end -= at;
        at = 0;
        // One fread may bring less than asked for, hence the loop. The count must not exceed the
        // buffer, since a full buffer would look like the end of the input. After a failure the
        // bytes that did arrive stay available, which vertex() relies on.
        while (end < count) {
            size_t got = fread(buffer + end, 1, sizeof buffer - end, file);
            if (got == 0)
                return false;
            end += got;
        }
        return true;
    }
    const unsigned char *data() const { return buffer + at; }
    size_t available() const { return end - at; }
    // Does no check of its own: the caller must have had need() confirm these bytes, or at would
    // pass end and the unsigned subtractions would wrap.
    void skip(size_t count) {
        at += count;
        consumed += count;
    }
    // Reads a little-endian word byte by byte, so neither the alignment of the record nor the byte
    // order of the machine matters. The offset counts from the record's opcode.
    uint32_t word(size_t offset) const {
        const unsigned char *p = buffer + at + offset;
        return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    // Grows only in skip(), which runs after a record is converted. While a record is being read
    // it is therefore that record's start, the position that error messages give.
    uint64_t consumed = 0;

private:
    FILE *file;
    unsigned char buffer[1 << 16];
    size_t at = 0, end = 0;
};

struct converter {
    converter(FILE *file, conversion &r, reader &input) : out(file), result(r), in(input) {
        history.reset();
    }
    FILE *out;
    conversion &result;
    reader &in;
    bool named[vx_texturehandles] = {};
    vxc::vertex_history history;
    std::set<std::string> files;  // the images named so far

    std::string texture(uint32_t handle) {
        int32_t value = (int32_t)handle;
        // The range is tested on the signed value before it indexes named. A handle outside it, or
        // one that no earlier record created, is written as a plain number.
        if (value >= 0 && value < vx_texturehandles && named[value])
            return "t" + decimal(value);
        return decimal(value);
    }

    void line(const std::string &text) {
        fwrite(text.data(), 1, text.size(), out);
        fputc('\n', out);
    }

    bool broken(const std::string &what) {
        result.error = "byte " + std::to_string(in.consumed) + ": " + what;
        return false;
    }

    // The operand bytes of a call record, or 0 for a record of variable
    // length.
    size_t fixedlength(int ordinal) {
        // Only the kinds i, f and t have bytes in the record; other kinds add nothing. The loop in
        // next() steps over the arguments by the same rule, so the two must change together.
        size_t length = 0;
        for (const char *kind = calls[ordinal].args; *kind; kind++)
            if (*kind == 'i' || *kind == 'f' || *kind == 't')
                length += 4;
        if (ordinal == 11)  // x_createtexture: the handle it returned
            length += 4;
        return length;
    }

    // One record at the reader; false at its end or on a broken record.
    bool next() {
        // An input that ends exactly between two records stops here with neither error nor
        // truncated set.
        if (!in.need(1))
            return false;
        unsigned opcode = in.data()[0];
        if (opcode == vxc::opcomment) {
            if (!in.need(2))
                return cut();
            size_t length = in.data()[1];
            if (!in.need(2 + length))
                return cut();
            std::string text((const char *)in.data() + 2, length);
            // Anything outside printable ASCII is replaced, so a line break within a comment
            // cannot start a new line of the script.
            for (char &c : text)
                if ((unsigned char)c < 32 || (unsigned char)c > 126)
                    c = '?';
            line("# " + text);
            in.skip(2 + length);
            return counted();
        }
        if (opcode == vxc::opsize) {
            if (!in.need(9))
                return cut();
            line("size " + decimal((int32_t)in.word(1)) + " " + decimal((int32_t)in.word(5)));
            in.skip(9);
            return counted();
        }
        // Guards the index into calls. Comment and size records have opcodes of their own and must
        // be dealt with before this test.
        if (opcode < 1 || opcode > VX_EXPORTCOUNT)
            return broken("no capture writes a record " + code(opcode));
        const callform &call = calls[opcode];
        if (strcmp(call.name, "x_vx") == 0)
            return vertex();
        if (strcmp(call.name, "x_loadtexturelevel") == 0)
            return upload();
        size_t length = fixedlength((int)opcode);
        if (!in.need(1 + length))
            return cut();
        std::string text;
        size_t at = 1;
        if (strcmp(call.name, "x_createtexture") == 0) {
            // The returned handle follows the opcode byte and three four-byte words: 1 + 3 * 4 =
            // 13.
            int32_t handle = (int32_t)in.word(13);
            // The handle is bound to a name, so that the script stays right
            // when it is played through a build that hands out other handles.
            if (handle >= 0 && handle < vx_texturehandles) {
                named[handle] = true;
                text = "texture t" + decimal(handle) + " = ";
            }
        }
        text += call.name;
        int index = 0;
        for (const char *kind = call.args; *kind; kind++, index++) {
            // These kinds have no bytes in the record and no place in the script. The index still
            // advances past them, so takes_codes and codetext are asked about the argument's true
            // position in the call.
            if (*kind == 'w' || *kind == 'b')
                continue;
            uint32_t word = in.word(at);
            at += 4;
            text += ' ';
            if (*kind == 'f')
                text += floattext(word);
            else if (*kind == 't')
                text += texture(word);
            else if (vxcommon::takes_codes(call.name, index))
                text += codetext(call.name, index, word);
            else
                text += decimal((int32_t)word);
        }
        line(text);
        in.skip(1 + length);
        return counted();
    }

    bool upload() {
        if (!in.need(10))
            return cut();
        unsigned kind = in.data()[9];
        // Ten bytes are the opcode, two words and the kind. An image file adds 24: width, height
        // and a hash of 16 bytes.
        size_t length = kind == vxc::imagefile ? 10 + 24 : 10;
        if (kind != vxc::imagefile && kind != vxc::image_placeholder)
            return broken("an upload names no image kind " + code(kind));
        if (!in.need(length))
            return cut();
        std::string text = "x_loadtexturelevel " + texture(in.word(1)) + " " +
                           decimal((int32_t)in.word(5)) + " ";
        if (kind == vxc::imagefile) {
            uint32_t width = in.word(10), height = in.word(14);
            if (width < 1 || height < 1 || width > vx_maxtextureside || height > vx_maxtextureside)
                return broken("an image of " + std::to_string(width) + " by " +
                              std::to_string(height) + " texels");
            namedimage image = {width, height, {}, ""};
            memcpy(image.hash, in.data() + 18, 16);
            image.file = "tex-" + std::to_string(width) + "x" + std::to_string(height) + "-";
            // Each half of the hash is written from its last byte to its first, as a little-endian
            // 64-bit number reads in hexadecimal: bytes 01 02 03 04 05 06 07 08 give
            // "0807060504030201".
            for (int half = 0; half < 2; half++)
                for (int b = 7; b >= 0; b--) {
                    unsigned value = image.hash[8 * half + b];
                    image.file += hexdigit(value >> 4);
                    image.file += hexdigit(value);
                }
            image.file += ".png";
            text += image.file;
            // The insertion succeeds only for a name not seen before, so an image uploaded many
            // times is listed once. The name holds both size and hash, so a difference in either
            // makes another image.
            if (files.insert(image.file).second)
                result.images.push_back(image);
        } else {
            text += "solid:00000000";
        }
        line(text);
        in.skip(length);
        return counted();
    }

    bool vertex() {
        size_t want = vxc::vertex_record_max;
        // The result is ignored because a short last vertex may still be whole; the decoder judges
        // from the bytes available. At least the opcode is there, as next() asked for it, so
        // available() - 1 cannot wrap.
        in.need(want);  // less near the end of the input
        uint32_t words[vxc::vertex_words];
        // The history carries over from one vertex record to the next, so each must be decoded
        // once and in the order of the input. The length returned leaves out the opcode; 0 means
        // too few bytes and a negative value a broken record.
        int length = vxc::decode_vertex(history, in.data() + 1, in.available() - 1, words);
        if (length == 0)
            return cut();
        if (length < 0)
            return broken("a vertex record that no capture writes");
        std::string text = "x_vx";
        for (uint32_t word : words)
            text += " " + floattext(word);
        line(text);
        in.skip(1 + (size_t)length);
        return counted();
    }

    bool counted() {
        result.records++;
        return true;
    }

    bool cut() {
        // Sets no error, so a cut input still counts as converted, whereas broken() makes the
        // conversion fail.
        result.truncated = true;
        return false;
    }
};

}  // namespace

std::string floattext(uint32_t bits) {
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (bits == 0)
        return "0";
    if (bits == 0x7fc00000u || bits == 0xffc00000u)
        return bits >> 31 ? "-nan" : "nan";
    // The exponent range covers magnitudes from 1 to 16777215, and the mask picks the mantissa
    // bits below the units. For 10.0 the exponent is 130, the low 20 bits are clear and 0xa00000
    // >> 20 is 10. For 2.5 a masked bit is set, so it goes to hexfloat, as do negative zero and
    // anything from 2^24 up.
    if (exponent >= 127 && exponent <= 127 + 23 &&
        (mantissa & ((1u << (150 - exponent)) - 1) & 0x7fffff) == 0) {
        int32_t magnitude = (int32_t)((0x800000u | mantissa) >> (150 - exponent));
        return decimal((bits >> 31) ? -magnitude : magnitude);
    }
    return hexfloat(bits);
}

bool iscapture(const unsigned char *start, size_t length) {
    return length >= sizeof vxc::signature &&
           memcmp(start, vxc::signature, sizeof vxc::signature) == 0;
}

bool convert_capture(FILE *in, FILE *out, conversion &result) {
    reader *input = new reader(in);
    bool ok = true;
    if (!input->need(sizeof vxc::signature) ||
        !iscapture(input->data(), sizeof vxc::signature)) {
        result.error = "not a capture (it does not start with the capture's signature)";
        ok = false;
    } else {
        input->skip(sizeof vxc::signature);
        converter *c = new converter(out, result, *input);
        // next() does the work and returns false at the end, at a cut record or at a broken one;
        // result tells which.
        while (c->next()) {
        }
        ok = result.error.empty();
        delete c;
    }
    // A record that was cut or broken is not skipped, so the offset is where that record starts.
    // It is 0 when the signature did not match.
    result.offset = input->consumed;
    delete input;
    return ok;
}
