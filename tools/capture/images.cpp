// A host uploads the same image many times (every mip chain of a reloaded
// level, the same font page each session), so each distinct image is kept
// once, under a name made of its size and a hash of its texels.  A file is
// written under a temporary name and renamed when complete: a file under its
// final name is always whole, which is what the existence test relies on.
#include "images.h"

#include <string.h>
#include <windows.h>

#include "paths.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

char folderpath[pathsize];

// Two independent 64-bit multiply-xor hashes over the texel words; 128 bits
// make a collision between two images of one session out of the question.
void hashtexels(const unsigned char *texels, size_t count, uint64_t out[2]) {
    uint64_t a = 0x9e3779b97f4a7c15ull ^ count, b = 0xc2b2ae3d27d4eb4full ^ count;
    for (size_t i = 0; i < count; i++) {
        uint32_t word;
        memcpy(&word, texels + 4 * i, 4);
        a = (a ^ word) * 0x100000001b3ull;
        b = (b + word) * 0xff51afd7ed558ccdull;
        b ^= b >> 29;
    }
    a ^= a >> 31;
    a *= 0xbf58476d1ce4e5b9ull;
    a ^= a >> 27;
    out[0] = a;
    out[1] = b;
}

void appendhex64(char *out, unsigned &at, uint64_t value) {
    for (int shift = 60; shift >= 0; shift -= 4)
        out[at++] = "0123456789abcdef"[(value >> shift) & 15];
}

struct pngsink {
    HANDLE file;
    bool ok;
    uint64_t bytes;
};

void writechunk(void *context, void *data, int size) {
    pngsink *sink = (pngsink *)context;
    DWORD done = 0;
    if (!sink->ok || size <= 0)
        return;
    if (!WriteFile(sink->file, data, (DWORD)size, &done, NULL) ||
        done != (DWORD)size)
        sink->ok = false;
    sink->bytes += done;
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

int saveimage(const void *texels, int width, int height, uint64_t hash[2], uint64_t *bytes,
              uint32_t *error) {
    *bytes = 0;
    hashtexels((const unsigned char *)texels, (size_t)width * (size_t)height,
               hash);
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
    if (attributes8(path) != INVALID_FILE_ATTRIBUTES)
        return 1;
    memcpy(temporary, path, folderlength + 1 + at + 5);
    memcpy(temporary + folderlength + 1 + at + 4, ".tmp", 5);

    pngsink sink = {createfile8(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS),
                    true, 0};
    if (sink.file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return 0;
    }
    int encoded = stbi_write_png_to_func(writechunk, &sink, width, height, 4,
                                         texels, width * 4);
    uint32_t writeerror = sink.ok ? 0 : GetLastError();
    CloseHandle(sink.file);
    if (!encoded || !sink.ok) {
        deletefile8(temporary);
        *error = writeerror ? writeerror
                            : (uint32_t)ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    if (!movefile8(temporary, path)) {
        *error = GetLastError();
        deletefile8(temporary);
        return 0;
    }
    *bytes = sink.bytes;
    return 1;
}
