// valdorix-capturebench: what the capture costs a host.
//
//   valdorix-capturebench.exe FILE [FOLDER]
//
// The plug-in and the capture DLL are loaded side by side as a host loads
// a plug-in; the capture loads the same plug-in module, so both sides draw
// on the one display that was opened through the capture.  Each round
// times a batch of x_vx calls made straight to the plug-in and the same
// batch through the capture (which copies each call's words into its ring
// of buffers, for its writer thread to encode and write to capture.vxc),
// the order alternating from round to round, the fastest of a few repeats
// of each side kept.  The vertices lie behind the viewer, so llvmpipe clips
// them and rasterises nothing, and glFinish runs before a batch, never
// inside it.  State calls (a cycle of depth, blend, alpha test, fog and
// combine calls) and 64x64 texture uploads (of the same texels, and of new
// texels each time) are timed the same way; an upload's texels go into the
// capture's texel queue, and its helper threads and writer hash them and
// append each image not stored before to the folder's images.vxi.  Then a
// streaming frame of fifty 256x256 uploads and a thousand vertices, of new
// texels or of ones stored before, and a back-to-back session of thirty
// such frames.  The capture's file size over the vertices it recorded
// gives its bytes per vertex.  FILE gets the medians as one JSON object;
// FOLDER (default capturebench-out beside the program) holds the capture
// while it runs and is emptied afterwards.  Last, the image hash alone, in
// the form the capture picks here against the scalar form.
#include <windows.h>
#include <GL/gl.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "image_hash.h"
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
    decltype(&x_finish) finish;
    decltype(&x_clear) clear;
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
            entry<decltype(&x_loadtexturelevel)>(dll, "x_loadtexturelevel"),
            entry<decltype(&x_finish)>(dll, "x_finish"),
            entry<decltype(&x_clear)>(dll, "x_clear")};
}

constexpr int vertices = 20000, rounds = 9, repeats = 3;
constexpr int state_cycles = 2000, uploads = 20, texside = 64;

// Varied, mostly non-integral values, so that the capture's vertex encoding
// meets words that change from vertex to vertex, as a scene's do, and not
// only ones it has seen.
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
        for (int i = 0; i < state_cycles; i++) {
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
    return best * 1e9 / (state_cycles * 10);
}

// Microseconds an upload of a 64x64 level; fresh makes every upload's
// texels new, as a host that streams its textures does.
std::vector<uint32_t> texels(texside * texside);
uint32_t texelseed;
double time_upload(const side &s, int handle, bool fresh) {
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

void empty_folder(const std::string &folder) {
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

// ---------------------------------------------------------------- streaming

// A frame of a host that streams its textures: fifty 256x256 uploads and a
// thousand vertices, then the frame end, through each side; fresh makes
// every upload's texels new, which the capture stores, else they repeat
// an image stored before.
constexpr int stream_uploads = 50, stream_side = 256, stream_vertices = 1000;
// Each side's own images and textures: the capture's side repeats the
// images that it stored, never ones that the other side changed.
std::vector<uint32_t> stream_texels[2];
int stream_handles[2][stream_uploads];

void new_texels(uint32_t *image) {
    // A word in every row, so that no two images of the run are alike.
    for (int row = 0; row < stream_side; row++)
        image[row * stream_side + (texelseed + (uint32_t)row) % stream_side] += 0x01010101u;
    texelseed++;
}

void stream_frame(const side &s, int which, bool fresh) {
    const int *handles = stream_handles[which];
    for (int i = 0; i < stream_uploads; i++) {
        uint32_t *image = stream_texels[which].data() + (size_t)i * stream_side * stream_side;
        if (fresh)
            new_texels(image);
        s.loadtexturelevel(handles[i], 0, image);
    }
    s.begin(X_TRIS);
    for (int i = 0; i < stream_vertices; i++)
        s.vx(&pool[i].position, &pool[i].attributes);
    s.end();
    s.finish();
}

// Milliseconds a frame, the fastest of the repeats.  The frame is one
// frame of a stream, not a flood: before it the capture gets the 20 ms that
// a host at 50 frames a second would leave it after the frame before, for
// storing what that uploaded (both sides wait alike; storing 50 new images
// takes some 5 ms).  The flood is the session below.  A single frame's
// time varies by a third from one to the next on a shared machine, so its
// figures take more rounds than the others.
constexpr int stream_rounds = 21, stream_gap_ms = 20, session_runs = 5;
double time_stream(const side &s, int which, bool fresh) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        Sleep(stream_gap_ms);
        glFinish();
        double start = now();
        stream_frame(s, which, fresh);
        glFinish();
        best = std::min(best, now() - start);
    }
    return best * 1e3;
}

