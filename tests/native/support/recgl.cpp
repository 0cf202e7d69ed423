// The recording OpenGL: every function the plug-in calls, each appending one
// line with its arguments to the shared log, enumerants by name.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "glmodel.h"
#include "record.h"
#include "stand.h"
#include "vx_x87.h"

namespace stand {
namespace {

// A value paired with its spelling in the log. The E macro makes both from one token, so they
// cannot drift apart.
struct enumname {
    unsigned int value;
    const char *name;
};
// The # operator takes the argument before it is expanded, so E(GL_ONE) gives the value 1 and the
// text "GL_ONE", not "1".
#define E(name) {name, #name}

// Values that also mean something else elsewhere, resolved by parameter.
const enumname blendnames[] = {E(GL_ZERO), E(GL_ONE)};
// These overlap the blend names: 1 is GL_LINES here and GL_ONE there, and 0 is GL_POINTS or
// GL_ZERO. Keep such values out of the general table below, or they would be named wrongly for
// other parameters.
const enumname primitivenames[] = {
    E(GL_POINTS),    E(GL_LINES),          E(GL_LINE_LOOP),
    E(GL_LINE_STRIP), E(GL_TRIANGLES),     E(GL_TRIANGLE_STRIP),
    E(GL_TRIANGLE_FAN), E(GL_QUADS),       E(GL_QUAD_STRIP),
    E(GL_POLYGON)};

// Every other name the plug-in's calls can carry; all of them unique.
const enumname names[] = {
    // capabilities and client arrays
    E(GL_DEPTH_TEST), E(GL_CULL_FACE), E(GL_LIGHTING), E(GL_ALPHA_TEST),
    E(GL_BLEND), E(GL_DITHER), E(GL_FOG), E(GL_TEXTURE_1D), E(GL_TEXTURE_2D),
    E(GL_POLYGON_OFFSET_FILL), E(GL_POLYGON_OFFSET_LINE),
    E(GL_POLYGON_OFFSET_POINT), E(GL_SCISSOR_TEST), E(GL_STENCIL_TEST),
    E(GL_NORMALIZE), E(GL_LINE_SMOOTH), E(GL_POINT_SMOOTH),
    E(GL_POLYGON_SMOOTH), E(GL_COLOR_MATERIAL), E(GL_VERTEX_ARRAY),
    E(GL_NORMAL_ARRAY), E(GL_COLOR_ARRAY), E(GL_INDEX_ARRAY),
    E(GL_TEXTURE_COORD_ARRAY), E(GL_EDGE_FLAG_ARRAY),
    // hints
    E(GL_PERSPECTIVE_CORRECTION_HINT), E(GL_POINT_SMOOTH_HINT),
    E(GL_LINE_SMOOTH_HINT), E(GL_POLYGON_SMOOTH_HINT), E(GL_FOG_HINT),
    E(GL_DONT_CARE), E(GL_FASTEST), E(GL_NICEST),
    // shading, faces, polygon modes, matrices
    E(GL_FLAT), E(GL_SMOOTH), E(GL_FRONT), E(GL_BACK), E(GL_FRONT_AND_BACK),
    E(GL_POINT), E(GL_LINE), E(GL_FILL), E(GL_MODELVIEW), E(GL_PROJECTION),
    E(GL_TEXTURE),
    // compares
    E(GL_NEVER), E(GL_LESS), E(GL_EQUAL), E(GL_LEQUAL), E(GL_GREATER),
    E(GL_NOTEQUAL), E(GL_GEQUAL), E(GL_ALWAYS),
    // blend factors
    E(GL_SRC_COLOR), E(GL_ONE_MINUS_SRC_COLOR), E(GL_SRC_ALPHA),
    E(GL_ONE_MINUS_SRC_ALPHA), E(GL_DST_ALPHA), E(GL_ONE_MINUS_DST_ALPHA),
    E(GL_DST_COLOR), E(GL_ONE_MINUS_DST_COLOR), E(GL_SRC_ALPHA_SATURATE),
    // pixels
    E(GL_RGB), E(GL_RGBA), E(GL_ALPHA), E(GL_LUMINANCE), E(GL_BGRA),
    E(GL_UNSIGNED_BYTE), E(GL_BYTE), E(GL_UNSIGNED_SHORT), E(GL_FLOAT),
    E(GL_UNSIGNED_INT),
    // texture parameters
    E(GL_TEXTURE_MAG_FILTER), E(GL_TEXTURE_MIN_FILTER), E(GL_TEXTURE_WRAP_S),
    E(GL_TEXTURE_WRAP_T), E(GL_NEAREST), E(GL_LINEAR),
    E(GL_NEAREST_MIPMAP_NEAREST), E(GL_LINEAR_MIPMAP_NEAREST),
    E(GL_NEAREST_MIPMAP_LINEAR), E(GL_LINEAR_MIPMAP_LINEAR), E(GL_CLAMP),
    E(GL_REPEAT), E(GL_CLAMP_TO_EDGE),
    // fog
    E(GL_FOG_DENSITY), E(GL_FOG_START), E(GL_FOG_END), E(GL_FOG_MODE),
    E(GL_FOG_COLOR), E(GL_EXP), E(GL_EXP2),
    // texture units
    E(GL_TEXTURE0_ARB), E(GL_TEXTURE1_ARB),
    // texture environment and the combiner
    E(GL_TEXTURE_ENV), E(GL_TEXTURE_ENV_MODE), E(GL_TEXTURE_ENV_COLOR),
    E(GL_MODULATE), E(GL_DECAL), E(GL_REPLACE), E(GL_ADD), E(GL_COMBINE_ARB),
    E(GL_COMBINE_RGB_ARB), E(GL_COMBINE_ALPHA_ARB), E(GL_RGB_SCALE_ARB),
    E(GL_ADD_SIGNED_ARB), E(GL_INTERPOLATE_ARB), E(GL_SUBTRACT_ARB),
    E(GL_CONSTANT_ARB), E(GL_PRIMARY_COLOR_ARB), E(GL_PREVIOUS_ARB),
    E(GL_SOURCE0_RGB_ARB), E(GL_SOURCE1_RGB_ARB), E(GL_SOURCE2_RGB_ARB),
    E(GL_SOURCE0_ALPHA_ARB), E(GL_SOURCE1_ALPHA_ARB), E(GL_SOURCE2_ALPHA_ARB),
    E(GL_OPERAND0_RGB_ARB), E(GL_OPERAND1_RGB_ARB), E(GL_OPERAND2_RGB_ARB),
    E(GL_OPERAND0_ALPHA_ARB), E(GL_OPERAND1_ALPHA_ARB),
    E(GL_OPERAND2_ALPHA_ARB), E(GL_ALPHA_SCALE),
};
#undef E

// The array size is deduced from the table, so entries can be added without keeping a count. The
// scan returns the first match, so a value listed twice in one table shows only its first name.
template <size_t n>
const char *lookup(const enumname (&table)[n], unsigned int value) {
    for (const enumname &entry : table)
        if (entry.value == value)
            return entry.name;
    return NULL;
}

// The base of the texture names handed out; resetgl() puts it back to 1.
GLuint firstname = 1;

} // namespace

namespace rec {

// The value 1 becomes "GL_ONE" as a blendfactor, "GL_LINES" as a primitive and "1" as anyenum.
const char *glenum(family which, unsigned int value) {
    const char *name = NULL;
    if (which == blendfactor)
        name = lookup(blendnames, value);
    else if (which == primitive)
        name = lookup(primitivenames, value);
    // A family table holds only the ambiguous small values. Larger ones such as GL_SRC_ALPHA fall
    // through to the general table.
    if (name == NULL)
        name = lookup(names, value);
    if (name != NULL)
        return name;
    // Small numbers are counts and formats (internal format 4), the rest
    // enumerants nobody named here.
    if (value < 0x100)
        return d((double)value);
    // An unnamed 0x1234 is logged as "0x1234". Numbers come from the ring of buffers and are
    // short-lived, whereas names are string literals.
    return hex(value);
}

// Set bits are joined in table order: 0x4100 gives "GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT".
const char *clearmask(unsigned int mask) {
    static const enumname bits[] = {{GL_COLOR_BUFFER_BIT, "GL_COLOR_BUFFER_BIT"},
                                    {GL_DEPTH_BUFFER_BIT, "GL_DEPTH_BUFFER_BIT"},
                                    {GL_STENCIL_BUFFER_BIT, "GL_STENCIL_BUFFER_BIT"},
                                    {GL_ACCUM_BUFFER_BIT, "GL_ACCUM_BUFFER_BIT"}};
    if (mask == 0)
        return "0";
    // One static buffer, not a slot of the ring, so the next call with a nonzero mask overwrites
    // the result. Do not render two masks in one log line.
    static char buf[256];
    buf[0] = 0;
    for (const enumname &bit : bits) {
        if (mask & bit.value) {
            if (buf[0])
                strcat(buf, "|");
            strcat(buf, bit.name);
            // Removing each named bit leaves only the unknown ones for the tail, so 0x4001 ends as
            // "GL_COLOR_BUFFER_BIT|0x1".
            mask &= ~bit.value;
        }
    }
    if (mask) {
        if (buf[0])
            strcat(buf, "|");
        strcat(buf, hex(mask));
    }
    return buf;
}

// Called from stand::reset(), so texture names and the model start afresh together.
void resetgl() {
    firstname = 1;
    reset_model();
}

} // namespace rec

void setfirstname(GLuint first) { firstname = first; }

// With a first name of 5, index 2 gives 7. The base does not advance, so each glGenTextures call
// starts again from the same name until setfirstname() changes it.
GLuint gennamefor(int index) { return firstname + (GLuint)index; }

} // namespace stand

