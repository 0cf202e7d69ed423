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
// nothing, and glFinish runs before a batch, never inside it.  FILE gets
// the medians as one JSON object; FOLDER (default capturebench-out beside
// the program) holds the capture while it runs and is emptied afterwards.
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
            entry<decltype(&x_vx)>(dll, "x_vx")};
}

constexpr int vertices = 20000, rounds = 9, repeats = 3;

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
    entry<decltype(&x_close)>(capture, "x_close")(0);
    entry<decltype(&x_deinit)>(capture, "x_deinit")();
    FreeLibrary(capture);
    emptyfolder(folder);
    DeleteFileA((folder + ".log").c_str());

    double a = median(plain), b = median(through);
    printf("x_vx straight to the plug-in   %8.1f ns a vertex\n", a);
    printf("x_vx through the capture       %8.1f ns a vertex\n", b);
    printf("capture overhead               %8.1f ns a vertex, ratio %.2f "
           "(rounds %.2f to %.2f)\n",
           b - a, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    FILE *out = fopen(argv[1], "w");
    if (!out)
        fail("cannot write the figures");
    fprintf(out,
            "{\"vertex_plugin_ns\": %.1f, \"vertex_capture_ns\": %.1f, "
            "\"capture_overhead_ns\": %.1f, \"capture_ratio\": %.3f, "
            "\"ratio_min\": %.3f, \"ratio_max\": %.3f, \"vertices\": %d, \"rounds\": %d}\n",
            a, b, b - a, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), vertices, rounds);
    fclose(out);
    return 0;
}