// A session as a host plays it: thirty frames of ten new 256x256 uploads,
// a clear and a thousand vertices each, in milliseconds, the whole of it
// timed, back to back.
constexpr int session_frames = 30, session_uploads = 10;
double time_session(const side &s, int which) {
    const int *handles = stream_handles[which];
    glFinish();
    double start = now();
    for (int frame = 0; frame < session_frames; frame++) {
        for (int i = 0; i < session_uploads; i++) {
            uint32_t *image = stream_texels[which].data() + (size_t)i * stream_side * stream_side;
            new_texels(image);
            s.loadtexturelevel(handles[i], 0, image);
        }
        s.clear(1, 1, 0.2f, 0.3f, 0.4f);
        s.begin(X_TRIS);
        for (int i = 0; i < stream_vertices; i++)
            s.vx(&pool[i].position, &pool[i].attributes);
        s.end();
        s.finish();
    }
    glFinish();
    return (now() - start) * 1e3;
}

// ---------------------------------------------------------------- the run

struct figures {
    std::vector<double> plain, through, ratios;  // per vertex
    double capture_bytes = 0;
    std::vector<double> stateplain, state_through, same[2], fresh[2];
    std::vector<double> stream_new[2], stream_seen[2], stream_new_ratios, stream_seen_ratios;
    std::vector<double> session[2], session_ratios;
};

struct bench_run {
    std::string folder;
    HMODULE plugin_module, capture_module;
    side direct, captured;
    HWND window;
};

// ---------------------------------------------------------------- the host's stalls

// What the capture adds to the host's thread, against a copy of the same
// bytes in the same run: the least the host can pay, since it may reuse
// its buffer once the call returns.  Each side uploads new texels to a
// texture of its own, made through the capture.
std::vector<uint32_t> copy_target;

// Microseconds a copy of bytes takes, from texels just written.
double time_copy(const uint32_t *from, size_t bytes) {
    if (copy_target.size() * 4 < bytes)
        copy_target.resize(bytes / 4 + 1, 1);
    double start = now();
    memcpy(copy_target.data(), from, bytes);
    return (now() - start) * 1e6;
}

void fresh_square(uint32_t *image, int side) {
    for (int row = 0; row < side; row++)
        image[(size_t)row * side + (texelseed + (uint32_t)row) % (uint32_t)side] += 0x01010101u;
    texelseed++;
}

struct square_uploads {
    int side;
    int handles[2];
    std::vector<uint32_t> texels[2];
};

square_uploads make_uploads(const bench_run &run, int side);

// Microseconds of one upload of new texels by side which.
double time_one_upload(const bench_run &run, square_uploads &u, int which) {
    fresh_square(u.texels[which].data(), u.side);
    const side &s = which ? run.captured : run.direct;
    glFinish();
    double start = now();
    s.loadtexturelevel(u.handles[which], 0, u.texels[which].data());
    return (now() - start) * 1e6;
}

// The extra cost of one upload against its bound, at every size from 16x16
// to 2048x2048: at most twice a copy or a quarter of the plug-in's own
// upload, whichever is more.  The worst size is the figure.  Between the
// uploads both sides wait alike, so that the store keeps up.  One upload
// after a pause varies by half from one to the next on a shared machine,
// the plug-in's own as much as the capture's, and below 512x512 the bound
// is a few microseconds: the small sizes take more rounds, which cost
// little.
constexpr int upload_sides[] = {16, 32, 64, 128, 256, 512, 1024, 1449, 2048};
constexpr int pause_ms[] = {1, 10, 100};

struct stall_figures {
    double upload_ratio_max = 0;
    int upload_worst_side = 0;
    double wake_ratio_max = 0;
    int wake_worst_side = 0, wake_worst_pause = 0;
    double paced_ratio[2][2] = {};  // [loaded][50 or 200 uploads]
    double write_ratio = 0, write_capture_mbs = 0, write_plain_mbs = 0;
};

