/* vx_levelsize.h: the size of one mip level, as the plug-in gives it.
 *
 * The host passes no size per level: level n of a texture is the slot's
 * size halved n times, down to 1.  Level 0, a negative level (which OpenGL
 * rejects) and a size that is not positive keep the size as it is.  The
 * plug-in uploads exactly this many texels, so everything that builds,
 * records or checks an upload (the stand-in host, the capture, the tracer,
 * the fuzz target) sizes the host's image by the same rule.
 *
 * Plain C, no allocation: the plug-in includes it too.
 */
#ifndef VX_LEVELSIZE_H
#define VX_LEVELSIZE_H

static inline int vx_levelsize(int size, int level) {
    int shifted;
    if (level <= 0 || size <= 0)
        return size;
    /* A shift by 31 or more is undefined for a 32-bit int; every such
       level is past the last one. */
    shifted = level >= 31 ? 0 : size >> level;
    return shifted > 0 ? shifted : 1;
}

#endif
