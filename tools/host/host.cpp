// valdorix-host: stands in for the host application.  It owns a top-level
// window, loads a plug-in the way the host does (by name, every export looked
// up by its undecorated name), and plays a call script through it.
#include <windows.h>

#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "frames.h"
#include "script.h"
#include "valdorix.h"

using namespace vxscript;

namespace {

enum exitstatus { played = 0, failed = 1, badscript = 2, badusage = 64 }; // 3: crashed

// Every export, looked up by name; the plug-in is useless to a host if one is
// missing, so the host refuses it.
#define EXPORTS(X)                                                              \
    X(p_getinfo) X(x_init) X(x_deinit) X(x_open) X(x_close) X(x_fullscreen)     \
    X(x_viewport) X(x_clear) X(x_readfb) X(x_finish) X(x_flush) X(x_fastfpu)    \
    X(x_reset) X(x_createtexture) X(x_loadtexturelevel) X(x_freetexture)        \
    X(x_cleartexmem) X(x_texture) X(x_texture2) X(x_mask) X(x_dither)           \
    X(x_zrange) X(x_zdecal) X(x_blend) X(x_alphatest) X(x_fog) X(x_combine)     \
    X(x_combine2) X(x_envcolor) X(x_procombine) X(x_procombine2)                \
    X(x_projmatrix) X(x_matrix) X(x_projection) X(x_begin) X(x_end) X(x_vx)     \
    X(x_geometry)

struct plugin {
    HMODULE module = nullptr;
#define FIELD(name) decltype(&::name) name = nullptr;
    EXPORTS(FIELD)
#undef FIELD
};

// A float parameter of the plug-in is one 32-bit stack word in the C
// calling convention, as an integer is, so floats go out as the words the
// script gave through a pointer typed on words.  Passed as a float, the
// value could travel through an x87 register, which turns a signalling NaN
// quiet; a replayed capture must send the very bits the host sent.
template <typename F, typename... W> int32_t callwords(F *fn, W... words) {
    static_assert(((sizeof(W) == 4) && ...), "every argument is one stack word");
    return ((int32_t(__cdecl *)(W...))(void *)fn)(words...);
}

struct options {
    std::string script, plugin, out = "out/play", prefix;
    bool everyframe = false, trace = false, window = false;
};

bool windowclosed = false;

LRESULT CALLBACK hostproc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        windowclosed = true;
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

HWND makewindow(bool show) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = hostproc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = "valdorixhost";
    if (!RegisterClassA(&wc))
        return nullptr;
    // The plug-in sizes this window around its render area at x_open.
    HWND wnd = CreateWindowExA(0, "valdorixhost", "Valdorix host", WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr,
                               wc.hInstance, nullptr);
    if (wnd && show) {
        ShowWindow(wnd, SW_SHOWNORMAL);
        UpdateWindow(wnd);
    }
    return wnd;
}

std::string exedir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

void makedirs(const std::string &dir) {
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/' || dir[i] == '\\')
            _mkdir(dir.substr(0, i).c_str());
}

// Xvfb runs no window manager, and Wine's X11 driver waits two seconds for
// one whenever a managed top-level window is hidden or destroyed: every run
// would end with that wait.  Under Wine, and only there, the host tells the
// driver whether to hand its window to a window manager: not when headless,
// yes with --window, where the user's desktop has one.  It must be set
// before the first window loads the driver.
void choosewindowmanager(bool managed) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    const char *name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    std::string key = std::string("Software\\Wine\\AppDefaults\\") + name + "\\X11 Driver";
    HKEY hkey;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &hkey, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(hkey, "Managed", 0, REG_SZ, (const BYTE *)(managed ? "Y" : "N"), 2);
    RegCloseKey(hkey);
}

