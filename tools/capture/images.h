// Texture images of a capture, one PNG file each, named by their content.
#pragma once

#include <stdint.h>

void setimagefolder(const char *folder);

// Saves width x height RGBA texels as a PNG in the capture folder, unless a
// file with the same content is there already, under the name
// tex-WxH-HASH.png, HASH being the 32 hex digits of hash[0] and hash[1].
// bytes gets the size of a new file (0 when it was there).  Returns 0 when
// the file cannot be written.
int saveimage(const void *texels, int width, int height, uint64_t hash[2], uint64_t *bytes,
              uint32_t *error);

// Writes value in decimal at out[at], moving at past it; no terminator.
void appenddecimal(char *out, unsigned &at, uint32_t value);
