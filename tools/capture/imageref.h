// What a texture level's image is in the record: an image of the capture's
// image store or the placeholder.  The shadow of the texture table keeps
// one per uploaded level and hands it back unread to the one function that
// writes it into the record (putimage in capture.cpp).
#pragma once

#include <stdint.h>

#include "vx_limits.h"

struct image_ref {
    unsigned char kind;  // a vxc image kind + 1
    uint32_t width, height;
    // The level's key (image_key): the writer thread names the image last
    // stored under it, in the order of the uploads.
    uint32_t key;
};

// A texture slot's level as the key of its image: 1 up, 0 for none.
constexpr int image_levels = vx_maxtexturelevels;
constexpr uint32_t image_key(uint32_t handle, uint32_t level) {
    return handle * (uint32_t)image_levels + level + 1;
}
