// The 128-bit hash that names an image of the capture's image store: the
// capture computes it for every upload, the store's reader again for every
// image it reads, so that a damaged store is found.  Header-only, and no
// heap: the capture DLL takes it as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vxc {
namespace hashing {

// Four 32-bit lanes over each 16 bytes, twice over with other constants,
// make the 128 bits; the lanes keep the multiplications independent, so the
// processor runs them side by side (against 4 ns a texel for one chain).
// 128 bits make a collision between two images of one session out of the
// question.  The hash names the images of stores users already have, so
// every form below gives the same bits as the scalar one, which stays the
// reference and the fallback.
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

// The eight lanes before the first texel.
inline void start_lanes(uint32_t v[8]) {
    const uint32_t first[8] = {prime1 + prime2, prime2, 0, 0u - prime1,
                               prime3, prime4 + prime1, 1, 0u - prime3};
    memcpy(v, first, sizeof first);
}

// The texels from i on (fewer than four), then the 128 bits of all count.
inline void finish_lanes(uint32_t v[8], const unsigned char *texels, size_t i, size_t count,
                         uint64_t out[2]) {
    for (size_t k = 0; k < 4 && i + k < count; k++) {
        uint32_t w;
        memcpy(&w, texels + 4 * (i + k), 4);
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

// Each form's steps: the eight lanes v over every whole 16 bytes of the
// count texels; the texels they took back.
typedef size_t (*hash_steps)(const unsigned char *texels, size_t count, uint32_t v[8]);

// A hash made with the steps of one form.
template <hash_steps steps>
inline void hash_with(const unsigned char *texels, size_t count, uint64_t out[2]) {
    uint32_t v[8];
    start_lanes(v);
    finish_lanes(v, texels, steps(texels, count, v), count, out);
}

// The reference: in the capture's 32-bit code, whose registers do not hold
// the eight lanes, a texel takes some 1.5 ns, 100 us a 256x256 image.
inline size_t steps_scalar(const unsigned char *texels, size_t count, uint32_t v[8]) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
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
    return i;
}

inline void hashtexels_scalar(const unsigned char *texels, size_t count, uint64_t out[2]) {
    hash_with<steps_scalar>(texels, count, out);
}

#if defined(__i386__) || defined(__x86_64__)
#define VXC_HASH_VECTORS 1
// The vector forms are compiled for their instructions alone, so the rest
// of the build keeps its flags; they run only where the processor (and the
// system, for the AVX registers) has them.  A 32-bit Windows thread's stack
// is aligned to 4 bytes only, so they align their own frame.  Each lane's
// chain (add, rotate, multiply) sets their pace, some 0.5 to 0.6 ns a
// texel, about the same in both forms.
#if defined(__i386__)
#define VXC_HASH_TARGET(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define VXC_HASH_TARGET(isa) __attribute__((target(isa)))
#endif

// Two vectors of four lanes, pmulld for the multiplications.
VXC_HASH_TARGET("sse4.1")
inline size_t steps_sse41(const unsigned char *texels, size_t count, uint32_t v[8]) {
    __m128i low = _mm_loadu_si128((const __m128i *)v);
    __m128i high = _mm_loadu_si128((const __m128i *)(v + 4));
    const __m128i p1 = _mm_set1_epi32((int)prime1), p2 = _mm_set1_epi32((int)prime2),
                  p3 = _mm_set1_epi32((int)prime3), p4 = _mm_set1_epi32((int)prime4);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i w = _mm_loadu_si128((const __m128i *)(texels + 4 * i));
        __m128i a = _mm_add_epi32(low, _mm_mullo_epi32(w, p2));
        __m128i b = _mm_add_epi32(high, _mm_mullo_epi32(w, p4));
        a = _mm_or_si128(_mm_slli_epi32(a, 13), _mm_srli_epi32(a, 19));
        b = _mm_or_si128(_mm_slli_epi32(b, 13), _mm_srli_epi32(b, 19));
        low = _mm_mullo_epi32(a, p1);
        high = _mm_mullo_epi32(b, p3);
    }
    _mm_storeu_si128((__m128i *)v, low);
    _mm_storeu_si128((__m128i *)(v + 4), high);
    return i;
}

// One vector of the eight lanes: each 16 bytes in both halves, the first
// four lanes' constants in the low half, the other four's in the high.
VXC_HASH_TARGET("avx2")
inline size_t steps_avx2(const unsigned char *texels, size_t count, uint32_t v[8]) {
    __m256i acc = _mm256_loadu_si256((const __m256i *)v);
    const __m256i a = _mm256_setr_epi32((int)prime2, (int)prime2, (int)prime2, (int)prime2,
                                        (int)prime4, (int)prime4, (int)prime4, (int)prime4);
    const __m256i b = _mm256_setr_epi32((int)prime1, (int)prime1, (int)prime1, (int)prime1,
                                        (int)prime3, (int)prime3, (int)prime3, (int)prime3);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i w =
            _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(texels + 4 * i)));
        __m256i x = _mm256_add_epi32(acc, _mm256_mullo_epi32(w, a));
        x = _mm256_or_si256(_mm256_slli_epi32(x, 13), _mm256_srli_epi32(x, 19));
        acc = _mm256_mullo_epi32(x, b);
    }
    _mm256_storeu_si256((__m256i *)v, acc);
    return i;
}
#undef VXC_HASH_TARGET
#endif

// The forms, and the best one this processor runs.
enum class form { scalar, sse41, avx2 };
constexpr form forms[] = {form::scalar, form::sse41, form::avx2};

inline const char *form_name(form f) {
    return f == form::avx2 ? "avx2" : f == form::sse41 ? "sse4.1" : "scalar";
}

inline bool runs_here(form f) {
#ifdef VXC_HASH_VECTORS
    // Reads what the processor told the runtime at its start; the AVX2 bit
    // is set only where the system saves the AVX registers too.
    __builtin_cpu_init();
    if (f == form::avx2)
        return __builtin_cpu_supports("avx2");
    if (f == form::sse41)
        return __builtin_cpu_supports("sse4.1");
#endif
    return f == form::scalar;
}

inline form best_form() {
    return runs_here(form::avx2) ? form::avx2 : runs_here(form::sse41) ? form::sse41 : form::scalar;
}

// count texels with the form f, which must run here.
inline void hashtexels(form f, const unsigned char *texels, size_t count, uint64_t out[2]) {
#ifdef VXC_HASH_VECTORS
    if (f == form::avx2)
        return hash_with<steps_avx2>(texels, count, out);
    if (f == form::sse41)
        return hash_with<steps_sse41>(texels, count, out);
#endif
    (void)f;
    hashtexels_scalar(texels, count, out);
}

}  // namespace hashing

// count RGBA texels (4 bytes each) into the 128 bits of out.
inline void hash_texels(const unsigned char *texels, size_t count, uint64_t out[2]) {
    hashing::hashtexels(hashing::best_form(), texels, count, out);
}

}  // namespace vxc
