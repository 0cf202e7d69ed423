/* valdorix_state.h: the parts of the plug-in's state, and which parts each
 * export of valdorix_exports.h writes and which it reads.
 *
 * A part is a piece of state that a later call or a drawn pixel can see:
 * OpenGL state of the plug-in's context, a field of plugstate, or the x87
 * precision of the host's thread.  A call that writes a part replaces its
 * whole value; a part that a call does not write keeps what earlier calls
 * left.  Whoever has to put a live session's state back (the capture's
 * opening) needs the calls that made each part's current value, and what
 * those calls read when they ran.
 *
 * Parts kept as values (the texture table and the texture objects, the
 * bindings and the active unit, the geometry mode, the projection chain):
 *   slots       per handle: in use, width, height, flags
 *   levels      per texture object: the image of each level, the filters
 *               and wraps of its last upload
 *   binding     per unit: the texture bound and whether 2D texturing is on
 *   active      the active unit (two units only)
 *   geometry    the wireframe flag and the front polygon mode
 *   chain       the current matrix: the x_projection calls since the
 *               x_projmatrix(0) that reset it (before the first reset they
 *               multiply onto the modelview matrix)
 *   texcoords   the texture coordinates of the last filled vertex
 *
 * Parts kept as the call that wrote them (VX_STATE_PARTS below), and the
 * per-unit texture environment (VX_ENV_FIELDS, once per unit).
 *
 * export            writes                                   reads
 * x_open (builds)   every part back to the new context's     multitex
 *                   values; slots all free
 * x_close, x_deinit slots all free (the context goes)
 * x_init            geometry's wireframe flag, multitex
 * x_viewport        viewport                                 precision
 * x_fastfpu         precision; off: fpumask too
 * x_mask            X_ENABLE/X_DISABLE: depthtest;
 *                   X_CMP_*: depthfunc; others: nothing
 * x_dither          dither                                   colour bits
 * x_zdecal          offseton; on: offsetfactor too
 * x_alphatest       alphaon; on: alphafunc too
 * x_blend           blendfunc (blending itself lasts the batch)
 * x_fog             linear: fogstart, fogend, fogmode, fogcolour;
 *                   exp: fogdensity, fogmode, fogcolour;
 *                   X_DISABLE: nothing that outlasts the batch;
 *                   any other: fogcolour
 * x_createtexture   slots[new], binding of the active unit   slots, active
 * x_loadtexturelevel levels[handle], binding of the active   slots[handle],
 *                   unit                                     active
 * x_freetexture     slots[handle].used
 * x_cleartexmem     slots, levels; the binding of every unit
 *                   goes to 0 (the objects are deleted)
 * x_texture         binding of unit 0, active = 0            slots.used
 * x_texture2        as x_texture(h0); binding of unit 1 and  slots.used,
 *                   active = 1 when h1 is in use             multitex
 * x_combine         env colour and mode of the active unit   active
 * x_procombine      the env fields of the colour code and    active,
 *                   of the alpha code (VX_ENV_FIELDS) on the multitex
 *                   active unit; one unit: the fallback's
 * x_procombine2     as x_procombine, and mode when the third active,
 *                   code is X_COMB_MODULATE; active = 0      multitex
 * x_combine2        two units: as x_procombine2; one: none   multitex
 * x_envcolor        env colour of unit 0, active = 0         multitex
 * x_geometry        wireframe: geometry; other modes:
 *                   geometry, 2D texturing off on every
 *                   unit, active = 0
 * x_projmatrix      0: chain reset (and the current matrix
 *                   is the projection matrix from then on)
 * x_projection      chain: one more factor                   precision,
 *                                                            chain's matrix
 * x_vx              texcoords (filled mode only)             geometry,
 *                                                            multitex
 * x_begin, x_end, x_finish, x_clear, x_readfb, x_flush, x_zrange,
 * x_matrix, x_reset, x_fullscreen, p_getinfo: nothing that outlasts the
 * batch or the frame (x_end and x_finish switch blending and fog off).
 */
#ifndef VALDORIX_STATE_H
#define VALDORIX_STATE_H

#define VX_STATE_PARTS(X)                                                    \
    X(viewport)     /* glViewport */                                         \
    X(depthtest)    /* GL_DEPTH_TEST on or off */                            \
    X(depthfunc)    /* glDepthFunc */                                        \
    X(dither)       /* GL_DITHER on or off */                                \
    X(offseton)     /* GL_POLYGON_OFFSET_FILL on or off */                   \
    X(offsetfactor) /* glPolygonOffset */                                    \
    X(alphaon)      /* GL_ALPHA_TEST on or off */                            \
    X(alphafunc)    /* glAlphaFunc */                                        \
    X(blendfunc)    /* glBlendFunc */                                        \
    X(fogstart)     /* GL_FOG_START */                                       \
    X(fogend)       /* GL_FOG_END */                                         \
    X(fogdensity)   /* GL_FOG_DENSITY */                                     \
    X(fogmode)      /* GL_FOG_MODE */                                        \
    X(fogcolour)    /* GL_FOG_COLOR */                                       \
    X(precision)    /* the x87 precision control */                          \
    X(fpumask)      /* the x87 exception masks that x_fastfpu(0) sets */

/* The texture environment of one unit, as the combine codes write it. */
#define VX_ENV_FIELDS(X)                                                     \
    X(mode)     /* GL_TEXTURE_ENV_MODE */                                    \
    X(rgbfunc)  /* GL_COMBINE_RGB_ARB */                                     \
    X(rgbsrc0) X(rgbsrc1) X(rgbsrc2) /* GL_SOURCEn_RGB_ARB */                \
    X(rgbop0) X(rgbop1) X(rgbop2)    /* GL_OPERANDn_RGB_ARB */               \
    X(alphafunc) /* GL_COMBINE_ALPHA_ARB */                                  \
    X(alphasrc0) X(alphasrc1)        /* GL_SOURCEn_ALPHA_ARB */              \
    X(alphaop0) X(alphaop1)          /* GL_OPERANDn_ALPHA_ARB */             \
    X(colour)   /* GL_TEXTURE_ENV_COLOR */

#endif
