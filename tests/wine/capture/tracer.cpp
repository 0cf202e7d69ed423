// valdorix_tracer.dll: a plug-in that passes every call to the real
// plug-in and writes it, word for word, to a trace file.  It stands where
// the capture's tests need an independent record of the calls that reach a
// plug-in: behind the stand-in host directly, behind the capture, and
// behind the replay of a capture.
//
// One line per call: the name, each argument as the 32-bit word passed (in
// hex, floats by their bits), the two vertex records of x_vx in full, the
// texels of an upload as their size and a hash, then "->" and the result
// for the functions that have one.  Window handles and buffer addresses
// change from run to run and are left out.
//
// Settings: VALDORIX_TRACE, the trace file; VALDORIX_TRACE_PLUGIN, the
// plug-in (default valdorix_opengl.dll beside this DLL).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "valdorix_exports.h"
#include "vx_forward.h"
#include "vx_levelsize.h"
#include "vx_limits.h"

typedef uint32_t w32;


namespace {

HINSTANCE self;
HMODULE plugin;
FILE *trace;
struct {
#define TRACER_FIELD(ordinal, name, result, args) vxforward<sizeof(args) - 1>::type name;
    VX_EXPORTS(TRACER_FIELD)
#undef TRACER_FIELD
} real;
int32_t widths[vx_texturehandles], heights[vx_texturehandles];

bool setting(const char *name, char *out) {
    DWORD length = GetEnvironmentVariableA(name, out, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

void start() {
    if (plugin)
        return;
    // GetEnvironmentVariableA, not getenv: a test sets the settings in its
    // own process after the C runtime took its copy of the environment.
    char path[MAX_PATH], file[MAX_PATH];
    if (!setting("VALDORIX_TRACE_PLUGIN", path)) {
        GetModuleFileNameA(self, path, sizeof path);
        char *slash = strrchr(path, '\\');
        snprintf(slash ? slash + 1 : path, sizeof path - (slash ? slash + 1 - path : 0),
                 "valdorix_opengl.dll");
    }
    plugin = LoadLibraryA(path);
    if (!plugin) {
        fprintf(stderr, "tracer: cannot load %s\n", path);
        exit(3);
    }
#define TRACER_FIND(ordinal, name, result, args)                               \
    real.name = (vxforward<sizeof(args) - 1>::type)(void *)GetProcAddress(plugin, #name); \
    if (!real.name) {                                                         \
        fprintf(stderr, "tracer: %s lacks %s\n", path, #name);                \
        exit(3);                                                              \
    }
    VX_EXPORTS(TRACER_FIND)
#undef TRACER_FIND
    if (!setting("VALDORIX_TRACE", file))
        strcpy(file, "NUL");
    trace = fopen(file, "w");
    if (!trace) {
        fprintf(stderr, "tracer: cannot write %s\n", file);
        exit(3);
    }
}

void words(const char *name, int count, const w32 *args) {
    fputs(name, trace);
    for (int i = 0; i < count; i++)
        fprintf(trace, " %08x", args[i]);
}

void result(w32 value) { fprintf(trace, " -> %08x\n", value); }
void noresult() { fputc('\n', trace); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    else if (reason == DLL_PROCESS_DETACH && trace)
        fclose(trace);
    return TRUE;
}

#define EXPORT extern "C" w32 __cdecl

// Functions whose arguments are all plain words.
#define T0(name, hasresult)                               \
    EXPORT name() {                                       \
        start();                                          \
        words(#name, 0, nullptr);                         \
        w32 r = real.name();                              \
        hasresult ? result(r) : noresult();               \
        return r;                                         \
    }
#define T1(name, hasresult)                               \
    EXPORT name(w32 a) {                                  \
        start();                                          \
        w32 args[] = {a};                                 \
        words(#name, 1, args);                            \
        w32 r = real.name(a);                             \
        hasresult ? result(r) : noresult();               \
        return r;                                         \
    }
#define T2(name, hasresult)                               \
    EXPORT name(w32 a, w32 b) {                           \
        start();                                          \
        w32 args[] = {a, b};                              \
        words(#name, 2, args);                            \
        w32 r = real.name(a, b);                          \
        hasresult ? result(r) : noresult();               \
        return r;                                         \
    }
#define T3(name, hasresult)                               \
    EXPORT name(w32 a, w32 b, w32 c) {                    \
        start();                                          \
        w32 args[] = {a, b, c};                           \
        words(#name, 3, args);                            \
        w32 r = real.name(a, b, c);                       \
        hasresult ? result(r) : noresult();               \
        return r;                                         \
    }
#define T4(name, hasresult)                               \
    EXPORT name(w32 a, w32 b, w32 c, w32 d) {             \
        start();                                          \
        w32 args[] = {a, b, c, d};                        \
        words(#name, 4, args);                            \
        w32 r = real.name(a, b, c, d);                    \
        hasresult ? result(r) : noresult();               \
        return r;                                         \
    }

T0(x_cleartexmem, 1) T0(x_combine, 1) T0(x_deinit, 1) T0(x_end, 0)
T0(x_finish, 1) T0(x_flush, 0) T0(x_fullscreen, 0) T0(x_init, 1)
T0(x_matrix, 0) T0(x_reset, 0) T0(x_zrange, 1)
T1(x_alphatest, 1) T1(x_begin, 0) T1(x_close, 1) T1(x_dither, 1)
T1(x_fastfpu, 1) T1(x_freetexture, 1) T1(x_geometry, 0) T1(x_projmatrix, 0)
T1(x_texture, 1) T1(x_zdecal, 1)
T2(x_blend, 1) T2(x_procombine, 1) T2(x_texture2, 1)
T3(x_combine2, 1) T3(x_mask, 1) T3(x_procombine2, 1) T3(x_projection, 0)
T4(x_envcolor, 1) T4(x_viewport, 0)

EXPORT p_getinfo() {
    start();
    fputs("p_getinfo\n", trace);
    return real.p_getinfo();
}

EXPORT x_open(w32 ignored, w32 parent, w32 width, w32 height) {
    start();
    w32 args[] = {ignored, width, height};
    words("x_open", 3, args);
    w32 r = real.x_open(ignored, parent, width, height);
    result(r);
    return r;
}

EXPORT x_clear(w32 a, w32 b, w32 c, w32 d, w32 e) {
    start();
    w32 args[] = {a, b, c, d, e};
    words("x_clear", 5, args);
    w32 r = real.x_clear(a, b, c, d, e);
    noresult();
    return r;
}

EXPORT x_fog(w32 a, w32 b, w32 c, w32 d, w32 e, w32 f) {
    start();
    w32 args[] = {a, b, c, d, e, f};
    words("x_fog", 6, args);
    w32 r = real.x_fog(a, b, c, d, e, f);
    result(r);
    return r;
}

EXPORT x_readfb(w32 a, w32 x, w32 y, w32 w, w32 h, w32 buffer) {
    start();
    w32 args[] = {a, x, y, w, h};
    words("x_readfb", 5, args);
    w32 r = real.x_readfb(a, x, y, w, h, buffer);
    result(r);
    return r;
}

EXPORT x_createtexture(w32 flags, w32 width, w32 height) {
    start();
    w32 args[] = {flags, width, height};
    words("x_createtexture", 3, args);
    w32 r = real.x_createtexture(flags, width, height);
    if (r < vx_texturehandles) {
        widths[r] = (int32_t)width;
        heights[r] = (int32_t)height;
    }
    result(r);
    return r;
}

EXPORT x_loadtexturelevel(w32 handle, w32 level, w32 pixels) {
    start();
    w32 args[] = {handle, level};
    words("x_loadtexturelevel", 2, args);
    int32_t w = 0, h = 0;
    if (handle < vx_texturehandles) {
        w = vx_levelsize(widths[handle], (int32_t)level);
        h = vx_levelsize(heights[handle], (int32_t)level);
    }
    if (pixels && w > 0 && h > 0) {
        const unsigned char *texels = (const unsigned char *)(uintptr_t)pixels;
        uint64_t hash = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < (size_t)w * (size_t)h * 4; i++)
            hash = (hash ^ texels[i]) * 0x100000001b3ull;
        fprintf(trace, " %dx%d:%016llx", w, h, (unsigned long long)hash);
    } else {
        fputs(" none", trace);
    }
    w32 r = real.x_loadtexturelevel(handle, level, pixels);
    result(r);
    return r;
}

EXPORT x_vx(w32 position, w32 attributes) {
    start();
    const w32 *p = (const w32 *)(uintptr_t)position;
    const w32 *a = (const w32 *)(uintptr_t)attributes;
    fputs("x_vx", trace);
    for (int i = 0; i < 3; i++)
        fprintf(trace, " %08x", p[i]);
    for (int i = 0; i < 11; i++)
        fprintf(trace, " %08x", a[i]);
    w32 r = real.x_vx(position, attributes);
    noresult();
    return r;
}