void measure_upload_sizes(const bench_run &run, stall_figures &f) {
    for (int side : upload_sides) {
        square_uploads u = make_uploads(run, side);
        int count = side >= 1024 ? 7 : side >= 512 ? 15 : 41;
        std::vector<double> plain, through, copy;
        for (int round = 0; round < count; round++) {
            for (int k = 0; k < 2; k++) {
                int which = (k == 0) == (round % 2 == 0);
                Sleep(side >= 1024 ? 60 : 5);
                (which ? through : plain).push_back(time_one_upload(run, u, which));
            }
            copy.push_back(time_copy(u.texels[0].data(), (size_t)side * side * 4));
        }
        double extra = median(through) - median(plain);
        double bound = std::max(2 * median(copy), median(plain) / 4);
        double ratio = extra / bound;
        printf("upload %4dx%-4d plug-in %9.1f us, capture %9.1f us, copy %8.1f us: "
               "%.2f of its bound\n",
               side, side, median(plain), median(through), median(copy), ratio);
        if (ratio > f.upload_ratio_max || !f.upload_worst_side) {
            f.upload_ratio_max = ratio;
            f.upload_worst_side = side;
        }
    }
}

// The first upload after a pause, against a copy: the host's thread does
// not wait for a thread of the capture's to wake.
void measure_wake(const bench_run &run, stall_figures &f) {
    for (int side : {256, 1024}) {
        square_uploads u = make_uploads(run, side);
        for (int pause : pause_ms) {
            std::vector<double> plain, through, copy;
            for (int round = 0; round < 7; round++) {
                for (int k = 0; k < 2; k++) {
                    int which = (k == 0) == (round % 2 == 0);
                    Sleep((DWORD)pause);
                    (which ? through : plain).push_back(time_one_upload(run, u, which));
                }
                Sleep((DWORD)pause);
                copy.push_back(time_copy(u.texels[0].data(), (size_t)side * side * 4));
            }
            double ratio = (median(through) - median(plain)) / median(copy);
            printf("after %3d ms  %4dx%-4d plug-in %8.1f us, capture %8.1f us, copy %7.1f us: "
                   "%.2f copies more\n",
                   pause, side, side, median(plain), median(through), median(copy), ratio);
            if (ratio > f.wake_ratio_max || !f.wake_worst_side) {
                f.wake_ratio_max = ratio;
                f.wake_worst_side = side;
                f.wake_worst_pause = pause;
            }
        }
    }
}

// Work for every processor, at the host's priority, while the paced frames
// run again.
volatile LONG load_running;
DWORD WINAPI busy_loop(LPVOID) {
    volatile uint32_t x = 1;
    while (load_running)
        for (int i = 0; i < 100000; i++)
            x = x * 1664525u + 1013904223u;
    return 0;
}

// Frames 16 ms apart, as a host at 60 frames a second makes them, of 50 and
// of 200 new 256x256 uploads and the frame end: the extra cost of a frame
// against a copy of its texels.
void measure_paced(const bench_run &run, stall_figures &f, bool loaded) {
    std::vector<HANDLE> load;
    if (loaded) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        load_running = 1;
        for (DWORD i = 0; i < system.dwNumberOfProcessors; i++)
            load.push_back(CreateThread(NULL, 0, busy_loop, NULL, 0, NULL));
    }
    const int counts[2] = {50, 200};
    for (int c = 0; c < 2; c++) {
        int n = counts[c];
        std::vector<uint32_t> images[2];
        std::vector<int> handles[2];
        for (int which = 0; which < 2; which++) {
            images[which].resize((size_t)n * 256 * 256);
            for (size_t i = 0; i < images[which].size(); i++)
                images[which][i] = (uint32_t)i * 0x2545f491u + (uint32_t)which;
            for (int i = 0; i < n; i++)
                handles[which].push_back(run.captured.createtexture(0, 256, 256));
        }
        // The first round is not counted: each side's first frame is the
        // first upload to each of its textures, which the plug-in gives
        // their storage.
        std::vector<double> frame[2], copy;
        double next = now();
        for (int round = 0; round < 22; round++) {
            for (int k = 0; k < 2; k++) {
                int which = (k == 0) == (round % 2 == 0);
                const side &s = which ? run.captured : run.direct;
                next += 0.016;
                while (now() < next)
                    Sleep(1);
                for (int i = 0; i < n; i++)
                    fresh_square(images[which].data() + (size_t)i * 256 * 256, 256);
                glFinish();
                double start = now();
                for (int i = 0; i < n; i++)
                    s.loadtexturelevel(handles[which][i], 0,
                                       images[which].data() + (size_t)i * 256 * 256);
                s.finish();
                if (round)
                    frame[which].push_back((now() - start) * 1e6);
                if (now() > next)
                    next = now();
            }
            if (round)
                copy.push_back(time_copy(images[0].data(), images[0].size() * 4));
        }
        double ratio = (median(frame[1]) - median(frame[0])) / median(copy);
        printf("paced %3d uploads%s: plug-in %8.0f us, capture %8.0f us, copy %7.0f us: "
               "%.2f copies more\n",
               n, loaded ? " (every processor busy)" : "", median(frame[0]), median(frame[1]),
               median(copy), ratio);
        f.paced_ratio[loaded][c] = ratio;
    }
    if (loaded) {
        load_running = 0;
        for (HANDLE h : load) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
    }
}

