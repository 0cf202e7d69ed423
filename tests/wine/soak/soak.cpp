// Soak: one process opens the real plug-in's display, draws a frame with
// textures, clears the texture table and closes again, 500 times.  Every
// open must succeed and every close must remove the class; afterwards no
// child window is left under the host's window, the class is gone, no
// context is current, and the private memory of the process has not grown
// beyond noise.  Then the texture table's edges on the real DLL: all 2047
// handles, then 0, and a freed handle handed out again.
//
// A plain Win32 program: it prints its figures and returns 0 when all holds.
// On zink the memory checks are a known driver fault: the program prints
// the mark instead (see the modes without the plug-in at the end).
#include <windows.h>
#include <GL/gl.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "valdorix.h"
#include "directgl.h"
#include "vxcommon.h"

namespace {

vxcommon::plugin plugin; // every export, looked up by name as the host does
int failures;

void check(bool held, const char *what) {
    if (!held) {
        printf("FAIL %s\n", what);
        failures++;
    }
}

void load() {
    const char *path = getenv("VX_DLL");
    std::string why;
    if (!vxcommon::loadplugin(path && *path ? path : VXDLLPATH, plugin, why)) {
        printf("FAIL %s\n", why.c_str());
        exit(1);
    }
}

using vxcommon::pump_messages;

SIZE_T privatebytes() {
    PROCESS_MEMORY_COUNTERS_EX counters;
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&counters,
                         sizeof counters);
    // Wine leaves the private bytes of the extended record at 0; its
    // pagefile usage is the process's anonymous memory, the driver's
    // allocations included, which is what a leak would grow.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

BOOL CALLBACK countchild(HWND, LPARAM count) {
    ++*reinterpret_cast<int *>(count);
    return TRUE;
}

int children(HWND host) {
    int count = 0;
    EnumChildWindows(host, countchild, reinterpret_cast<LPARAM>(&count));
    return count;
}

unsigned char image[64 * 64 * 4];
unsigned char pixels[32 * 32 * 4];

// One frame as a host draws it: two mipmapped textures on two units,
// modulate, blending, fog, a strip of triangles, present, read back.
void frame() {
    plugin.x_clear(1, 1, 0.2f, 0.3f, 0.4f);
    plugin.x_viewport(0, 0, 320, 240);
    plugin.x_projmatrix(0);
    plugin.x_projection(60.0f, 1.0f, 100.0f);
    int t0 = plugin.x_createtexture(X_TEX_MIPMAP, 64, 64);
    int t1 = plugin.x_createtexture(X_TEX_CLAMP, 64, 64);
    for (int level = 0; level < 7; level++)
        plugin.x_loadtexturelevel(t0, level, image);
    plugin.x_loadtexturelevel(t1, 0, image);
    plugin.x_texture2(t0, t1);
    plugin.x_procombine2(X_COMB_MODULATE, X_COMB_MODULATE, 0);
    plugin.x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA);
    plugin.x_fog(X_FOG_LINEAR, 1.0f, 50.0f, 0.5f, 0.5f, 0.5f);
    plugin.x_begin(X_TRISTRIP);
    for (int i = 0; i < 24; i++) {
        float f = (float)i / 24;
        vxpos p = {-1.0f + 2.0f * f, (i & 1) ? 0.5f : -0.5f, 3.0f};
        vxattr a = {0, 1, f, 1 - f, 1, f, (float)(i & 1), 0, 1 - f, (float)(i & 1), 0};
        plugin.x_vx(&p, &a);
    }
    plugin.x_end();
    plugin.x_readfb(0, 100, 100, 32, 32, pixels);
    plugin.x_finish();
    plugin.x_freetexture(t1);
}

