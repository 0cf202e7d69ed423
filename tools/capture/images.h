// Texture images of a capture, each distinct one stored once in the
// folder's image store, by its content.  Stored by the writer thread,
// never by the host's.
#pragma once

#include <stdint.h>

void set_image_folder(const char *folder);

// Hashes width x height RGBA texels and adds them to images.vxi in the
// capture folder, unless an image of that content is there already (stored
// this session, or by an earlier one into the same folder).  bytes gets
// the size of a new entry (0 when there was one).  Returns 0 with error
// when the store cannot be written.
int storeimage(const void *texels, int width, int height, uint64_t hash[2], uint64_t *bytes,
               uint32_t *error);
void close_image_store();

// Writes value in decimal at out[at], moving at past it; no terminator.
void append_decimal(char *out, unsigned &at, uint32_t value);