// A host that streams faster than the disk takes: frames of 500 new 256x256
// uploads back to back.  Once the queue is full the host goes at the pace
// of the store, which is timed over the frames after the first, against a
// plain write of the same bytes into the same folder.
void measure_write(const bench_run &run, stall_figures &f) {
    const int n = 500, frames = 4;
    std::vector<uint32_t> images((size_t)n * 256 * 256);
    for (size_t i = 0; i < images.size(); i++)
        images[i] = (uint32_t)i * 0x9e3779b1u;
    std::vector<int> handles;
    for (int i = 0; i < n; i++)
        handles.push_back(run.captured.createtexture(0, 256, 256));
    double start = 0;
    for (int frame = 0; frame < frames; frame++) {
        if (frame == 1)
            start = now();
        for (int i = 0; i < n; i++) {
            uint32_t *image = images.data() + (size_t)i * 256 * 256;
            fresh_square(image, 256);
            run.captured.loadtexturelevel(handles[i], 0, image);
        }
        run.captured.finish();
    }
    double capture_time = now() - start;
    double bytes = (double)(frames - 1) * n * (24 + 256 * 256 * 4);
    std::string plain_file = run.folder + "\\plain-write.bin";
    HANDLE out = CreateFileA(plain_file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE)
        fail("cannot write the plain file");
    unsigned char header[24] = {};
    start = now();
    for (int frame = 1; frame < frames; frame++)
        for (int i = 0; i < n; i++) {
            DWORD done;
            WriteFile(out, header, sizeof header, &done, NULL);
            WriteFile(out, images.data() + (size_t)i * 256 * 256, 256 * 256 * 4, &done, NULL);
        }
    double plain_time = now() - start;
    CloseHandle(out);
    DeleteFileA(plain_file.c_str());
    f.write_capture_mbs = bytes / capture_time / 1e6;
    f.write_plain_mbs = bytes / plain_time / 1e6;
    f.write_ratio = plain_time / capture_time;
    printf("streaming %d frames of %d new 256x256: %.0f MB/s through the capture, a plain "
           "write %.0f MB/s: %.2f\n",
           frames, n, f.write_capture_mbs, f.write_plain_mbs, f.write_ratio);
}

square_uploads make_uploads(const bench_run &run, int side) {
    square_uploads u;
    u.side = side;
    for (int which = 0; which < 2; which++) {
        u.handles[which] = run.captured.createtexture(0, side, side);
        u.texels[which].resize((size_t)side * side);
        for (size_t i = 0; i < u.texels[which].size(); i++)
            u.texels[which][i] = (uint32_t)i * 0x2545f491u + (uint32_t)which * 7;
    }
    return u;
}

