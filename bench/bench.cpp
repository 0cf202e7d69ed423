// The plug-in against the same OpenGL calls made directly, in one process,
// on the plug-in's own context.
//
// The plug-in is loaded as the host loads it (LoadLibrary, GetProcAddress)
// and called through pointers; the direct side calls opengl32 through its
// import table and the two ARB entry points through pointers, which is what
// the plug-in does.  Each round runs both sides of every case, the order
// alternating from round to round, and keeps the fastest of a few repeats of
// each side: llvmpipe and a shared machine are noisy, and the fastest repeat
// is the one least disturbed.  The figure quoted is the median over the
// rounds, with the smallest and largest ratio of a round beside it.
//
//   vxbench.exe multi  FILE   two-unit path and all the cases
//   vxbench.exe single FILE   the per-vertex case on the single-unit path
//                             (run under MESA_EXTENSION_OVERRIDE=
//                             -GL_ARB_multitexture)
// FILE receives the figures as one JSON object.
#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "cases.h"
#include "valdorix.h"
#include "vx_levelsize.h"
#include "vxcommon.h"

// ---------------------------------------------------------------- the plug-in

// Every export, looked up by name as the host looks them up.
static vxcommon::plugin vx;

static void fail(const char *what) {
    fprintf(stderr, "vxbench: %s\n", what);
    ExitProcess(1);
}

static void loadplugin() {
    std::string why;
    if (!vxcommon::loadplugin("valdorix_opengl.dll", vx, why))
        fail(why.c_str());
}

// ---------------------------------------------------------------- fixtures

enum { renderwidth = 640, renderheight = 480 };
enum { vertexcount = 3000, statebatches = 400, texsize = 256, texlevels = 9 };

static HWND hostwnd;
static PFNGLACTIVETEXTUREARBPROC activetexture;
static PFNGLMULTITEXCOORD3FARBPROC multitexcoord;
static vxpos positions[vertexcount];
static vxattr attributes[vertexcount];
static unsigned char image[texsize * texsize * 4];
static unsigned char readback[renderwidth * renderheight * 4];
static int statetex0, statetex1;
static const GLuint directtexname = 4000; // outside the plug-in's 2048 names

static double ticks() {
    static double period = 0;
    LARGE_INTEGER now;
    if (period == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        period = 1.0 / (double)frequency.QuadPart;
    }
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * period;
}

using vxcommon::pump_messages;

// Triangles just beyond the right edge of the clip volume (the projection is
// the identity): every call goes the whole way through OpenGL, but llvmpipe
// rasterises nothing, so the timing is the cost of the calls.
static void makevertices() {
    for (int i = 0; i < vertexcount; i++) {
        float f = (float)i / vertexcount;
        positions[i] = {1.5f + f, -0.5f + (float)(i % 3) * 0.5f, 0.25f + f * 0.5f};
        attributes[i] = {0.0f, f, 1.0f - f, 0.5f, 1.0f,
                         f, 1.0f - f, 0.0f, 1.0f - f, f, 0.0f};
    }
    for (int i = 0; i < texsize * texsize * 4; i++)
        image[i] = (unsigned char)(i * 7);
}

static HWND make_host_window() {
    HWND wnd = vxcommon::make_host_window("vxbench", 0, 0, renderwidth + 40, renderheight + 80);
    if (!wnd)
        fail("cannot create the host window");
    return wnd;
}

// ---------------------------------------------------------------- the cases

// Per vertex: a triangle list of vertexcount vertices.
static void vertexplugin() {
    bench_cases::vertices_plugin(vx, positions, attributes, vertexcount);
}
static void vertexdirect() {
    bench_cases::vertices_direct(multitexcoord, positions, attributes, vertexcount);
}
static void vertexdirectsingle() {
    bench_cases::vertices_direct_single(positions, attributes, vertexcount);
}
static void wiredirect() {
    bench_cases::vertices_direct_wire(positions, attributes, vertexcount);
}

