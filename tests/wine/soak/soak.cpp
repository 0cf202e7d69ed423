// Soak: one process opens the real plug-in's display, draws a frame with
// textures, clears the texture table and closes again, 500 times.  Every
// open must succeed and every close must remove the class; afterwards no
// child window is left under the host's window, the class is gone, no
// context is current, and the private memory of the process has not grown
// beyond noise.  Then the texture table's edges on the real DLL: all 2047
// handles, then 0, and a freed handle handed out again.
//
// A plain Win32 program: it prints its figures and returns 0 when all holds.
#include <windows.h>
#include <GL/gl.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "valdorix.h"

namespace {

struct {
    decltype(&x_init) init;
    decltype(&x_open) open;
    decltype(&x_close) close;
    decltype(&x_clear) clear;
    decltype(&x_viewport) viewport;
    decltype(&x_projmatrix) projmatrix;
    decltype(&x_projection) projection;
    decltype(&x_createtexture) createtexture;
    decltype(&x_loadtexturelevel) loadtexturelevel;
    decltype(&x_freetexture) freetexture;
    decltype(&x_cleartexmem) cleartexmem;
    decltype(&x_texture2) texture2;
    decltype(&x_procombine2) procombine2;
    decltype(&x_blend) blend;
    decltype(&x_fog) fog;
    decltype(&x_begin) begin;
    decltype(&x_vx) vx;
    decltype(&x_end) end;
    decltype(&x_finish) finish;
    decltype(&x_readfb) readfb;
} vx;

HMODULE dll;
int failures;

void check(bool held, const char *what) {
    if (!held) {
        printf("FAIL %s\n", what);
        failures++;
    }
}

template <typename T> void entry(T &slot, const char *name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    if (!slot) {
        printf("FAIL no export %s\n", name);
        exit(1);
    }
}

void load() {
    const char *path = getenv("VX_DLL");
    dll = LoadLibraryA(path && *path ? path : VXDLLPATH);
    if (!dll) {
        printf("FAIL cannot load %s\n", path && *path ? path : VXDLLPATH);
        exit(1);
    }
    entry(vx.init, "x_init");
    entry(vx.open, "x_open");
    entry(vx.close, "x_close");
    entry(vx.clear, "x_clear");
    entry(vx.viewport, "x_viewport");
    entry(vx.projmatrix, "x_projmatrix");
    entry(vx.projection, "x_projection");
    entry(vx.createtexture, "x_createtexture");
    entry(vx.loadtexturelevel, "x_loadtexturelevel");
    entry(vx.freetexture, "x_freetexture");
    entry(vx.cleartexmem, "x_cleartexmem");
    entry(vx.texture2, "x_texture2");
    entry(vx.procombine2, "x_procombine2");
    entry(vx.blend, "x_blend");
    entry(vx.fog, "x_fog");
    entry(vx.begin, "x_begin");
    entry(vx.vx, "x_vx");
    entry(vx.end, "x_end");
    entry(vx.finish, "x_finish");
    entry(vx.readfb, "x_readfb");
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

HWND makehost() {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "vxsoakhost";
    RegisterClassA(&wc);
    HWND wnd = CreateWindowExA(0, "vxsoakhost", "soak", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                               0, 400, 340, NULL, NULL, wc.hInstance, NULL);
    pump();
    return wnd;
}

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
    vx.clear(1, 1, 0.2f, 0.3f, 0.4f);
    vx.viewport(0, 0, 320, 240);
    vx.projmatrix(0);
    vx.projection(60.0f, 1.0f, 100.0f);
    int t0 = vx.createtexture(X_TEX_MIPMAP, 64, 64);
    int t1 = vx.createtexture(X_TEX_CLAMP, 64, 64);
    for (int level = 0; level < 7; level++)
        vx.loadtexturelevel(t0, level, image);
    vx.loadtexturelevel(t1, 0, image);
    vx.texture2(t0, t1);
    vx.procombine2(X_COMB_MODULATE, X_COMB_MODULATE, 0);
    vx.blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA);
    vx.fog(X_FOG_LINEAR, 1.0f, 50.0f, 0.5f, 0.5f, 0.5f);
    vx.begin(X_TRISTRIP);
    for (int i = 0; i < 24; i++) {
        float f = (float)i / 24;
        vxpos p = {-1.0f + 2.0f * f, (i & 1) ? 0.5f : -0.5f, 3.0f};
        vxattr a = {0, 1, f, 1 - f, 1, f, (float)(i & 1), 0, 1 - f, (float)(i & 1), 0};
        vx.vx(&p, &a);
    }
    vx.end();
    vx.readfb(0, 100, 100, 32, 32, pixels);
    vx.finish();
    vx.freetexture(t1);
}

