// A plug-in that draws nothing and writes the name of every call it gets, one
// a line, to the file named by VX_RECLOG.  The host tests load it in place of
// the real DLL to see exactly which calls a script run makes, and in which
// order: above all that an error after x_open still ends in x_close.
// VX_RECFAILOPEN=1 makes x_open fail, VX_RECBOX=TEXT makes it show a message
// box first (as the real plug-in does when it cannot open), and
// VX_RECCRASH=1 makes x_clear crash, and VX_RECHANG=NAME makes the call NAME
// wait for ever, using no processor time, as a driver that deadlocks does.
//
// Every export is made from valdorix_exports.h: in the C calling convention
// the caller removes the arguments, so one function that takes none serves
// each, and every result comes back in EAX.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "valdorix.h"
#include "valdorix_exports.h"

static void note(const char *name) {
    const char *path = getenv("VX_RECLOG");
    if (!path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s\n", name);
    fclose(f);
}

static bool set(const char *variable) {
    const char *v = getenv(variable);
    return v && *v == '1';
}

static int XCALL nobox(void) { return 1; }
static plugininfo info = {"recording plug-in", 1, nobox, nobox};
static int handles;

// What each call answers; 0 unless said here.
static uint32_t respond(const char *name) {
    note(name);
    const char *hang = getenv("VX_RECHANG");
    if (hang && !strcmp(name, hang))
        Sleep(INFINITE);
    if (!strcmp(name, "p_getinfo"))
        return (uint32_t)(uintptr_t)&info;
    if (!strcmp(name, "x_open")) {
        const char *box = getenv("VX_RECBOX");
        if (box && *box)
            MessageBoxA(nullptr, box, "recording plug-in", MB_OK);
        return set("VX_RECFAILOPEN") ? 0 : 1;
    }
    if (!strcmp(name, "x_clear") && set("VX_RECCRASH"))
        *(volatile int *)nullptr = 0;
    if (!strcmp(name, "x_createtexture"))
        return (uint32_t)++handles;
    if (!strcmp(name, "x_close") || !strcmp(name, "x_readfb") || !strcmp(name, "x_finish"))
        return 1;
    return 0;
}

// Each export under its own symbol name, which the .def file exports.
#define VXREC_STRING2(x) #x
#define VXREC_STRING(x) VXREC_STRING2(x)
#define VXREC_EXPORT(ord, name, result, kinds)                                              \
    extern "C" uint32_t XCALL rec_##name(void) __asm__(VXREC_STRING(__USER_LABEL_PREFIX__) #name); \
    extern "C" uint32_t XCALL rec_##name(void) { return respond(#name); }
VX_EXPORTS(VXREC_EXPORT)
