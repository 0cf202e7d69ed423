// A plug-in that draws nothing and writes the name of every call it gets, one
// a line, to the file named by VX_RECLOG.  The host tests load it in place of
// the real DLL to see exactly which calls a script run makes, and in which
// order: above all that an error after x_open still ends in x_close.
// VX_RECFAILOPEN=1 makes x_open fail, VX_RECBOX=TEXT makes it show a message
// box first (as the real plug-in does when it cannot open), and
// VX_RECCRASH=1 makes x_clear crash.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "valdorix.h"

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

static int XCALL nobox(void) { return 1; }
static plugininfo info = {"recording plug-in", 1, nobox, nobox};
static int handles;

extern "C" {
plugininfo *XCALL p_getinfo(void) { note("p_getinfo"); return &info; }
int XCALL x_init(void) { note("x_init"); return 0; }
int XCALL x_deinit(void) { note("x_deinit"); return 0; }
int XCALL x_open(int, void *, int, int) {
    note("x_open");
    const char *box = getenv("VX_RECBOX");
    if (box && *box)
        MessageBoxA(nullptr, box, "recording plug-in", MB_OK);
    const char *fail = getenv("VX_RECFAILOPEN");
    return fail && *fail == '1' ? 0 : 1;
}
int XCALL x_close(int) { note("x_close"); return 1; }
void XCALL x_fullscreen(void) { note("x_fullscreen"); }
void XCALL x_viewport(float, float, float, float) { note("x_viewport"); }
void XCALL x_clear(int, int, float, float, float) {
    note("x_clear");
    const char *crash = getenv("VX_RECCRASH");
    if (crash && *crash == '1')
        *(volatile int *)nullptr = 0;
}
int XCALL x_readfb(int, int, int, int, int, void *) { note("x_readfb"); return 1; }
int XCALL x_finish(void) { note("x_finish"); return 1; }
void XCALL x_flush(void) { note("x_flush"); }
unsigned int XCALL x_fastfpu(int) { note("x_fastfpu"); return 0; }
void XCALL x_reset(void) { note("x_reset"); }
int XCALL x_createtexture(int, int, int) { note("x_createtexture"); return ++handles; }
int XCALL x_loadtexturelevel(int, int, const void *) { note("x_loadtexturelevel"); return 0; }
int XCALL x_freetexture(int) { note("x_freetexture"); return 0; }
int XCALL x_cleartexmem(void) { note("x_cleartexmem"); return 0; }
int XCALL x_texture(int) { note("x_texture"); return 1; }
int XCALL x_texture2(int, int) { note("x_texture2"); return 1; }
int XCALL x_mask(int, int, int) { note("x_mask"); return 0; }
int XCALL x_dither(int) { note("x_dither"); return 0; }
int XCALL x_zrange(void) { note("x_zrange"); return 1; }
int XCALL x_zdecal(float) { note("x_zdecal"); return 1; }
int XCALL x_blend(int, int) { note("x_blend"); return 1; }
int XCALL x_alphatest(float) { note("x_alphatest"); return 1; }
int XCALL x_fog(int, float, float, float, float, float) { note("x_fog"); return 0; }
int XCALL x_combine(void) { note("x_combine"); return 0; }
int XCALL x_combine2(int, int, int) { note("x_combine2"); return 0; }
int XCALL x_envcolor(float, float, float, float) { note("x_envcolor"); return 1; }
int XCALL x_procombine(int, int) { note("x_procombine"); return 1; }
int XCALL x_procombine2(int, int, int) { note("x_procombine2"); return 1; }
void XCALL x_projmatrix(int) { note("x_projmatrix"); }
void XCALL x_matrix(void) { note("x_matrix"); }
void XCALL x_projection(float, float, float) { note("x_projection"); }
void XCALL x_begin(int) { note("x_begin"); }
void XCALL x_end(void) { note("x_end"); }
void XCALL x_vx(const vxpos *, const vxattr *) { note("x_vx"); }
void XCALL x_geometry(int) { note("x_geometry"); }
}
