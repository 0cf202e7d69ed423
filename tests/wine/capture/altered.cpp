// valdorix_altered.dll: the plug-in with one deliberate fault, for the tests
// of ./run compare.  Every export but x_geometry is forwarded to
// valdorix_opengl.dll by the export table itself; x_geometry draws filled
// where wireframe was asked for, so exactly the frames with wireframe
// geometry change.
#include <windows.h>

typedef int(__cdecl *geometryfn)(int);

extern "C" int __cdecl x_geometry(int mode) {
    static geometryfn real = (geometryfn)(void *)GetProcAddress(
        LoadLibraryA("valdorix_opengl.dll"), "x_geometry");
    return real(mode == 1 ? 0 : mode);
}
