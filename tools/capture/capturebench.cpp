// valdorix-capturebench: what the capture costs a host per vertex.
//
//   valdorix-capturebench.exe FILE [FOLDER]
//
// The plug-in and the capture DLL are loaded side by side as a host loads
// a plug-in; the capture loads the same plug-in module, so both sides draw
// on the one display that was opened through the capture.  Each round
// times a batch of x_vx calls made straight to the plug-in and the same
// batch through the capture (which formats every vertex into its buffer and
// writes the script whenever the buffer fills), the order alternating from
// round to round, the fastest of a few repeats of each side kept.  The
// vertices lie behind the viewer, so llvmpipe clips them and rasterises
// nothing, and glFinish runs before a batch, never inside it.  State calls
// (a cycle of depth, blend, alpha test, fog and combine calls) and texture
// uploads (a 64x64 level of the same texels, which the capture hashes and
// finds on disk, and one of new texels each time, which it writes as a PNG)
// are timed the same way.  The capture's file size over the vertices it
// recorded gives its bytes per vertex.  FILE gets the medians as one JSON
// object; FOLDER (default capturebench-out beside the program) holds the
// capture while it runs and is emptied afterwards.
#include <windows.h>
#include <GL/gl.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "valdorix.h"

namespace {

struct side {
    decltype(&x_begin) begin;
    decltype(&x_end) end;
    decltype(&x_vx) vx;
    decltype(&x_mask) mask;
    decltype(&x_blend) blend;
    decltype(&x_alphatest) alphatest;
    decltype(&x_fog) fog;
    decltype(&x_procombine) procombine;
    decltype(&x_createtexture) createtexture;
    decltype(&x_loadtexturelevel) loadtexturelevel;
};

void fail(const char *what) {
    fprintf(stderr, "capturebench: %s\n", what);
    ExitProcess(1);
}

template <typename T> T entry(HMODULE dll, const char *name) {
    T fn = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    if (!fn)
        fail(name);
    return fn;
}

side sideof(HMODULE dll) {
    return {entry<decltype(&x_begin)>(dll, "x_begin"),
            entry<decltype(&x_end)>(dll, "x_end"),
            entry<decltype(&x_vx)>(dll, "x_vx"),
            entry<decltype(&x_mask)>(dll, "x_mask"),
            entry<decltype(&x_blend)>(dll, "x_blend"),
            entry<decltype(&x_alphatest)>(dll, "x_alphatest"),
            entry<decltype(&x_fog)>(dll, "x_fog"),
            entry<decltype(&x_procombine)>(dll, "x_procombine"),
            entry<decltype(&x_createtexture)>(dll, "x_createtexture"),
            entry<decltype(&x_loadtexturelevel)>(dll, "x_loadtexturelevel")};
}

constexpr int vertices = 20000, rounds = 9, repeats = 3;
constexpr int statecycles = 2000, uploads = 20, texside = 64;

// Varied, mostly non-integral values, so that the capture formats real
// hex-floats and not the short integer form.
struct vertexdata {
    vxpos position;
    vxattr attributes;
};
std::vector<vertexdata> pool;

void makepool() {
    pool.resize(vertices);
    for (int i = 0; i < vertices; i++) {
        float f = (float)i;
        pool[i].position = {0.37f * (float)(i % 13) - 2.0f, 0.11f * (float)(i % 7) - 0.3f,
                            -3.0f - 0.001f * f};
        pool[i].attributes = {0.0f, 0.3f + 0.0001f * f, 0.5f, 0.7f, 1.0f,
                              0.125f * (float)(i % 9), 0.1f * (float)(i % 5), 0.0f,
                              0.33f, 0.66f, 0.0f};
    }
}

double now() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

// Nanoseconds a vertex, the fastest of the repeats.
double timebatch(const side &s) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        glFinish();
        double start = now();
        s.begin(X_TRIS);
        for (const vertexdata &v : pool)
            s.vx(&v.position, &v.attributes);
        s.end();
        best = std::min(best, now() - start);
    }
    return best * 1e9 / vertices;
}

// Nanoseconds a call over cycles of ten state calls, the fastest repeat.
double timestate(const side &s) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        glFinish();
        double start = now();
        for (int i = 0; i < statecycles; i++) {
            s.mask(0, 0, X_CMP_LEQUAL);
            s.mask(0, 0, X_ENABLE);
            s.blend(X_BLEND_OWNALPHA, X_BLEND_INVOWNALPHA);
            s.alphatest(0.25f);
            s.fog(X_FOG_LINEAR, 2.0f, 12.0f, 0.1f, 0.2f, 0.3f);
            s.procombine(X_COMB_MODULATE, X_COMB_MODULATE);
            s.alphatest(1.0f);
            s.fog(X_DISABLE, 0, 0, 0, 0, 0);
            s.mask(0, 0, X_DISABLE);
            s.procombine(X_COMB_TEXTURE, X_COMB_TEXTURE);
        }
        best = std::min(best, now() - start);
    }
    return best * 1e9 / (statecycles * 10);
}

