// opengl32.dll of the tests' own: a driver with one fault we put in.  Placed
// beside valdorix-check.exe and preferred to Wine's own with
// WINEDLLOVERRIDES=opengl32=n,b, it passes every call on to the system's
// opengl32.dll, loaded by its full path, except the one behaviour that
// VX_GLWRAP names breaks as a real driver might:
//
//   alpharef     a negative alpha-test reference is not clamped (the known
//                fault unclampedalpharef): GL_GREATER against it passes
//                every fragment
//   blendfactor  GL_ONE_MINUS_SRC_ALPHA as the destination factor weighs
//                by one (a fault no record describes)
//   texenv       GL_MODULATE of the fixed texture environment replaces
//                (a fault no record describes)
//   nocontext    no context can be made: a machine without OpenGL
//
// Every export is a jump through a pointer filled in when the DLL loads, so
// the arguments reach the real function untouched; those that the real
// DLL lacks stay null.
#include <windows.h>
#include <GL/gl.h>

#include <stdlib.h>
#include <string.h>

// GLWRAP_NAMES(X): every function of opengl32.dll, written by CMake from
// the import library.
#include "glwrap_names.inc"

extern "C" {
#define GLWRAP_POINTER(name) void *real_##name;
GLWRAP_NAMES(GLWRAP_POINTER)
#undef GLWRAP_POINTER
}

// One trampoline an export: jmp *real_NAME.
#define GLWRAP_TRAMPOLINE(name)                                                \
    asm(".globl _wrap_" #name "\n_wrap_" #name ": jmp *_real_" #name "\n");
GLWRAP_NAMES(GLWRAP_TRAMPOLINE)
#undef GLWRAP_TRAMPOLINE

namespace {

enum breakage { none, alpharef, blendfactor, texenv, nocontext };
breakage broken = none;

typedef void(WINAPI *alphafuncfn)(GLenum, GLclampf);
typedef void(WINAPI *blendfuncfn)(GLenum, GLenum);
typedef void(WINAPI *texenvifn)(GLenum, GLenum, GLint);

bool load(HMODULE self) {
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    strcat(path, "\\opengl32.dll");
    HMODULE real = LoadLibraryA(path);
    // Not this DLL again: the system's own, or no driver at all.
    if (real == NULL || real == self)
        return false;
#define GLWRAP_FIND(name) real_##name = (void *)GetProcAddress(real, #name);
    GLWRAP_NAMES(GLWRAP_FIND)
#undef GLWRAP_FIND
    const char *which = getenv("VX_GLWRAP");
    if (which != NULL) {
        if (strcmp(which, "alpharef") == 0)
            broken = alpharef;
        else if (strcmp(which, "blendfactor") == 0)
            broken = blendfactor;
        else if (strcmp(which, "texenv") == 0)
            broken = texenv;
        else if (strcmp(which, "nocontext") == 0)
            broken = nocontext;
    }
    return true;
}

} // namespace

extern "C" void WINAPI broken_glAlphaFunc(GLenum func, GLclampf ref) {
    if (broken == alpharef && func == GL_GREATER && ref < 0)
        func = GL_ALWAYS;
    ((alphafuncfn)real_glAlphaFunc)(func, ref);
}

extern "C" void WINAPI broken_glBlendFunc(GLenum source, GLenum destination) {
    if (broken == blendfactor && destination == GL_ONE_MINUS_SRC_ALPHA)
        destination = GL_ONE;
    ((blendfuncfn)real_glBlendFunc)(source, destination);
}

extern "C" void WINAPI broken_glTexEnvi(GLenum target, GLenum name, GLint value) {
    if (broken == texenv && target == GL_TEXTURE_ENV && name == GL_TEXTURE_ENV_MODE &&
        value == GL_MODULATE)
        value = GL_REPLACE;
    ((texenvifn)real_glTexEnvi)(target, name, value);
}

typedef HGLRC(WINAPI *createcontextfn)(HDC);

extern "C" HGLRC WINAPI broken_wglCreateContext(HDC dc) {
    if (broken == nocontext) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return NULL;
    }
    return ((createcontextfn)real_wglCreateContext)(dc);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        return load(self) ? TRUE : FALSE;
    return TRUE;
}
