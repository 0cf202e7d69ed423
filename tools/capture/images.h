// Texture images of a capture, one PNG file each, named by their content.
// Stored by the writer thread, never by the host's.
#pragma once

#include <stdint.h>

void setimagefolder(const char *folder);

// Hashes width x height RGBA texels and saves them as a PNG in the capture
// folder under the name tex-WxH-HASH.png, HASH being the 32 hex digits of
// hash[0] and hash[1], unless an image of that content was stored before
// (this session, or a file of that name is there).  bytes gets the size of
// a new file (0 when there was one).  Returns 0 when the file cannot be
// written.
int storeimage(const void *texels, int width, int height, uint64_t hash[2], uint64_t *bytes,
               uint32_t *error);

// Writes value in decimal at out[at], moving at past it; no terminator.
void appenddecimal(char *out, unsigned &at, uint32_t value);
