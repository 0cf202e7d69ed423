// valdorix_thirdbatch.dll: the plug-in with deliberate faults, for the
// tests of ./run inspect.  The third batch of every frame is drawn magenta
// (ff00ff) whatever colours its vertices carry, and a vertex whose spare
// word (which the plug-in never reads) is -1 crashes it.  Every export but
// x_begin, x_vx and x_finish is forwarded to valdorix_opengl.dll by the
// export table itself; these three count the batches and pass their calls
// on.
#include <windows.h>

#include "passon.h"
#include "valdorix.h"

namespace {

int batch; // of this frame, from 1

} // namespace

extern "C" {

void XCALL x_begin(int primitive) {
    static auto pass = find<void(XCALL *)(int)>("x_begin");
    batch++;
    pass(primitive);
}

void XCALL x_vx(const vxpos *position, const vxattr *attributes) {
    static auto pass = find<void(XCALL *)(const vxpos *, const vxattr *)>("x_vx");
    if (attributes->spare == -1)
        *(volatile int *)nullptr = 1;
    if (batch != 3)
        return pass(position, attributes);
    vxattr wrong = *attributes;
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
