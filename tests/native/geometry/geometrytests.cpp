// Projection, primitives, vertices and the wireframe switch.
#include <string>

#include "stand.h"

namespace {

using stand::calllist;

// The unit count is settled when the display opens, so a test that needs both cases opens the
// display once for each.
class geometry : public standtest {
protected:
    // Opens with one or two texture units.
    void openunits(bool two) {
        stand::faults().noactivetexture = !two;
        open();
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_EQ(two ? 1 : 0, plugstate.multitex);
    }
};

TEST_F(geometry, begin_table) {
    struct row {
        int code;
        const char *primitive;
    } rows[] = {
        {X_TRIS, "GL_TRIANGLES"},        {X_TRISTRIP, "GL_TRIANGLE_STRIP"},
        {X_TRIFAN, "GL_TRIANGLE_FAN"},   {X_QUADS, "GL_QUADS"},
        {X_LINELOOP, "GL_LINE_LOOP"},    {X_LINES, "GL_LINES"},
        {X_QUADSTRIP, "GL_QUAD_STRIP"},  {X_POLYGON, "GL_POLYGON"},
        // every other code draws points
        {0, "GL_POINTS"},  {1, "GL_POINTS"},  {10, "GL_POINTS"},
        {-1, "GL_POINTS"}, {0x1302, "GL_POINTS"}, {2147483647, "GL_POINTS"},
    };
    // One open display serves all rows, so EXPECT_CALLS has to leave the recorded list empty for
    // the next row.
    open();
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        x_begin(r.code);
        EXPECT_CALLS(std::string("glBegin(") + r.primitive + ")");
    }
}

TEST_F(geometry, end_closes_and_switches_blend_and_fog_off) {
    open();
    // glEnd has to come first: OpenGL refuses glDisable between glBegin and glEnd.
    x_end();
    EXPECT_CALLS("glEnd()", "glDisable(GL_BLEND)", "glDisable(GL_FOG)");
}

// Every field distinct, so a field read in the wrong place shows.
const vxpos position = {1.5f, -2.25f, 30};
// In order: a spare word, the colour, three coordinates for unit 0 and three for unit 1. The
// fractions are exact in binary, so they print as written.
const vxattr attributes = {99, 0.125f, 0.25f, 0.375f, 0.5f,
                           0.0625f, 0.75f, 0.875f, 2, 3, 4};

TEST_F(geometry, vertex_with_two_units) {
    openunits(true);
    x_vx(&position, &attributes);
    // glVertex3f comes last because it emits the vertex with the colour and coordinates current at
    // that moment.
    EXPECT_CALLS("glColor4f(0.125, 0.25, 0.375, 0.5)",
                 "glMultiTexCoord3fARB(GL_TEXTURE0_ARB, 0.0625, 0.75, 0.875)",
                 "glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 2, 3, 4)",
                 "glVertex3f(1.5, -2.25, 30)");
}

TEST_F(geometry, vertex_with_one_unit) {
    openunits(false);
    x_vx(&position, &attributes);
    // The second set, 2, 3, 4, has no unit to go to and is dropped.
    EXPECT_CALLS("glColor4f(0.125, 0.25, 0.375, 0.5)",
                 "glTexCoord3f(0.0625, 0.75, 0.875)",
                 "glVertex3f(1.5, -2.25, 30)");
}

// In wireframe mode no texture coordinate goes out, with one unit or two.
TEST_F(geometry, vertex_in_wireframe) {
    for (bool two : {true, false}) {
        SCOPED_TRACE(two);
        stand::reset();
        openunits(two);
        x_geometry(X_WIREFRAME);
        // Drops the glPolygonMode call, so that the check below sees the vertex alone.
        stand::take();
        x_vx(&position, &attributes);
        EXPECT_CALLS("glColor4f(0.125, 0.25, 0.375, 0.5)",
                     "glVertex3f(1.5, -2.25, 30)");
    }
}

// The records are read where they lie: a pointer to the host's own memory,
// exactly 12 and 44 bytes, so a read past either end stops the sanitizer.
TEST_F(geometry, vertex_reads_only_the_records) {
    openunits(true);
    // Separate heap blocks of the exact size, since the sanitizer guards the bytes on both sides
    // of each.
    vxpos *p = new vxpos(position);
    vxattr *a = new vxattr(attributes);
    x_vx(p, a);
    delete p;
    delete a;
    std::vector<std::string> calls = stand::take();
    // Colour, two coordinate sets and the position make four.
    ASSERT_EQ(4u, calls.size());
    for (const std::string &call : calls)
        EXPECT_EQ(std::string::npos, call.find("99")) << call; // spare unread
}

TEST_F(geometry, wireframe_outlines_front_faces_only) {
    for (bool two : {true, false}) {
        SCOPED_TRACE(two);
        stand::reset();
        openunits(two);
        // The second round shows that a repeated request is sent again and not skipped as already
        // set.
        for (int twice = 0; twice < 2; twice++) {
            x_geometry(X_WIREFRAME);
            EXPECT_CALLS("glPolygonMode(GL_FRONT, GL_LINE)");
            EXPECT_EQ(1, plugstate.wireframe);
        }
    }
}

TEST_F(geometry, filled_switches_texturing_off_on_every_unit) {
    // Any code but X_WIREFRAME means filled, the negative and the unknown ones too.
    for (int mode : {0, 2, -1, 0x1001}) {
        for (bool two : {true, false}) {
            SCOPED_TRACE(::testing::Message() << mode << (two ? " two" : " one"));
            stand::reset();
            openunits(two);
            // Starts from wireframe, so that the 0 expected below is a real change.
            x_geometry(X_WIREFRAME);
            stand::take();
            x_geometry(mode);
            // Unit 1 goes first so that unit 0 is the active one afterwards.
            calllist off = two ? calllist{"glActiveTextureARB(GL_TEXTURE1_ARB)",
                                          "glDisable(GL_TEXTURE_2D)",
                                          "glActiveTextureARB(GL_TEXTURE0_ARB)",
                                          "glDisable(GL_TEXTURE_2D)"}
                               : calllist{"glDisable(GL_TEXTURE_2D)"};
            EXPECT_CALLS(off + calllist{"glPolygonMode(GL_FRONT, GL_FILL)"});
            EXPECT_EQ(0, plugstate.wireframe);
        }
    }
}

TEST_F(geometry, projmatrix_resets_only_for_zero) {
    open();
    x_projmatrix(0);
    EXPECT_CALLS("glMatrixMode(GL_PROJECTION)", "glLoadIdentity()");
    // 0x10000 has its low 16 bits clear, so a test of a truncated word would take it for zero.
    for (int word : {1, -1, 0x10000, 2147483647}) {
        SCOPED_TRACE(word);
        x_projmatrix(word);
        EXPECT_CALLS();
    }
    x_matrix();
    EXPECT_CALLS();
}

// Aspect 1, the floats widened to double, then z turned around.
TEST_F(geometry, projection) {
    open();
    x_projection(90, 0.5f, 1000);
    EXPECT_CALLS("gluPerspective(90, 1, 0.5, 1000)", "glScalef(1, 1, -1)");
    x_projection(60, 0.1f, 4096.5f);
    // 0.1f widened is about 0.10000000149, not 0.1, so the expected text is made from the widened
    // value.
    EXPECT_CALLS("gluPerspective(60, 1, " + stand::d((double)0.1f) +
                     ", 4096.5)",
                 "glScalef(1, 1, -1)");
}

} // namespace
