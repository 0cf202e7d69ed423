// PNG files: see png.h.  stb_image and stb_image_write are compiled into
// this file only, with internal linkage, so a program may carry its own
// copy beside ours.
#include "png.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace vxcommon {

#ifdef _WIN32
// vxcommon.cpp's: on Windows the library holds both parts.
std::wstring to_utf16(const std::string &utf8);
#endif

// On Windows the mode is converted too, because _wfopen takes both strings wide. The caller closes
// the file; on null the reason is in errno, which slurp and writepng read at once.
FILE *openfile(const std::string &path, const char *mode) {
#ifdef _WIN32
    return _wfopen(to_utf16(path).c_str(), to_utf16(mode).c_str());
#else
    return fopen(path.c_str(), mode);
#endif
}

bool removefile(const std::string &path) {
#ifdef _WIN32
    return _wremove(to_utf16(path).c_str()) == 0;
#else
    return remove(path.c_str()) == 0;
#endif
}

std::string png_reason(const char *reason) {
    static const struct {
        const char *decoder, *plain;
    } reasons[] = {
        {"bad png sig", "not a PNG file"},
        {"unknown image type", "not a PNG file"},
        {"outofmem", "not enough memory to decode it"},
        {"too large", "the image is too large"},
        {"0-pixel image", "the image has no pixels"},
        {"first not IHDR", "its header is damaged"},
        {"multiple IHDR", "its header is damaged"},
        {"bad IHDR len", "its header is damaged"},
        {"bad ctype", "its header is damaged"},
        {"bad comp method", "its header is damaged"},
        {"bad filter method", "its header is damaged"},
        {"bad interlace method", "its header is damaged"},
        {"1/2/4/8/16-bit only", "its header is damaged"},
        {"no PLTE", "its palette is missing or damaged"},
        {"invalid PLTE", "its palette is missing or damaged"},
        {"tRNS after IDAT", "its chunks are out of order"},
        {"tRNS before PLTE", "its chunks are out of order"},
        {"bad tRNS len", "its transparency chunk is damaged"},
        {"outofdata", "the file ends too early"},
        {"no IDAT", "it holds no image data"},
        {"not enough pixels", "its image data is too short"},
    };
    static const char *const inflater[] = {
        "bad zlib header", "no preset dict",   "bad compression", "bad codelengths",
        "bad sizes",       "bad huffman code", "bad dist",        "output buffer limit",
        "unexpected end",  "read past buffer", "zlib corrupt",    "bad block type",
        "bad len",         "bad filter",       "invalid filter"};
    if (!reason)
        return "it is damaged";
    for (const auto &r : reasons)
        if (!strcmp(reason, r.decoder))
            return r.plain;
    for (const char *r : inflater)
        if (!strcmp(reason, r))
            return "its compressed image data is damaged";
    // An unknown critical chunk comes back as "TYPE PNG chunk not known",
    // and its type may hold a NUL: what a file cut off inside a chunk, or
    // bytes that are not a chunk at all, look like.
    if (strlen(reason) <= 4 || strstr(reason, " PNG chunk not known"))
        return "it is cut short or holds a damaged chunk";
    return "it is damaged";
}

static bool check_channels(int channels, std::string &why) {
    if (channels == 3 || channels == 4)
        return true;
    why = "3 or 4 channels only";
    return false;
}

// The decoder's own limits: a side of at most 2^24 pixels, and at most
// 1 GiB of pixels as the file holds them.
const uint64_t decoder_side = 1u << 24, decoder_bytes = 1ull << 30;