using namespace stand::rec;
using stand::rec::f;
using stand::rec::d;

// For parameters outside the two ambiguous families. glBegin and glBlendFunc must name their
// family instead, or small values would be logged as bare numbers.
#define EN(v) glenum(anyenum, (v))

namespace {

// The model's side of each call (glmodel.h).
stand::glstate &m() { return stand::rec::model(); }
// The unit last chosen through glActiveTextureARB, which sets the index to 0 or 1 only.
stand::glunit &unit() { return m().units[m().active_unit]; }
// The record of the texture bound to the active unit, so uploads and texture parameters depend on
// both the selected unit and its binding.
stand::gltexture &bound() { return m().textures[unit().binding]; }

std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Builds the model's state strings. Output is cut at 159 characters, which a longer format would
// have to respect. Floats are written with %.9g and doubles with %.17g, enough digits that
// different finite values give different strings.
std::string text(const char *format, ...) {
    char out[160];
    va_list args;
    va_start(args, format);
    vsnprintf(out, sizeof out, format, args);
    va_end(args);
    return out;
}

// Texturing is switched per texture unit in OpenGL, so GL_TEXTURE_2D is kept with the active unit;
// the other capabilities are global.
void capability(GLenum cap, bool on) {
    if (cap == GL_TEXTURE_2D)
        unit().texture2d = on;
    else
        m().capabilities[cap] = on;
}

// A factor of the current matrix, with the x87 precision control it was
// computed under.
void matrixfactor(const std::string &factor) {
    // Bits 8 and 9 of the x87 control word select the precision: 0 is single, 2 double, 3
    // extended. A control word of 0x027f gives (0x027f >> 8) & 3 = 2, so the factor ends in "@2".
    // The same arguments under another precision thus compare as different.
    std::string op = factor + text("@%d", (vx_controlword() >> 8) & 3);
    // Factors are appended in call order and not multiplied out. Any mode other than GL_PROJECTION
    // lands in the modelview list, and glLoadIdentity uses the same split.
    if (m().matrix_mode == GL_PROJECTION)
        m().projection.push_back(op);
    else
        m().modelview.push_back(op);
}

} // namespace

