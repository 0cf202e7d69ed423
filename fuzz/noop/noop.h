// A platform that does nothing: OpenGL and GLU functions that return at
// once, and stand-in Windows services that hand out fake handles, account
// for what is held and fail on request.  Used where the plug-in's own cost
// or behaviour is wanted without a recorder's: the fuzz target, the
// instruction counts and the heap check.  It allocates nothing.
#pragma once

#include "shell/plugstate.h"

namespace noop {

// Each switch makes one service fail the way the platform reports it.
struct faultswitches {
    bool registerclass;   // RegisterClassA returns 0
    bool createwindow;    // CreateWindowExA returns NULL
    bool getdc;           // GetDC returns NULL
    bool choose32;        // ChoosePixelFormat fails above 16 bits
    bool chooseall;       // ChoosePixelFormat fails for every request
    bool setpixelformat;  // SetPixelFormat returns FALSE
    bool createcontext;   // wglCreateContext returns NULL
    bool makecurrent;     // wglMakeCurrent(dc, rc) returns FALSE
    bool nomultitexcoord; // wglGetProcAddress lacks glMultiTexCoord3fARB
    bool noactivetexture; // wglGetProcAddress lacks glActiveTextureARB
    bool swapbuffers;     // SwapBuffers returns FALSE
};

// What the plug-in holds right now.  A release of something not held, or
// a second registration of the class, counts as a misuse.
struct accounting {
    int classes;
    int windows;
    int dcs;
    int contexts;
    HGLRC current;
    int misuses;
    int boxes; // message boxes shown
};

extern faultswitches faults;
accounting live();
bool nothinglive(); // no class, window, device context or context, none current

// Forget everything held and every fault; the next handles start again.
void reset();

HWND hostwnd();
HINSTANCE instance();

// glReadPixels writes, and glTexImage2D reads, every byte of an image of at
// most this many bytes, so that a wrong size or pointer shows up under
// AddressSanitizer; a larger image is refused and touched nowhere, as
// OpenGL refuses a size beyond its limits.
enum { touchlimit = 1 << 18 };
// The bytes OpenGL moves for a w by h image of this format and type, or 0
// when it would move none (a size not positive, or beyond the limit).
long imagebytes(GLsizei w, GLsizei h, GLenum format, GLenum type);

} // namespace noop