// The floor: the direct calls plus one empty call per vertex through a
// pointer with the two record pointers, which is what the host pays to
// reach any plug-in at all.  No plug-in can get below this ratio.
extern "C" __attribute__((noinline)) void XCALL emptyvx(const vxpos *, const vxattr *) {
    __asm__ __volatile__("");
}
static void (XCALL *volatile reachplugin)(const vxpos *, const vxattr *) = emptyvx;

static void floordirect() {
    void (XCALL *reach)(const vxpos *, const vxattr *) = reachplugin;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < vertexcount; i++) {
        const vxattr &a = attributes[i];
        const vxpos &p = positions[i];
        reach(&p, &a);
        glColor4f(a.red, a.green, a.blue, a.alpha);
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
}

static void filled() { vx.x_geometry(0); }
static void wireframe() { vx.x_geometry(X_WIREFRAME); }

static void stateplugin() {
    for (int i = 0; i < statebatches; i++)
        bench_cases::state_plugin(vx, statetex0, statetex1);
}

static void statedirect() {
    static GLfloat fogcolour[4];
    for (int i = 0; i < statebatches; i++)
        bench_cases::state_direct(activetexture, (GLuint)statetex0, (GLuint)statetex1,
                                  fogcolour);
}

static void statedone() {
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
}

static void readplugin() { vx.x_readfb(0, 0, 0, renderwidth, renderheight, readback); }

static void readdirect() {
    glFlush();
    glReadPixels(0, 0, renderwidth, renderheight, GL_RGBA, GL_UNSIGNED_BYTE, readback);
}

// A mipmapped 256 by 256 texture, all nine levels; the handle is freed after
// each run so that the next one takes the same slot and object again, as the
// direct side re-specifies its one object.
static void textureplugin() {
    int handle = vx.x_createtexture(X_TEX_MIPMAP, texsize, texsize);
    for (int level = 0; level < texlevels; level++)
        vx.x_loadtexturelevel(handle, level, image);
    vx.x_freetexture(handle);
}