static std::string sizeof_limit(uint64_t bytes) {
    if (bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

static std::string too_large(uint64_t width, uint64_t height, const std::string &limit) {
    return "the image (" + std::to_string(width) + "x" + std::to_string(height) +
           ") is too large: " + limit;
}

static bool fits(int width, int height, int channels, uint64_t maxbytes, std::string &why) {
    uint64_t bytes = (uint64_t)width * (uint64_t)height * (uint64_t)channels;
    // The decoder sizes its buffers in int; and a 32-bit program cannot
    // hold more than this anyway.
    uint64_t limit = maxbytes && maxbytes < 0x7fffffffull ? maxbytes : 0x7fffffffull;
    if (bytes > limit) {
        why = too_large((uint64_t)width, (uint64_t)height,
                        "at most " + sizeof_limit(limit) + " of pixels are read");
        return false;
    }
    return true;
}

static bool decoded(stbi_uc *data, int width, int height, int channels, pngimage &out,
                    std::string &why) {
    if (!data) {
        why = png_reason(stbi_failure_reason());
        return false;
    }
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.pixels.assign(data, data + (size_t)width * height * channels);
    stbi_image_free(data);
    return true;
}

static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

static uint32_t big_endian(const uint8_t *b) {
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// When the header cannot be read, the decoder says only "unknown image
// type": the signature tells a damaged PNG from something else, and the
// first chunk one whose size is past the decoder's limits.
static std::string header_reason(const uint8_t *bytes, size_t size, uint64_t maxbytes) {
    if (size >= 26 && !memcmp(bytes, signature, 8) && !memcmp(bytes + 12, "IHDR", 4)) {
        uint64_t width = big_endian(bytes + 16), height = big_endian(bytes + 20);
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4}; // by colour type
        int n = bytes[25] < 7 ? channels[bytes[25]] : 0;
        if (width > decoder_side || height > decoder_side)
            return too_large(width, height,
                             "at most " + std::to_string(decoder_side) + " pixels a side are read");
        if (n > 0 && width > 0 && decoder_bytes / width / (uint64_t)n < height)
            return too_large(
                width, height,
                "at most " +
                    sizeof_limit(maxbytes && maxbytes < decoder_bytes ? maxbytes : decoder_bytes) +
                    " of pixels are read");
    }
    if (size >= 8 && !memcmp(bytes, signature, 8))
        return "its header is damaged or cut short";
    return size == 0 ? "the file is empty" : "not a PNG file";
}

static bool header(const uint8_t *bytes, size_t size, int &width, int &height, std::string &why,
                   uint64_t maxbytes = 0) {
    int n = 0;
    if (stbi_info_from_memory(bytes, (int)size, &width, &height, &n))
        return true;
    why = header_reason(bytes, size, maxbytes);
    return false;
}

// At most limit bytes of the file; false with why (the system's words)
// when it cannot be read.
static bool slurp(const std::string &path, size_t limit, std::vector<uint8_t> &bytes,
                  std::string &why) {
    bytes.clear();
    FILE *f = openfile(path, "rb");
    if (!f) {
        why = strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    // Each read asks for no more than what is left of the limit, so bytes never grows past it:
    // with a limit of 4096, one full read ends the loop.
    while (bytes.size() < limit &&
           (got = fread(chunk, 1, std::min(sizeof chunk, limit - bytes.size()), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    // errno is read before fclose can change it.
    bool ok = !ferror(f);
    if (!ok)
        why = strerror(errno);
    else if (limit == 0x7fffffff && bytes.size() >= limit && fgetc(f) != EOF) {
        // Only a whole-file read, whose limit is 0x7fffffff, gets here: a file of exactly that
        // many bytes passes, and one byte more is refused. With pngsize's smaller limit, stopping
        // early is intended and no error.
        why = "the file is too large";
        ok = false;
    }
    fclose(f);
    return ok;
}

bool png_size(const std::string &path, int &width, int &height, std::string &why) {
    // The size is in the first chunk, right after the signature.
    std::vector<uint8_t> bytes;
    return slurp(path, 4096, bytes, why) && header(bytes.data(), bytes.size(), width, height, why);
}

bool read_png(const std::string &path, int channels, pngimage &out, std::string &why,
              uint64_t maxbytes) {
    if (!check_channels(channels, why))
        return false;
    std::vector<uint8_t> bytes;
    return slurp(path, 0x7fffffff, bytes, why) &&
           read_png_memory(bytes.data(), bytes.size(), channels, out, why, maxbytes);
}

bool read_png_memory(const void *bytes, size_t size, int channels, pngimage &out, std::string &why,
                   uint64_t maxbytes) {
    if (!check_channels(channels, why))
        return false;
    if (size > 0x7fffffff) {
        why = "the file is too large";
        return false;
    }
    const stbi_uc *b = static_cast<const stbi_uc *>(bytes);
    int w = 0, h = 0, n = 0;
    if (!header(b, size, w, h, why, maxbytes) || !fits(w, h, channels, maxbytes, why))
        return false;
    return decoded(stbi_load_from_memory(b, (int)size, &w, &h, &n, channels), w, h, channels, out,
                   why);
}

// The encoder's output callback; context is write_png_memory's out vector. It appends, so the
// result is right however many pieces arrive, provided the vector was cleared first.
static void appendto(void *context, void *data, int size) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    const uint8_t *d = static_cast<const uint8_t *>(data);
    out->insert(out->end(), d, d + size);
}

bool write_png_memory(int width, int height, int channels, const uint8_t *pixels, int stride,
                    std::vector<uint8_t> &out) {
    out.clear();
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4))
        return false;
    if (stride < 0) {
        // stb walks rows forward only: hand it the rows flipped.
        std::vector<uint8_t> rows((size_t)width * height * channels);
        for (int y = 0; y < height; y++)
            memcpy(&rows[(size_t)y * width * channels], pixels + (ptrdiff_t)y * stride,
                   (size_t)width * channels);
        return stbi_write_png_to_func(appendto, &out, width, height, channels, rows.data(),
                                      width * channels) != 0;
    }
    return stbi_write_png_to_func(appendto, &out, width, height, channels, pixels, stride) != 0;
}

bool write_png(const std::string &path, int width, int height, int channels, const uint8_t *pixels,
               int stride, std::string &why) {
    std::vector<uint8_t> encoded;
    if (!write_png_memory(width, height, channels, pixels, stride, encoded)) {
        why = "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " image";
        return false;
    }
    FILE *f = openfile(path, "wb");
    if (!f) {
        why = strerror(errno);
        return false;
    }
    // The flush on its own: a C runtime may drop the error of the flush
    // that fclose does (a full disk would then pass as a file written).
    bool ok = fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size() && fflush(f) == 0;
    if (!ok)
        why = strerror(errno);
    if (fclose(f) != 0 && ok) {
        ok = false;
        why = strerror(errno);
    }
    return ok;
}

} // namespace vxcommon
