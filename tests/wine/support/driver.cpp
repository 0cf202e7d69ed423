// The driver a test runs on and the marks of known driver faults.
#include "driver.h"

#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

namespace vx {

// Identifies the OpenGL driver and settles what the marked checks of a test come to on it. The
// strings and channel bits are read on the first question and cached, so later answers rest on
// that first context. A fault mark compares its mask with the cached bits; on a match it captures
// the block's failures while the mark object lives, and its destructor turns them into a skip, or
// turns their absence into a failure.
static driverinfo readdriver() {
    driverinfo d;
    const char *r = (const char *)glGetString(GL_RENDERER);
    const char *v = (const char *)glGetString(GL_VERSION);
    // glGetString gives null without a usable context, and a std::string cannot be built from
    // null. An empty renderer matches no prefix below, so the kind stays otherdriver.
    d.renderer = r != nullptr ? r : "";
    d.version = v != nullptr ? v : "";
    // zink names the Vulkan driver under it: "zink (llvmpipe ...)".
    if (d.renderer.compare(0, 4, "zink") == 0)
        d.kind = zink;
    else if (d.renderer.compare(0, 8, "softpipe") == 0)
        d.kind = softpipe;
    else if (d.renderer.compare(0, 8, "llvmpipe") == 0)
        d.kind = llvmpipe;
    // Zeroed so that a query that fails leaves 0 bits instead of a stray value.
    GLint bits[5] = {};
    const GLenum names[5] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS,
                             GL_ALPHA_BITS, GL_DEPTH_BITS};
    for (int i = 0; i < 5; i++)
        glGetIntegerv(names[i], &bits[i]);
    d.red = bits[0];
    d.green = bits[1];
    d.blue = bits[2];
    d.alpha = bits[3];
    d.depth = bits[4];
    // The marks are a bit set: llvmpipe with 5 red bits gets llvmpipe | llvmpipe16 and so matches
    // a mark for either.
    d.marks = d.kind;
    if (d.kind == llvmpipe && d.red < 8)
        d.marks |= llvmpipe16;
    return d;
}

const driverinfo &thedriver() {
    // The static's initialiser runs once, on the first call.
    static const driverinfo info = [] {
        if (wglGetCurrentContext() != NULL)
            return readdriver();
        // The temporary context must outlive readdriver(); the result holds its own copies of the
        // strings, so it stays valid after gl is gone.
        directgl gl;
        if (!gl.ok()) {
            // The defaults remain: kind and marks otherdriver, 0 bits a channel. referencedriver()
            // is then false.
            driverinfo none;
            none.renderer = "(no OpenGL context could be made)";
            return none;
        }
        return readdriver();
    }();
    return info;
}

bool referencedriver() {
    const driverinfo &d = thedriver();
    // The kind comes from the start of the renderer string, so "zink (llvmpipe ...)" does not
    // count as llvmpipe here.
    return d.kind == llvmpipe && d.red == 8 && d.green == 8 && d.blue == 8;
}

std::string drivernames(unsigned drivers) {
    static const struct {
        unsigned kind;
        const char *name;
    } names[] = {{llvmpipe, "llvmpipe"},
                 {softpipe, "softpipe"},
                 {zink, "zink"},
                 {otherdriver, "another driver"},
                 {llvmpipe16, "llvmpipe on a 16-bit screen"}};
    // Bits without a table entry add nothing, and a mask of 0 gives an empty string. llvmpipe |
    // zink gives "llvmpipe, zink".
    std::string text;
    for (const auto &n : names)
        if (drivers & n.kind) {
            if (!text.empty())
                text += ", ";
            text += n.name;
        }
    return text;
}

// The test argument must be a string literal, since it is joined to the filter prefix at compile
// time.
#define VX_DRIVER_FAULT_DEFINE(id, drivers, reason, test)                                         \
    const knownfault id = {drivers, reason, "render_tests --gtest_filter=direct_gl." test};
VX_KNOWN_FAULTS(VX_DRIVER_FAULT_DEFINE)
#undef VX_DRIVER_FAULT_DEFINE
const knownfault uploadpastbuffer = {
    llvmpipe | softpipe | zink,
    "an upload that reads past the end of its buffer into an unreadable page returns as if it "
    "had succeeded (no access violation reaches the program), and the next upload waits for ever",
    "upload_past_buffer, run by render_tests "
    "--gtest_filter=upload_past_buffer.an_upload_past_its_buffer_end_fails_and_the_next_upload_returns"};

driverfault::driverfault(const char *sourcefile, int sourceline, unsigned drivers,
                         const char *why, const char *repro)
    : file(sourcefile), line(sourceline), reason(why), reproducer(repro),
      matched(drivers & thedriver().marks), marked(matched != 0) {
    // Without a match intercept stays null and failures reach the test directly.
    if (marked)
        intercept = new ::testing::ScopedFakeTestPartResultReporter(
            ::testing::ScopedFakeTestPartResultReporter::
                INTERCEPT_ONLY_CURRENT_THREAD,
            &results);
}

driverfault::~driverfault() {
    if (!marked)
        return;
    // This has to come before the reports below, or they would land in results instead of the
    // test.
    delete intercept; // failures from here on reach the test again
    const std::string driver = drivernames(matched);
    int failures = 0;
    for (int i = 0; i < results.size(); i++)
        if (results.GetTestPartResult(i).failed())
            failures++;
    // A marked block that recorded no failure fails the test, so a stale mark is noticed.
    if (failures == 0) {
        ADD_FAILURE_AT(file, line)
            << "passes now on " << driver << ", marked as a known driver fault ("
            << reason << "): if the driver was fixed, remove the mark";
        return;
    }
    for (int i = 0; i < results.size(); i++) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        // A failure recorded without a file or line is shown at the mark's own position.
        printf("%s:%d: known driver fault on %s (expected failure): %s\n",
               r.file_name() != nullptr ? r.file_name() : file,
               r.line_number() >= 0 ? r.line_number() : line, driver.c_str(),
               r.summary());
    }
    // The one line the matrix counts, then the test ends as skipped: a
    // known fault is neither a pass nor a failure.
    printf("known driver fault: %s: %s (reproducer: %s); %d expected "
           "failure%s at %s:%d\n",
           driver.c_str(), reason, reproducer, failures, failures == 1 ? "" : "s",
           file, line);
    // The helper below records the skip without returning from the test, so statements after the
    // block still run.
    fflush(stdout);
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, file,
                                      line,
                                      (std::string("known driver fault on ") +
                                       driver + ": " + reason +
                                       " (reproducer: " + reproducer + ")")
                                          .c_str()) = ::testing::Message();
}

} // namespace vx
