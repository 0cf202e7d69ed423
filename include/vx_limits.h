// The sizes that the plug-in, the capture, the stand-in host and the tools
// agree on, written once.
#pragma once

#include <stdint.h>

// Texture handles run from 1 to vx_texturehandles - 1: the plug-in keeps a
// table of that many slots (slot 0 is never handed out).
const int vx_texturehandles = 2048;

// OpenGL refuses a texture level wider or higher than this, unread.
const int vx_maxtextureside = 16384;

// The mip levels of a texture that size: 16384 halved down to 1.
const int vx_maxtexturelevels = 15;

// The largest buffer of texels or pixels one call hands over, in bytes:
// the stand-in host holds a level, a read-back or a frame of at most this
// in its 32-bit address space (above 8192 by 8192 at 4 bytes a pixel).
const int64_t vx_maxbuffer = 256ll << 20;
