// The known driver faults, each written once: the drivers it shows on, what
// goes wrong, and the direct-OpenGL reproducer that shows it without the
// plug-in.  The Wine tests mark their checks with these records
// (DRIVER_FAULT_OF in tests/wine/support/driver.h) and valdorix-check runs
// the same reproducers on a user's driver, so the two never disagree.
//
// A row: X(id, drivers, reason, reproducer test).  The test is the name of
// the Wine tier's direct_gl test that calls the reproducer.
#pragma once

#include <string>

namespace vxcommon {

// The Mesa drivers the matrix runs on; a set of them is a bit mask.
// llvmpipe16 is llvmpipe on a surface of fewer than 8 bits a channel (a
// 16-bit screen), which has faults of its own.
enum driverkind : unsigned {
    llvmpipe = 1,
    softpipe = 2,
    zink = 4,
    otherdriver = 8,
    llvmpipe16 = 16,
};

#define VX_KNOWN_FAULTS(X)                                                                        \
    X(unclampedalpharef, softpipe | zink | llvmpipe16,                                            \
      "a negative alpha-test reference is not clamped: alpha 0 passes GL_GREATER against -0.5",   \
      "negative_alpha_reference_is_clamped_to_zero")                                             \
    X(zinkmatrixmode, zink, "GL_MATRIX_MODE reads 0 on a new context",                            \
      "new_context_reads_the_modelview_matrix_mode")                                             \
    X(zinkwireframe, zink,                                                                        \
      "GL_LINE polygon mode for front faces applies to both faces and draws the quad's diagonal", \
      "front_line_mode_outlines_front_faces_only")                                               \
    X(readbackrounds, softpipe,                                                                   \
      "a glReadPixels (or glFlush) between two draws rounds the colour drawn so far to the "      \
      "surface's 8 bits, which the driver otherwise keeps finer until the frame is presented: "   \
      "a draw that blends over it then makes other colours",                                      \
      "a_readback_between_blended_draws_changes_nothing")

enum fault_id {
#define VXCOMMON_FAULT_ID(id, drivers, reason, test) fault_##id,
    VX_KNOWN_FAULTS(VXCOMMON_FAULT_ID)
#undef VXCOMMON_FAULT_ID
    fault_count
};

struct fault_record {
    const char *id;
    unsigned drivers;
    const char *reason;
    const char *test;
};

extern const fault_record fault_records[fault_count];

// What a reproducer saw.  shows: the driver has the fault.  seen: what was
// read, in words ("GL_MATRIX_MODE reads 0x0").
struct fault_outcome {
    bool ran = false; // false: no OpenGL context could be made (seen says why)
    bool shows = false;
    std::string seen;
};

// Runs the fault's reproducer on a context of its own (a hidden 64 by 64
// window of the plug-in's first pixel format), without the plug-in.  The
// context that was current before is current again afterwards.
fault_outcome reproduce_fault(fault_id id);

} // namespace vxcommon
