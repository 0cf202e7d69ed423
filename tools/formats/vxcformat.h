// The capture's two files, capture.vxc and images.vxi: their layout, one
// place for the capture DLL that writes them and for the readers of the
// tools (convert.h, the image store's reader below).  Header-only, no heap,
// no exceptions: the capture DLL takes it as it is.
//
// Each file begins with its 8-byte signature, then "VERS" and the 32-bit
// format version (format_version).  A file recorded before the version was
// written has the signature alone, then its first record or entry, and
// reads as version 0, whose layout is version 1's; neither a record's
// opcode nor an entry's width can begin with "VERS".  A version newer than
// format_version is refused: a newer build wrote it.
//
// capture.vxc then holds records, each complete in itself:
// one opcode byte and its operands, little-endian.  The capture hands the
// file whole records only, so a file cut short (a killed host, a full disk)
// holds whole records up to its last complete one, and a reader stops there.
//
//   1 .. 38        a call, by its ordinal in valdorix_exports.h, with one
//                  32-bit word for each i, f and t argument; w and b (the
//                  window, the read-back buffer) are left out, m is an image
//                  reference (below), and x_vx is a vertex record (below)
//   x_createtexture  its three words, then the handle it returned
//   opsize         the size line: width, height
//   opcomment      a length byte and that many bytes of text
//
// An image reference is one byte: 0, the placeholder of an upload that
// reads no texels, or 1 followed by width, height and the 16-byte content
// hash that names the image (tex-WxH-HASH.png once converted).
//
// The images themselves are in the image store, images.vxi in the
// capture's folder, which every recording of the folder shares: the
// store's signature and version, then one entry for each distinct image in the order the
// capture first met it: width, height, the 16-byte hash, and the
// width * height RGBA texels as the host gave them, rows in its order.  A
// store cut short ends at its last whole entry.  The converter writes the
// PNG files of the images a script names.
//
// A vertex record is the 14 words of vxpos and vxattr against the previous
// vertex: a 16-bit mask of the words that changed, then for each of them a
// tag byte.  Tag 0..63: the value is in slot TAG of the word's dictionary,
// 64 recently seen values kept by a hash of the value.  Tag 0x40+n: the
// value is the previous one XOR n low bytes that follow (n = 1..4); tag
// 0x50+n: XOR n high bytes (the low ones zero).  A value not found in the
// dictionary goes into it.  Texture coordinates and colours repeat, and
// positions move by little, so a vertex takes some 10 to 20 bytes.
#pragma once

#include <stdint.h>
#include <string.h>

