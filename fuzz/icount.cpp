// Instruction counts: one exported call, repeated, on OpenGL functions that
// do nothing, for callgrind to count what the plug-in itself executes.
//
//   valgrind --tool=callgrind --collect-atstart=no vxicount CASE COUNT
//
// Only the repeated calls are collected (the client requests below switch
// collection on and off; outside valgrind they do nothing).  The plug-in's
// own share is the self cost of the functions whose source lies in src/:
// the loop here and the no-op OpenGL are left out.  scripts/cmd-bench.sh
// runs every case and divides by COUNT.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <valgrind/callgrind.h>

#include "noop/noop.h"

namespace {

vxpos position = {0.25f, -0.5f, 3.0f};
vxattr attributes = {0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.0f, 0.25f, 0.75f, 0.0f};
int tex0, tex1;

struct icase {
    const char *name;
    int twounits;  // open with both multitexture entry points
    int wireframe; // x_geometry(X_WIREFRAME) before the loop
    void (*body)();
    void (*setup)() = nullptr; // after the display opens, outside the count
};

// The volatile loads keep the compiler from hoisting anything out of the
// loop below: every pass is one complete call, as from the host.
volatile float varying = 0.5f;
volatile int handle0, handle1;

// Textures created and freed with 2040 alive (slots 3 to 2042 after the two
// above): one unit is one free and one create, as the host evicts at random
// or replaces the lowest and the highest handle each frame.  The picks are
// the loop's work, outside the plug-in's count.
int alive[2040];
unsigned int pickstate = 1;
void fillalive() {
    for (int &h : alive)
        h = x_createtexture(0, 64, 64);
}
void evictrandom() {
    pickstate ^= pickstate << 13;
    pickstate ^= pickstate >> 17;
    pickstate ^= pickstate << 5;
    int &h = alive[pickstate % 2040];
    x_freetexture(h);
    h = x_createtexture(0, 64, 64);
}
unsigned int extremesturn;
void replaceextremes() {
    int &h = (extremesturn++ & 1) ? alive[2039] : alive[0];
    if (extremesturn & 1) {
        x_freetexture(alive[0]);
        x_freetexture(alive[2039]);
    }
    h = x_createtexture(0, 64, 64);
}

const icase cases[] = {
    {"x_vx two units", 1, 0, [] { x_vx(&position, &attributes); }},
    {"x_vx wireframe", 1, 1, [] { x_vx(&position, &attributes); }},
    {"x_vx one unit", 0, 0, [] { x_vx(&position, &attributes); }},
    {"x_begin", 1, 0, [] { x_begin(X_TRIS); }},
    {"x_end", 1, 0, [] { x_end(); }},
    {"x_texture", 1, 0, [] { x_texture(handle0); }},
    {"x_texture2", 1, 0, [] { x_texture2(handle0, handle1); }},
    {"x_procombine modulate", 1, 0,
     [] { x_procombine(X_COMB_MODULATE, X_COMB_MODULATE); }},
    {"x_procombine2 modulate", 1, 0,
     [] { x_procombine2(X_COMB_MODULATE, X_COMB_MODULATE, 0); }},
    {"x_procombine2 decal", 1, 0,
     [] { x_procombine2(X_COMB_DECAL, X_COMB_TEXTURE, 0); }},
    {"x_procombine one unit", 0, 0,
     [] { x_procombine(X_COMB_MODULATE, X_COMB_MODULATE); }},
    {"x_envcolor", 1, 0, [] { x_envcolor(varying, 0.5f, 0.5f, 1.0f); }},
    {"x_blend", 1, 0, [] { x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOTHERALPHA); }},
    {"x_mask compare", 1, 0, [] { x_mask(0, 0, X_CMP_LEQUAL); }},
    {"x_alphatest", 1, 0, [] { x_alphatest(varying); }},
    {"x_zdecal", 1, 0, [] { x_zdecal(varying); }},
    {"x_fog linear", 1, 0,
     [] { x_fog(X_FOG_LINEAR, 10.0f, 100.0f, varying, 0.5f, 0.5f); }},
    {"x_fog exp", 1, 0, [] { x_fog(X_FOG_EXP, 0.0f, 0.02f, varying, 0.5f, 0.5f); }},
    {"x_viewport", 1, 0, [] { x_viewport(0.0f, 0.0f, 640.0f, varying * 960.0f); }},
    {"x_clear", 1, 0, [] { x_clear(1, 1, varying, 0.0f, 0.0f); }},
    {"free + create, random, 2040 alive", 1, 0, evictrandom, fillalive},
    {"free + create, lowest+highest, 2040 alive", 1, 0, replaceextremes, fillalive},
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "list") == 0) {
        for (const icase &c : cases)
            printf("%s\n", c.name);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: vxicount list | vxicount CASE COUNT\n");
        return 2;
    }
    const icase *chosen = NULL;
    for (const icase &c : cases)
        if (strcmp(c.name, argv[1]) == 0)
            chosen = &c;
    long count = atol(argv[2]);
    if (!chosen || count <= 0) {
        fprintf(stderr, "vxicount: no case \"%s\"\n", argv[1]);
        return 2;
    }

    noop::reset();
    noop::faults.nomultitexcoord = !chosen->twounits;
    DllMain(noop::instance(), DLL_PROCESS_ATTACH, NULL);
    x_init();
    if (x_open(0, noop::hostwnd(), 640, 480) != 1 ||
        plugstate.multitex != chosen->twounits) {
        fprintf(stderr, "vxicount: the display did not open as asked\n");
        return 1;
    }
    handle0 = tex0 = x_createtexture(0, 64, 64);
    handle1 = tex1 = x_createtexture(X_TEX_MIPMAP, 64, 64);
    if (chosen->wireframe)
        x_geometry(X_WIREFRAME);
    if (chosen->setup)
        chosen->setup();

    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < count; i++)
        chosen->body();
    CALLGRIND_TOGGLE_COLLECT;

    x_close(0);
    return noop::nothinglive() ? 0 : 1;
}
