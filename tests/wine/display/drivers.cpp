// The driver the run asked for, and the reproducers of the known driver
// faults: the same OpenGL calls that the plug-in makes, made directly on a
// context of its own, so that a mark in the plug-in's tests points at the
// driver and not at the plug-in.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver.h"
#include "vxcommon.h"
#include "winetest.h"

namespace {

// ./run names the driver in VX_DRIVER; Mesa falls back to another one
// without a word when the one asked for cannot load, and a run on the
// wrong driver would prove nothing.
TEST(driver, is_the_one_the_run_asked_for) {
    const vx::driverinfo &d = vx::thedriver();
    printf("renderer: %s\n", d.renderer.c_str());
    printf("version: %s\n", d.version.c_str());
    printf("surface bits: red %d, green %d, blue %d, alpha %d, depth %d\n",
           d.red, d.green, d.blue, d.alpha, d.depth);
    EXPECT_GT(d.red, 0) << "no OpenGL context: " << d.renderer;
    const char *asked = getenv("VX_DRIVER");
    if (asked == nullptr || *asked == '\0')
        return;
    EXPECT_EQ(asked, vx::drivernames(d.kind)) << "renderer " << d.renderer;
}

// The marks themselves, on whatever driver this is: "here" names it, so a
// block marked for it expects its failures; "elsewhere" names every other
// kind, so the block is an ordinary check.
unsigned here() { return vx::thedriver().marks; }
unsigned elsewhere() { return ~vx::thedriver().marks & 31u; }
// ./run skips the marks of this reason when it counts driver faults.
const char selftest[] = "self-test: not a driver fault";

TEST(driver_fault, a_marked_block_that_passes_fails_the_test) {
    EXPECT_NONFATAL_FAILURE(DRIVER_FAULT(here(), selftest, "a reproducer") EXPECT_TRUE(true),
                            "passes now on");
}

TEST(driver_fault, a_marked_block_that_fails_ends_the_test_as_skipped_not_failed) {
    ::testing::TestPartResultArray parts;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        DRIVER_FAULT(here(), selftest, "a reproducer") {
            EXPECT_TRUE(false) << "first expected failure";
            EXPECT_EQ(1, 2) << "second";
        }
    }
    int failures = 0, skips = 0;
    std::string message;
    for (int i = 0; i < parts.size(); i++) {
        failures += parts.GetTestPartResult(i).failed();
        if (parts.GetTestPartResult(i).skipped()) {
            skips++;
            message = parts.GetTestPartResult(i).message();
        }
    }
    EXPECT_EQ(0, failures) << "a known fault is not a failure";
    EXPECT_EQ(1, skips) << "nor a pass";
    EXPECT_NE(std::string::npos, message.find(std::string(selftest) + " (reproducer: a reproducer)"))
        << message;
}

TEST(driver_fault, a_block_marked_for_other_drivers_is_an_ordinary_check) {
    EXPECT_NONFATAL_FAILURE(DRIVER_FAULT(elsewhere(), selftest, "a reproducer")
                                EXPECT_TRUE(false) << "an ordinary failure",
                            "an ordinary failure");
}

const GLfloat background[4] = {0.0f, 0.0f, 0.0f, 0.0f};
using vx::directquad;

// A rectangle of the back buffer, read directly.
vx::frame readdirect(int x, int y, int w, int h) {
    vx::frame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.bytes.assign((size_t)w * h * 4, 0);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, f.bytes.data());
    return f;
}

const vx::colour black = vx::rgb(0, 0, 0);
const vx::colour white = vx::rgb(1, 1, 1);

// The fault's reproducer (tools/common/known_faults.cpp) on a context of
// its own does not see the fault.
void expectholds(vxcommon::fault_id id) {
    vxcommon::fault_outcome seen = vxcommon::reproduce_fault(id);
    ASSERT_TRUE(seen.ran) << seen.seen;
    EXPECT_FALSE(seen.shows) << vxcommon::fault_records[id].reason << ": " << seen.seen;
}

