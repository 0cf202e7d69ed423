// No exported function allocates heap memory: every allocation entry point
// of the C and C++ runtimes is wrapped here and counted while a plug-in call
// runs, over a whole open and close (the failing ones included), every
// export once and a whole frame.  The platform underneath does nothing and
// allocates nothing itself, so every count is the plug-in's.
//
// A plain program without sanitizers, which have their own allocator.
#include <initializer_list>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "noop/noop.h"
#include "vxcall.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
volatile bool armed;
volatile long allocations;
void count() {
    if (armed)
        allocations = allocations + 1;
}
} // namespace

extern "C" {
void *malloc(size_t size) { count(); return __libc_malloc(size); }
void *calloc(size_t n, size_t size) { count(); return __libc_calloc(n, size); }
void *realloc(void *p, size_t size) { count(); return __libc_realloc(p, size); }
void *memalign(size_t align, size_t size) { count(); return __libc_memalign(align, size); }
void *aligned_alloc(size_t align, size_t size) { count(); return __libc_memalign(align, size); }
int posix_memalign(void **out, size_t align, size_t size) {
    count();
    *out = __libc_memalign(align, size);
    return *out ? 0 : 12; // ENOMEM
}
void free(void *p) { __libc_free(p); }
}

void *operator new(size_t size) {
    count();
    if (void *p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }

namespace {

int failures;

template <typename F> void noheap(const char *what, F &&call) {
    allocations = 0;
    armed = true;
    call();
    armed = false;
    if (allocations != 0) {
        printf("FAIL %s: %ld heap allocations\n", what, (long)allocations);
        failures++;
    }
}

#define NOHEAP(...) noheap(#__VA_ARGS__, [&] { __VA_ARGS__; })

// The counter itself must see an allocation, or every check above is empty.
void countercounts() {
    allocations = 0;
    armed = true;
    static void *volatile keep[2]; // kept, so the compiler cannot drop them
    keep[0] = malloc(16);
    keep[1] = new char[8];
    armed = false;
    free(keep[0]);
    delete[] static_cast<char *>(keep[1]);
    if (allocations != 2) {
        printf("FAIL the counter saw %ld of 2 allocations\n", (long)allocations);
        failures++;
    }
}

unsigned char image[64 * 64 * 4];
unsigned char frame[640 * 480 * 4];
vxpos position = {0.5f, 0.5f, 2.0f};
vxattr attributes = {0, 1, 1, 1, 1, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0};

void module() {
    memset(&plugstate, 0, sizeof plugstate);
    noop::reset();
    NOHEAP(DllMain(noop::instance(), DLL_PROCESS_ATTACH, nullptr));
}

void openclose() {
    module();
    NOHEAP(x_init());
    NOHEAP(x_open(0, noop::hostwnd(), 640, 480));
    NOHEAP(x_open(0, noop::hostwnd(), 320, 240)); // open already
    NOHEAP(x_close(0));
    NOHEAP(x_close(0));
    if (!noop::nothinglive()) {
        printf("FAIL open and close left something held\n");
        failures++;
    }
}

// Each failure shows its box through the formatted fatal-error path.
void failedopens() {
    void (*const switches[])(noop::faultswitches &) = {
        [](noop::faultswitches &f) { f.registerclass = true; },
        [](noop::faultswitches &f) { f.createwindow = true; },
        [](noop::faultswitches &f) { f.getdc = true; },
        [](noop::faultswitches &f) { f.choosepixelformat = vxplatform::choosefailall; },
        [](noop::faultswitches &f) { f.setpixelformat = true; },
        [](noop::faultswitches &f) { f.createcontext = true; },
        [](noop::faultswitches &f) { f.makecurrent = true; },
    };
    for (auto which : switches) {
        module();
        which(noop::faults);
        NOHEAP(x_init());
        NOHEAP(x_open(0, noop::hostwnd(), 640, 480));
        noop::faults = noop::faultswitches();
        if (noop::live().boxes != 1 || plugstate.isopen) {
            printf("FAIL a fault did not make x_open fail with one box\n");
            failures++;
        }
    }
    module();
    noop::faults.choosepixelformat = vxplatform::choosefail32; // the 16-bit fallback
    NOHEAP(x_open(0, noop::hostwnd(), 640, 480));
    NOHEAP(x_close(0));
}

// Arguments for any export, by its letters in valdorix_exports.h: 64 for
// every integer (a size, a level, a count or a code that every call takes),
// the one texture that everyexport creates, the host's window, buffers
// large enough for what a 64 by 64 call moves.
struct plainarguments {
    template <typename T> T get(char letter);
};
template <> int plainarguments::get<int>(char letter) { return letter == 't' ? 1 : 64; }
template <> float plainarguments::get<float>(char) { return 0.5f; }
template <> HWND plainarguments::get<HWND>(char) { return noop::hostwnd(); }
template <> const void *plainarguments::get<const void *>(char) { return image; }
template <> void *plainarguments::get<void *>(char) { return frame; }
template <> const vxpos *plainarguments::get<const vxpos *>(char) { return &position; }
template <> const vxattr *plainarguments::get<const vxattr *>(char) { return &attributes; }

// Every export once, in ordinal order, on an open display (which x_close
// closes part-way: the rest take their closed paths).
void everyexport() {
    plainarguments arguments;
#define VX_NOHEAP(ordinal, name, result, letters)                                            \
    noheap(#name, [&] { vxcall::call(&::name, letters, arguments); });
    VX_EXPORTS(VX_NOHEAP)
#undef VX_NOHEAP
}

// One frame as a host draws it, on two units and on one: the calls whose
// work depends on their arguments and on the state, with several values.
void frameonce() {
    NOHEAP(p_getinfo()->configure());
    NOHEAP(p_getinfo()->about());
    NOHEAP(x_fastfpu(1));
    NOHEAP(x_clear(1, 1, 0.1f, 0.2f, 0.3f));
    NOHEAP(x_viewport(0, 0, 640, 480));
    NOHEAP(x_viewport(0, 240, 320, 480));
    NOHEAP(x_projmatrix(0));
    NOHEAP(x_projection(60, 1, 1000));
    int t0 = 0, t1 = 0;
    NOHEAP(t0 = x_createtexture(X_TEX_MIPMAP, 64, 64));
    NOHEAP(t1 = x_createtexture(X_TEX_CLAMP | X_TEX_POINT, 64, 64));
    for (int level = 0; level < 7; level++)
        NOHEAP(x_loadtexturelevel(t0, level, image));
    NOHEAP(x_loadtexturelevel(t1, 0, image));
    NOHEAP(x_texture(t0));
    NOHEAP(x_texture2(t0, t1));
    NOHEAP(x_combine2(X_COMB_MODULATE, X_COMB_MODULATE, X_COMB_MODULATE));
    NOHEAP(x_envcolor(1, 0.5f, 0.25f, 1));
    NOHEAP(x_procombine(X_COMB_DECAL, X_COMB_ONE));
    NOHEAP(x_procombine2(X_COMB_BLEND, X_COMB_MODULATE, 0));
    NOHEAP(x_mask(0, 0, X_ENABLE));
    NOHEAP(x_mask(0, 0, X_CMP_LESS));
    NOHEAP(x_dither(X_ENABLE));
    NOHEAP(x_zdecal(0.5f));
    NOHEAP(x_zdecal(1.0f));
    NOHEAP(x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA));
    NOHEAP(x_alphatest(0.5f));
    NOHEAP(x_alphatest(1.0f));
    NOHEAP(x_fog(X_FOG_LINEAR, 10, 100, 0.5f, 0.5f, 0.5f));
    NOHEAP(x_fog(X_FOG_EXP, 0, 0.02f, 0.5f, 0.5f, 0.5f));
    NOHEAP(x_fog(X_DISABLE, 0, 0, 0, 0, 0));
    NOHEAP(x_begin(X_TRIS));
    for (int i = 0; i < 3; i++)
        NOHEAP(x_vx(&position, &attributes));
    NOHEAP(x_end());
    NOHEAP(x_geometry(X_WIREFRAME));
    NOHEAP(x_begin(X_LINES));
    NOHEAP(x_vx(&position, &attributes));
    NOHEAP(x_end());
    NOHEAP(x_geometry(0));
    NOHEAP(x_readfb(0, 0, 0, 640, 480, frame));
    NOHEAP(x_finish());
    NOHEAP(x_freetexture(t1));
    NOHEAP(x_cleartexmem());
    NOHEAP(x_fastfpu(0));
}

void frames() {
    for (bool twounits : {true, false}) {
        module();
        noop::faults.nomultitexcoord = !twounits;
        NOHEAP(x_init());
        NOHEAP(x_open(0, noop::hostwnd(), 640, 480));
        if (plugstate.multitex != (int)twounits) {
            printf("FAIL the display did not open on %s\n",
                   twounits ? "two units" : "one unit");
            failures++;
        }
        everyexport();
        NOHEAP(x_open(0, noop::hostwnd(), 640, 480));
        frameonce();
        NOHEAP(x_deinit());
        NOHEAP(DllMain(noop::instance(), DLL_PROCESS_DETACH, nullptr));
    }
}

} // namespace

int main() {
    countercounts();
    openclose();
    failedopens();
    frames();
    if (failures == 0)
        printf("no heap allocation in any exported call\n");
    return failures == 0 ? 0 : 1;
}
