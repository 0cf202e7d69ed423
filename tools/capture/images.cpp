// A host uploads the same image many times (every mip chain of a reloaded
// level, the same font page each session), so each distinct image is kept
// once, under a name made of its size and a hash of its texels.  A file is
// written under a temporary name and renamed when complete: a file under its
// final name is always whole, which is what the existence test relies on.
//
// The writer thread stores every image that the host uploads, at the pace
// the host streams them, so the PNG is written uncompressed (stored deflate
// blocks): a pass that copies the texels and sums them, against some
// hundred times as long for the smallest compressed form.  The converter
// and every PNG reader read it like any other.
#include "images.h"

#include <string.h>
#include <windows.h>

#include "paths.h"

namespace {

char folderpath[pathsize];

// Four 32-bit lanes over each 16 bytes, twice over with other constants,
// make the 128 bits; the lanes keep the multiplications independent, so the
// processor runs them side by side (some 0.3 ns a texel, against 4 ns for
// one chain).  128 bits make a collision between two images of one session
// out of the question.
constexpr uint32_t prime1 = 0x9e3779b1u, prime2 = 0x85ebca77u, prime3 = 0xc2b2ae3du,
                   prime4 = 0x27d4eb2fu;

inline uint32_t rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }
inline uint32_t lane(uint32_t acc, uint32_t word, uint32_t a, uint32_t b) {
    return rotl(acc + word * a, 13) * b;
}
inline uint32_t finish(uint32_t h) {
    h ^= h >> 15;
    h *= prime2;
    h ^= h >> 13;
    h *= prime3;
    h ^= h >> 16;
    return h;
}

void hashtexels(const unsigned char *texels, size_t count, uint64_t out[2]) {
    uint32_t v[8] = {prime1 + prime2, prime2, 0, 0u - prime1,
                     prime3, prime4 + prime1, 1, 0u - prime3};
    size_t words = count, i = 0;
    for (; i + 4 <= words; i += 4) {
        uint32_t w[4];
        memcpy(w, texels + 4 * i, 16);
        v[0] = lane(v[0], w[0], prime2, prime1);
        v[1] = lane(v[1], w[1], prime2, prime1);
        v[2] = lane(v[2], w[2], prime2, prime1);
        v[3] = lane(v[3], w[3], prime2, prime1);
        v[4] = lane(v[4], w[0], prime4, prime3);
        v[5] = lane(v[5], w[1], prime4, prime3);
        v[6] = lane(v[6], w[2], prime4, prime3);
        v[7] = lane(v[7], w[3], prime4, prime3);
    }
    for (int k = 0; i < words; i++, k++) {
        uint32_t w;
        memcpy(&w, texels + 4 * i, 4);
        v[k] = lane(v[k], w, prime3, prime1);
        v[4 + k] = lane(v[4 + k], w, prime1, prime4);
    }
    uint32_t n = (uint32_t)count, m = (uint32_t)((uint64_t)count >> 32);
    uint32_t h[4];
    for (int k = 0; k < 4; k++)
        h[k] = finish(v[k] ^ rotl(v[(k + 1) & 3], 7) ^ rotl(v[4 + k], 17) ^
                      rotl(v[4 + ((k + 2) & 3)], 23) ^ (n * prime1 + m + (uint32_t)k));
    out[0] = (uint64_t)h[0] << 32 | h[1];
    out[1] = (uint64_t)h[2] << 32 | h[3];
}

// The images stored this session, by content, so that an image seen again
// costs the hash alone.  Past three quarters full, new images are still
// stored, and found again by their files.
struct seenimage {
    uint64_t hash[2];
    uint32_t width, height;
};
constexpr unsigned seencount = 1u << 16;
seenimage seen[seencount];
unsigned seenused;

seenimage *findseen(const uint64_t hash[2], uint32_t width, uint32_t height, bool &found) {
    for (unsigned i = (unsigned)hash[0] & (seencount - 1);; i = (i + 1) & (seencount - 1)) {
        seenimage &s = seen[i];
        if (!s.width) {
            found = false;
            return &s;
        }
        if (s.hash[0] == hash[0] && s.hash[1] == hash[1] && s.width == width &&
            s.height == height) {
            found = true;
            return &s;
        }
    }
}

void appendhex64(char *out, unsigned &at, uint64_t value) {
    for (int shift = 60; shift >= 0; shift -= 4)
        out[at++] = "0123456789abcdef"[(value >> shift) & 15];
}

// ------------------------------------------------------------ the PNG

uint32_t crctable[4][256];

void makecrctable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crctable[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; n++)
        for (int t = 1; t < 4; t++)
            crctable[t][n] = (crctable[t - 1][n] >> 8) ^ crctable[0][crctable[t - 1][n] & 0xff];
}

