// The stand-in Windows platform's fault switches and accounting, one
// definition for both sets of stand-ins: the recording ones of the unit
// tests (stand.h) and the do-nothing ones of the fuzz target, the heap
// check and the instruction counts (noop/noop.h).  Plain data: the
// do-nothing side allocates nothing.
#pragma once

#include "shell/plugstate.h"

namespace vxplatform {

enum choosefault {
    choosefine,    // ChoosePixelFormat finds a format for every request
    choosefail32,  // ... only for requests of at most 16 colour and depth bits
    choosefailall, // ... for none
};

// Each switch makes one service fail the way the platform reports it.
struct faultswitches {
    bool registerclass = false; // RegisterClassA returns 0
    bool createwindow = false;  // CreateWindowExA returns NULL
    bool getdc = false;         // GetDC returns NULL
    choosefault choosepixelformat = choosefine;
    bool setpixelformat = false;  // SetPixelFormat returns FALSE
    bool createcontext = false;   // wglCreateContext returns NULL
    bool makecurrent = false;     // wglMakeCurrent(dc, rc) returns FALSE;
                                  // releasing with two NULLs still works
    bool nomultitexcoord = false; // wglGetProcAddress lacks glMultiTexCoord3fARB
    bool noactivetexture = false; // wglGetProcAddress lacks glActiveTextureARB
    bool swapbuffers = false;     // SwapBuffers returns FALSE
    bool unregisterclass = false; // UnregisterClassA returns FALSE and the
                                  // class stays registered
};

// What the platform holds for the plug-in right now.  The host window
// belongs to the host and is not counted.
struct accounting {
    int classes = 0;      // window classes registered
    int windows = 0;      // windows created and not destroyed
    int dcs = 0;          // device contexts got and not released
    int contexts = 0;     // rendering contexts created and not deleted
    HGLRC current = NULL; // the thread's current rendering context
    int offcontext = 0;   // OpenGL calls made while no context was current
                          // (the recording OpenGL only)
    int misuses = 0;      // releases of what is not held, a second class or
                          // child (the do-nothing platform only; the
                          // recording one logs them)
    int boxes = 0;        // message boxes shown
};

// No class, window, device context or rendering context is held, and no
// context is current.
inline bool nothingheld(const accounting &a) {
    return a.classes == 0 && a.windows == 0 && a.dcs == 0 && a.contexts == 0 && a.current == NULL;
}

} // namespace vxplatform
