// What a texture level's image is in the record: a file of texels or the
// placeholder.  The shadow of the texture table keeps one per uploaded
// level and hands it back unread to the one function that writes it into
// the record (putimage in capture.cpp).
#pragma once

#include <stdint.h>

struct imageref {
    unsigned char kind;  // a vxc image kind + 1
    uint32_t width, height;
    uint64_t hash[2];
};