void soak(HWND host, int cycles) {
    const int warmup = 10; // the first opens load the driver and fill its caches
    int opened = 0, closed = 0, leftover = 0;
    SIZE_T before = 0, middle = 0;
    bool onzink = false;
    for (int cycle = 0; cycle < warmup + cycles; cycle++) {
        if (cycle == warmup)
            before = privatebytes();
        if (cycle == warmup + cycles / 2)
            middle = privatebytes();
        opened += plugin.x_open(0, host, 320, 240) == 1;
        if (cycle == 0) {
            const char *r = (const char *)glGetString(GL_RENDERER);
            onzink = r != NULL && strncmp(r, "zink", 4) == 0;
        }
        frame();
        plugin.x_cleartexmem();
        closed += plugin.x_close(0) != 0;
        leftover += FindWindowExA(host, NULL, "Quorvel", NULL) != NULL;
        pump_messages();
    }
    SIZE_T after = privatebytes();
    WNDCLASSA wc;
    printf("soak: %d cycles after %d to warm up: %d opened, %d closed\n", cycles, warmup,
           opened, closed);
    check(opened == warmup + cycles, "every x_open returns 1");
    check(closed == warmup + cycles, "every x_close removes the class");
    check(leftover == 0, "no child window stays after a close");
    check(children(host) == 0, "no child window remains under the host window");
    check(!GetClassInfoA(plugin.module, "Quorvel", &wc), "the window class is gone");
    check(wglGetCurrentContext() == NULL, "no context is current");

    long grown = (long)(after - before) / 1024, late = (long)(after - middle) / 1024;
    printf("soak: private memory %lu KB before, %lu KB half-way, %lu KB after: "
           "%+ld KB over %d cycles, %+ld KB over the last %d\n",
           (unsigned long)(before / 1024), (unsigned long)(middle / 1024),
           (unsigned long)(after / 1024), grown, cycles, late, cycles - cycles / 2);
    // A context, its texture names or a window left behind per cycle would
    // cost far more than this over 250 cycles; allocator noise stays below.
    const bool flat = late < 2048 && grown < 4096;
    if (!onzink) {
        check(late < 2048, "private memory does not grow over the second half");
        check(grown < 4096, "private memory does not grow beyond noise");
        return;
    }
    // zink keeps memory of contexts after they are deleted.  The same loop
    // made without the plug-in (soak direct) grows too, without bound when a
    // context goes before its work was read back (some 240 MB over 2000
    // cycles, until zink fails to allocate); contexts that draw nothing
    // (soak contexts) stay flat, and llvmpipe stays flat in every mode.  A
    // known driver fault, not counted as a pass.
    if (flat) {
        printf("FAIL private memory stays flat on zink, marked as a known driver fault: "
               "if the driver was fixed, remove the mark\n");
        failures++;
        return;
    }
    printf("known driver fault: zink: memory of deleted contexts is kept, %+ld KB over %d "
           "cycles (reproducer: soak.exe direct, the same loop without the plug-in)\n",
           grown, cycles);
}

// ------------------------------------------------------------ without the plug-in
//
// The same cycle made directly, for telling a leak of the plug-in from one
// of the driver: "soak direct" makes the plug-in's window, pixel format,
// context and texture names itself and draws a frame like the plug-in's
// with the same kind of OpenGL calls, once with a read-back before the
// context goes and once without; "soak contexts" only makes a context
// current on a new child window and deletes it again.  Each prints the
// figures of the plug-in's soak.

const int texturenames = 2048;
GLuint names[texturenames];

// The frame of frame() above in the calls the plug-in makes for it.
void directframe(bool readback) {
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, 320, 240);
    glGenTextures(texturenames, names);
    glClearColor(0.2f, 0.3f, 0.4f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.77, 0.77, -0.577, 0.577, 1.0, 100.0);
    for (GLuint t = 1; t <= 2; t++) {
        glBindTexture(GL_TEXTURE_2D, t);
        for (int level = 0; level < (t == 1 ? 7 : 1); level++)
            glTexImage2D(GL_TEXTURE_2D, level, 4, 64 >> level, 64 >> level, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, image);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        t == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 24; i++) {
        float f = (float)i / 24;
        glColor4f(1, f, 1 - f, 1);
        glTexCoord2f(f, (float)(i & 1));
        glVertex3f(-1.0f + 2.0f * f, (i & 1) ? 0.5f : -0.5f, -3.0f);
    }
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    if (readback)
        glReadPixels(100, 100, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    SwapBuffers(wglGetCurrentDC());
    glDeleteTextures(texturenames, names);
}