static void texturedirect() {
    glBindTexture(GL_TEXTURE_2D, directtexname);
    for (int level = 0; level < texlevels; level++) {
        GLsizei size = vx_levelsize(texsize, level);
        glBindTexture(GL_TEXTURE_2D, directtexname);
        glTexImage2D(GL_TEXTURE_2D, level, 4, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
}

// Create and free one texture while others stay alive: the plug-in looks
// for the lowest free slot, which must not get dearer as textures pile up.
// The direct side binds the one name, which is all the plug-in's create
// asks of OpenGL.
enum { createcycles = 1000 };
static int alivehandles[2048], alivecount;

static void keepalive(int count) {
    while (alivecount < count) {
        int handle = vx.x_createtexture(0, 64, 64);
        if (handle == 0)
            fail("the texture table filled up");
        alivehandles[alivecount++] = handle;
    }
}
static void alive10() { keepalive(10); }
static void alive2000() { keepalive(2000); }
static void alive2040() { keepalive(2040); }
static void freealive() {
    while (alivecount > 0)
        vx.x_freetexture(alivehandles[--alivecount]);
}

static void createplugin() {
    for (int i = 0; i < createcycles; i++)
        vx.x_freetexture(vx.x_createtexture(0, 64, 64));
}

static void createdirect() {
    for (int i = 0; i < createcycles; i++)
        glBindTexture(GL_TEXTURE_2D, directtexname);
}

// Random eviction: each cycle frees one of the living textures, picked at
// random, and creates one in its place.  The direct side makes the same
// picks, which are the host's work, and binds once.
static unsigned int pickstate = 1;

static int pickalive() {
    pickstate ^= pickstate << 13;
    pickstate ^= pickstate >> 17;
    pickstate ^= pickstate << 5;
    return (int)(pickstate % (unsigned int)alivecount);
}

static void randomplugin() {
    for (int i = 0; i < createcycles; i++) {
        int pick = pickalive();
        vx.x_freetexture(alivehandles[pick]);
        alivehandles[pick] = vx.x_createtexture(0, 64, 64);
    }
}

static void randomdirect() {
    for (int i = 0; i < createcycles; i++)
        glBindTexture(GL_TEXTURE_2D, (GLuint)alivehandles[pickalive()]);
}

// The floor of random eviction: the direct side plus the host's two calls
// into a plug-in that does nothing.
extern "C" __attribute__((noinline)) int XCALL emptyfree(int) {
    __asm__ __volatile__("");
    return 0;
}
extern "C" __attribute__((noinline)) int XCALL emptycreate(int, int, int) {
    __asm__ __volatile__("");
    return 0;
}
static int (XCALL *volatile reachfree)(int) = emptyfree;
static int (XCALL *volatile reachcreate)(int, int, int) = emptycreate;

static void randomfloor() {
    int (XCALL *freeing)(int) = reachfree;
    int (XCALL *creating)(int, int, int) = reachcreate;
    for (int i = 0; i < createcycles; i++) {
        int pick = pickalive();
        freeing(alivehandles[pick]);
        creating(0, 64, 64);
        glBindTexture(GL_TEXTURE_2D, (GLuint)alivehandles[pick]);
    }
}

// Each frame replaces the lowest and the highest living texture (the first
// and the last created), so the create after the lowest one's must find a
// slot far up the table.  One unit is one create and free.
static void extremesplugin() {
    int &lowest = alivehandles[0], &highest = alivehandles[alivecount - 1];
    for (int i = 0; i < createcycles / 2; i++) {
        vx.x_freetexture(lowest);
        vx.x_freetexture(highest);
        lowest = vx.x_createtexture(0, 64, 64);
        highest = vx.x_createtexture(0, 64, 64);
    }
}

static void extremesdirect() {
    for (int i = 0; i < createcycles / 2; i++) {
        glBindTexture(GL_TEXTURE_2D, (GLuint)alivehandles[0]);
        glBindTexture(GL_TEXTURE_2D, (GLuint)alivehandles[alivecount - 1]);
    }
}

// Open and close: the plug-in's whole display against the same window,
// pixel-format, context and OpenGL calls.
static void openplugin() {
    if (vx.x_open(0, hostwnd, renderwidth, renderheight) != 1)
        fail("x_open failed");
    vx.x_close(0);
}

static void opendirect() {
    static GLuint names[2048];
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = "Quorvel";
    if (!RegisterClassA(&wc))
        fail("RegisterClassA failed on the direct side");
    HWND child = CreateWindowExA(WS_EX_TOPMOST, "Quorvel", "Quorvel",
                                 WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS, 0, 0,
                                 renderwidth, renderheight, hostwnd, NULL, instance, NULL);
    RECT outer, client;
    SetWindowPos(hostwnd, NULL, 0, 0, renderwidth + 8, renderheight + 77,
                 SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(hostwnd, &outer);
    GetClientRect(hostwnd, &client);
    SetWindowPos(hostwnd, NULL, 0, 0,
                 (outer.right - outer.left) - (client.right - client.left) + renderwidth,
                 (outer.bottom - outer.top) - (client.bottom - client.top) + renderheight + 20,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(child, HWND_TOP, 0, 0, renderwidth, renderheight,
                 SWP_NOMOVE | SWP_SHOWWINDOW);
    SetForegroundWindow(child);
    HDC dc = GetDC(child);
    PIXELFORMATDESCRIPTOR pfd = vxcommon::plugin_pixel_format(32);
    int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0) {
        pfd = vxcommon::plugin_pixel_format(16);
        format = ChoosePixelFormat(dc, &pfd);
    }
    SetPixelFormat(dc, format, &pfd);
    HGLRC rc = wglCreateContext(dc);
    if (!rc || !wglMakeCurrent(dc, rc))
        fail("no context on the direct side");
    wglGetProcAddress("glMultiTexCoord3fARB");
    wglGetProcAddress("glActiveTextureARB");
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT, GL_FILL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, renderwidth, renderheight);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glGenTextures(2048, names);

    glFlush();
    glDeleteTextures(2048, names);
    wglMakeCurrent(NULL, NULL);
    wglDeleteContext(rc);
    ReleaseDC(child, dc);
    DestroyWindow(child);
    UnregisterClassA("Quorvel", instance);
}

// ---------------------------------------------------------------- measuring

struct benchcase {
    const char *name;
    const char *unit;    // what one unit of work is
    double units;        // units of work in one run of a side
    double scale;        // seconds to the printed unit
    int repeats;         // runs of each side per round; the fastest counts
    void (*plugin)();
    void (*direct)();
    void (*before)();    // state both sides share, set outside the timing
    void (*after)();
    std::vector<double> plugintimes, directtimes, ratios;
    const char *key = nullptr; // its ratio's own key in the figures, if any
};

static double timeside(benchcase &c, void (*side)()) {
    double best = 1e30;
    for (int r = 0; r < c.repeats; r++) {
        if (wglGetCurrentContext())
            glFinish(); // the previous run's work stays out of this one
        double t0 = ticks();
        side();
        double t1 = ticks();
        best = std::min(best, t1 - t0);
    }
    return best / c.units;
}

static void runround(benchcase &c, int round) {
    if (c.before)
        c.before();
    double p, d;
    if (round & 1) {
        d = timeside(c, c.direct);
        p = timeside(c, c.plugin);
    } else {
        p = timeside(c, c.plugin);
        d = timeside(c, c.direct);
    }
    if (c.after)
        c.after();
    pump_messages();
    c.plugintimes.push_back(p);
    c.directtimes.push_back(d);
    c.ratios.push_back(p / d);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The figure of one case, under its own name beside the table of cases.
static void report(std::vector<benchcase> &cases, const char *path, FILE *json) {
    fprintf(json, "{\"path\": \"%s\", \"renderer\": \"%s\", ", path,
            (const char *)glGetString(GL_RENDERER));
    for (benchcase &c : cases)
        if (c.key)
            fprintf(json, "\"%s\": %.4f, ", c.key, median(c.ratios));
    fprintf(json, "\"cases\": [");
    const char *sep = "\n";
    for (benchcase &c : cases) {
        double p = median(c.plugintimes) * c.scale;
        double d = median(c.directtimes) * c.scale;
        double r = median(c.ratios);
        double lo = *std::min_element(c.ratios.begin(), c.ratios.end());
        double hi = *std::max_element(c.ratios.begin(), c.ratios.end());
        printf("%-42s %-10s %12.3f %12.3f %7.3f  (%5.3f .. %5.3f)\n", c.name, c.unit, p, d, r,
               lo, hi);
        fprintf(json,
                "%s  {\"case\": \"%s\", \"unit\": \"%s\", \"plugin\": %.4f, \"direct\": %.4f, "
                "\"ratio\": %.4f, \"ratiomin\": %.4f, \"ratiomax\": %.4f, \"rounds\": %u}",
                sep, c.name, c.unit, p, d, r, lo, hi, (unsigned)c.ratios.size());
        sep = ",\n";
    }
    fprintf(json, "\n]}\n");
}

static void header(const char *path) {
    printf("path: %s, renderer: %s\n", path, (const char *)glGetString(GL_RENDERER));
    printf("%-42s %-10s %12s %12s %7s  %s\n", "case", "unit", "plug-in", "direct", "ratio",
           "(min .. max over rounds)");
}

// The cases of one path; the two-unit path gets the state textures too.
static std::vector<benchcase> makecases(bool single) {
    const double ns = 1e9, us = 1e6;
    std::vector<benchcase> cases;
    if (single) {
        cases.push_back({"vertex, one unit", "ns/vertex", vertexcount, ns, 7, vertexplugin,
                         vertexdirectsingle, filled, nullptr, {}, {}, {}});
    } else {
        statetex0 = vx.x_createtexture(0, 64, 64);
        vx.x_loadtexturelevel(statetex0, 0, image);
        statetex1 = vx.x_createtexture(X_TEX_CLAMP, 64, 64);
        vx.x_loadtexturelevel(statetex1, 0, image);
        cases.push_back({"vertex, two units", "ns/vertex", vertexcount, ns, 7, vertexplugin,
                         vertexdirect, filled, nullptr, {}, {}, {}});
        cases.push_back({"vertex, wireframe", "ns/vertex", vertexcount, ns, 7, vertexplugin,
                         wiredirect, wireframe, filled, {}, {}, {}});
        cases.push_back({"floor: wireframe + empty call", "ns/vertex", vertexcount, ns, 7,
                         floordirect, wiredirect, wireframe, filled, {}, {}, {}});
        cases.push_back({"state batch (5 calls)", "ns/batch", statebatches, ns, 7, stateplugin,
                         statedirect, nullptr, statedone, {}, {}, {}});
        cases.back().key = "state_batch_ratio";
        cases.push_back({"read-back 640x480", "us/call", 1, us, 3, readplugin, readdirect,
                         nullptr, nullptr, {}, {}, {}});
        cases.push_back({"texture 256x256, 9 levels", "us/texture", 1, us, 3, textureplugin,
                         texturedirect, nullptr, nullptr, {}, {}, {}});
        cases.push_back({"create + free, 10 alive", "ns/cycle", createcycles, ns, 5,
                         createplugin, createdirect, alive10, freealive, {}, {}, {}});
        cases.push_back({"create + free, 2000 alive", "ns/cycle", createcycles, ns, 5,
                         createplugin, createdirect, alive2000, freealive, {}, {}, {}});
        cases.back().key = "create_ratio_2000";
        cases.push_back({"create + free, random, 2040 alive", "ns/cycle", createcycles, ns, 5,
                         randomplugin, randomdirect, alive2040, freealive, {}, {}, {}});
        cases.back().key = "create_ratio_random_2040";
        cases.push_back({"floor: random + two empty calls", "ns/cycle", createcycles, ns, 5,
                         randomfloor, randomdirect, alive2040, freealive, {}, {}, {}});
        cases.push_back({"create + free, lowest+highest, 2040 alive", "ns/cycle", createcycles,
                         ns, 5, extremesplugin, extremesdirect, alive2040, freealive, {}, {},
                         {}});
        cases.back().key = "create_ratio_extremes_2040";
    }
    return cases;
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "multi") && strcmp(argv[1], "single")))
        fail("usage: vxbench.exe multi|single FILE");
    const bool single = strcmp(argv[1], "single") == 0;
    FILE *json = fopen(argv[2], "w");
    if (!json)
        fail("cannot write the figures");
    setvbuf(stdout, NULL, _IONBF, 0);

    loadplugin();
    makevertices();
    hostwnd = make_host_window();
    vx.x_init();
    if (vx.x_open(0, hostwnd, renderwidth, renderheight) != 1)
        fail("x_open failed");
    pump_messages();
    activetexture = (PFNGLACTIVETEXTUREARBPROC)(void *)wglGetProcAddress("glActiveTextureARB");
    multitexcoord =
        (PFNGLMULTITEXCOORD3FARBPROC)(void *)wglGetProcAddress("glMultiTexCoord3fARB");
    const bool twounits = activetexture && multitexcoord;
    if (twounits == single)
        fail(single ? "the single-unit run still finds the multitexture entry points"
                    : "the driver offers no multitexture entry points");

    std::vector<benchcase> cases = makecases(single);
    header(single ? "single unit" : "two units");

    // Warm-up: the first runs pay for driver code paths and page faults.
    for (benchcase &c : cases)
        runround(c, 0), c.plugintimes.clear(), c.directtimes.clear(), c.ratios.clear();
    const int rounds = 31;
    for (int round = 0; round < rounds; round++)
        for (benchcase &c : cases)
            runround(c, round);

    const double ms = 1e3;
    std::vector<benchcase> opencases;
    if (!single) {
        // Each side builds and releases the whole display, so the plug-in's
        // own display is closed first.
        vx.x_close(0);
        pump_messages();
        opencases.push_back({"open + close", "ms/cycle", 1, ms, 2, openplugin, opendirect,
                             nullptr, nullptr, {}, {}, {}});
        runround(opencases[0], 0);
        opencases[0].plugintimes.clear(), opencases[0].directtimes.clear(),
            opencases[0].ratios.clear();
        for (int round = 0; round < 15; round++)
            runround(opencases[0], round);
        // glGetString needs a context for the report.
        vx.x_open(0, hostwnd, renderwidth, renderheight);
    }
    cases.insert(cases.end(), opencases.begin(), opencases.end());
    report(cases, single ? "single" : "multi", json);
    vx.x_close(0);
    fclose(json);
    return 0;
}