extern "C" {

void glHint(GLenum target, GLenum mode) {
    gl("glHint(%s, %s)", EN(target), EN(mode));
}
void glShadeModel(GLenum mode) { gl("glShadeModel(%s)", EN(mode)); }
void glPolygonMode(GLenum face, GLenum mode) {
    gl("glPolygonMode(%s, %s)", EN(face), EN(mode));
    // The front face is filed under GL_POLYGON_MODE and any other face under its own value, so
    // setting GL_BACK does not overwrite the front mode.
    m().values[face == GL_FRONT ? GL_POLYGON_MODE : face] = text("0x%04x", mode);
}
void glEnable(GLenum cap) { gl("glEnable(%s)", EN(cap)); capability(cap, true); }
void glDisable(GLenum cap) { gl("glDisable(%s)", EN(cap)); capability(cap, false); }
void glEnableClientState(GLenum cap) {
    gl("glEnableClientState(%s)", EN(cap));
}
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    gl("glClearColor(%s, %s, %s, %s)", f(r), f(g), f(b), f(a));
}
void glClearDepth(GLclampd depth) { gl("glClearDepth(%s)", d(depth)); }
void glClear(GLbitfield mask) { gl("glClear(%s)", clearmask(mask)); }
// Enumerants are stored as four hex digits, so GL_LEQUAL becomes "0x0203", while the log line
// carries the name.
void glDepthFunc(GLenum func) { gl("glDepthFunc(%s)", EN(func)); m().values[GL_DEPTH_FUNC] = text("0x%04x", func); }
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    gl("glViewport(%d, %d, %d, %d)", x, y, width, height);
    m().values[GL_VIEWPORT] = text("%d %d %d %d", x, y, width, height);
}
void glFlush(void) { gl("glFlush()"); }
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height,
                  GLenum format, GLenum type, GLvoid *pixels) {
    // Only the call is recorded; nothing is written to pixels, so the caller's buffer keeps what
    // it held.
    gl("glReadPixels(%d, %d, %d, %d, %s, %s, %s)", x, y, width, height,
       EN(format), EN(type), ptr(pixels));
}

