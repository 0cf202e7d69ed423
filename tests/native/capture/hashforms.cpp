// The image hash's vector forms against its scalar form, which stays the
// reference: built in the unit tier and, in the capture's 32-bit code, in
// the Wine tier's capture tests.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hashforms.h"
#include "image_hash.h"

namespace {
using vxc::hashing::forms_here;
using vxc::hashing::hex;
}  // namespace

// Every form this processor runs gives the scalar form's 128 bits, at
// every count of texels round the four a step takes and at every start
// within a word, over random texels; and so does the form the dispatch
// picks, which the output names.
TEST(image_hash, every_form_gives_the_scalar_bits) {
    using namespace vxc::hashing;
    printf("image hash: the dispatch picks the %s form on this machine; runs here:",
           form_name(best_form()));
    for (form f : forms_here())
        printf(" %s", form_name(f));
    printf("\n");
    EXPECT_TRUE(runs_here(best_form()));
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 31, 33,
                             255, 1000, 1001, 4097, 65535, 65536, 65537};
    std::vector<unsigned char> texels(4 * 65537 + 3);
    uint32_t seed = 0x2545f491u;
    for (unsigned char &byte : texels) {
        seed = seed * 1664525u + 1013904223u;
        byte = (unsigned char)(seed >> 24);
    }
    for (size_t count : counts)
        for (size_t start = 0; start < 4; start++) {
            const unsigned char *from = texels.data() + start;
            uint64_t reference[2], got[2];
            hashtexels_scalar(from, count, reference);
            for (form f : forms_here()) {
                hashtexels(f, from, count, got);
                EXPECT_EQ(hex(reference), hex(got))
                    << form_name(f) << ", " << count << " texels from byte " << start;
            }
            vxc::hash_texels(from, count, got);
            EXPECT_EQ(hex(reference), hex(got)) << "the dispatch, " << count << " texels";
        }
}

// One texel changed anywhere, in any lane and in the last few texels a
// step leaves, changes every form's hash: no lane is left out.
TEST(image_hash, every_texel_counts_in_every_form) {
    using namespace vxc::hashing;
    const size_t count = 23;
    std::vector<unsigned char> texels(4 * count, 0x11);
    for (form f : forms_here()) {
        uint64_t before[2];
        hashtexels(f, texels.data(), count, before);
        for (size_t byte = 0; byte < texels.size(); byte++) {
            std::vector<unsigned char> changed = texels;
            changed[byte] ^= 0x80;
            uint64_t after[2];
            hashtexels(f, changed.data(), count, after);
            EXPECT_NE(hex(before), hex(after)) << form_name(f) << ", byte " << byte;
        }
    }
}
