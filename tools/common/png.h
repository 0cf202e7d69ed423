// PNG files for our programs: read, check, write, by UTF-8 path or in
// memory.  No Windows code here, so the native tier builds it as well; on
// Windows a path goes through _wfopen, so non-ASCII paths work.
//
// Every failure says why in plain words ("not a PNG file", "its compressed
// image data is damaged"), never in the decoder's own shorthand.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace vxcommon {

struct pngimage {
    int width = 0, height = 0, channels = 0; // channels: 3 (RGB) or 4 (RGBA)
    std::vector<uint8_t> pixels;             // rows top to bottom
};

// fopen of a UTF-8 path (_wfopen on Windows).
FILE *openfile(const std::string &path, const char *mode);
// remove() of a UTF-8 path; false when nothing was removed.
bool removefile(const std::string &path);

// The width and height from the file's header only, nothing decoded.
bool png_size(const std::string &path, int &width, int &height, std::string &why);

// Decodes the file into channels (3 or 4) a pixel.  maxbytes, when not 0,
// refuses an image whose decoded pixels would take more, before decoding.
bool read_png(const std::string &path, int channels, pngimage &out, std::string &why,
              uint64_t maxbytes = 0);
bool read_png_memory(const void *bytes, size_t size, int channels, pngimage &out, std::string &why,
                   uint64_t maxbytes = 0);

// Writes width*height pixels of channels bytes (1: grey, 3, 4), rows stride bytes apart
// (a negative stride walks up from the last row: pass the last row's
// address to write a bottom-up buffer top row first).
bool write_png(const std::string &path, int width, int height, int channels, const uint8_t *pixels,
               int stride, std::string &why);
bool write_png_memory(int width, int height, int channels, const uint8_t *pixels, int stride,
                    std::vector<uint8_t> &out);

// The decoder's terse failure reason in plain words.
std::string png_reason(const char *decoder_reason);

} // namespace vxcommon
