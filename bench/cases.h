// The bench's cases, each as the plug-in's calls and as the same OpenGL
// calls made directly.  The direct side is written from the contract's call
// lists, not from the plug-in's code.  vxbench times the two sides under
// Wine; the native tier runs both on the recording OpenGL and checks that
// they make the same calls, so that a ratio measures the plug-in and not a
// difference between the two call streams.
//
// The plug-in side takes any record with one callable member per export
// (vxcommon::plugin in the bench, the exports themselves natively); the
// direct side takes the two ARB entry points as the plug-in takes them.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include "valdorix.h"

namespace bench_cases {

// A triangle list through the plug-in, whatever path x_geometry and the
// driver chose.
template <class exports>
void vertices_plugin(const exports &vx, const vxpos *positions, const vxattr *attributes,
                     int count) {
    vx.x_begin(X_TRIS);
    for (int i = 0; i < count; i++)
        vx.x_vx(&positions[i], &attributes[i]);
    vx.x_end();
}

// Two units: colour, both units' coordinates, position.
template <class multitexcoordproc>
void vertices_direct(multitexcoordproc multitexcoord, const vxpos *positions,
                     const vxattr *attributes, int count) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < count; i++) {
        const vxattr &a = attributes[i];
        const vxpos &p = positions[i];
        glColor4f(a.red, a.green, a.blue, a.alpha);
        multitexcoord(GL_TEXTURE0_ARB, a.s0, a.t0, a.r0);
        multitexcoord(GL_TEXTURE1_ARB, a.s1, a.t1, a.r1);
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
}

// One unit: unit 0's coordinates through the fixed call; wireframe
// (textured false) sends colour and position only.  A template, so that
// the loop the direct path times holds no test.
template <bool textured>
inline void vertices_direct_one_unit(const vxpos *positions, const vxattr *attributes,
                                     int count) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < count; i++) {
        const vxattr &a = attributes[i];
        const vxpos &p = positions[i];
        glColor4f(a.red, a.green, a.blue, a.alpha);
        if (textured)
            glTexCoord3f(a.s0, a.t0, a.r0);
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
}

inline void vertices_direct_single(const vxpos *positions, const vxattr *attributes,
                                   int count) {
    vertices_direct_one_unit<true>(positions, attributes, count);
}

inline void vertices_direct_wire(const vxpos *positions, const vxattr *attributes, int count) {
    vertices_direct_one_unit<false>(positions, attributes, count);
}

// The state of one textured, blended, fogged batch: two textures, modulate
// on both steps, alpha blending, a depth compare and linear fog.
template <class exports>
void state_plugin(const exports &vx, int tex0, int tex1) {
    vx.x_texture2(tex0, tex1);
    vx.x_procombine2(X_COMB_MODULATE, X_COMB_MODULATE, 0);
    vx.x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA);
    vx.x_mask(0, 0, X_CMP_LEQUAL);
    vx.x_fog(X_FOG_LINEAR, 10.0f, 100.0f, 0.5f, 0.6f, 0.7f);
}

// fogcolour is the caller's four floats, written before they are passed as
// the plug-in writes its latch.
template <class activetextureproc>
void state_direct(activetextureproc activetexture, GLuint tex0, GLuint tex1,
                  GLfloat *fogcolour) {
    activetexture(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, tex0);
    glEnable(GL_TEXTURE_2D);
    activetexture(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, tex1);
    glEnable(GL_TEXTURE_2D);

    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PRIMARY_COLOR_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_PRIMARY_COLOR_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_ARB, GL_SRC_ALPHA);
    activetexture(GL_TEXTURE0_ARB);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glDepthFunc(GL_LEQUAL);

    glFogf(GL_FOG_START, 10.0f);
    glFogf(GL_FOG_END, 100.0f);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    fogcolour[0] = 0.5f;
    fogcolour[1] = 0.6f;
    fogcolour[2] = 0.7f;
    fogcolour[3] = 1.0f;
    glFogfv(GL_FOG_COLOR, fogcolour);
    glEnable(GL_FOG);
}

} // namespace bench_cases