class direct_gl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << "no OpenGL context without the plug-in";
        glClearColor(background[0], background[1], background[2], background[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    vx::directgl gl{64, 64};
};

// OpenGL clamps the alpha-test reference into 0..1 when glAlphaFunc is
// called; softpipe, zink and llvmpipe on a 16-bit surface keep the negative
// value for the compare, though GL_ALPHA_TEST_REF reads 0.  (The plug-in
// clamps before the call, so its own alpha tests pass on these drivers.)
TEST_F(direct_gl, negative_alpha_reference_is_clamped_to_zero) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, -0.5f);
    GLfloat ref = -1;
    glGetFloatv(GL_ALPHA_TEST_REF, &ref);
    EXPECT_EQ(0.0f, ref) << "GL_ALPHA_TEST_REF";
    glColor4f(1, 1, 1, 0);
    directquad(-1, -1, 1, 1, true);
    // The fault itself: the reproducer that valdorix-check runs too.
    DRIVER_FAULT_OF(vx::unclampedalpharef)
        expectholds(vxcommon::fault_unclampedalpharef);
    glAlphaFunc(GL_GREATER, 0.0f); // the plug-in's clamped call: right everywhere
    glClear(GL_COLOR_BUFFER_BIT);
    directquad(-1, -1, 1, 1, true);
    EXPECT_COLOUR_WITHIN("alpha 0 against GL_GREATER 0: discarded", readdirect(16, 16, 32, 32),
                         black, 1);
}

TEST_F(direct_gl, new_context_reads_the_modelview_matrix_mode) {
    DRIVER_FAULT_OF(vx::zinkmatrixmode)
        expectholds(vxcommon::fault_zinkmatrixmode);
}

// glPolygonMode(GL_FRONT, GL_LINE), as x_geometry(X_WIREFRAME) calls it:
// front faces are outlined along their edges only, back faces stay filled.
TEST_F(direct_gl, front_line_mode_outlines_front_faces_only) {
    glPolygonMode(GL_FRONT, GL_LINE);
    glColor4f(1, 1, 1, 1);
    directquad(-0.75f, -0.75f, -0.05f, 0.75f, true); // front, left
    directquad(0.05f, -0.75f, 0.75f, 0.75f, false);  // back, right
    GLint mode[2] = {-1, -1};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(GL_LINE, mode[0]) << "front";
    DRIVER_FAULT_OF(vx::zinkwireframe)
        expectholds(vxcommon::fault_zinkwireframe);
}

// A glReadPixels between two blended draws changes what the second makes
// on softpipe (tools/common/known_faults.cpp).  This is why the inspector
// takes the frames it shows as the play's from a play that reads nothing
// back between batches.
TEST_F(direct_gl, a_readback_between_blended_draws_changes_nothing) {
    DRIVER_FAULT_OF(vx::readbackrounds)
        expectholds(vxcommon::fault_readbackrounds);
}

// glTexImage2D of a 256x256 level from a buffer that holds a 64x16 one and
// ends at an unreadable page, in a program of its own (upload_past_buffer).
// The caller's fault; on a sound stack the access violation reaches the
// program (status 3).  Under Wine with these drivers the call returns, and
// the next upload waits for ever (status 5): this is how a host that hands
// the plug-in fewer texels than the texture's slot holds shows as a hang
// inside glTexImage2D, and why the stand-in host sizes every upload by the
// texture its handle holds and ends a play whose call does not return.
// (A suite of its own: valdorix-check's tests take the direct_gl suite as
// the reproducers it runs itself, and it does not start this program.)
TEST(upload_past_buffer, an_upload_past_its_buffer_end_fails_and_the_next_upload_returns) {
    vxcommon::process_spec job;
    job.commandline = vxcommon::quote_argument(VXPASTBUFFER);
    vxcommon::processrun run = vxcommon::runprocess(job);
    ASSERT_TRUE(run.started) << run.why;
    ASSERT_FALSE(run.timedout) << "the program did not end by itself: " << run.out;
    ASSERT_NE(1u, run.status) << run.out;
    DRIVER_FAULT_OF(vx::uploadpastbuffer)
        EXPECT_EQ(3u, run.status) << run.out;
}

} // namespace
