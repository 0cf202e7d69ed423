// The 128-bit hash that names an image of the capture's image store: the
// capture computes it for every upload, the store's reader again for every
// image it reads, so that a damaged store is found.  Header-only, and no
// heap: the capture DLL takes it as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace vxc {
namespace hashing {

// Four 32-bit lanes over each 16 bytes, twice over with other constants,
// make the 128 bits; the lanes keep the multiplications independent, so the
// processor runs them side by side (against 4 ns a texel for one chain);
// in the capture's 32-bit code, whose registers do not hold the eight lanes,
// a texel still takes some 1.7 ns, 110 us a 256x256 image, more than its
// write, so threads of their own hash (writer.cpp).  128 bits make a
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

inline void hashtexels(const unsigned char *texels, size_t count, uint64_t out[2]) {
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

}  // namespace hashing

// count RGBA texels (4 bytes each) into the 128 bits of out.
inline void hash_texels(const unsigned char *texels, size_t count, uint64_t out[2]) {
    hashing::hashtexels(texels, count, out);
}

}  // namespace vxc