// A plug-in that crashes must end the run at once: under Wine an unhandled
// exception would otherwise start the debugger and wait for it.
LONG WINAPI crashed(EXCEPTION_POINTERS *info) {
    fprintf(stderr, "valdorix-host: crashed with exception 0x%08lx at %p\n",
            info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

struct player {
    const options &opt;
    const script &sc;
    plugin &pl;
    HWND window;
    int width, height;       // the surface that a capture reads
    bool open = false;       // as far as this host knows
    std::vector<int32_t> handles; // texture name -> handle
    std::map<int32_t, std::pair<int, int>> created; // handle -> size
    std::vector<uint8_t> readbuf;
    int frames = 0, finishes = 0, written = 0;

    player(const options &o, const script &s, plugin &p, HWND w)
        : opt(o), sc(s), pl(p), window(w), width(s.width), height(s.height),
          handles(s.texnames.size(), 0) {}

    bool frame(const std::string &name, int w, int h, const std::string &caption,
               std::string &why) {
        std::string path = opt.out + "/" + opt.prefix + name + ".png";
        if (!vxframes::writeframe(path, w, h, readbuf.data(), why))
            return false;
        written++;
        printf("frame: %s %dx%d%s%s\n", path.c_str(), w, h, caption.empty() ? "" : " ",
               caption.c_str());
        fflush(stdout);
        return true;
    }

    // Reads the rectangle back into a buffer of the host's and keeps it.
    // The first word is the script's own on an x_readfb line: the plug-in
    // does not read it, but a replayed capture must send what the host sent.
    bool readback(int32_t first, int x, int y, int w, int h, const std::string &name,
                  const std::string &caption, std::string &why) {
        size_t bytes = w > 0 && h > 0 ? (size_t)w * h * 4 : 0;
        readbuf.assign(bytes + 4, 0);
        pl.x_readfb(first, x, y, w, h, readbuf.data());
        if (bytes == 0)
            return true;
        return frame(name, w, h, caption, why);
    }

    std::string numbered(const char *kind, int n) {
        char b[32];
        snprintf(b, sizeof b, "%s-%03d", kind, n);
        return b;
    }

    int32_t handleof(const arg &a) { return a.texname >= 0 ? handles[a.texname] : a.i; }

    // 1: go on, 0: a frame could not be written (why), 2: the line is bad (why).
    int run(const step &st, std::string &why) {
        if (st.what == step::capture) {
            std::string name = st.framename.empty() ? numbered("frame", frames + 1) : st.framename;
            frames++;
            return readback(0, 0, 0, width, height, name, st.caption, why) ? 1 : 0;
        }
        const std::vector<arg> &a = st.args;
        auto f = [&](int k) { return a[k].fbits; };
        std::string result = "-";
        auto r = [&](int v) { result = std::to_string(v); };
        switch (st.fn) {
        case fn_p_getinfo: {
            plugininfo *info = pl.p_getinfo();
            result = info && info->name ? std::string("\"") + info->name + "\"" : "null";
            break;
        }
        case fn_x_init: r(pl.x_init()); break;
        case fn_x_deinit: r(pl.x_deinit()); open = false; break;
        case fn_x_open: {
            int v = pl.x_open(a[0].i, window, a[1].i, a[2].i);
            if (v == 1 && !open) {
                width = a[1].i;
                height = a[2].i;
                open = true;
            }
            r(v);
            break;
        }
        case fn_x_close: r(pl.x_close(a[0].i)); open = false; break;
        case fn_x_fullscreen: pl.x_fullscreen(); break;
        case fn_x_viewport: callwords(pl.x_viewport, f(0), f(1), f(2), f(3)); break;
        case fn_x_clear: callwords(pl.x_clear, a[0].i, a[1].i, f(2), f(3), f(4)); break;
        case fn_x_readfb:
            frames++;
            if (!readback(a[0].i, a[1].i, a[2].i, a[3].i, a[4].i, numbered("frame", frames), "",
                          why))
                return 0;
            result = "1";
            break;
        case fn_x_finish:
            finishes++;
            if (opt.everyframe &&
                !readback(0, 0, 0, width, height, numbered("finish", finishes), "", why))
                return 0;
            r(pl.x_finish());
            pump();
            break;
        case fn_x_flush: pl.x_flush(); break;
        case fn_x_fastfpu: r((int)pl.x_fastfpu(a[0].i)); break;
        case fn_x_reset: pl.x_reset(); break;
        case fn_x_createtexture: {
            int32_t h = pl.x_createtexture(a[0].i, a[1].i, a[2].i);
            created[h] = {a[1].i, a[2].i};
            if (st.what == step::texture)
                handles[st.texname] = h;
            r(h);
            break;
        }
        case fn_x_loadtexturelevel: {
            int32_t h = handleof(a[0]);
            if (st.texelsready) {
                r(pl.x_loadtexturelevel(h, a[1].i, st.texels.data()));
                break;
            }
            auto it = created.find(h);
            if (it == created.end()) {
                why = "argument 1 of x_loadtexturelevel: no x_createtexture of this run "
                      "returned handle " + std::to_string(h) + ", so the image size is unknown";
                return 2;
            }
            std::vector<uint8_t> texels;
            int w = levelsize(it->second.first, a[1].i), hh = levelsize(it->second.second, a[1].i);
            if (!makeimage(sc.images[a[2].image], w, hh, texels, why)) {
                why = "argument 3 of x_loadtexturelevel: " + why;
                return 2;
            }
            r(pl.x_loadtexturelevel(h, a[1].i, texels.data()));
            break;
        }
        case fn_x_freetexture: r(pl.x_freetexture(handleof(a[0]))); break;
        case fn_x_cleartexmem: r(pl.x_cleartexmem()); break;
        case fn_x_texture: r(pl.x_texture(handleof(a[0]))); break;
        case fn_x_texture2: r(pl.x_texture2(handleof(a[0]), handleof(a[1]))); break;
        case fn_x_mask: r(pl.x_mask(a[0].i, a[1].i, a[2].i)); break;
        case fn_x_dither: r(pl.x_dither(a[0].i)); break;
        case fn_x_zrange: r(pl.x_zrange()); break;
        case fn_x_zdecal: r(callwords(pl.x_zdecal, f(0))); break;
        case fn_x_blend: r(pl.x_blend(a[0].i, a[1].i)); break;
        case fn_x_alphatest: r(callwords(pl.x_alphatest, f(0))); break;
        case fn_x_fog: r(callwords(pl.x_fog, a[0].i, f(1), f(2), f(3), f(4), f(5))); break;
        case fn_x_combine: r(pl.x_combine()); break;
        case fn_x_combine2: r(pl.x_combine2(a[0].i, a[1].i, a[2].i)); break;
        case fn_x_envcolor: r(callwords(pl.x_envcolor, f(0), f(1), f(2), f(3))); break;
        case fn_x_procombine: r(pl.x_procombine(a[0].i, a[1].i)); break;
        case fn_x_procombine2: r(pl.x_procombine2(a[0].i, a[1].i, a[2].i)); break;
        case fn_x_projmatrix: pl.x_projmatrix(a[0].i); break;
        case fn_x_matrix: pl.x_matrix(); break;
        case fn_x_projection: callwords(pl.x_projection, f(0), f(1), f(2)); break;
        case fn_x_begin: pl.x_begin(a[0].i); break;
        case fn_x_end: pl.x_end(); break;
        case fn_x_vx: {
            // The records are filled word by word, for the same reason.
            static_assert(sizeof(vxpos) == 3 * 4 && sizeof(vxattr) == 11 * 4, "record sizes");
            uint32_t words[14];
            for (int k = 0; k < 14; k++)
                words[k] = f(k);
            vxpos p;
            vxattr at;
            memcpy(&p, words, sizeof p);
            memcpy(&at, words + 3, sizeof at);
            pl.x_vx(&p, &at);
            break;
        }
        case fn_x_geometry: pl.x_geometry(a[0].i); break;
        }
        if (opt.trace) {
            printf("%d: %s -> %s\n", st.line, st.text.c_str(), result.c_str());
            fflush(stdout);
        }
        return 1;
    }
};

int usage(const char *why) {
    if (why)
        fprintf(stderr, "valdorix-host: %s\n", why);
    fprintf(stderr,
            "usage: valdorix-host [--plugin DLL] [--out DIR] [--prefix TEXT] [--every-frame]\n"
            "                     [--trace] [--window] SCRIPT\n"
            "       valdorix-host --sheet OUT.png [--columns N] LABEL=FRAME.png ...\n");
    return badusage;
}

int sheetmain(int argc, char **argv) {
    std::string out;
    int columns = 4;
    std::vector<vxframes::sheetitem> items;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--sheet" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--columns" && i + 1 < argc) {
            columns = atoi(argv[++i]);
        } else {
            // The label may hold '=' (a caption like "density=0.1"), file
            // names seldom do: the last one separates them.
            size_t eq = a.rfind('=');
            if (eq == std::string::npos)
                return usage(("not LABEL=FRAME.png: " + a).c_str());
            items.push_back({a.substr(0, eq), a.substr(eq + 1)});
        }
    }
    if (out.empty())
        return usage("--sheet needs an output file");
    std::string why;
    if (!vxframes::makesheet(items, columns, out, why)) {
        fprintf(stderr, "valdorix-host: %s\n", why.c_str());
        return failed;
    }
    printf("sheet: %s (%d frames)\n", out.c_str(), (int)items.size());
    return played;
}

