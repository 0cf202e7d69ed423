/* valdorix.h: the interface between the Valdorix host and its OpenGL plug-in.
 *
 * The host loads valdorix_opengl.dll, reads the information record through
 * p_getinfo and then calls the x_ functions below, all on its one rendering
 * thread, all with the C calling convention.  Every argument is a 32-bit
 * integer, a 32-bit float or a pointer; every result is a 32-bit integer.
 */
#ifndef VALDORIX_H
#define VALDORIX_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define XCALL __cdecl
#else
#define XCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The information record: four 32-bit words on the host's side. */
typedef int(XCALL *pluginbox)(void);

typedef struct plugininfo {
    const char *name;   /* "OpenGL Plugin for Valdorix V1.0.2" */
    int32_t kind;       /* 1; read by the host only */
    pluginbox configure;
    pluginbox about;
} plugininfo;

/* One vertex crosses as two records, each of plain 32-bit floats. */
typedef struct vxpos {
    float x, y, z; /* eye space; z grows away from the viewer */
} vxpos;

typedef struct vxattr {
    float spare;                  /* never read */
    float red, green, blue, alpha;
    float s0, t0, r0;             /* unit 0 */
    float s1, t1, r1;             /* unit 1, read only with two units */
} vxattr;

/* Switches, taken by x_mask, x_dither and x_fog. */
#define X_ENABLE  0x1001
#define X_DISABLE 0x1002

/* Depth compares (x_mask). */
#define X_CMP_EQUAL    0x10d1
#define X_CMP_NOTEQUAL 0x10d2
#define X_CMP_GEQUAL   0x10d3
#define X_CMP_LEQUAL   0x10d4
#define X_CMP_GREATER  0x10d5
#define X_CMP_LESS     0x10d6

/* Blend factors (x_blend).  "Own" is the colour being weighted, "other" the
 * opposite one; any other value weights by zero. */
#define X_BLEND_ONE           0x1202
#define X_BLEND_OTHERCOLOR    0x1203
#define X_BLEND_OWNALPHA      0x1204
#define X_BLEND_OTHERALPHA    0x1205
#define X_BLEND_INVOTHERCOLOR 0x1206
#define X_BLEND_INVOWNALPHA   0x1207
#define X_BLEND_INVOTHERALPHA 0x1208

/* Combine modes (x_procombine and its kin). */
#define X_COMB_ONE      0x1301
#define X_COMB_SHADE    0x1302
#define X_COMB_TEXTURE  0x1303
#define X_COMB_ADD      0x1304
#define X_COMB_MODULATE 0x1305
#define X_COMB_DECAL    0x130B
#define X_COMB_BLENDINV 0x130D
#define X_COMB_BLEND    0x130F

/* Fog modes (x_fog); X_DISABLE switches fog off, any other value on. */
#define X_FOG_LINEAR  0x1f01
#define X_FOG_EXP     0x1f02
#define X_FOG_LINEARB 0x1f03

/* Texture flags (x_createtexture). */
#define X_TEX_CLAMP  0x100
#define X_TEX_MIPMAP 0x200
#define X_TEX_POINT  0x800
#define X_TEX_WRAPS  0x1000
#define X_TEX_WRAPT  0x2000

/* Geometry mode (x_geometry) and primitives (x_begin). */
#define X_WIREFRAME 1
#define X_TRIS      2
#define X_TRISTRIP  3
#define X_TRIFAN    4
#define X_QUADS     5
#define X_LINELOOP  6
#define X_LINES     7
#define X_QUADSTRIP 8
#define X_POLYGON   9

/* The prototypes.  A program that defines the exports with other parameter
 * types (the capture, which passes each argument on as the 32-bit word the
 * host gave) defines VALDORIX_NO_PROTOTYPES and takes the codes and the
 * records alone. */
#ifndef VALDORIX_NO_PROTOTYPES

/* Shell. */
plugininfo *XCALL p_getinfo(void);
int XCALL x_init(void);
int XCALL x_deinit(void);

/* Display: parent is the host's window handle (an HWND). */
int XCALL x_open(int ignored, void *parent, int width, int height);
int XCALL x_close(int ignored);

/* Frames.  x_readfb fills 4*w*h bytes, RGBA, bottom row first. */
void XCALL x_fullscreen(void);
void XCALL x_viewport(float x0, float y0, float x1, float y1);
void XCALL x_clear(int colour, int depth, float red, float green, float blue);
int XCALL x_readfb(int ignored, int x, int y, int w, int h, void *buffer);
int XCALL x_finish(void);
void XCALL x_flush(void);
unsigned int XCALL x_fastfpu(int on);
void XCALL x_reset(void);

/* Textures.  Images are width*height RGBA texels, 4 bytes each. */
int XCALL x_createtexture(int flags, int width, int height);
int XCALL x_loadtexturelevel(int handle, int level, const void *pixels);
int XCALL x_freetexture(int handle);
int XCALL x_cleartexmem(void);
int XCALL x_texture(int handle);
int XCALL x_texture2(int handle0, int handle1);

/* Pixel state. */
int XCALL x_mask(int unused0, int unused1, int mode);
int XCALL x_dither(int mode);
int XCALL x_zrange(void);
int XCALL x_zdecal(float factor);
int XCALL x_blend(int source, int destination);
int XCALL x_alphatest(float reference);
int XCALL x_fog(int mode, float start, float end, float red, float green,
                float blue);

/* Combine modes. */
int XCALL x_combine(void);
int XCALL x_combine2(int rgbmode, int alphamode, int envmode);
int XCALL x_envcolor(float r, float g, float b, float a);
int XCALL x_procombine(int rgbmode, int alphamode);
int XCALL x_procombine2(int rgbmode, int alphamode, int envmode);

/* Geometry. */
void XCALL x_projmatrix(int word);
void XCALL x_matrix(void);
void XCALL x_projection(float fovy, float znear, float zfar);
void XCALL x_begin(int primitive);
void XCALL x_end(void);
void XCALL x_vx(const vxpos *position, const vxattr *attributes);
void XCALL x_geometry(int mode);

#endif /* VALDORIX_NO_PROTOTYPES */

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(plugininfo) == 16, "the host reads four 32-bit words");
static_assert(sizeof(vxpos) == 12, "the host passes 3 floats");
static_assert(sizeof(vxattr) == 44, "the host passes 11 floats");
#endif

#endif
