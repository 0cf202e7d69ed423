// valdorix_callsback.dll: the plug-in with deliberate faults in
// x_loadtexturelevel, for the capture's tests of an upload whose call does
// not return.  While it reads the texels of an upload that begins with the
// word 0xdeadbeef it calls vx_during_upload, an export of the test program,
// which makes further calls into the capture, as a host does that goes on
// after an exception inside the plug-in; texels that begin with 0x0badc0de
// (solid:dec0ad0b in a script) crash it.  Every other export is forwarded
// to valdorix_opengl.dll by the export table itself.
#include <windows.h>

#include "passon.h"

extern "C" int __cdecl x_loadtexturelevel(int handle, int level, const void *pixels) {
    static auto pass = find<int(__cdecl *)(int, int, const void *)>("x_loadtexturelevel");
    static auto during = (void(__cdecl *)())(void *)GetProcAddress(GetModuleHandleA(NULL),
                                                                  "vx_during_upload");
    if (pixels && *(const unsigned *)pixels == 0xdeadbeefu && during)
        during();
    if (pixels && *(const unsigned *)pixels == 0x0badc0deu)
        *(volatile int *)nullptr = 1;
    return pass(handle, level, pixels);
}