// The settings go to the capture through its environment, so that it
// writes into FOLDER and loads the plug-in beside this program.
bench_run setup(int argc, char **argv) {
    bench_run run;
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    std::string dir = self;
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    run.folder = argc > 2 ? argv[2] : dir + "capturebench-out";
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FOLDER", run.folder.c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_LOG", (run.folder + ".log").c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_PLUGIN", (dir + "valdorix_opengl.dll").c_str());
    // Streamed images fill any budget; the run measures the capture's cost,
    // not where it stops.
    SetEnvironmentVariableA("VALDORIX_CAPTURE_BUDGET", "0");

    run.plugin_module = LoadLibraryA((dir + "valdorix_opengl.dll").c_str());
    run.capture_module = LoadLibraryA((dir + "valdorix_capture.dll").c_str());
    if (!run.plugin_module || !run.capture_module)
        fail("cannot load valdorix_opengl.dll and valdorix_capture.dll");
    run.direct = sideof(run.plugin_module);
    run.captured = sideof(run.capture_module);

    WNDCLASSA windowclass = {};
    windowclass.lpfnWndProc = DefWindowProcA;
    windowclass.hInstance = GetModuleHandleA(NULL);
    windowclass.lpszClassName = "capturebench";
    RegisterClassA(&windowclass);
    run.window = CreateWindowA("capturebench", "capturebench", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               0, 0, 320, 240, NULL, NULL, windowclass.hInstance, NULL);
    entry<decltype(&x_init)>(run.capture_module, "x_init")();
    if (entry<decltype(&x_open)>(run.capture_module, "x_open")(0, run.window, 256, 256) != 1)
        fail("x_open failed");
    if (GetModuleHandleA("valdorix_opengl.dll") != run.plugin_module)
        fail("the capture did not load the same plug-in");
    entry<decltype(&x_projmatrix)>(run.capture_module, "x_projmatrix")(0);
    entry<decltype(&x_projection)>(run.capture_module, "x_projection")(60.0f, 1.0f, 100.0f);
    return run;
}

void measure_vertices(const bench_run &run, figures &f) {
    for (int round = 0; round < rounds; round++) {
        double a, b;
        if (round % 2) {
            b = timebatch(run.captured);
            a = timebatch(run.direct);
        } else {
            a = timebatch(run.direct);
            b = timebatch(run.captured);
        }
        f.plain.push_back(a);
        f.through.push_back(b);
        f.ratios.push_back(b / a);
    }
    // The vertices' part of the file: x_finish hands the buffer to the file.
    run.captured.finish();
    Sleep(500);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA((run.folder + "\\capture.vxc").c_str(), GetFileExInfoStandard,
                              &data))
        fail("the capture wrote no capture.vxc");
    f.capture_bytes = (double)data.nFileSizeLow + 4294967296.0 * data.nFileSizeHigh;
}

void measure_calls(const bench_run &run, figures &f) {
    for (uint32_t i = 0; i < texels.size(); i++)
        texels[i] = i * 0x9e3779b1u;
    int handle = run.captured.createtexture(0, texside, texside);
    for (int round = 0; round < rounds; round++) {
        side order[2] = {round % 2 ? run.captured : run.direct,
                         round % 2 ? run.direct : run.captured};
        for (int i = 0; i < 2; i++) {
            bool iscapture = order[i].vx == run.captured.vx;
            (iscapture ? f.state_through : f.stateplain).push_back(timestate(order[i]));
            f.same[iscapture].push_back(time_upload(order[i], handle, false));
            f.fresh[iscapture].push_back(time_upload(order[i], handle, true));
        }
    }
}

// Each side uploads to textures of its own, made through the capture so
// that both are in its table.
void measure_stream(const bench_run &run, figures &f) {
    for (int s = 0; s < 2; s++) {
        stream_texels[s].resize((size_t)stream_side * stream_side * stream_uploads);
        for (size_t i = 0; i < stream_texels[s].size(); i++)
            stream_texels[s][i] = (uint32_t)i * 0x2545f491u;
        for (int i = 0; i < stream_uploads; i++)
            stream_handles[s][i] = run.captured.createtexture(0, stream_side, stream_side);
    }
    // The images that the seen case repeats are stored once beforehand.
    stream_frame(run.captured, 1, false);
    for (int round = 0; round < stream_rounds; round++) {
        for (int k = 0; k < 2; k++) {
            bool iscapture = (k == 0) == (round % 2 == 0);
            const side &s = iscapture ? run.captured : run.direct;
            f.stream_seen[iscapture].push_back(time_stream(s, iscapture, false));
            f.stream_new[iscapture].push_back(time_stream(s, iscapture, true));
        }
        f.stream_seen_ratios.push_back(f.stream_seen[1].back() / f.stream_seen[0].back());
        f.stream_new_ratios.push_back(f.stream_new[1].back() / f.stream_new[0].back());
    }
    for (int round = 0; round < session_runs; round++) {
        for (int k = 0; k < 2; k++) {
            bool iscapture = (k == 0) == (round % 2 == 0);
            f.session[iscapture].push_back(
                time_session(iscapture ? run.captured : run.direct, iscapture));
        }
        f.session_ratios.push_back(f.session[1].back() / f.session[0].back());
    }
}

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

