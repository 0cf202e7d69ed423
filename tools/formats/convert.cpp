// The converter from the capture's records to a call script.  The script
// is what the capture wrote directly before it had a binary form: the same
// lines, argument for argument, every float in a form that reads back to
// its bits.
#include "convert.h"

#include <string.h>

#include <set>

#include "code_names.h"
#include "png.h"

#include "valdorix.h"
#include "valdorix_exports.h"
#include "vx_limits.h"
#include "text.h"
#include "vxcformat.h"

namespace {

struct callform {
    const char *name;
    const char *args;  // the argument kinds of valdorix_exports.h
};

// Indexed directly by export ordinal. The null row at 0 makes the first export land at index 1, so
// the rows are right only while VX_EXPORTS lists the exports in ordinal order without gaps.
const callform calls[VX_EXPORTCOUNT + 1] = {
    {nullptr, nullptr},
#define CONVERT_ROW(ordinal, name, result, args) {#name, args},
    VX_EXPORTS(CONVERT_ROW)
#undef CONVERT_ROW
};

using vxtext::hexdigit;

std::string decimal(int32_t value) { return std::to_string(value); }

// Hexadecimal without leading zeros: 0x00000b71 gives "0xb71", and 0 gives "0x0" because the last
// digit is written even when nothing came before it. The longest result, "0x" with eight digits
// and the terminator, takes 11 of the 12 bytes.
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

// Writes the exact bits as a C-style hexadecimal float, so no decimal rounding can creep in.
// 0x3dcccccd (about 0.1) has exponent field 123 and mantissa 0x4ccccd, which gives
// "0x1.99999ap-4". Negative zero gives "-0x0p+0", keeping its sign.
std::string hexfloat(uint32_t bits) {
    std::string out;
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    // A NaN carries its sign and payload in its bits, which no number form would keep, so all
    // eight hex digits are written out.
    if (exponent == 0xff && mantissa != 0) {
        out = "bits:";
        for (int i = 0; i < 8; i++)
            out += hexdigit(bits >> (28 - 4 * i));
        return out;
    }
    if (bits >> 31)
        out += '-';
    if (exponent == 0xff)
        return out + "inf";
    int power;
    out += "0x";
    // A subnormal has no implied leading 1 and has the fixed power -126: bits 0x00000001 become
    // "0x0.000002p-126". Zero takes power 0 instead.
    if (exponent == 0) {
        out += '0';
        power = mantissa ? -126 : 0;
    } else {
        out += '1';
        power = (int)exponent - 127;
    }
    // 23 mantissa bits shifted up to 24 make six whole hex digits.
    uint32_t fraction = mantissa << 1;
    int digits = 0;
    // The guard is needed because __builtin_ctz is undefined for 0. Trailing zero digits are
    // dropped in whole groups of four bits: for 1.5 the fraction 0x800000 has 23 trailing zero
    // bits, so five digits go and the single digit 8 remains, giving "0x1.8p+0".
    if (fraction) {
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
        // Moving the unread bytes to the front overwrites the buffer, so a pointer taken from
        // data() is not valid after the next call. When this returns false, whatever was left of
        // the input stays available, which open() and the vertex records depend on. count must not
        // exceed the buffer's size, or it fails as if the input had ended.
        if (end - at >= count)
            return true;
        memmove(buffer, buffer + at, end - at);
        end -= at;
        at = 0;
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
    void skip(size_t count) {
        at += count;
        consumed += count;
    }
    // Assembles a little-endian word byte by byte, so neither alignment nor the host's byte order
    // matters. offset counts from the start of the current record, and the caller must have made
    // those four bytes available with need().
    uint32_t word(size_t offset) const {
        const unsigned char *p = buffer + at + offset;
        return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    // Bytes skipped so far. next() skips a record only once it is whole and accepted, so while a
    // record is being checked this is the offset of its first byte.
    uint64_t consumed = 0;

private:
    FILE *file;
    unsigned char buffer[1 << 16];
    size_t at = 0, end = 0;
};

// The operand bytes of a call record.
size_t fixedlength(int ordinal) {
    size_t length = 0;
    // Only these kinds occupy a word in the record. converter::write leaves out 'w' and 'b' by the
    // same division, so a new kind has to be handled in both places or the words there go out of
    // step with the arguments.
    for (const char *kind = calls[ordinal].args; *kind; kind++)
        if (*kind == 'i' || *kind == 'f' || *kind == 't')
            length += 4;
    if (ordinal == 11)  // x_createtexture: the handle it returned
        length += 4;
    return length;
}

}  // namespace

// The records, checked one at a time as they are read.
struct capture_reader::state {
    explicit state(FILE *file) : in(file) { history.reset(); }
    reader in;
    // Passed to decode_vertex for every vertex record, so records have to be decoded in file order
    // from the first one.
    vxc::vertex_history history;
};

capture_reader::capture_reader(FILE *in, conversion &result) : result_(result), s(new state(in)) {}

// The final offset reaches the result only here, so a caller reads it after destroying the reader,
// and the result must outlive the reader. The FILE stays open; it belongs to the caller.
capture_reader::~capture_reader() {
    result_.offset = s->in.consumed;
    delete s;
}

bool capture_reader::open() {
    reader &in = s->in;
    in.need(vxc::file_header_length);  // fewer at the end of a short file
    unsigned length = 0;
    vxc::header_state header = vxc::read_file_header(in.data(), in.available(), vxc::signature,
                                                     result_.version, length);
    // A file too short to hold even the signature counts as foreign, not as a capture that was cut
    // off.
    if (header == vxc::header_foreign ||
        (header == vxc::header_short && in.available() < sizeof vxc::signature)) {
        result_.error = "not a capture (it does not start with the capture's signature)";
    } else if (header == vxc::header_newer) {
        result_.error = "a capture of format version " + std::to_string(result_.version) +
                        ", newer than this build reads (up to " +
                        std::to_string(vxc::format_version) + "): convert it with a newer build";
    } else if (header == vxc::header_short) {
        // This still succeeds: skipping the rest leaves nothing to read, so the first next()
        // returns false and the outcome is a truncated capture with no records.
        result_.truncated = true;  // cut inside its header: no record
        in.skip(in.available());
        return true;
    } else {
        in.skip(length);
        return true;
    }
    result_.offset = in.consumed;
    return false;
}

// Since the bad record has not been skipped, the offset in the message is where that record
// starts.
bool capture_reader::broken(const std::string &what) {
    result_.error = "byte " + std::to_string(s->in.consumed) + ": " + what;
    return false;
}

// Marks the input as ending inside a record without setting an error. The caller then keeps the
// records before it and treats the conversion as successful.
bool capture_reader::cut() {
    result_.truncated = true;
    return false;
}

// Returns false for a clean end, a cut record and a broken one alike; result_.truncated and
// result_.error tell them apart. Only the fields that belong to the record's kind are set, and the
// others keep values from earlier records, so look at what and ordinal first.
bool capture_reader::next(capture_record &r) {
    reader &in = s->in;
    if (!in.need(1))
        return false;
    unsigned opcode = in.data()[0];
    if (opcode == vxc::opcomment) {
        if (!in.need(2))
            return cut();
        size_t length = in.data()[1];
        if (!in.need(2 + length))
            return cut();
        r.what = capture_record::comment;
        r.text.assign((const char *)in.data() + 2, length);
        // A comment becomes one line of the script, so a line break inside it would turn its
        // remainder into a line of its own. Everything outside printable ASCII becomes '?'.
        for (char &c : r.text)
            if ((unsigned char)c < 32 || (unsigned char)c > 126)
                c = '?';
        in.skip(2 + length);
        return counted();
    }
    if (opcode == vxc::opsize) {
        if (!in.need(9))
            return cut();
        r.what = capture_record::size;
        r.count = 2;
        r.words[0] = in.word(1);
        r.words[1] = in.word(5);
        in.skip(9);
        return counted();
    }
    // The opcode of a call is its export ordinal. This check also keeps the later lookups in the
    // calls table within bounds.
    if (opcode < 1 || opcode > VX_EXPORTCOUNT)
        return broken("no capture writes a record " + code(opcode));
    r.what = capture_record::call;
    r.ordinal = (int)opcode;
    if (opcode == vxc::opvx) {
        // The result is ignored on purpose: vertex records vary in length, and the last one may be
        // whole although fewer than the maximum number of bytes remain. decode_vertex decides,
        // returning 0 for too few bytes, a negative number for an invalid record, or the length
        // after the opcode.
        in.need(vxc::vertex_record_max);  // less near the end of the input
        int length = vxc::decode_vertex(s->history, in.data() + 1, in.available() - 1, r.words);
        if (length == 0)
            return cut();
        if (length < 0)
            return broken("a vertex record that no capture writes");
        r.count = vxc::vertex_words;
        in.skip(1 + (size_t)length);
        return counted();
    }
    if (opcode == vxc::oploadtexturelevel) {
        if (!in.need(10))
            return cut();
        unsigned kind = in.data()[9];
        if (kind != vxc::imagefile && kind != vxc::image_placeholder)
            return broken("an upload names no image kind " + code(kind));
        // An upload is the opcode, two words and the image kind, 10 bytes. An image file adds 24:
        // width at 10, height at 14 and the 16 bytes of hash at 18.
        size_t length = kind == vxc::imagefile ? 10 + 24 : 10;
        if (!in.need(length))
            return cut();
        r.count = 2;
        r.words[0] = in.word(1);
        r.words[1] = in.word(5);
        r.image = kind == vxc::imagefile;
        if (r.image) {
            r.width = in.word(10);
            r.height = in.word(14);
            // The sizes are unsigned, so one stored as a negative number is caught by the upper
            // limit.
            if (r.width < 1 || r.height < 1 || r.width > vx_maxtextureside ||
                r.height > vx_maxtextureside)
                return broken("an image of " + std::to_string(r.width) + " by " +
                              std::to_string(r.height) + " texels");
            memcpy(r.hash, in.data() + 18, 16);
        }
        in.skip(length);
        return counted();
    }
    size_t length = fixedlength((int)opcode);
    if (!in.need(1 + length))
        return cut();
    r.count = (int)(length / 4);
    for (int i = 0; i < r.count; i++)
        r.words[i] = in.word(1 + 4 * (size_t)i);
    // The last word is the handle the call returned, not an argument, so it leaves the count and
    // goes to created.
    if (opcode == vxc::opcreatetexture) {
        r.count--;
        r.created = (int32_t)r.words[3];
    }
    // A frame ends at its read-back, so this is the number of finished frames.
    if (opcode == vxc::opreadfb)
        result_.frames++;
    in.skip(1 + length);
    return counted();
}

// Counts whole, accepted records only, so the number of a record that fails is records + 1.
// Returns true so that next() can end with it.
bool capture_reader::counted() {
    result_.records++;
    return true;
}

// The hash is taken as two 8-byte halves, each written from its last byte to its first: bytes 01
// 02 03 04 05 06 07 08 appear as 0807060504030201. Equal size and hash give an equal name, which
// converter::write uses to list an image once.
std::string image_file_name(uint32_t width, uint32_t height, const unsigned char *hash) {
    std::string file = "tex-" + std::to_string(width) + "x" + std::to_string(height) + "-";
    for (int half = 0; half < 2; half++)
        for (int b = 7; b >= 0; b--) {
            unsigned value = hash[8 * half + b];
            file += hexdigit(value >> 4);
            file += hexdigit(value);
        }
    return file + ".png";
}

// The ordinal must be 1 to VX_EXPORTCOUNT: 0 gives null, and nothing checks for larger values.
const char *call_name(int ordinal) { return calls[ordinal].name; }
const char *call_arguments(int ordinal) { return calls[ordinal].args; }

namespace {

// The records as the lines of a call script.
struct converter {
    converter(FILE *file, conversion &r) : out(file), result(r) {}
    FILE *out;
    conversion &result;
    // Handles that an earlier line of the script bound to a name. An entry is never cleared; when
    // a handle is handed out again, the new "texture tN =" line binds the same name anew.
    bool named[vx_texturehandles] = {};
    std::set<std::string> files;  // the images named so far

    // A handle that no creation in this capture returned stays a plain number, since the script
    // would have no line defining its name. The range is tested before the handle is used as an
    // index.
    std::string texture(uint32_t handle) {
        int32_t value = (int32_t)handle;
        if (value >= 0 && value < vx_texturehandles && named[value])
            return "t" + decimal(value);
        return decimal(value);
    }

    // One argument word of a call as the script writes it.
    std::string argument_text(int ordinal, int index, char kind, uint32_t word) {
        if (kind == 'f')
            return floattext(word);
        if (kind == 't')
            return texture(word);
        if (vxcommon::takes_codes(calls[ordinal].name, index))
            return codetext(calls[ordinal].name, index, word);
        return decimal((int32_t)word);
    }

    void line(const std::string &text) {
        fwrite(text.data(), 1, text.size(), out);
        fputc('\n', out);
    }

    void write(const capture_record &r) {
        if (r.what == capture_record::comment)
            return line("# " + r.text);
        if (r.what == capture_record::size)
            return line("size " + decimal((int32_t)r.words[0]) + " " +
                        decimal((int32_t)r.words[1]));
        const callform &call = calls[r.ordinal];
        std::string text;
        if (r.ordinal == vxc::opvx) {
            text = "x_vx";
            for (int i = 0; i < r.count; i++)
                text += " " + floattext(r.words[i]);
            return line(text);
        }
        if (r.ordinal == vxc::oploadtexturelevel) {
            text = "x_loadtexturelevel " + texture(r.words[0]) + " " +
                   decimal((int32_t)r.words[1]) + " ";
            if (r.image) {
                // The image is first needed in the frame now being built, one past the finished
                // ones: an upload before any read-back gets 1.
                named_image image = {r.width, r.height, {}, "", result.frames + 1};
                memcpy(image.hash, r.hash, 16);
                image.file = image_file_name(r.width, r.height, r.hash);
                text += image.file;
                // Only the first upload of an image enters the list, so its first_frame is the
                // earliest frame that can show it.
                if (files.insert(image.file).second)
                    result.images.push_back(image);
            } else {
                text += "solid:00000000";
            }
            return line(text);
        }
        if (r.ordinal == vxc::opcreatetexture && r.created >= 0 &&
            r.created < vx_texturehandles) {
            // The handle is bound to a name, so that the script stays right
            // when it is played through a build that hands out other handles.
            named[r.created] = true;
            text = "texture t" + decimal(r.created) + " = ";
        }
        text += call.name;
        // index counts every argument of the export, while at counts only the recorded words. With
        // kinds "iwi", the third argument has index 2 but takes words[1]. The code names are
        // looked up by index, so the two must not be merged.
        int index = 0, at = 0;
        for (const char *kind = call.args; *kind; kind++, index++) {
            if (*kind == 'w' || *kind == 'b')
                continue;
            text += ' ';
            text += argument_text(r.ordinal, index, *kind, r.words[at++]);
        }
        line(text);
    }
};

}  // namespace

// Picks the shortest exact form: plain integers where possible, hexadecimal otherwise. Only the
// two NaN patterns tested below are written by name; other NaNs go through hexfloat as "bits:".
std::string floattext(uint32_t bits) {
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (bits == 0)
        return "0";
    if (bits == 0x7fc00000u || bits == 0xffc00000u)
        return bits >> 31 ? "-nan" : "nan";
    // Whole numbers from 1 to 16777215, where 150 - exponent is the number of fraction bits. For
    // 5.0 the exponent is 129, the low 21 bits are zero, and 0xa00000 >> 21 gives 5. The range
    // test comes first because it keeps the shift within 0 to 23. 2.5 has a fraction bit set and
    // becomes "0x1.4p+1".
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
    capture_reader *records = new capture_reader(in, result);
    converter *text = new converter(out, result);
    bool ok = records->open();
    if (ok) {
        capture_record r;
        uint64_t frames = result.frames;
        while (records->next(r)) {
            // (An image's first frame counts the read-backs before it.)
            uint64_t now = result.frames;
            result.frames = frames;
            text->write(r);
            result.frames = frames = now;
        }
        // A false from next() is a failure only when an error was set; a capture cut off inside a
        // record still converts.
        ok = result.error.empty();
    }
    delete text;
    // Deleting the reader is what stores result.offset, which callers put in their messages, so it
    // has to happen before returning on the failure path too.
    delete records;
    return ok;
}

file_kind sniff_capture(const std::string &path) {
    FILE *in = vxcommon::openfile(path, "rb");
    if (!in)
        return kind_unreadable;
    unsigned char start[8];
    size_t got = fread(start, 1, sizeof start, in);
    // fread returns a short count both at the end of a short file and on an error, and only ferror
    // separates them. It has to be asked before fclose.
    bool failed = ferror(in) != 0;
    fclose(in);
    if (failed)
        return kind_unreadable;
    if (iscapture(start, got))
        return kind_capture;
    // Every line the converter writes begins with '#' or a lower-case letter, so its own scripts
    // are recognised here. An empty file is kind_other.
    if (got > 0 && (start[0] == '#' || (start[0] >= 'a' && start[0] <= 'z')))
        return kind_script_text;
    return kind_other;
}

namespace {

std::string folder_of(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // For a file directly under the root, such as "/a", the slash itself is kept; cutting it off
    // would leave an empty path.
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string framename(uint64_t n) {
    char b[32];
    // Three digits are a minimum, not a limit: 7 gives "frame-007" and 1234 gives "frame-1234".
    snprintf(b, sizeof b, "frame-%03llu", (unsigned long long)n);
    return b;
}

}  // namespace

// Status 1 means a file could not be read or written, and 2 that the capture or its images are
// bad. Success leaves the status as the caller set it. out is flushed but not closed.
void convert_capture_file(const capture_job &job, FILE *out, const std::string &outname,
                          capture_outcome &outcome) {
    conversion &result = outcome.result;
    FILE *in = vxcommon::openfile(job.capture, "rb");
    if (!in) {
        outcome.status = 1;
        outcome.error = "cannot read " + job.capture;
        return;
    }
    bool ok = convert_capture(in, out, result);
    bool readerror = ferror(in) != 0;
    fclose(in);
    // Output may still sit in the stdio buffer, so a full disk can show up only at this flush.
    bool writeerror = fflush(out) != 0 || ferror(out) != 0;
    // Tested before ok and truncated, because the reader takes a failed read for the end of the
    // input, and the capture would otherwise be reported as merely cut short.
    if (readerror || writeerror) {
        outcome.status = 1;
        outcome.error = readerror ? "reading " + job.capture + " failed after byte " +
                                        std::to_string(result.offset)
                                  : "cannot write " + outname;
        return;
    }
    if (!ok) {
        outcome.status = 2;
        outcome.error = job.capture + ": record " + std::to_string(result.records + 1) + ": " +
                        result.error + " (the " + std::to_string(result.records) +
                        " records before it are in " + outname + ")";
        return;
    }
    if (result.truncated)
        outcome.notes.push_back(job.capture + " ends inside a record at byte " +
                                std::to_string(result.offset) +
                                ", as a capture does when its host was stopped; its " +
                                std::to_string(result.records) + " whole records are converted");
    if (job.image_folder.empty() || result.images.empty())
        return;
    image_files found;
    std::string store = folder_of(job.capture) + "/images.vxi";
    if (make_image_files(store, job.image_folder, result.images, job.force, found))
        return;
    if (!found.note.empty())
        outcome.notes.push_back("the texture images of " + job.capture + ": " + found.note);
    std::string damage = found.store_damaged;
    if (!found.damaged.empty()) {
        const named_image &first = *found.damaged.front();
        damage = store + ": " + std::to_string(found.damaged.size()) + " image" +
                 (found.damaged.size() == 1 ? "" : "s") + " no longer match" +
                 (found.damaged.size() == 1 ? "es its" : " their") + " hash, " + first.file;
        if (found.damaged.size() > 1)
            damage += " and " + std::to_string(found.damaged.size() - 1) + " more";
        // The earliest first_frame among all damaged images, which need not be that of the one
        // named in the message.
        uint64_t from = first.first_frame;
        for (const named_image *image : found.damaged)
            from = image->first_frame < from ? image->first_frame : from;
        // With 10 finished frames, an image first uploaded after the tenth read-back has
        // first_frame 11, so no captured frame shows it.
        damage += from > result.frames
                      ? "; they are uploaded after the last frame"
                      : "; the frames from " + framename(from) + " on may show them";
    }
    if (damage.empty())
        return;
    // The script has been written by now in either case; force only decides whether the damage is
    // a note or a failure.
    if (job.force) {
        outcome.notes.push_back(damage + " (--force: converted all the same)");
        return;
    }
    outcome.status = 2;
    outcome.error = damage + " (--force converts and plays it all the same)";
}