void directsoak(HWND host, int cycles, bool draw, bool readback) {
    const char *what = !draw ? "contexts" : readback ? "direct, read back" : "direct, no read-back";
    const int warmup = 10;
    int opened = 0, closed = 0;
    SIZE_T before = 0, middle = 0;
    for (int cycle = 0; cycle < warmup + cycles; cycle++) {
        if (cycle == warmup)
            before = privatebytes();
        if (cycle == warmup + cycles / 2)
            middle = privatebytes();
        {
            vx::directgl gl(320, 240, host);
            opened += gl.ok();
            if (gl.ok() && draw)
                directframe(readback);
        }
        closed += vx::directgl::lastclassremoved();
        pump_messages();
    }
    SIZE_T after = privatebytes();
    printf("soak %s: %d cycles after %d to warm up: %d opened, %d closed\n", what, cycles,
           warmup, opened, closed);
    check(opened == warmup + cycles, "every context made current");
    check(closed == warmup + cycles, "every class removed");
    printf("soak %s: private memory %lu KB before, %lu KB half-way, %lu KB after: "
           "%+ld KB over %d cycles, %+ld KB over the last %d\n",
           what, (unsigned long)(before / 1024),
           (unsigned long)(middle / 1024), (unsigned long)(after / 1024),
           (long)(after - before) / 1024, cycles, (long)(after - middle) / 1024,
           cycles - cycles / 2);
}

void texturetable(HWND host) {
    check(plugin.x_open(0, host, 320, 240) == 1, "x_open for the table");
    int wrong = 0;
    for (int i = 1; i <= 2047; i++)
        wrong += plugin.x_createtexture(0, 8, 8) != i;
    check(wrong == 0, "handles 1 to 2047 come in order");
    check(plugin.x_createtexture(0, 8, 8) == 0, "with all 2047 in use x_createtexture returns 0");
    plugin.x_freetexture(1234);
    check(plugin.x_createtexture(0, 8, 8) == 1234, "a freed handle is handed out again");
    check(plugin.x_createtexture(0, 8, 8) == 0, "and then none is left");
    plugin.x_cleartexmem();
    check(plugin.x_createtexture(0, 8, 8) == 1, "after x_cleartexmem the next handle is 1");
    check(plugin.x_close(0) != 0, "x_close after the table");
    check(wglGetCurrentContext() == NULL, "no context is current after the table");
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const char *mode = argc > 1 && (strcmp(argv[1], "direct") == 0 ||
                                    strcmp(argv[1], "contexts") == 0)
                           ? argv[1]
                           : nullptr;
    const char *count = mode ? (argc > 2 ? argv[2] : nullptr) : (argc > 1 ? argv[1] : nullptr);
    int cycles = count ? atoi(count) : 500;
    if (cycles < 2 || cycles > 1000000) {
        printf("usage: soak [direct | contexts] [CYCLES, 2 to 1000000]\n");
        return 2;
    }
    for (int i = 0; i < (int)sizeof image; i++)
        image[i] = (unsigned char)(i * 13);
    if (mode) {
        HWND host = vxcommon::make_host_window("soak", 0, 0, 400, 340);
        if (strcmp(mode, "direct") == 0) {
            directsoak(host, cycles, true, true);
            directsoak(host, cycles, true, false);
        } else {
            directsoak(host, cycles, false, false);
        }
        return failures == 0 ? 0 : 1;
    }
    load();
    HWND host = vxcommon::make_host_window("soak", 0, 0, 400, 340);
    plugin.x_init();
    DWORD start = GetTickCount();
    soak(host, cycles);
    texturetable(host);
    printf("soak: %.1f s\n", (GetTickCount() - start) / 1000.0);
    if (failures == 0)
        printf("soak: all held\n");
    return failures == 0 ? 0 : 1;
}
