// Every primitive code drawn through x_begin, x_vx and x_end under the
// plug-in's projection, read back with x_readfb; the wireframe switch.
#include <string>
#include <vector>

#include "driver.h"
#include "winetest.h"

namespace {

using vx::pixelat;
using vx::rect;
using vx::rgb;

const vx::colour black = rgb(0, 0, 0);
const vx::colour orange = rgb(1, 0.5f, 0);

class primitives : public vx::displaytest {
protected:
    void SetUp() override {
        vx::displaytest::SetUp();
        vx.x_clear(1, 1, 0, 0, 0);
        vx::setprojection();
    }
    // The vertex that lands on the centre of pixel (px, py), at depth 2.
    vx::vertex atpixel(float px, float py, vx::colour c = orange) {
        return vx::ndc((px + 0.5f) * 2 / width - 1, (py + 0.5f) * 2 / height - 1,
                       2, c);
    }
    // Device coordinates; the square (-0.5, -0.5)-(0.5, 0.5) covers the
    // pixels 80..239 by 60..179 of the 320 x 240 surface.
    vx::vertex at(float nx, float ny, vx::colour c = orange) {
        return vx::ndc(nx, ny, 2, c);
    }
};

// A filled primitive, and areas (pixel rectangles) that it must cover and
// must leave black.  Each vertex list is chosen so that a wrong primitive
// type would draw a different shape.
using vx::area;

struct filledcase {
    const char *name;
    int code;
    std::vector<std::vector<float>> points; // device coordinates
    std::vector<area> covered, uncovered;
};

const area wholesquare = {84, 64, 152, 112};
const area leftofsquare = {20, 64, 50, 112};

const std::vector<filledcase> filledcases = {
    {"tris", X_TRIS,
     {{-.5f, -.5f}, {.5f, -.5f}, {.5f, .5f}, {-.5f, -.5f}, {.5f, .5f}, {-.5f, .5f}},
     {wholesquare},
     {leftofsquare}},
    // As separate triangles only the lower-right half would show.
    {"tristrip", X_TRISTRIP,
     {{-.5f, -.5f}, {.5f, -.5f}, {-.5f, .5f}, {.5f, .5f}},
     {wholesquare},
     {leftofsquare}},
    // Fanned from the middle of the left edge; as a strip the upper-left
    // part would stay black.
    {"trifan", X_TRIFAN,
     {{-.5f, 0}, {-.5f, -.5f}, {.5f, -.5f}, {.5f, .5f}, {-.5f, .5f}},
     {wholesquare},
     {leftofsquare}},
    // Two separate quads; as one polygon the gap between them would fill.
    {"quads", X_QUADS,
     {{-.5f, -.5f}, {0, -.5f}, {0, .5f}, {-.5f, .5f},
      {.6f, .6f}, {.9f, .6f}, {.9f, .9f}, {.6f, .9f}},
     {{84, 64, 72, 112}, {260, 196, 40, 20}},
     {{170, 64, 60, 100}, leftofsquare}},
    // Five vertices make one quad; a triangle strip would draw a third
    // triangle to the right of it.
    {"quadstrip", X_QUADSTRIP,
     {{-.5f, .5f}, {-.5f, -.5f}, {0, .5f}, {0, -.5f}, {.5f, 0}},
     {{84, 64, 72, 112}},
     {{168, 110, 30, 20}, leftofsquare}},
    // Six vertices of one polygon; as quads only the first four would draw,
    // a triangle in the lower right.
    {"polygon", X_POLYGON,
     {{-.5f, -.5f}, {0, -.5f}, {.5f, -.5f}, {.5f, .5f}, {0, .5f}, {-.5f, .5f}},
     {wholesquare},
     {leftofsquare}},
};

class filled_primitives : public primitives,
                   public ::testing::WithParamInterface<filledcase> {};

TEST_P(filled_primitives, covers_what_its_primitive_covers) {
    const filledcase &c = GetParam();
    std::vector<vx::vertex> vertices;
    for (const std::vector<float> &p : c.points)
        vertices.push_back(at(p[0], p[1]));
    vx::drawprimitive(c.code, vertices);
    EXPECT_NO_GL_ERROR();
    for (const area &a : c.covered)
        EXPECT_COLOUR_WITHIN("covered", a, orange, 2);
    for (const area &a : c.uncovered)
        EXPECT_COLOUR_WITHIN("left black", a, black, 0);
}

INSTANTIATE_TEST_SUITE_P(kinds, filled_primitives, ::testing::ValuesIn(filledcases),
                         [](const ::testing::TestParamInfo<filledcase> &i) {
                             return std::string(i.param.name);
                         });

// A polygon and a fan over the same points cover the same pixels; flat
// shading tells them apart, since a polygon takes the colour of its first
// vertex and each fan triangle that of its last.
TEST_F(primitives, polygon_is_not_a_fan) {
    glShadeModel(GL_FLAT);
    const vx::colour red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
    vx::drawprimitive(X_POLYGON, {at(-.5f, -.5f, red), at(.5f, -.5f, blue),
                                  at(.5f, .5f, blue), at(-.5f, .5f, blue)});
    EXPECT_COLOUR_WITHIN("flat polygon: its first vertex's colour", wholesquare, rgb(1, 0, 0), 2);
    vx.x_clear(1, 1, 0, 0, 0);
    vx::drawprimitive(X_TRIFAN, {at(-.5f, -.5f, red), at(.5f, -.5f, blue),
                                 at(.5f, .5f, blue), at(-.5f, .5f, blue)});
    EXPECT_COLOUR_WITHIN("flat fan: each triangle's last vertex's colour", wholesquare,
                         rgb(0, 0, 1), 2);
}

// Each vertex takes the colour sent with it: across a quad red on the left
// and blue on the right, a pixel centre at fraction f of the width holds
// (1 - f) red + f blue.
TEST_F(primitives, vertex_colours_interpolate_across) {
    const vx::colour red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
    vx::drawprimitive(X_QUADS, {atpixel(39.5f, 59.5f, red),
                                atpixel(279.5f, 59.5f, blue),
                                atpixel(279.5f, 179.5f, blue),
                                atpixel(39.5f, 179.5f, red)});
    for (int px : {45, 100, 160, 220, 275}) {
        float f = (px + 0.5f - 40.0f) / 240.0f;
        EXPECT_COLOUR_WITHIN("column " + std::to_string(px), rect(px, 100, 1, 40),
                             rgb(1 - f, 0, f), 3);
    }
}

// Thin things are probed pixel by pixel, with the vertices on pixel
// centres so that the lines rasterise onto known rows and columns.
TEST_F(primitives, lines_are_separate_pairs) {
    vx::drawprimitive(X_LINES, {atpixel(40, 60), atpixel(280, 60),
                                atpixel(40, 180), atpixel(280, 180)});
    EXPECT_NO_GL_ERROR();
    for (int px : {60, 160, 260}) {
        EXPECT_COLOUR_WITHIN("first line", pixelat(px, 60), orange, 2);
        EXPECT_COLOUR_WITHIN("second line", pixelat(px, 180), orange, 2);
    }
    EXPECT_COLOUR_WITHIN("no segment joins the pairs", rect(45, 70, 230, 100), black, 0);
}

TEST_F(primitives, line_loop_closes_onto_the_first_vertex) {
    vx::drawprimitive(X_LINELOOP, {atpixel(80, 60), atpixel(240, 60),
                                   atpixel(240, 180), atpixel(80, 180)});
    EXPECT_NO_GL_ERROR();
    EXPECT_COLOUR_WITHIN("first edge", pixelat(160, 60), orange, 2);
    EXPECT_COLOUR_WITHIN("second edge", pixelat(240, 120), orange, 2);
    EXPECT_COLOUR_WITHIN("third edge", pixelat(160, 180), orange, 2);
    EXPECT_COLOUR_WITHIN("the closing edge", pixelat(80, 120), orange, 2);
    EXPECT_COLOUR_WITHIN("outlined, not filled", rect(85, 65, 150, 110), black, 0);
}

// Codes outside the table draw points: one pixel for each vertex, nothing
// between them.
TEST_F(primitives, unlisted_codes_draw_points) {
    for (int code : {0, 1, 10, -3, 1000}) {
        SCOPED_TRACE("code " + std::to_string(code));
        vx.x_clear(1, 1, 0, 0, 0);
        vx::drawprimitive(code, {atpixel(100, 100), atpixel(200, 100),
                                 atpixel(200, 150), atpixel(100, 150)});
        EXPECT_NO_GL_ERROR();
        for (const area &point : {pixelat(100, 100), pixelat(200, 100),
                                  pixelat(200, 150), pixelat(100, 150)})
            EXPECT_COLOUR_WITHIN("a point", point, orange, 2);
        EXPECT_COLOUR_WITHIN("between two points", pixelat(150, 100), black, 0);
        EXPECT_COLOUR_WITHIN("between two points", pixelat(200, 125), black, 0);
        EXPECT_COLOUR_WITHIN("inside the points", rect(105, 105, 90, 40), black, 0);
    }
}

// Wireframe outlines front faces (counter-clockwise on screen) only; back
// faces stay filled, since face culling is off.  (zink outlines back faces
// too, and a quad's diagonal: a driver fault.)  Filled drawing comes back
// with x_geometry of any other mode.
TEST_F(primitives, wireframe_outlines_front_faces_only) {
    vx.x_geometry(X_WIREFRAME);
    GLint mode[4];
    vx::glint4(GL_POLYGON_MODE, mode);
    EXPECT_EQ(GL_LINE, mode[0]) << "front";
    const std::vector<vx::vertex> front = {atpixel(40, 60), atpixel(140, 60),
                                           atpixel(140, 180), atpixel(40, 180)};
    const std::vector<vx::vertex> back = {atpixel(180, 60), atpixel(180, 180),
                                          atpixel(280, 180), atpixel(280, 60)};
    vx::drawprimitive(X_QUADS, front);
    vx::drawprimitive(X_QUADS, back);
    EXPECT_NO_GL_ERROR();
    for (const area &edge : {pixelat(90, 60), pixelat(140, 120), pixelat(90, 180),
                             pixelat(40, 120)})
        EXPECT_COLOUR_WITHIN("an edge of the front face", edge, orange, 2);
    DRIVER_FAULT_OF(vx::zinkwireframe) {
        EXPECT_EQ(GL_FILL, mode[1]) << "back";
        EXPECT_COLOUR_WITHIN("the front face is an outline", rect(45, 65, 90, 110), black, 0);
        EXPECT_COLOUR_WITHIN("the back face is filled", rect(185, 65, 90, 110), orange, 2);
    }

    vx.x_geometry(X_WIREFRAME); // twice is the same as once
    vx.x_clear(1, 1, 0, 0, 0);
    vx::drawprimitive(X_QUADS, front);
    DRIVER_FAULT_OF(vx::zinkwireframe)
        EXPECT_COLOUR_WITHIN("the front face is an outline again", rect(45, 65, 90, 110),
                             black, 0);

    for (int filled : {0, 2, -1}) {
        SCOPED_TRACE("mode " + std::to_string(filled));
        vx.x_geometry(X_WIREFRAME);
        vx.x_geometry(filled);
        vx::glint4(GL_POLYGON_MODE, mode);
        EXPECT_EQ(GL_FILL, mode[0]);
        vx.x_clear(1, 1, 0, 0, 0);
        vx::drawprimitive(X_QUADS, front);
        EXPECT_COLOUR_WITHIN("filled again", rect(45, 65, 90, 110), orange, 2);
    }
}

// Positions between znear and zfar are drawn, with the nearer one in
// front; beyond zfar nothing is drawn.
TEST_F(primitives, depth_follows_the_hosts_z) {
    vx::drawquad(-.5f, -.5f, .5f, .5f, 10, {0, 1, 0, 1});
    vx::drawquad(-.5f, -.5f, 0, .5f, 5, {1, 0, 0, 1});    // nearer: in front
    vx::drawquad(0, -.5f, .5f, .5f, 20, {0, 0, 1, 1});    // farther: hidden
    vx::drawquad(-1, -1, -.6f, -.6f, 150, {1, 1, 1, 1}); // beyond zfar 100
    EXPECT_COLOUR_WITHIN("the nearer quad in front", rect(84, 64, 72, 112), rgb(1, 0, 0), 2);
    EXPECT_COLOUR_WITHIN("the farther quad hidden", rect(164, 64, 72, 112), rgb(0, 1, 0), 2);
    EXPECT_COLOUR_WITHIN("nothing beyond zfar", rect(4, 4, 40, 40), black, 0);
}

} // namespace