void print_figures(const figures &f, double bytes_per_vertex, double recorded_vertices) {
    double a = median(f.plain), b = median(f.through);
    printf("x_vx straight to the plug-in   %8.1f ns a vertex\n", a);
    printf("x_vx through the capture       %8.1f ns a vertex\n", b);
    printf("capture overhead               %8.1f ns a vertex, ratio %.2f "
           "(rounds %.2f to %.2f)\n",
           b - a, median(f.ratios), smallest(f.ratios), largest(f.ratios));
    printf("capture file                   %8.2f bytes a vertex (%.0f bytes, %.0f vertices)\n",
           bytes_per_vertex, f.capture_bytes, recorded_vertices);
    double sa = median(f.stateplain), sb = median(f.state_through);
    printf("state call straight / captured %8.1f / %.1f ns, ratio %.2f\n", sa, sb, sb / sa);
    printf("64x64 upload, same texels      %8.1f / %.1f us\n", median(f.same[0]),
           median(f.same[1]));
    printf("64x64 upload, new texels       %8.1f / %.1f us\n", median(f.fresh[0]),
           median(f.fresh[1]));
    printf("stream frame, new texels       %8.2f / %.2f ms, ratio %.2f (rounds %.2f to %.2f)\n",
           median(f.stream_new[0]), median(f.stream_new[1]), median(f.stream_new_ratios),
           smallest(f.stream_new_ratios), largest(f.stream_new_ratios));
    printf("stream frame, texels seen      %8.2f / %.2f ms, ratio %.2f (rounds %.2f to %.2f)\n",
           median(f.stream_seen[0]), median(f.stream_seen[1]), median(f.stream_seen_ratios),
           smallest(f.stream_seen_ratios), largest(f.stream_seen_ratios));
    printf("30-frame streaming session     %8.1f / %.1f ms, ratio %.2f (runs %.2f to %.2f)\n",
           median(f.session[0]), median(f.session[1]), median(f.session_ratios),
           smallest(f.session_ratios), largest(f.session_ratios));
}

// The image hash alone, in the form the capture picks on this processor
// and in the scalar form it falls back to: nanoseconds a texel over one
// 256x256 image of random texels, the median of the rounds, each form's
// rounds interleaved with the other's.
struct hash_figures {
    vxc::hashing::form picked = vxc::hashing::best_form();
    double picked_ns = 0, scalar_ns = 0;
};

hash_figures measure_hash() {
    hash_figures h;
    const size_t count = 256 * 256;
    std::vector<unsigned char> image(count * 4);
    uint32_t seed = 12345;
    for (unsigned char &byte : image) {
        seed = seed * 1664525u + 1013904223u;
        byte = (unsigned char)(seed >> 24);
    }
    std::vector<double> picked, scalar;
    for (int round = 0; round < 41; round++) {
        uint64_t out[2][2];
        for (int k = 0; k < 2; k++) {
            vxc::hashing::form f = k ? h.picked : vxc::hashing::form::scalar;
            double start = now();
            vxc::hashing::hashtexels(f, image.data(), count, out[k]);
            (k ? picked : scalar).push_back((now() - start) * 1e9 / count);
        }
        if (out[0][0] != out[1][0] || out[0][1] != out[1][1])
            fail("the image hash's forms give different bits");
    }
    h.picked_ns = median(picked);
    h.scalar_ns = median(scalar);
    printf("image hash, 256x256: %s form %.3f ns a texel, scalar form %.3f ns (%.2f x)\n",
           vxc::hashing::form_name(h.picked), h.picked_ns, h.scalar_ns, h.scalar_ns / h.picked_ns);
    return h;
}

