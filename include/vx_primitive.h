/* vx_primitive.h: the OpenGL primitive that x_begin draws for a host code.
 *
 * An unlisted code draws points.  The plug-in begins each batch with it, and
 * the stand-in host's inspector replays a batch's vertices with the same
 * primitive, so the two cannot disagree.
 *
 * Plain C, no allocation: the plug-in includes it too.  The includer brings
 * GL/gl.h and valdorix.h.
 */
#ifndef VX_PRIMITIVE_H
#define VX_PRIMITIVE_H

static inline GLenum vx_primitive(int code) {
    switch (code) {
    case X_TRIS: return GL_TRIANGLES;
    case X_TRISTRIP: return GL_TRIANGLE_STRIP;
    case X_TRIFAN: return GL_TRIANGLE_FAN;
    case X_QUADS: return GL_QUADS;
    case X_LINELOOP: return GL_LINE_LOOP;
    case X_LINES: return GL_LINES;
    case X_QUADSTRIP: return GL_QUAD_STRIP;
    case X_POLYGON: return GL_POLYGON;
    default: return GL_POINTS;
    }
}

#endif
