// valdorix_faulty.dll: the plug-in with one deliberate fault, for the tests
// of valdorix-check.  Every export but x_blend is forwarded to
// valdorix_opengl.dll by the export table itself; x_blend weighs the source
// by one where its own alpha was asked for, so exactly the scenes that
// blend by source alpha change, and only through the plug-in.  With
// VX_FAULTY=crash in the environment x_blend writes through a null pointer
// instead.
#include <stdlib.h>
#include <string.h>

#include "passon.h"

typedef int(__cdecl *blendfn)(int, int);

extern "C" int __cdecl x_blend(int source, int destination) {
    static blendfn real = find<blendfn>("x_blend");
    const char *mode = getenv("VX_FAULTY");
    if (mode != nullptr && strcmp(mode, "crash") == 0)
        *(volatile int *)nullptr = source;
    return real(source == 0x1204 ? 0x1202 : source, destination); // X_BLEND_OWNALPHA -> ONE
}
