// Module entry, the information record and its two boxes, x_init and
// x_deinit, and the fatal-error box.
#include <stdarg.h>
#include <stdio.h>

#include "shell/plugstate.h"
#include "valdorix_version.h"
#include "vx_exports_check.h"

plugstaterecord plugstate;

static int XCALL configurebox() {
    return MessageBoxA(NULL, "Nothing to configure yet.",
                       "Configure OpenGL plugin", MB_OK);
}

static int XCALL aboutbox() {
    return MessageBoxA(NULL,
                       "Valdorix OpenGL renderer, by the valdorix-opengl "
                       "developers.\n\nLet's rock.",
                       "About the OpenGL plugin", MB_OK);
}

// The name carries the release number of valdorix_version.h, the same one
// that the version resource shows.
static plugininfo info = {VX_PLUGIN_NAME, 1, configurebox, aboutbox};

// The debug-trace hook of the fatal-error path; it does nothing, since the plug-in keeps no log.
static void tracehook(const char *, const char *) {}

void fatalerror(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(plugstate.msgbuf, sizeof plugstate.msgbuf, format, args);
    va_end(args);
    plugstate.msgbuf[sizeof plugstate.msgbuf - 1] = 0;
    tracehook("Fatal Error: %s\n", plugstate.msgbuf);
    MessageBoxA(NULL, plugstate.msgbuf, "Valdorix", MB_OK);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        plugstate.isopen = 0;
        plugstate.instance = instance;
        plugstate.childwnd = NULL;
    } else if (reason == DLL_PROCESS_DETACH) {
        x_close(0);
    }
    return TRUE;
}

extern "C" plugininfo *XCALL p_getinfo() { return &info; }

extern "C" int XCALL x_init() {
    plugstate.multitex = 0;
    plugstate.isopen = 0;
    plugstate.wireframe = 0;
    return 0;
}

extern "C" int XCALL x_deinit() { return x_close(0); }
