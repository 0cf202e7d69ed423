// The bench times the plug-in against OpenGL calls made directly.  A ratio
// measures the plug-in only when both sides make the same calls: each case's
// two sides run here on the recording OpenGL, and their call streams must be
// equal line for line, with every argument.
#include <string>
#include <vector>

// The platform (the stand-in windows.h) before the bench's OpenGL headers.
#include "stand.h"

#include "cases.h"
#include "valdorix_exports.h"

namespace {

// The exports themselves, in the shape of the bench's table of pointers.
struct nativeexports {
#define NATIVE_FIELD(ordinal, name, result, args) decltype(&::name) name = &::name;
    VX_EXPORTS(NATIVE_FIELD)
#undef NATIVE_FIELD
};
const nativeexports vx;

// Every field distinct per vertex, so a field sent in the wrong place shows.
enum { count = 4 };
vxpos positions[count];
vxattr attributes[count];

void makevertices() {
    for (int i = 0; i < count; i++) {
        float f = (float)(i + 1);
        positions[i] = {1.5f + f, -0.5f + f * 0.25f, 0.25f + f * 0.125f};
        attributes[i] = {99.0f, f * 0.01f, f * 0.02f, f * 0.03f, f * 0.04f, f * 0.05f,
                         f * 0.06f, f * 0.07f, f * 0.08f, f * 0.09f, f * 0.1f};
    }
}

class benchcases : public standtest {
protected:
    void openunits(bool two) {
        stand::faults().noactivetexture = !two;
        open();
        ASSERT_EQ(two ? 1 : 0, plugstate.multitex);
        makevertices();
        // The direct side takes the entry points as the bench does.
        activetexture = (PFNGLACTIVETEXTUREARBPROC)(void *)wglGetProcAddress("glActiveTextureARB");
        multitexcoord =
            (PFNGLMULTITEXCOORD3FARBPROC)(void *)wglGetProcAddress("glMultiTexCoord3fARB");
        stand::take();
    }

    // The calls of one side, from a clean log.
    template <class side>
    std::vector<std::string> calls(side run) {
        stand::take();
        run();
        return stand::take();
    }

    // The diff's "-" lines are the plug-in's, its "+" lines the direct side's.
    void expectsame(const std::vector<std::string> &plugin,
                    const std::vector<std::string> &direct) {
        ASSERT_FALSE(plugin.empty());
        EXPECT_PRED_FORMAT2(stand::samecalls, stand::calllist(plugin), stand::calllist(direct));
    }

    PFNGLACTIVETEXTUREARBPROC activetexture = nullptr;
    PFNGLMULTITEXCOORD3FARBPROC multitexcoord = nullptr;
};

TEST_F(benchcases, vertices_on_two_units) {
    openunits(true);
    x_geometry(0);
    expectsame(calls([] { bench_cases::vertices_plugin(vx, positions, attributes, count); }),
               calls([this] {
                   bench_cases::vertices_direct(multitexcoord, positions, attributes, count);
               }));
}

TEST_F(benchcases, vertices_in_wireframe) {
    openunits(true);
    x_geometry(X_WIREFRAME);
    expectsame(calls([] { bench_cases::vertices_plugin(vx, positions, attributes, count); }),
               calls([] { bench_cases::vertices_direct_wire(positions, attributes, count); }));
}

TEST_F(benchcases, vertices_on_one_unit) {
    openunits(false);
    x_geometry(0);
    expectsame(calls([] { bench_cases::vertices_plugin(vx, positions, attributes, count); }),
               calls([] { bench_cases::vertices_direct_single(positions, attributes, count); }));
}

// The bench's two state textures: a plain one and a clamped one.
TEST_F(benchcases, state_batch) {
    openunits(true);
    int tex0 = x_createtexture(0, 64, 64);
    int tex1 = x_createtexture(X_TEX_CLAMP, 64, 64);
    static GLfloat fogcolour[4];
    expectsame(calls([&] { bench_cases::state_plugin(vx, tex0, tex1); }),
               calls([&] {
                   bench_cases::state_direct(activetexture, (GLuint)tex0, (GLuint)tex1,
                                             fogcolour);
               }));
}

} // namespace
