/* valdorix_exports.h: the plug-in's 38 exports, each named once.
 *
 * VX_EXPORTS(X) expands X(ordinal, name, result, args) for every export, in
 * ordinal order.  Everything that has to know the whole interface (the .def
 * files of every DLL that offers it, the stand-in host's dispatch, the
 * script reader's function table, the forwarding tables of the capture and
 * the tracer, the test tier's export table, the loaders of the benchmarks)
 * is derived from this list; valdorix.h gives the C prototypes, and a
 * compile-time check (vx_exports_check.h) holds the two together.
 *
 * result: the C result type, one of
 *   void   nothing the host relies on
 *   int    a 32-bit integer
 *   uint   an unsigned 32-bit word (the x87 control word)
 *   info   a pointer to the information record
 *
 * args: one letter for each 32-bit argument word, in order:
 *   i  a 32-bit integer (a count, a size, a code or flags)
 *   f  a 32-bit float
 *   t  a texture handle
 *   w  the host's window handle
 *   m  a pointer to the texels of one level (4 bytes a texel, RGBA)
 *   b  a pointer to a read-back buffer (4 bytes a pixel, 4*w*h bytes)
 *   p  a pointer to a vxpos record (3 floats)
 *   a  a pointer to a vxattr record (11 floats)
 *
 * cmake/vxexports.cmake reads the list as text too: keep each entry in the
 * form X(ORDINAL, name, ...).
 */
#ifndef VALDORIX_EXPORTS_H
#define VALDORIX_EXPORTS_H

#define VX_EXPORTS(X)                                  \
    X(1, p_getinfo, info, "")                          \
    X(2, x_open, int, "iwii")                          \
    X(3, x_alphatest, int, "f")                        \
    X(4, x_begin, void, "i")                           \
    X(5, x_blend, int, "ii")                           \
    X(6, x_clear, void, "iifff")                       \
    X(7, x_cleartexmem, int, "")                       \
    X(8, x_close, int, "i")                            \
    X(9, x_combine, int, "")                           \
    X(10, x_combine2, int, "iii")                      \
    X(11, x_createtexture, int, "iii")                 \
    X(12, x_deinit, int, "")                           \
    X(13, x_dither, int, "i")                          \
    X(14, x_end, void, "")                             \
    X(15, x_envcolor, int, "ffff")                     \
    X(16, x_fastfpu, uint, "i")                        \
    X(17, x_finish, int, "")                           \
    X(18, x_flush, void, "")                           \
    X(19, x_fog, int, "ifffff")                        \
    X(20, x_freetexture, int, "t")                     \
    X(21, x_fullscreen, void, "")                      \
    X(22, x_geometry, void, "i")                       \
    X(23, x_init, int, "")                             \
    X(24, x_loadtexturelevel, int, "tim")              \
    X(25, x_mask, int, "iii")                          \
    X(26, x_matrix, void, "")                          \
    X(27, x_procombine, int, "ii")                     \
    X(28, x_procombine2, int, "iii")                   \
    X(29, x_projection, void, "fff")                   \
    X(30, x_projmatrix, void, "i")                     \
    X(31, x_readfb, int, "iiiiib")                     \
    X(32, x_reset, void, "")                           \
    X(33, x_texture, int, "t")                         \
    X(34, x_texture2, int, "tt")                       \
    X(35, x_viewport, void, "ffff")                    \
    X(36, x_vx, void, "pa")                            \
    X(37, x_zdecal, int, "f")                          \
    X(38, x_zrange, int, "")

#define VX_EXPORTCOUNT 38

#endif