bool write_figures(const char *path, const figures &f, double bytes_per_vertex,
                   const stall_figures &st, const hash_figures &h) {
    FILE *out = fopen(path, "w");
    if (!out)
        return false;
    double paced_idle = std::max(st.paced_ratio[0][0], st.paced_ratio[0][1]);
    double paced_loaded = std::max(st.paced_ratio[1][0], st.paced_ratio[1][1]);
    fprintf(out,
            "{\"capture_upload_ratio_max\": %.3f, \"capture_upload_worst_side\": %d, "
            "\"capture_wake_ratio\": %.3f, \"capture_wake_worst_side\": %d, "
            "\"capture_wake_worst_pause_ms\": %d, "
            "\"capture_paced_ratio\": %.3f, \"capture_paced_ratio_idle\": %.3f, "
            "\"capture_paced_ratio_loaded\": %.3f, "
            "\"capture_write_ratio\": %.3f, \"capture_write_mb_s\": %.0f, "
            "\"plain_write_mb_s\": %.0f, "
            "\"hash_form\": \"%s\", \"hash_ns_per_texel\": %.3f, "
            "\"hash_scalar_ns_per_texel\": %.3f, ",
            st.upload_ratio_max, st.upload_worst_side, st.wake_ratio_max, st.wake_worst_side,
            st.wake_worst_pause, std::max(paced_idle, paced_loaded), paced_idle, paced_loaded,
            st.write_ratio, st.write_capture_mbs, st.write_plain_mbs,
            vxc::hashing::form_name(h.picked), h.picked_ns, h.scalar_ns);
    double a = median(f.plain), b = median(f.through);
    double sa = median(f.stateplain), sb = median(f.state_through);
    fprintf(out,
            "\"vertex_plugin_ns\": %.1f, \"vertex_capture_ns\": %.1f, "
            "\"capture_overhead_ns\": %.1f, \"capture_ratio\": %.3f, "
            "\"ratio_min\": %.3f, \"ratio_max\": %.3f, \"vertices\": %d, \"rounds\": %d, "
            "\"capture_bytes_per_vertex\": %.2f, "
            "\"state_plugin_ns\": %.1f, \"state_capture_ns\": %.1f, \"state_ratio\": %.3f, "
            "\"upload_same_plugin_us\": %.1f, \"upload_same_capture_us\": %.1f, "
            "\"upload_new_plugin_us\": %.1f, \"upload_new_capture_us\": %.1f, "
            "\"stream_new_plugin_ms\": %.2f, \"stream_new_capture_ms\": %.2f, "
            "\"capture_stream_ratio\": %.3f, \"capture_stream_ratio_max\": %.3f, "
            "\"stream_seen_plugin_ms\": %.2f, \"stream_seen_capture_ms\": %.2f, "
            "\"capture_stream_seen_ratio\": %.3f, \"capture_stream_seen_ratio_max\": %.3f, "
            "\"session_plugin_ms\": %.1f, \"session_capture_ms\": %.1f, "
            "\"capture_session_ratio\": %.3f}\n",
            a, b, b - a, median(f.ratios), smallest(f.ratios), largest(f.ratios), vertices, rounds,
            bytes_per_vertex, sa, sb, sb / sa, median(f.same[0]), median(f.same[1]),
            median(f.fresh[0]), median(f.fresh[1]), median(f.stream_new[0]),
            median(f.stream_new[1]), median(f.stream_new_ratios), largest(f.stream_new_ratios),
            median(f.stream_seen[0]), median(f.stream_seen[1]), median(f.stream_seen_ratios),
            largest(f.stream_seen_ratios), median(f.session[0]), median(f.session[1]),
            median(f.session_ratios));
    fclose(out);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: valdorix-capturebench.exe FILE [FOLDER]\n");
        return 64;
    }
    bench_run run = setup(argc, argv);
    makepool();
    figures f;
    measure_vertices(run, f);
    measure_calls(run, f);
    measure_stream(run, f);
    stall_figures st;
    measure_upload_sizes(run, st);
    measure_wake(run, st);
    measure_paced(run, st, false);
    measure_paced(run, st, true);
    measure_write(run, st);
    hash_figures h = measure_hash();
    entry<decltype(&x_close)>(run.capture_module, "x_close")(0);
    entry<decltype(&x_deinit)>(run.capture_module, "x_deinit")();
    FreeLibrary(run.capture_module);
    // Every vertex of every batch went through the capture, with a begin
    // and an end record around each batch of 20000.
    double recorded_vertices = (double)rounds * repeats * vertices;
    double bytes_per_vertex = f.capture_bytes / recorded_vertices;
    empty_folder(run.folder);
    // What the log says of the host's waits: once that it waits, and how
    // long in all.
    FILE *log = fopen((run.folder + ".log").c_str(), "r");
    char line[512];
    while (log && fgets(line, sizeof line, log))
        if (strstr(line, "texel queue"))
            printf("log: %s", line);
    if (log)
        fclose(log);
    DeleteFileA((run.folder + ".log").c_str());
    print_figures(f, bytes_per_vertex, recorded_vertices);
    if (!write_figures(argv[1], f, bytes_per_vertex, st, h))
        fail("cannot write the figures");
    return 0;
}
