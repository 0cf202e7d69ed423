// A host uploads the same image many times (every mip chain of a reloaded
// level, the same font page each session), so each distinct image is kept
// once, by its size and a hash of its texels, in the folder's image store
// (vxcformat.h).  The writer thread stores every image the host uploads, at
// the pace the host streams them: an entry is appended to the one file as
// the texels came, which costs a write, where a compressed file of its own
// cost some hundred times as long (and a file more in a folder of
// thousands, whose look-ups grow with it).  The converter makes the PNG
// files that a script names.
#include "images.h"

#include <string.h>

#include "os.h"
#include "pathsize.h"
#include "vx_limits.h"
#include "vxcformat.h"

namespace {

char folderpath[pathsize];

// Four 32-bit lanes over each 16 bytes, twice over with other constants,
// make the 128 bits; the lanes keep the multiplications independent, so the
// processor runs them side by side (against 4 ns a texel for one chain);
// in the capture's 32-bit code, whose registers do not hold the eight lanes,
// a texel still takes some 1.7 ns, 110 us a 256x256 image, more than its
// write, so threads of their own hash (texels.cpp).  128 bits make a
// collision between two images of one session out of the question.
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
constexpr unsigned seencount = 1u << 16;
texture_image seen[seencount];
unsigned seenused;

texture_image *findseen(const texture_image &image, bool &found) {
    for (unsigned i = (unsigned)image.hash[0] & (seencount - 1);; i = (i + 1) & (seencount - 1)) {
        texture_image &s = seen[i];
        if (!s.width) {
            found = false;
            return &s;
        }
        if (s.hash[0] == image.hash[0] && s.hash[1] == image.hash[1] && s.width == image.width &&
            s.height == image.height) {
            found = true;
            return &s;
        }
    }
}

// ------------------------------------------------------------ the store

os::handle store;
bool storebroken;  // not a store: left alone, and no image is stored
uint64_t storeend;  // bytes of whole entries

void remember(const texture_image &image) {
    bool found;
    texture_image *entry = findseen(image, found);
    if (found || seenused >= seencount / 4 * 3)
        return;
    *entry = image;
    seenused++;
}

// A store of an earlier session in the folder is kept and added to: its
// images are known from their entries, and an entry cut short (a host that
// was killed) is cut off.
bool readstore(uint64_t size) {
    unsigned char signature[8];
    if (!os::read_file(store, signature, 8) || memcmp(signature, vxc::store_signature, 8) != 0)
        return false;
    uint64_t at = 8;
    unsigned char header[vxc::store_header];
    while (at + vxc::store_header <= size && os::read_file(store, header, vxc::store_header)) {
        texture_image image;
        memcpy(&image.width, header, 4);
        memcpy(&image.height, header + 4, 4);
        memcpy(image.hash, header + 8, 16);
        uint64_t next = at + vxc::store_header + (uint64_t)image.width * image.height * 4;
        if (image.width < 1 || image.height < 1 || image.width > vx_maxtextureside ||
            image.height > vx_maxtextureside || next > size || !os::seek_file(store, next))
            break;
        remember(image);
        at = next;
    }
    storeend = at;
    return os::cut_file(store, at);
}

bool openstore(uint32_t *error) {
    static char path[pathsize];  // the writer's alone
    size_t length = strlen(folderpath);
    if (length + 12 > sizeof path) {
        *error = os::error_name_too_long;
        return false;
    }
    memcpy(path, folderpath, length);
    memcpy(path + length, "\\images.vxi", 12);
    store = os::open_file(path, os::file_read_write);
    if (!store) {
        *error = os::last_error();
        return false;
    }
    uint64_t size;
    bool ok;
    if (!os::file_size(store, size)) {
        ok = false;
    } else if (size == 0) {
        ok = os::write_file(store, vxc::store_signature, 8);
        storeend = 8;
    } else {
        ok = readstore(size);
        storebroken = !ok;
    }
    if (!ok) {
        *error = storebroken ? os::error_invalid_data : os::last_error();
        os::close_file(store);
        store = nullptr;
    }
    return ok;
}

}  // namespace

void append_decimal(char *out, unsigned &at, uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out[at++] = digits[--n];
}

void set_image_folder(const char *folder) {
    size_t length = strlen(folder);
    if (length < sizeof folderpath)
        memcpy(folderpath, folder, length + 1);
}

void hashimage(const void *texels, uint32_t width, uint32_t height, texture_image &image) {
    image.width = width;
    image.height = height;
    hashtexels((const unsigned char *)texels, (size_t)width * (size_t)height, image.hash);
}

int storeimage(const void *texels, const texture_image &image, uint64_t *bytes,
               uint32_t *error) {
    *bytes = 0;
    bool found;
    findseen(image, found);
    if (found)
        return 1;
    if (!store && (storebroken || !openstore(error))) {
        if (storebroken)
            *error = os::error_invalid_data;
        return 0;
    }
    unsigned char header[vxc::store_header];
    uint32_t size[2] = {image.width, image.height};
    memcpy(header, size, 8);
    memcpy(header + 8, image.hash, 16);
    uint32_t texelbytes = image.width * image.height * 4;
    if (!os::write_file(store, header, sizeof header) ||
        !os::write_file(store, texels, texelbytes)) {
        *error = os::last_error();
        if (!*error)
            *error = os::error_disk_full;
        // Only whole entries stay.
        os::cut_file(store, storeend);
        return 0;
    }
    storeend += sizeof header + texelbytes;
    *bytes = sizeof header + texelbytes;
    remember(image);
    return 1;
}

void close_image_store() {
    if (store)
        os::close_file(store);
    store = nullptr;
}
