// Projection, primitives and vertices, in immediate mode as they arrive.
#include "shell/plugstate.h"
#include "vx_primitive.h"

// Both units off, unit 0 left active; only with two units.
static void disabletextures() {
    plugstate.glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_2D);
    plugstate.glActiveTextureARB(GL_TEXTURE0_ARB);
    glDisable(GL_TEXTURE_2D);
}

// Only a zero word resets; after the first reset the projection matrix stays
// current, since nothing selects another.
extern "C" void XCALL x_projmatrix(int word) {
    if (word == 0) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
    }
}

extern "C" void XCALL x_matrix() {}

// The aspect ratio is fixed at 1: the viewport stretches the image to its
// own shape.  The scale turns the host's z, which grows away from the
// viewer, into OpenGL's eye space.
extern "C" void XCALL x_projection(float fovy, float znear, float zfar) {
    gluPerspective(fovy, 1.0, znear, zfar);
    glScalef(1.0f, 1.0f, -1.0f);
}

extern "C" void XCALL x_begin(int code) { glBegin(vx_primitive(code)); }

// A batch ends the per-batch blending and fog.
extern "C" void XCALL x_end() {
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
}

extern "C" void XCALL x_vx(const vxpos *position, const vxattr *attributes) {
    glColor4f(attributes->red, attributes->green, attributes->blue,
              attributes->alpha);
    if (!plugstate.wireframe) {
        if (plugstate.multitex) {
            plugstate.glMultiTexCoord3fARB(GL_TEXTURE0_ARB, attributes->s0,
                                           attributes->t0, attributes->r0);
            plugstate.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, attributes->s1,
                                           attributes->t1, attributes->r1);
        } else {
            glTexCoord3f(attributes->s0, attributes->t0, attributes->r0);
        }
    }
    glVertex3f(position->x, position->y, position->z);
}

// Wireframe outlines front faces only and leaves texturing as it is;
// filled drawing switches 2D texturing off on every unit.
extern "C" void XCALL x_geometry(int mode) {
    if (mode == X_WIREFRAME) {
        glPolygonMode(GL_FRONT, GL_LINE);
        plugstate.wireframe = 1;
        return;
    }
    if (plugstate.multitex)
        disabletextures();
    else
        glDisable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT, GL_FILL);
    plugstate.wireframe = 0;
}
