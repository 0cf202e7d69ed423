// Which OpenGL driver a Wine test runs on, and the marks for its known
// faults.
//
// The tests hold on any conforming driver; where a driver breaks OpenGL
// itself (a fault reproduced without the plug-in, by a test that makes the
// same OpenGL calls directly), the checks that its fault fails sit in a
// DRIVER_FAULT block for that driver, the way Wine marks todo_wine:
//
//     DRIVER_FAULT(vx::zink, "GL_MATRIX_MODE reads 0 on a new context",
//                  "render_tests --gtest_filter=direct_gl.new_context_...")
//         EXPECT_EQ(vx::glint(GL_MATRIX_MODE), GL_MODELVIEW);
//
// or, for a fault of the list below, DRIVER_FAULT_OF(vx::zinkmatrixmode).
//
// On the named drivers the block's failures are expected: each is printed
// as "known driver fault" with the reason and the reproducer, and the test
// ends as skipped, so it is never counted as a pass.  A block that passes
// there fails the test ("passes now"), so the mark goes when the driver is
// fixed.  On every other driver the block is an ordinary check.
#pragma once

#include <windows.h>

#include <string>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "directgl.h"
#include "known_faults.h"

namespace vx {

// The Mesa drivers the matrix runs on (a set of them is a bit mask), as
// the known-fault list names them.
using vxcommon::driverkind;
using vxcommon::llvmpipe;
using vxcommon::softpipe;
using vxcommon::zink;
using vxcommon::otherdriver;
using vxcommon::llvmpipe16;

struct driverinfo {
    std::string renderer, version;
    driverkind kind = otherdriver;
    // The kinds that DRIVER_FAULT marks match: the kind, and llvmpipe16 for
    // llvmpipe on a 16-bit surface.
    unsigned marks = otherdriver;
    // The bits a channel of a surface like the plug-in's (32-bit colour
    // request; the screen's depth decides what it gets).
    int red = 0, green = 0, blue = 0, alpha = 0, depth = 0;
};

// The driver of the current context, or, without one, of a context made for
// the question on a hidden window of its own.  Read once per program.
const driverinfo &thedriver();

// llvmpipe with 8 bits a colour channel: the driver the golden frames were
// made on, and the only one on which they are exact.
bool referencedriver();

// One DRIVER_FAULT block; see the top of this file.
class driverfault {
public:
    driverfault(const char *file, int line, unsigned drivers, const char *reason,
                const char *reproducer);
    ~driverfault();
    driverfault(const driverfault &) = delete;
    driverfault &operator=(const driverfault &) = delete;
    // True once, so that the block runs once inside a for statement.
    bool once() { return !done && (done = true); }

private:
    const char *file;
    int line;
    const char *reason, *reproducer;
    unsigned matched; // the marked kinds this driver is
    bool marked, done = false;
    ::testing::TestPartResultArray results;
    ::testing::ScopedFakeTestPartResultReporter *intercept = nullptr;
};

// The mask as names: "softpipe, zink".
std::string drivernames(unsigned drivers);

// The known driver faults of tools/common/known_faults.h, each a record of
// the drivers it shows on, what goes wrong, and the test that reproduces it
// without the plug-in.  Mark a check with DRIVER_FAULT_OF(vx::zinkmatrixmode).
struct knownfault {
    unsigned drivers;
    const char *reason;
    const char *reproducer;
};

#define VX_DRIVER_FAULT_DECLARE(id, drivers, reason, test) extern const knownfault id;
VX_KNOWN_FAULTS(VX_DRIVER_FAULT_DECLARE)
#undef VX_DRIVER_FAULT_DECLARE
// An upload past its buffer's end, outside that table: its reproducer's
// second upload never returns, so it runs as a program of its own
// (upload_past_buffer), which valdorix-check does not start.
extern const knownfault uploadpastbuffer; // llvmpipe, softpipe, zink

} // namespace vx

#define DRIVER_FAULT_CAT2(a, b) a##b
#define DRIVER_FAULT_CAT(a, b) DRIVER_FAULT_CAT2(a, b)
#define DRIVER_FAULT(drivers, reason, reproducer)                            \
    for (::vx::driverfault DRIVER_FAULT_CAT(fault_, __LINE__)(               \
             __FILE__, __LINE__, (drivers), (reason), (reproducer));         \
         DRIVER_FAULT_CAT(fault_, __LINE__).once();)
#define DRIVER_FAULT_OF(fault)                                               \
    DRIVER_FAULT((fault).drivers, (fault).reason, (fault).reproducer)