// Everything after x_open ends here, whatever went wrong, so the plug-in is
// never left open.
int closeplugin(plugin &pl, int status) {
    int c = pl.x_close(0);
    int d = pl.x_deinit();
    printf("close: x_close -> %d, x_deinit -> %d\n", c, d);
    fflush(stdout);
    FreeLibrary(pl.module);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--sheet"))
            return sheetmain(argc, argv);

    options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        if (a == "--plugin") {
            if (!value(opt.plugin))
                return usage("--plugin needs a file");
        } else if (a == "--out") {
            if (!value(opt.out))
                return usage("--out needs a folder");
        } else if (a == "--prefix") {
            if (!value(opt.prefix))
                return usage("--prefix needs a text");
        } else if (a == "--every-frame") {
            opt.everyframe = true;
        } else if (a == "--trace") {
            opt.trace = true;
        } else if (a == "--window") {
            opt.window = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (opt.script.empty()) {
            opt.script = a;
        } else {
            return usage("one script at a time");
        }
    }
    if (opt.script.empty())
        return usage("no script given");
    if (opt.plugin.empty())
        opt.plugin = exedir() + "\\valdorix_opengl.dll";

    // The whole script is read and checked before the plug-in is touched.
    script sc;
    error err;
    if (!loadscript(opt.script, sc, err)) {
        fprintf(stderr, "%s\n", describe(opt.script, err).c_str());
        return badscript;
    }

    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    choosewindowmanager(opt.window);
    double start = now();
    makedirs(opt.out);
    HWND window = makewindow(true);
    if (!window) {
        fprintf(stderr, "valdorix-host: cannot create the host window\n");
        return failed;
    }

    plugin pl;
    pl.module = LoadLibraryA(opt.plugin.c_str());
    if (!pl.module) {
        fprintf(stderr, "valdorix-host: cannot load %s (error %lu)\n", opt.plugin.c_str(),
                GetLastError());
        return failed;
    }
    std::string missing;
#define FIND(name)                                                                   \
    pl.name = (decltype(pl.name))(void *)GetProcAddress(pl.module, #name);           \
    if (!pl.name)                                                                    \
        missing += missing.empty() ? #name : ", " #name;
    EXPORTS(FIND)
#undef FIND
    if (!missing.empty()) {
        fprintf(stderr, "valdorix-host: %s lacks the export%s %s\n", opt.plugin.c_str(),
                missing.find(',') == std::string::npos ? "" : "s", missing.c_str());
        FreeLibrary(pl.module);
        return failed;
    }

    plugininfo *info = pl.p_getinfo();
    printf("plugin: %s (%s)\n", info && info->name ? info->name : "(no name)",
           opt.plugin.c_str());
    pl.x_init();
    int opened = pl.x_open(0, window, sc.width, sc.height);
    printf("open: x_open(%dx%d) -> %d\n", sc.width, sc.height, opened);
    fflush(stdout);
    if (opened != 1) {
        fprintf(stderr, "valdorix-host: the plug-in could not open its display\n");
        return closeplugin(pl, failed);
    }

    player pr(opt, sc, pl, window);
    pr.open = true;
    pump();
    for (const step &st : sc.steps) {
        std::string why;
        int go = pr.run(st, why);
        if (go == 2) {
            error e{st.line, why};
            fprintf(stderr, "%s\n", describe(opt.script, e).c_str());
            return closeplugin(pl, badscript);
        }
        if (go == 0) {
            fprintf(stderr, "valdorix-host: %s\n", why.c_str());
            return closeplugin(pl, failed);
        }
    }

    if (opt.window) {
        printf("window: close it to finish\n");
        fflush(stdout);
        while (!windowclosed) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            pump();
        }
    }
    double took = now() - start;
    int status = closeplugin(pl, played);
    printf("played %d lines, %d frame%s in %.2f s\n", (int)sc.steps.size(), pr.written,
           pr.written == 1 ? "" : "s", took);
    DestroyWindow(window);
    return status;
}