void soak(HWND host, int cycles) {
    const int warmup = 10; // the first opens load the driver and fill its caches
    int opened = 0, closed = 0, leftover = 0;
    SIZE_T before = 0, middle = 0;
    for (int cycle = 0; cycle < warmup + cycles; cycle++) {
        if (cycle == warmup)
            before = privatebytes();
        if (cycle == warmup + cycles / 2)
            middle = privatebytes();
        opened += vx.open(0, host, 320, 240) == 1;
        frame();
        vx.cleartexmem();
        closed += vx.close(0) != 0;
        leftover += FindWindowExA(host, NULL, "Quorvel", NULL) != NULL;
        pump();
    }
    SIZE_T after = privatebytes();
    WNDCLASSA wc;
    printf("soak: %d cycles after %d to warm up: %d opened, %d closed\n", cycles, warmup,
           opened, closed);
    check(opened == warmup + cycles, "every x_open returns 1");
    check(closed == warmup + cycles, "every x_close removes the class");
    check(leftover == 0, "no child window stays after a close");
    check(children(host) == 0, "no child window remains under the host window");
    check(!GetClassInfoA(dll, "Quorvel", &wc), "the window class is gone");
    check(wglGetCurrentContext() == NULL, "no context is current");

    long grown = (long)(after - before) / 1024, late = (long)(after - middle) / 1024;
    printf("soak: private memory %lu KB before, %lu KB half-way, %lu KB after: "
           "%+ld KB over %d cycles, %+ld KB over the last %d\n",
           (unsigned long)(before / 1024), (unsigned long)(middle / 1024),
           (unsigned long)(after / 1024), grown, cycles, late, cycles - cycles / 2);
    // A context, its texture names or a window left behind per cycle would
    // cost far more than this over 250 cycles; allocator noise stays below.
    check(late < 2048, "private memory does not grow over the second half");
    check(grown < 4096, "private memory does not grow beyond noise");
}

void texturetable(HWND host) {
    check(vx.open(0, host, 320, 240) == 1, "x_open for the table");
    int wrong = 0;
    for (int i = 1; i <= 2047; i++)
        wrong += vx.createtexture(0, 8, 8) != i;
    check(wrong == 0, "handles 1 to 2047 come in order");
    check(vx.createtexture(0, 8, 8) == 0, "with all 2047 in use x_createtexture returns 0");
    vx.freetexture(1234);
    check(vx.createtexture(0, 8, 8) == 1234, "a freed handle is handed out again");
    check(vx.createtexture(0, 8, 8) == 0, "and then none is left");
    vx.cleartexmem();
    check(vx.createtexture(0, 8, 8) == 1, "after x_cleartexmem the next handle is 1");
    check(vx.close(0) != 0, "x_close after the table");
    check(wglGetCurrentContext() == NULL, "no context is current after the table");
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    int cycles = argc > 1 ? atoi(argv[1]) : 500;
    for (int i = 0; i < (int)sizeof image; i++)
        image[i] = (unsigned char)(i * 13);
    load();
    HWND host = makehost();
    vx.init();
    DWORD start = GetTickCount();
    soak(host, cycles);
    texturetable(host);
    printf("soak: %.1f s\n", (GetTickCount() - start) / 1000.0);
    if (failures == 0)
        printf("soak: all held\n");
    return failures == 0 ? 0 : 1;
}