// The running CRC without its final inversion, four bytes a step.
uint32_t crcupdate(uint32_t crc, const unsigned char *p, size_t n) {
    for (; n >= 4; n -= 4, p += 4) {
        crc ^= (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        crc = crctable[3][crc & 0xff] ^ crctable[2][(crc >> 8) & 0xff] ^
              crctable[1][(crc >> 16) & 0xff] ^ crctable[0][crc >> 24];
    }
    while (n--)
        crc = crctable[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

void adlerupdate(uint32_t &a, uint32_t &b, const unsigned char *p, size_t n) {
    while (n) {
        size_t step = n < 5552 ? n : 5552;
        n -= step;
        while (step--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
}

void bigendian(unsigned char *out, uint32_t value) {
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
}

// The file's bytes go out through one buffer, a few writes an image.
struct pngwriter {
    HANDLE file;
    bool ok;
    uint64_t bytes;
    unsigned at;
};
unsigned char staging[1 << 20];
// One IDAT chunk: its length and type, the zlib header, a stored block of
// up to 65535 bytes, the Adler sum, its CRC.
unsigned char idat[8 + 2 + 5 + 65535 + 4 + 4];

void flushpng(pngwriter &w) {
    DWORD done = 0;
    if (w.ok && w.at && (!WriteFile(w.file, staging, w.at, &done, NULL) || done != w.at))
        w.ok = false;
    w.bytes += done;
    w.at = 0;
}

void emitpng(pngwriter &w, const unsigned char *data, unsigned length) {
    if (w.at + length > sizeof staging)
        flushpng(w);
    memcpy(staging + w.at, data, length);
    w.at += length;
}

// A chunk whose data already stands at chunk + 8, with room for its CRC.
void emitchunk(pngwriter &w, unsigned char *chunk, const char *type, unsigned length) {
    bigendian(chunk, length);
    memcpy(chunk + 4, type, 4);
    uint32_t crc = crcupdate(0xffffffffu, chunk + 4, 4 + length) ^ 0xffffffffu;
    bigendian(chunk + 8 + length, crc);
    emitpng(w, chunk, 12 + length);
}

void writepng(pngwriter &w, const unsigned char *texels, uint32_t width, uint32_t height) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    emitpng(w, signature, 8);
    unsigned char header[8 + 13 + 4];
    bigendian(header + 8, width);
    bigendian(header + 12, height);
    memcpy(header + 16, "\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
    emitchunk(w, header, "IHDR", 13);

    // The filtered stream: each row a filter byte 0, then its texels.
    const uint64_t rowbytes = 1 + (uint64_t)width * 4, total = rowbytes * height;
    uint64_t done = 0;
    uint32_t a = 1, b = 0;
    bool first = true;
    while (done < total || first) {
        unsigned char *data = idat + 8;
        unsigned at = 0;
        if (first) {
            data[at++] = 0x78;
            data[at++] = 0x01;
        }
        uint64_t left = total - done;
        unsigned block = left < 65535 ? (unsigned)left : 65535;
        bool last = done + block == total;
        data[at++] = last ? 1 : 0;
        data[at++] = (unsigned char)block;
        data[at++] = (unsigned char)(block >> 8);
        data[at++] = (unsigned char)~block;
        data[at++] = (unsigned char)(~block >> 8);
        unsigned char *out = data + at;
        for (unsigned filled = 0; filled < block;) {
            uint64_t row = (done + filled) / rowbytes, column = (done + filled) % rowbytes;
            if (column == 0) {
                out[filled++] = 0;
                continue;
            }
            uint64_t run = rowbytes - column;
            unsigned take = run < block - filled ? (unsigned)run : block - filled;
            memcpy(out + filled, texels + row * width * 4 + (column - 1), take);
            filled += take;
        }
        adlerupdate(a, b, out, block);
        at += block;
        done += block;
        if (last) {
            bigendian(data + at, b << 16 | a);
            at += 4;
        }
        emitchunk(w, idat, "IDAT", at);
        first = false;
    }
    unsigned char end[12];
    emitchunk(w, end, "IEND", 0);
    flushpng(w);
}

}  // namespace

void appenddecimal(char *out, unsigned &at, uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out[at++] = digits[--n];
}

void setimagefolder(const char *folder) {
    size_t length = strlen(folder);
    if (length < sizeof folderpath)
        memcpy(folderpath, folder, length + 1);
}

int storeimage(const void *texels, int width, int height, uint64_t hash[2], uint64_t *bytes,
               uint32_t *error) {
    *bytes = 0;
    hashtexels((const unsigned char *)texels, (size_t)width * (size_t)height, hash);
    bool found;
    seenimage *entry = findseen(hash, (uint32_t)width, (uint32_t)height, found);
    if (found)
        return 1;
    char file[64];
    unsigned at = 0;
    memcpy(file, "tex-", 4);
    at = 4;
    appenddecimal(file, at, (uint32_t)width);
    file[at++] = 'x';
    appenddecimal(file, at, (uint32_t)height);
    file[at++] = '-';
    appendhex64(file, at, hash[0]);
    appendhex64(file, at, hash[1]);
    memcpy(file + at, ".png", 5);

    char path[pathsize], temporary[pathsize];
    size_t folderlength = strlen(folderpath);
    if (folderlength + at + 5 + 2 + 4 > sizeof path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    memcpy(path, folderpath, folderlength);
    path[folderlength] = '\\';
    memcpy(path + folderlength + 1, file, at + 5);
    if (attributes8(path) == INVALID_FILE_ATTRIBUTES) {
        memcpy(temporary, path, folderlength + 1 + at + 5);
        memcpy(temporary + folderlength + 1 + at + 4, ".tmp", 5);
        pngwriter w = {createfile8(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS), true, 0, 0};
        if (w.file == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return 0;
        }
        if (!crctable[0][1])
            makecrctable();
        writepng(w, (const unsigned char *)texels, (uint32_t)width, (uint32_t)height);
        uint32_t writeerror = w.ok ? 0 : GetLastError();
        CloseHandle(w.file);
        if (!w.ok) {
            deletefile8(temporary);
            *error = writeerror ? writeerror : (uint32_t)ERROR_WRITE_FAULT;
            return 0;
        }
        if (!movefile8(temporary, path)) {
            *error = GetLastError();
            deletefile8(temporary);
            return 0;
        }
        *bytes = w.bytes;
    }
    if (seenused < seencount / 4 * 3) {
        memcpy(entry->hash, hash, sizeof entry->hash);
        entry->height = (uint32_t)height;
        entry->width = (uint32_t)width;
        seenused++;
    }
    return 1;
}
