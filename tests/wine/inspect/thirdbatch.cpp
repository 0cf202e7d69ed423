// valdorix_thirdbatch.dll: the plug-in with deliberate faults, for the
// tests of ./run inspect.  The third batch of every frame is drawn magenta
// (ff00ff) whatever colours its vertices carry, and a vertex whose spare
// word (which the plug-in never reads) is -1 crashes it.  Every export but
// x_begin, x_vx and x_finish is forwarded to valdorix_opengl.dll by the
// export table itself; these three count the batches and pass their calls
// on.  With VX_THIRDBATCH_FAULT in the environment the third batch is
// drawn right but otherwise wrong: "state" sets a polygon offset before
// it that, with offset filling off, changes no pixel; "alpha" gives its vertices
// alpha 0.5 and leaves their colour.
#include <windows.h>

#include <GL/gl.h>
#include <string.h>

#include "passon.h"
#include "valdorix.h"

namespace {

int batch; // of this frame, from 1

// 0 the colour, 1 state only, 2 alpha only.
int fault() {
    static int kind = -1;
    if (kind < 0) {
        char v[16] = "";
        GetEnvironmentVariableA("VX_THIRDBATCH_FAULT", v, sizeof v);
        kind = !strcmp(v, "state") ? 1 : !strcmp(v, "alpha") ? 2 : 0;
    }
    return kind;
}

} // namespace

extern "C" {

void XCALL x_begin(int primitive) {
    static auto pass = find<void(XCALL *)(int)>("x_begin");
    batch++;
    // (The host reads a batch's state before its x_begin: set here, it is
    // the third batch's.)
    if (batch == 2 && fault() == 1)
        glPolygonOffset(3, 5);
    pass(primitive);
}

void XCALL x_vx(const vxpos *position, const vxattr *attributes) {
    static auto pass = find<void(XCALL *)(const vxpos *, const vxattr *)>("x_vx");
    if (attributes->spare == -1)
        *(volatile int *)nullptr = 1;
    if (batch != 3)
        return pass(position, attributes);
    vxattr wrong = *attributes;
    if (fault() == 1)
        return pass(position, attributes);
    if (fault() == 2) {
        wrong.alpha = 0.5f;
        return pass(position, &wrong);
    }
    wrong.red = 1;
    wrong.green = 0;
    wrong.blue = 1;
    pass(position, &wrong);
}

int XCALL x_finish() {
    static auto pass = find<int(XCALL *)()>("x_finish");
    batch = 0;
    return pass();
}

} // extern "C"
