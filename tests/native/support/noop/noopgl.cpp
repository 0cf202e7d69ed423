// OpenGL and GLU that do nothing, apart from touching the memory that the
// real calls read or write, so that a wrong pointer or size is caught.
#include <string.h>

#include "noop/noop.h"

namespace {

// Reads land here so that the compiler keeps them.
volatile unsigned char sink;

// Loads every byte so that AddressSanitizer sees an access past the end of the buffer. The sum has
// no use of its own, but storing it in the volatile sink keeps the compiler from dropping the
// loop. A count of 0 reads nothing.
void readbytes(const void *data, long count) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    unsigned char sum = 0;
    for (long i = 0; i < count; i++)
        sum = (unsigned char)(sum + bytes[i]);
    sink = sum;
}

// The four floats of a colour parameter.
void readcolour(GLenum pname, const GLfloat *params) {
    // Only these two names take four floats, 16 bytes. For the others just one is read, as the
    // caller may pass the address of a single float.
    if (pname == GL_TEXTURE_ENV_COLOR || pname == GL_FOG_COLOR)
        readbytes(params, 4 * sizeof(GLfloat));
    else
        readbytes(params, sizeof(GLfloat));
}

int components(GLenum format) {
    switch (format) {
    case GL_RGBA: return 4;
    case GL_RGB: return 3;
    case GL_LUMINANCE_ALPHA: return 2;
    // A format not listed counts as one component, such as GL_ALPHA.
    default: return 1;
    }
}

int bytesper(GLenum type) {
    switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: return 1;
    case GL_UNSIGNED_SHORT: case GL_SHORT: return 2;
    // Covers the 4-byte types, such as GL_FLOAT and GL_UNSIGNED_INT.
    default: return 4;
    }
}

void APIENTRY multitexcoord3f(GLenum, GLfloat, GLfloat, GLfloat) {}
void APIENTRY activetexture(GLenum) {}

} // namespace

namespace noop {

long imagebytes(GLsizei w, GLsizei h, GLenum format, GLenum type) {
    // Limiting each side first keeps the product below in range: at most 2^18 * 2^18 * 4 * 4, or
    // 2^40, which fits a long long.
    if (w <= 0 || h <= 0 || w > touchlimit || h > touchlimit)
        return 0;
    // Rows count as tightly packed. 256 by 256 in GL_RGBA bytes gives 262144, exactly the limit,
    // and passes; 512 by 256 gives 524288 and returns 0.
    long long bytes = (long long)w * h * components(format) * bytesper(type);
    return bytes > touchlimit ? 0 : (long)bytes;
}

// For wglGetProcAddress.
PROC entrypoint(LPCSTR name) {
    // A fault switch gives the same NULL as an unknown name. The two switches are separate, so a
    // caller can find one entry point and miss the other.
    if (strcmp(name, "glMultiTexCoord3fARB") == 0 && !faults.nomultitexcoord)
        return (PROC)(void *)multitexcoord3f;
    if (strcmp(name, "glActiveTextureARB") == 0 && !faults.noactivetexture)
        return (PROC)(void *)activetexture;
    return NULL;
}

} // namespace noop

extern "C" {

void APIENTRY glAlphaFunc(GLenum, GLclampf) {}
void APIENTRY glBegin(GLenum) {}
void APIENTRY glBindTexture(GLenum, GLuint) {}
void APIENTRY glBlendFunc(GLenum, GLenum) {}
void APIENTRY glClear(GLbitfield) {}
void APIENTRY glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {}
void APIENTRY glClearDepth(GLclampd) {}
void APIENTRY glColor4f(GLfloat, GLfloat, GLfloat, GLfloat) {}
void APIENTRY glDepthFunc(GLenum) {}
void APIENTRY glDisable(GLenum) {}
void APIENTRY glEnable(GLenum) {}
void APIENTRY glEnableClientState(GLenum) {}
void APIENTRY glEnd(void) {}
void APIENTRY glFlush(void) {}
void APIENTRY glFogf(GLenum, GLfloat) {}
void APIENTRY glFogi(GLenum, GLint) {}
void APIENTRY glHint(GLenum, GLenum) {}
void APIENTRY glLoadIdentity(void) {}
void APIENTRY glMatrixMode(GLenum) {}
void APIENTRY glPolygonMode(GLenum, GLenum) {}
void APIENTRY glPolygonOffset(GLfloat, GLfloat) {}
void APIENTRY glScalef(GLfloat, GLfloat, GLfloat) {}
void APIENTRY glShadeModel(GLenum) {}
void APIENTRY glTexCoord3f(GLfloat, GLfloat, GLfloat) {}
void APIENTRY glTexEnvi(GLenum, GLenum, GLint) {}
void APIENTRY glTexParameteri(GLenum, GLenum, GLint) {}
void APIENTRY glVertex3f(GLfloat, GLfloat, GLfloat) {}
void APIENTRY glViewport(GLint, GLint, GLsizei, GLsizei) {}
void APIENTRY gluPerspective(GLdouble, GLdouble, GLdouble, GLdouble) {}

void APIENTRY glTexEnvfv(GLenum, GLenum pname, const GLfloat *params) {
    readcolour(pname, params);
}

void APIENTRY glFogfv(GLenum pname, const GLfloat *params) {
    readcolour(pname, params);
}

void APIENTRY glGenTextures(GLsizei n, GLuint *textures) {
    // Names run from 1 to n on each call; 0 is never given out, as OpenGL reserves it for the
    // default texture.
    for (GLsizei i = 0; i < n; i++)
        textures[i] = (GLuint)i + 1;
}

void APIENTRY glDeleteTextures(GLsizei n, const GLuint *textures) {
    // Reads the whole list of names, so 2048 of them must have 8192 readable bytes behind the
    // pointer.
    if (n > 0)
        readbytes(textures, (long)n * (long)sizeof(GLuint));
}

// OpenGL refuses a negative level and reads nothing then.
void APIENTRY glTexImage2D(GLenum, GLint level, GLint, GLsizei width,
                           GLsizei height, GLint, GLenum format, GLenum type,
                           const GLvoid *pixels) {
    long bytes = level < 0 ? 0 : noop::imagebytes(width, height, format, type);
    // Null pixels are legal: OpenGL then reserves the image without reading any data.
    if (pixels && bytes)
        readbytes(pixels, bytes);
}

void APIENTRY glReadPixels(GLint, GLint, GLsizei width, GLsizei height,
                           GLenum format, GLenum type, GLvoid *pixels) {
    long bytes = noop::imagebytes(width, height, format, type);
    // Writes the full image, so a buffer too small for the size and format is caught. A refused
    // size leaves the buffer untouched.
    if (bytes)
        memset(pixels, 0x5a, (size_t)bytes);
}

} // extern "C"