// Microseconds an upload of a 64x64 level; fresh makes every upload's
// texels new, as a host that streams its textures does.
std::vector<uint32_t> texels(texside * texside);
uint32_t texelseed;
double timeupload(const side &s, int handle, bool fresh) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        glFinish();
        double start = now();
        for (int i = 0; i < uploads; i++) {
            if (fresh) {
                texelseed++;
                texels[(size_t)((texelseed - 1) * 2654435761u) % texels.size()] ^=
                    0x01010101u + texelseed;
            }
            s.loadtexturelevel(handle, 0, texels.data());
        }
        glFinish();
        best = std::min(best, now() - start);
    }
    return best * 1e6 / uploads;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void emptyfolder(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: valdorix-capturebench.exe FILE [FOLDER]\n");
        return 64;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    std::string dir = self;
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    std::string folder = argc > 2 ? argv[2] : dir + "capturebench-out";
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FOLDER", folder.c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_LOG", (folder + ".log").c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_PLUGIN", (dir + "valdorix_opengl.dll").c_str());

    HMODULE plugin = LoadLibraryA((dir + "valdorix_opengl.dll").c_str());
    HMODULE capture = LoadLibraryA((dir + "valdorix_capture.dll").c_str());
    if (!plugin || !capture)
        fail("cannot load valdorix_opengl.dll and valdorix_capture.dll");
    side direct = sideof(plugin), captured = sideof(capture);

    WNDCLASSA windowclass = {};
    windowclass.lpfnWndProc = DefWindowProcA;
    windowclass.hInstance = GetModuleHandleA(NULL);
    windowclass.lpszClassName = "capturebench";
    RegisterClassA(&windowclass);
    HWND window = CreateWindowA("capturebench", "capturebench", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 320, 240, NULL, NULL, windowclass.hInstance, NULL);
    entry<decltype(&x_init)>(capture, "x_init")();
    if (entry<decltype(&x_open)>(capture, "x_open")(0, window, 256, 256) != 1)
        fail("x_open failed");
    if (GetModuleHandleA("valdorix_opengl.dll") != plugin)
        fail("the capture did not load the same plug-in");
    entry<decltype(&x_projmatrix)>(capture, "x_projmatrix")(0);
    entry<decltype(&x_projection)>(capture, "x_projection")(60.0f, 1.0f, 100.0f);

    makepool();
    std::vector<double> plain, through, ratios;
    for (int round = 0; round < rounds; round++) {
        double a, b;
        if (round % 2) {
            b = timebatch(captured);
            a = timebatch(direct);
        } else {
            a = timebatch(direct);
            b = timebatch(captured);
        }
        plain.push_back(a);
        through.push_back(b);
        ratios.push_back(b / a);
    }
    // The vertices' part of the file: x_finish hands the buffer to the file.
    entry<decltype(&x_finish)>(capture, "x_finish")();
    Sleep(500);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA((folder + "\\capture.vxc").c_str(), GetFileExInfoStandard, &data))
        fail("the capture wrote no capture.vxc");
    double capturebytes = (double)data.nFileSizeLow + 4294967296.0 * data.nFileSizeHigh;

    std::vector<double> stateplain, statethrough, same[2], fresh[2];
    for (uint32_t i = 0; i < texels.size(); i++)
        texels[i] = i * 0x9e3779b1u;
    int handle = captured.createtexture(0, texside, texside);
    for (int round = 0; round < rounds; round++) {
        side order[2] = {round % 2 ? captured : direct, round % 2 ? direct : captured};
        for (int i = 0; i < 2; i++) {
            bool iscapture = order[i].vx == captured.vx;
            (iscapture ? statethrough : stateplain).push_back(timestate(order[i]));
            same[iscapture].push_back(timeupload(order[i], handle, false));
            fresh[iscapture].push_back(timeupload(order[i], handle, true));
        }
    }
    entry<decltype(&x_close)>(capture, "x_close")(0);
    entry<decltype(&x_deinit)>(capture, "x_deinit")();
    FreeLibrary(capture);
    // Every vertex of every batch went through the capture, with a begin
    // and an end record around each batch of 20000.
    double recordedvertices = (double)rounds * repeats * vertices;
    double bytespervertex = capturebytes / recordedvertices;
    emptyfolder(folder);
    DeleteFileA((folder + ".log").c_str());

    double a = median(plain), b = median(through);
    double sa = median(stateplain), sb = median(statethrough);
    double ua = median(same[0]), ub = median(same[1]), fa = median(fresh[0]), fb = median(fresh[1]);
    printf("x_vx straight to the plug-in   %8.1f ns a vertex\n", a);
    printf("x_vx through the capture       %8.1f ns a vertex\n", b);
    printf("capture overhead               %8.1f ns a vertex, ratio %.2f "
           "(rounds %.2f to %.2f)\n",
           b - a, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    printf("capture file                   %8.2f bytes a vertex (%.0f bytes, %.0f vertices)\n",
           bytespervertex, capturebytes, recordedvertices);
    printf("state call straight / captured %8.1f / %.1f ns, ratio %.2f\n", sa, sb, sb / sa);
    printf("64x64 upload, same texels      %8.1f / %.1f us, ratio %.2f\n", ua, ub, ub / ua);
    printf("64x64 upload, new texels       %8.1f / %.1f us, ratio %.2f\n", fa, fb, fb / fa);
    FILE *out = fopen(argv[1], "w");
    if (!out)
        fail("cannot write the figures");
    fprintf(out,
            "{\"vertex_plugin_ns\": %.1f, \"vertex_capture_ns\": %.1f, "
            "\"capture_overhead_ns\": %.1f, \"capture_ratio\": %.3f, "
            "\"ratio_min\": %.3f, \"ratio_max\": %.3f, \"vertices\": %d, \"rounds\": %d, "
            "\"capture_bytes_per_vertex\": %.2f, "
            "\"state_plugin_ns\": %.1f, \"state_capture_ns\": %.1f, \"state_ratio\": %.3f, "
            "\"upload_same_plugin_us\": %.1f, \"upload_same_capture_us\": %.1f, "
            "\"upload_new_plugin_us\": %.1f, \"upload_new_capture_us\": %.1f}\n",
            a, b, b - a, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), vertices, rounds, bytespervertex,
            sa, sb, sb / sa, ua, ub, fa, fb);
    fclose(out);
    return 0;
}