// Fills the names the stand-in driver hands out: first, first + 1, ...
void glGenTextures(GLsizei n, GLuint *textures) {
    // Logged before the array is filled, and by pointer, so the line does not show the names
    // handed out.
    gl("glGenTextures(%d, %s)", n, ptr(textures));
    for (GLsizei i = 0; i < n; i++)
        textures[i] = stand::gennamefor(i);
}
void glDeleteTextures(GLsizei n, const GLuint *textures) {
    gl("glDeleteTextures(%d, %s)", n, ptr(textures));
    for (GLsizei i = 0; i < n; i++) {
        m().textures.erase(textures[i]);
        // Deleting a bound texture puts its binding back to 0, as OpenGL does. Both units are
        // searched, since the texture may be bound on one that is not active.
        for (stand::glunit &u : m().units)
            if (u.binding == textures[i])
                u.binding = 0;
    }
}
void glBindTexture(GLenum target, GLuint texture) {
    gl("glBindTexture(%s, %u)", EN(target), texture);
    unit().binding = texture;
    // The result is unused: indexing is done for its side effect, so that a name has a record from
    // its first bind, before any image or parameter arrives.
    m().textures[texture];
}
void glTexImage2D(GLenum target, GLint level, GLint internalformat,
                  GLsizei width, GLsizei height, GLint border, GLenum format,
                  GLenum type, const GLvoid *pixels) {
    gl("glTexImage2D(%s, %d, %d, %d, %d, %d, %s, %s, %s)", EN(target), level,
       internalformat, width, height, border, EN(format), EN(type),
       ptr(pixels));
    // 16384 is 2 to the 14th, so a full mipmap chain has 15 levels, 0 to 14. A call outside these
    // limits is still logged but leaves the model alone.
    if (level >= 0 && level < 15 && width >= 0 && height >= 0 && width <= 16384 && height <= 16384)
        bound().levels[level] = {width, height, pixels};
}
void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    gl("glTexParameteri(%s, %s, %s)", EN(target), EN(pname),
       EN((unsigned int)param));
    bound().parameters[pname] = param;
}
void glTexEnvi(GLenum target, GLenum pname, GLint param) {
    gl("glTexEnvi(%s, %s, %s)", EN(target), EN(pname),
       EN((unsigned int)param));
    // Environment settings belong to the texture unit, unlike the parameters of glTexParameteri,
    // which belong to the bound texture.
    unit().environment[pname] = param;
}
void glTexEnvfv(GLenum target, GLenum pname, const GLfloat *params) {
    // Only the colour is an array of four; for another name just one value is read, so as not to
    // run past the caller's data.
    gl("glTexEnvfv(%s, %s, %s)", EN(target), EN(pname),
       floats(params, pname == GL_TEXTURE_ENV_COLOR ? 4 : 1));
    if (pname == GL_TEXTURE_ENV_COLOR)
        memcpy(unit().env_colour, params, sizeof unit().env_colour);
}
void glMatrixMode(GLenum mode) { gl("glMatrixMode(%s)", EN(mode)); m().matrix_mode = mode; }
// An identity matrix is an empty list of factors, so only the factors since the last load count.
void glLoadIdentity(void) { gl("glLoadIdentity()"); (m().matrix_mode == GL_PROJECTION ? m().projection : m().modelview).clear(); }
void glScalef(GLfloat x, GLfloat y, GLfloat z) {
    gl("glScalef(%s, %s, %s)", f(x), f(y), f(z));
    matrixfactor(text("scale(%.9g %.9g %.9g)", x, y, z));
}
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble znear,
                    GLdouble zfar) {
    gl("gluPerspective(%s, %s, %s, %s)", d(fovy), d(aspect), d(znear),
       d(zfar));
    matrixfactor(text("perspective(%.17g %.17g %.17g %.17g)", fovy, aspect, znear, zfar));
}
void glBegin(GLenum mode) {
    // As a primitive, mode 4 is logged as "GL_TRIANGLES"; through EN it would be "4".
    gl("glBegin(%s)", glenum(primitive, mode));
}
void glEnd(void) { gl("glEnd()"); }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    gl("glColor4f(%s, %s, %s, %s)", f(r), f(g), f(b), f(a));
}
void glTexCoord3f(GLfloat s, GLfloat t, GLfloat r) {
    gl("glTexCoord3f(%s, %s, %s)", f(s), f(t), f(r));
    float coords[3] = {s, t, r};
    // Always unit 0, whichever unit is active: the plain call sets the coordinates of the first
    // unit.
    memcpy(m().units[0].texcoord, coords, sizeof coords);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    gl("glVertex3f(%s, %s, %s)", f(x), f(y), f(z));
}
void glFogf(GLenum pname, GLfloat param) {
    gl("glFogf(%s, %s)", EN(pname), f(param));
    m().values[pname] = text("%.9g", param);
}
// Only GL_FOG_MODE takes an enumerant; a density or distance is a number.
void glFogi(GLenum pname, GLint param) {
    if (pname == GL_FOG_MODE)
        gl("glFogi(%s, %s)", EN(pname), EN((unsigned int)param));
    else
        gl("glFogi(%s, %d)", EN(pname), param);
    if (pname == GL_FOG_MODE)
        m().values[pname] = text("0x%04x", param);
    else
        m().values[pname] = text("%.9g", (float)param);
}
void glFogfv(GLenum pname, const GLfloat *params) {
    gl("glFogfv(%s, %s)", EN(pname),
       floats(params, pname == GL_FOG_COLOR ? 4 : 1));
    if (pname == GL_FOG_COLOR)
        m().values[pname] = text("%.9g %.9g %.9g %.9g", params[0], params[1], params[2], params[3]);
}
void glPolygonOffset(GLfloat factor, GLfloat units) {
    gl("glPolygonOffset(%s, %s)", f(factor), f(units));
    // Both numbers share the one key, so a change to either shows in the same entry.
    m().values[GL_POLYGON_OFFSET_FACTOR] = text("%.9g %.9g", factor, units);
}
void glBlendFunc(GLenum sfactor, GLenum dfactor) {
    gl("glBlendFunc(%s, %s)", glenum(blendfactor, sfactor),
       glenum(blendfactor, dfactor));
    // Source and destination are kept together under GL_BLEND_SRC: GL_SRC_ALPHA with
    // GL_ONE_MINUS_SRC_ALPHA is "0x0302 0x0303".
    m().values[GL_BLEND_SRC] = text("0x%04x 0x%04x", sfactor, dfactor);
}
void glAlphaFunc(GLenum func, GLclampf ref) {
    gl("glAlphaFunc(%s, %s)", EN(func), f(ref));
    m().values[GL_ALPHA_TEST_FUNC] = text("0x%04x %.9g", func, ref);
}

// The two entry points that wglGetProcAddress hands out.
void glActiveTextureARB(GLenum texture) {
    gl("glActiveTextureARB(%s)", EN(texture));
    // Any value but GL_TEXTURE1_ARB selects unit 0, which keeps the index within the two units
    // modelled.
    m().active_unit = texture == GL_TEXTURE1_ARB ? 1 : 0;
}
void glMultiTexCoord3fARB(GLenum target, GLfloat s, GLfloat t, GLfloat r) {
    gl("glMultiTexCoord3fARB(%s, %s, %s, %s)", EN(target), f(s), f(t), f(r));
    float coords[3] = {s, t, r};
    // The target picks the unit directly, so the active unit is neither used nor changed.
    memcpy(m().units[target == GL_TEXTURE1_ARB ? 1 : 0].texcoord, coords, sizeof coords);
}

} // extern "C"
