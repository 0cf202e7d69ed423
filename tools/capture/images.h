// Texture images of a capture, each distinct one stored once in the
// folder's image store, by its content.  Stored by the writer thread,
// never by the host's.
#pragma once

#include <stdint.h>

void set_image_folder(const char *folder);

// The 128-bit hash of width x height RGBA texels that names an image in
// the store; on any thread.
void hashimage(const void *texels, int width, int height, uint64_t hash[2]);
// Adds width x height RGBA texels of that hash to images.vxi in the capture
// folder, unless an image of that content is there already (stored this
// session, or by an earlier one into the same folder).  bytes gets the
// size of a new entry (0 when there was one).  Returns 0 with error when
// the store cannot be written.  The writer thread's alone.
int storeimage(const void *texels, int width, int height, const uint64_t hash[2],
               uint64_t *bytes, uint32_t *error);
void close_image_store();

// Writes value in decimal at out[at], moving at past it; no terminator.
void append_decimal(char *out, unsigned &at, uint32_t value);
