// Texture images of a capture, each distinct one stored once in the
// folder's image store, by its content.  Stored by the writer thread,
// never by the host's.
#pragma once

#include <stdint.h>

// An image as the store names it, from the upload to the store: its size
// and the 128-bit hash of its texels.  A width of 0 is no image (the
// placeholder, a free place).
struct texture_image {
    uint32_t width, height;
    uint64_t hash[2];
};

void set_image_folder(const char *folder);

// The hash of width x height RGBA texels into image, with the size; on
// any thread.
void hash_image(const void *texels, uint32_t width, uint32_t height, texture_image &image);
// Adds the image's RGBA texels to images.vxi in the capture folder, unless
// an image of that content is there already (stored this session, or by
// an earlier one into the same folder).  bytes gets the size of a new
// entry (0 when there was one).  Returns 0 with error when the store
// cannot be written.  The writer thread's alone.
int store_image(const void *texels, const texture_image &image, uint64_t *bytes, uint32_t *error);
void close_image_store();

// Writes value in decimal at out[at], moving at past it; no terminator.
void append_decimal(char *out, unsigned &at, uint32_t value);
