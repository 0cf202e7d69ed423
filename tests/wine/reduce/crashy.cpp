// valdorix_crashy.dll: the plug-in, but one call pattern crashes it, for the
// tests of ./run reduce.  It keeps track of the texture bound on unit 1 and
// of the colour mode of the last x_procombine; a vertex sent while unit 1
// holds a texture and the colour mode is X_COMB_SHADE writes through a null
// pointer.  Every export but these four is forwarded to valdorix_opengl.dll
// by the export table itself; these four pass their calls on as well.
#include <windows.h>

#include "passon.h"
#include "valdorix.h"

namespace {

int unit1;
int colourmode;

} // namespace

extern "C" {

int XCALL x_texture(int handle) {
    static auto pass = find<int(XCALL *)(int)>("x_texture");
    unit1 = 0;
    return pass(handle);
}

int XCALL x_texture2(int handle0, int handle1) {
    static auto pass = find<int(XCALL *)(int, int)>("x_texture2");
    unit1 = handle1;
    return pass(handle0, handle1);
}

int XCALL x_procombine(int rgbmode, int alphamode) {
    static auto pass = find<int(XCALL *)(int, int)>("x_procombine");
    colourmode = rgbmode;
    return pass(rgbmode, alphamode);
}

void XCALL x_vx(const vxpos *position, const vxattr *attributes) {
    static auto pass = find<void(XCALL *)(const vxpos *, const vxattr *)>("x_vx");
    if (unit1 != 0 && colourmode == X_COMB_SHADE)
        *(volatile int *)nullptr = 1;
    pass(position, attributes);
}
}
