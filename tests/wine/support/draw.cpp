// Drawing through the plug-in's own geometry calls.
#include "winetest.h"

namespace vx {

// Sets the projection and sends test geometry to the plug-in as x_begin, x_vx and x_end calls,
// with quads built from ndc() corners.
void setprojection(float fovy, float znear, float zfar) {
    theplugin().x_projmatrix(0);
    theplugin().x_projection(fovy, znear, zfar);
}

vertex ndc(float nx, float ny, float z, colour c, float s, float t) {
    vertex v;
    v.x = nx * z;
    v.y = ny * z;
    v.z = z;
    v.c = c;
    v.s = s;
    v.t = t;
    return v;
}

void drawprimitive(int code, const std::vector<vertex> &vertices) {
    const plugin &vx = theplugin();
    vx.x_begin(code);
    for (const vertex &v : vertices) {
        vxpos p = {v.x, v.y, v.z};
        // s and t go in twice, so both coordinate sets are equal.
        vxattr a = {0.0f, v.c.r, v.c.g, v.c.b, v.c.a,
                    v.s,  v.t,   0.0f,  v.s,   v.t,   0.0f};
        vx.x_vx(&p, &a);
    }
    vx.x_end();
}

void drawquad(float nx0, float ny0, float nx1, float ny1, float z, colour c) {
    drawprimitive(X_QUADS, {ndc(nx0, ny0, z, c, 0, 0), ndc(nx1, ny0, z, c, 1, 0),
                            ndc(nx1, ny1, z, c, 1, 1), ndc(nx0, ny1, z, c, 0, 1)});
}

} // namespace vx