namespace vxc {

static const unsigned char signature[8] = {0x89, 'V', 'X', 'C', '\r', '\n', 0x1a, '\n'};

static const unsigned char store_signature[8] = {0x89, 'V', 'X', 'I', '\r', '\n', 0x1a, '\n'};
constexpr unsigned store_header = 24;  // width, height, hash

// The version of both files that this build writes and the newest it reads.
constexpr uint32_t format_version = 1;
static const unsigned char version_tag[4] = {'V', 'E', 'R', 'S'};
// Signature, tag and version.
constexpr unsigned file_header_length = 16;

// The header this build writes, before the first record or entry.
inline unsigned write_file_header(const unsigned char *signature_of, unsigned char *out) {
    memcpy(out, signature_of, 8);
    memcpy(out + 8, version_tag, 4);
    uint32_t version = format_version;
    memcpy(out + 12, &version, 4);
    return file_header_length;
}

enum header_state { header_ok, header_short, header_foreign, header_newer };

// Reads the header from the first bytes of a file (available of them):
// header_ok with the version and the length of the header (8 for a file of
// version 0, 16 after); header_short when too few bytes are there to tell;
// header_foreign when the signature is not signature_of; header_newer with
// the version when a newer build wrote the file.
inline header_state read_file_header(const unsigned char *bytes, size_t available,
                                     const unsigned char *signature_of, uint32_t &version,
                                     unsigned &length) {
    // Fewer than 16 bytes are the whole file.
    if (available < 8)
        return available && memcmp(bytes, signature_of, available) != 0 ? header_foreign
                                                                       : header_short;
    if (memcmp(bytes, signature_of, 8) != 0)
        return header_foreign;
    size_t tagged = available - 8 < 4 ? available - 8 : 4;
    if (tagged == 0 || memcmp(bytes + 8, version_tag, tagged) != 0) {
        version = 0;
        length = 8;
        return header_ok;
    }
    if (available < file_header_length)
        return header_short;
    memcpy(&version, bytes + 12, 4);
    length = file_header_length;
    return version > format_version ? header_newer : header_ok;
}

enum : unsigned char {
    opsize = 0x40,
    opcomment = 0x41,
};

enum : unsigned char {
    image_placeholder = 0,
    imagefile = 1,
    // Only in the capture's own buffers, never in a file: the host's thread
    // leaves the texels to the writer thread, which hashes and stores them
    // and writes the upload with the imagefile reference.
    //   image_queued  width, height, key, and the texels' place in the
    //                capture's texel queue
    //   image_host    width, height, key, and the address of the host's own
    //                texels, which the host keeps until they are stored
    //   image_kept    width, height, key: the image last stored under key
    //   image_dropped the same words as image_host, for an upload whose
    //                plug-in call never returned: written as a placeholder
    image_queued = 2,
    image_host = 3,
    image_kept = 4,
    image_dropped = 5,
};

constexpr int vertex_words = 14;
constexpr int dictionary_size = 64;
// The longest vertex record: opcode, mask, 14 tags and 14 words.
constexpr int vertex_record_max = 1 + 2 + vertex_words * 5;

inline unsigned slotof(uint32_t value) { return (value * 0x9e3779b1u) >> 26; }

// The history both sides keep; they start equal (all zero) with each file.
struct vertex_history {
    uint32_t previous[vertex_words];
    uint32_t dictionary[vertex_words][dictionary_size];
    void reset() { memset(this, 0, sizeof *this); }
};

// Encodes the 14 words (position's 3, then attributes' 11) into out,
// which has at least vertex_record_max + 3 bytes of room (the byte groups
// are stored 4 bytes at a time); returns the length.
inline unsigned encode_vertex(vertex_history &h, const uint32_t *position,
                             const uint32_t *attributes, unsigned char *out) {
    uint32_t words[vertex_words];
    memcpy(words, position, 12);
    memcpy(words + 3, attributes, 44);
    unsigned mask = 0;
    for (int i = 0; i < vertex_words; i++)
        mask |= (unsigned)(words[i] != h.previous[i]) << i;
    out[0] = (unsigned char)mask;
    out[1] = (unsigned char)(mask >> 8);
    unsigned at = 2;
    for (unsigned rest = mask; rest; rest &= rest - 1) {
        unsigned i = (unsigned)__builtin_ctz(rest);
        uint32_t value = words[i];
        uint32_t change = value ^ h.previous[i];
        h.previous[i] = value;
        unsigned slot = slotof(value);
        if (h.dictionary[i][slot] == value) {
            out[at++] = (unsigned char)slot;
            continue;
        }
        h.dictionary[i][slot] = value;
        unsigned low = 4 - (unsigned)__builtin_clz(change) / 8;
        unsigned high = 4 - (unsigned)__builtin_ctz(change) / 8;
        uint32_t bytes;
        if (high < low) {
            out[at] = (unsigned char)(0x50 + high);
            bytes = change >> (8 * (4 - high));
            low = high;
        } else {
            out[at] = (unsigned char)(0x40 + low);
            bytes = change;
        }
        memcpy(out + at + 1, &bytes, 4);
        at += 1 + low;
    }
    return at;
}

inline unsigned encode_vertex(vertex_history &h, const uint32_t *words, unsigned char *out) {
    return encode_vertex(h, words, words + 3, out);
}

// Decodes one vertex record from in[0..size); returns the bytes it took,
// 0 when the record is cut short, -1 when it is malformed.
inline int decode_vertex(vertex_history &h, const unsigned char *in, size_t size, uint32_t *words) {
    if (size < 2)
        return 0;
    unsigned mask = in[0] | (unsigned)in[1] << 8;
    if (mask >> vertex_words)
        return -1;
    size_t at = 2;
    for (int i = 0; i < vertex_words; i++) {
        if (!(mask & (1u << i))) {
            words[i] = h.previous[i];
            continue;
        }
        if (at >= size)
            return 0;
        unsigned tag = in[at++];
        uint32_t value;
        if (tag < dictionary_size) {
            value = h.dictionary[i][tag];
            if (slotof(value) != tag || value == h.previous[i])
                return -1;
        } else {
            unsigned n = tag & 15, kind = tag & 0xf0;
            if ((kind != 0x40 && kind != 0x50) || n < 1 || n > 4 || (kind == 0x50 && n > 3))
                return -1;
            if (size - at < n)
                return 0;
            uint32_t change = 0;
            unsigned first = kind == 0x40 ? 0 : 4 - n;
            for (unsigned b = 0; b < n; b++)
                change |= (uint32_t)in[at++] << (8 * (first + b));
            if (!change)
                return -1;
            value = h.previous[i] ^ change;
            h.dictionary[i][slotof(value)] = value;
        }
        h.previous[i] = value;
        words[i] = value;
    }
    return (int)at;
}

}  // namespace vxc

#include "valdorix_exports.h"

namespace vxc {

// The capture hands its records to its writer thread as they are made, with
// each vertex as its 56 bytes (op_x_vx, then vxpos and vxattr); the thread
// encodes the vertices and writes the file.  The length of the record at
// p, given that available bytes are there; 0 when they are not enough to
// tell or to hold it, -1 for an opcode no capture makes.
constexpr unsigned raw_vertex_length = 1 + 4 * vertex_words;
constexpr unsigned char opcreatetexture = 11, oploadtexturelevel = 24, opreadfb = 31, opvx = 36;

inline int wordsof(unsigned opcode) {
    static const char *const kinds[VX_EXPORTCOUNT + 1] = {
        "",
#define VXC_KINDS(ordinal, name, result, args) args,
        VX_EXPORTS(VXC_KINDS)
#undef VXC_KINDS
    };
    int count = 0;
    for (const char *k = kinds[opcode]; *k; k++)
        count += *k == 'i' || *k == 'f' || *k == 't';
    return count;
}

// An upload record: opcode, handle, level, then its image reference.
inline int image_record_length(unsigned kind) {
    switch (kind) {
    case imagefile: return 10 + 24;
    case image_queued:
    case image_host:
    case image_dropped: return 10 + 16;
    case image_kept: return 10 + 12;
    default: return 10;
    }
}

inline int raw_record_length(const unsigned char *p, size_t available) {
    if (available < 1)
        return 0;
    unsigned opcode = p[0];
    int length;
    if (opcode == opsize)
        length = 9;
    else if (opcode == opcomment)
        length = available < 2 ? 0 : 2 + p[1];
    else if (opcode == opvx)
        length = (int)raw_vertex_length;
    else if (opcode == oploadtexturelevel)
        length = available < 10 ? 0 : image_record_length(p[9]);
    else if (opcode == opcreatetexture)
        length = 17;
    else if (opcode >= 1 && opcode <= VX_EXPORTCOUNT)
        length = 1 + 4 * wordsof(opcode);
    else
        return -1;
    return length == 0 || (size_t)length > available ? 0 : length;
}

}  // namespace vxc
