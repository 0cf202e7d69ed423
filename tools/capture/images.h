// Texture images of a capture, one PNG file each, named by their content.
#pragma once

#include <stdint.h>

void setimagefolder(const char *folder);

// Saves width x height RGBA texels as a PNG in the capture folder, unless a
// file with the same content is there already, and puts its file name
// (relative to the folder) in name.  Returns 0 when the file cannot be
// written.
int saveimage(const void *texels, int width, int height, char *name,
              unsigned namesize, uint32_t *error);

// Writes value in decimal at out[at], moving at past it; no terminator.
void appenddecimal(char *out, unsigned &at, uint32_t value);
