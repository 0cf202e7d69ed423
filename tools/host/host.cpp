// valdorix-host: stands in for the host application.  It owns a top-level
// window, loads a plug-in the way the host does (by name, every export looked
// up by its undecorated name), and plays a call script through it.
//
// The script is read twice: a first pass checks every line (and the header
// of every PNG) before the plug-in is loaded, the second plays each line as
// it is read.  Nothing grows with the script's length but the names it
// defines.  Paths are UTF-8 inside and wide-character at every Windows call.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "frames.h"
#include "inspect.h"
#include "script.h"
#include "valdorix.h"
#include "vx_exports_check.h"
#include "vx_levelsize.h"
#include "png.h"
#include "vxcommon.h"

using namespace vxscript;

namespace {

// 0 ok, 1 load, open or write failure (or the host's own), 2 bad script,
// 3 the plug-in crashed, 4 an expect line did not hold, 64 bad command line.
enum exitstatus {
    played = 0,
    failed = 1,
    badscript = 2,
    crashedstatus = 3,
    expectfailed = 4,
    badusage = 64
};

// Calls an export with its argument words.  A float parameter of the
// plug-in is one 32-bit stack word in the C calling convention, as an
// integer is, so floats go out as the words the script gave: passed as a
// float, the value could travel through an x87 register, which turns a
// signalling NaN quiet; a replayed capture must send the very bits the host
// sent.  Every result comes back in EAX.
typedef uint32_t word;
word callwords(void *fn, const word *w, int n) {
    typedef word(__cdecl * f0)();
    typedef word(__cdecl * f1)(word);
    typedef word(__cdecl * f2)(word, word);
    typedef word(__cdecl * f3)(word, word, word);
    typedef word(__cdecl * f4)(word, word, word, word);
    typedef word(__cdecl * f5)(word, word, word, word, word);
    typedef word(__cdecl * f6)(word, word, word, word, word, word);
    switch (n) {
    case 0: return ((f0)fn)();
    case 1: return ((f1)fn)(w[0]);
    case 2: return ((f2)fn)(w[0], w[1]);
    case 3: return ((f3)fn)(w[0], w[1], w[2]);
    case 4: return ((f4)fn)(w[0], w[1], w[2], w[3]);
    case 5: return ((f5)fn)(w[0], w[1], w[2], w[3], w[4]);
    default: return ((f6)fn)(w[0], w[1], w[2], w[3], w[4], w[5]);
    }
}

// Set while the plug-in's code runs (a call, or its window procedure under
// the pump), so that a crash there is told from one of the host's.
volatile LONG inplugin = 0;

struct plugin {
    HMODULE module = nullptr;
    void *fns[fncount] = {};

    word call(int fn, const word *w = nullptr, int n = 0) {
        InterlockedIncrement(&inplugin);
        word r = callwords(fns[fn], w, n);
        InterlockedDecrement(&inplugin);
        return r;
    }
};

struct options {
    std::string script, plugin, out = "out/play", prefix;
    std::string inspect, inspectframes = "last"; // --inspect DIR: inspect.h
    bool everyframe = false, trace = false, window = false;
};

// The plug-in's window procedure runs under the pump too.
void pump() {
    InterlockedIncrement(&inplugin);
    vxcommon::pumpmessages();
    InterlockedDecrement(&inplugin);
}

// A crash must end the run at once: under Wine an unhandled exception would
// otherwise start the debugger and wait for it.  The plug-in's state cannot
// be trusted after its own crash, so it is not closed.
LONG WINAPI crashed(EXCEPTION_POINTERS *info) {
    bool ours = inplugin == 0;
    fprintf(stderr, "valdorix-host: %s crashed with exception 0x%08lx at %p\n",
            ours ? "the host itself" : "the plug-in", info->ExceptionRecord->ExceptionCode,
            info->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    fflush(stderr);
    ExitProcess(ours ? failed : crashedstatus);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Message boxes of this process (the plug-in's, or a capture's between the
// host and the plug-in) are printed as "box: CAPTION: TEXT" and, when the
// run is headless, pressed, so that none can hold a run up.
struct boxwatch {
    bool press;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;
    std::set<HWND> seen;

    static BOOL CALLBACK each(HWND wnd, LPARAM context) {
        std::vector<HWND> *boxes = (std::vector<HWND> *)context;
        DWORD pid = 0;
        GetWindowThreadProcessId(wnd, &pid);
        wchar_t cls[16] = L"";
        if (pid == GetCurrentProcessId() && GetClassNameW(wnd, cls, 16) && !wcscmp(cls, L"#32770"))
            boxes->push_back(wnd);
        return TRUE;
    }

    static std::string oneline(const wchar_t *w) {
        std::string s = vxcommon::narrow(w);
        for (char &c : s)
            if (c == '\r' || c == '\n')
                c = ' ';
        return printable(s);
    }

    void look() {
        std::vector<HWND> boxes;
        EnumWindows(each, (LPARAM)&boxes);
        std::set<HWND> now(boxes.begin(), boxes.end());
        for (HWND box : boxes) {
            if (seen.count(box))
                continue;
            wchar_t caption[512] = L"", text[4096] = L"";
            GetWindowTextW(box, caption, 512);
            GetDlgItemTextW(box, 0xFFFF, text, 4096);
            printf("box: %s: %s\n", oneline(caption).c_str(), oneline(text).c_str());
            fflush(stdout);
            if (press)
                PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        seen = now;
    }

    static DWORD WINAPI run(void *context) {
        boxwatch *b = (boxwatch *)context;
        while (!b->stop) {
            b->look();
            Sleep(50);
        }
        return 0;
    }

    explicit boxwatch(bool p) : press(p) { thread = CreateThread(nullptr, 0, run, this, 0, nullptr); }
    ~boxwatch() {
        stop = 1;
        if (thread) {
            WaitForSingleObject(thread, 2000);
            CloseHandle(thread);
        }
    }
};

// Progress on stderr, at most every two seconds, for long scripts only.
struct progress {
    DWORD last = GetTickCount();
    bool due() {
        DWORD t = GetTickCount();
        if (t - last < 2000)
            return false;
        last = t;
        return true;
    }
};

struct player {
    const options &opt;
    plugin &pl;
    HWND window;
    int width, height;       // the surface that a capture reads
    bool open = false;       // as far as this host knows
    std::vector<int32_t> handles; // texture name -> handle
    std::map<int32_t, std::pair<int, int>> created; // handle -> size
    std::vector<uint8_t> last; // the script's last read-back
    int lastw = 0, lasth = 0;
    int written = 0, expectsfailed = 0;
    vxinspect::inspector *inspect = nullptr;

    player(const options &o, plugin &p, HWND w, int sw, int sh)
        : opt(o), pl(p), window(w), width(sw), height(sh) {}

    bool frame(const std::string &name, int w, int h, const std::vector<uint8_t> &pixels,
               const std::string &caption, std::string &why) {
        std::string path = opt.out + "/" + opt.prefix + name + ".png";
        if (!vxframes::writeframe(path, w, h, pixels.data(), why))
            return false;
        written++;
        printf("frame: %s %dx%d%s%s\n", printable(path).c_str(), w, h, caption.empty() ? "" : " ",
               printable(caption).c_str());
        fflush(stdout);
        return true;
    }

    // Reads a rectangle back into a buffer of the host's.  The first word is
    // the script's own on an x_readfb line: the plug-in does not read it,
    // but a replayed capture must send what the host sent.
    word readback(int32_t first, int x, int y, int w, int h, std::vector<uint8_t> &buf) {
        buf.assign((size_t)w * (size_t)h * 4, 0);
        word words[6] = {(word)first, (word)x, (word)y, (word)w, (word)h, (word)(uintptr_t)buf.data()};
        return pl.call(fn_x_readfb, words, 6);
    }

    int32_t handleof(const arg &a) {
        if (a.texname < 0)
            return a.i;
        return (size_t)a.texname < handles.size() ? handles[a.texname] : 0;
    }

    void expect(const step &st, const std::string &script) {
        std::string problem;
        char want[16], got[16] = "";
        const char *form = st.alpha ? "%02x%02x%02x%02x" : "%02x%02x%02x";
        snprintf(want, sizeof want, form, st.colour[0], st.colour[1], st.colour[2], st.colour[3]);
        int worst = 0;
        if (st.x >= lastw || st.y >= lasth) {
            problem = "lies outside the " + std::to_string(lastw) + "x" + std::to_string(lasth) +
                      " read-back before it";
        } else {
            // (X, Y) counts from the top left, as in the frame's file; the
            // read-back's rows run bottom to top.
            const uint8_t *p = &last[((size_t)(lasth - 1 - st.y) * lastw + st.x) * 4];
            snprintf(got, sizeof got, form, p[0], p[1], p[2], p[3]);
            for (int k = 0; k < (st.alpha ? 4 : 3); k++)
                worst = std::max(worst, abs(p[k] - st.colour[k]));
            if (worst <= st.tolerance)
                return;
        }
        expectsfailed++;
        char b[256];
        if (problem.empty())
            snprintf(b, sizeof b, "expect %d %d: expected %s, found %s (difference %d, tolerance %d)",
                     st.x, st.y, want, got, worst, st.tolerance);
        else
            snprintf(b, sizeof b, "expect %d %d: the pixel %s", st.x, st.y, problem.c_str());
        error e{st.line, b};
        fprintf(stderr, "%s\n", describe(printable(script), e).c_str());
        fflush(stderr);
    }

    // 1: go on, 0: a frame could not be written (why), 2: the line is bad (why).
    int run(const step &st, const std::string &script, std::string &why) {
        if (st.what == step::expect) {
            expect(st, script);
            return 1;
        }
        if (st.what == step::capture) {
            std::vector<uint8_t>().swap(last);
            readback(0, 0, 0, width, height, last);
            lastw = width;
            lasth = height;
            return frame(st.framename, width, height, last, st.caption, why) ? 1 : 0;
        }
        const fninfo &fi = functions[st.fn];
        const std::vector<arg> &a = st.args;
        std::vector<uint8_t> texels;
        bool skip = false;
        if (st.fn == fn_x_loadtexturelevel) {
            int w = st.levelwidth, h = st.levelheight;
            if (!st.sized) {
                auto it = created.find(handleof(a[0]));
                if (it != created.end()) {
                    w = vx_levelsize(it->second.first, a[1].i);
                    h = vx_levelsize(it->second.second, a[1].i);
                } else if (st.image.what == imagesource::solid) {
                    // The capture's placeholder for an upload that read
                    // nothing: the plug-in holds no size for a handle that
                    // no x_createtexture of this run returned, so it reads
                    // none of the texels.
                    w = h = 0;
                } else {
                    why = "argument 1 of x_loadtexturelevel: no x_createtexture of this run "
                          "returned handle " + std::to_string(handleof(a[0])) +
                          ", so the image size is unknown";
                    return 2;
                }
            }
            if (!makeimage(st.image, w, h, texels, why)) {
                // A solid image stands for a level the host cannot hold (the
                // capture's placeholder): the upload is not sent.
                if (st.image.what != imagesource::solid) {
                    why = "argument 3 of x_loadtexturelevel: " + why;
                    return 2;
                }
                fprintf(stderr, "%s\n",
                        describe(printable(script), {st.line, "x_loadtexturelevel not sent: " + why}).c_str());
                skip = true;
            }
        }
        if (st.fn == fn_x_finish && !st.finishname.empty()) {
            std::vector<uint8_t> buf;
            readback(0, 0, 0, width, height, buf);
            if (!frame(st.finishname, width, height, buf, "", why))
                return 0;
        }

        // The argument words, from the export's C kinds.
        word words[8];
        int n = 0, k = 0;
        vxpos pos;
        vxattr attr;
        static_assert(sizeof(vxpos) == 3 * 4 && sizeof(vxattr) == 11 * 4, "record sizes");
        std::vector<uint8_t> readbuf;
        for (const char *kind = fi.kinds; *kind; kind++) {
            switch (*kind) {
            case 'i': words[n++] = (word)a[k++].i; break;
            case 'f': words[n++] = a[k++].fbits; break;
            case 't': words[n++] = (word)handleof(a[k++]); break;
            case 'w': words[n++] = (word)(uintptr_t)window; break;
            case 'm': words[n++] = (word)(uintptr_t)texels.data(); k++; break;
            case 'b':
                // x_readfb: the rectangle's size is checked when read.  It
                // takes the place of the last read-back, which goes first,
                // so that two of the largest are never held at once.
                std::vector<uint8_t>().swap(last);
                lastw = lasth = 0;
                readbuf.assign((size_t)a[3].i * (size_t)a[4].i * 4, 0);
                words[n++] = (word)(uintptr_t)readbuf.data();
                break;
            case 'p':
            case 'a': {
                // The records are filled word by word, for the same reason.
                int count = *kind == 'p' ? 3 : 11;
                word rec[11];
                for (int j = 0; j < count; j++)
                    rec[j] = a[k++].fbits;
                void *to = *kind == 'p' ? (void *)&pos : (void *)&attr;
                memcpy(to, rec, (size_t)count * 4);
                words[n++] = (word)(uintptr_t)to;
                break;
            }
            }
        }
        std::string result = "-";
        if (skip) {
            result = "not sent";
        } else {
            if (inspect)
                inspect->before(st, width, height);
            word v = pl.call(st.fn, words, n);
            if (inspect)
                inspect->after(st, v, width, height);
            if (fi.result == result_int || fi.result == result_uint)
                result = std::to_string((int32_t)v);
            if (fi.result == result_info) {
                plugininfo *info = (plugininfo *)(uintptr_t)v;
                result = info && info->name ? "\"" + printable(info->name) + "\"" : "null";
            }
            int32_t iv = (int32_t)v;
            switch (st.fn) {
            case fn_x_deinit:
            case fn_x_close: open = false; break;
            case fn_x_open:
                if (iv == 1 && !open) {
                    width = a[1].i;
                    height = a[2].i;
                    open = true;
                }
                break;
            case fn_x_finish: pump(); break;
            case fn_x_createtexture:
                created[iv] = {a[1].i, a[2].i};
                if (st.what == step::texture) {
                    if ((size_t)st.texname >= handles.size())
                        handles.resize((size_t)st.texname + 1, 0);
                    handles[st.texname] = iv;
                }
                break;
            case fn_x_readfb:
                last.swap(readbuf);
                lastw = a[3].i;
                lasth = a[4].i;
                if (!frame(st.framename, lastw, lasth, last, "", why))
                    return 0;
                break;
            }
        }
        if (opt.trace) {
            printf("%d: %s -> %s\n", st.line, st.text.c_str(), result.c_str());
            fflush(stdout);
        }
        return 1;
    }
};

int usage(const std::string &why) {
    if (!why.empty())
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
    fprintf(stderr,
            "usage: valdorix-host [--plugin DLL] [--out DIR] [--prefix TEXT] [--every-frame]\n"
            "                     [--trace] [--window] [--inspect DIR [--inspect-frames K..L]]\n"
            "                     SCRIPT\n"
            "       valdorix-host --sheet OUT.png [--columns N] LABEL=FRAME.png ...\n");
    return badusage;
}

int sheetmain(const std::vector<std::string> &argv) {
    std::string out;
    int columns = 4;
    std::vector<vxframes::sheetitem> items;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        if (a == "--sheet" && i + 1 < argv.size()) {
            out = argv[++i];
        } else if (a == "--columns" && i + 1 < argv.size()) {
            const std::string &v = argv[++i];
            char *end = nullptr;
            long c = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || c < 1 || c > 64)
                return usage("--columns takes a number from 1 to 64");
            columns = (int)c;
        } else {
            // The label may hold '=' (a caption like "density=0.1"), file
            // names seldom do: the last one separates them.
            size_t eq = a.rfind('=');
            if (eq == std::string::npos)
                return usage("not LABEL=FRAME.png: " + a);
            items.push_back({a.substr(0, eq), a.substr(eq + 1)});
        }
    }
    if (out.empty())
        return usage("--sheet needs an output file");
    std::string why;
    if (!vxframes::makesheet(items, columns, out, why)) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        return failed;
    }
    printf("sheet: %s (%d frames)\n", printable(out).c_str(), (int)items.size());
    return played;
}

// Everything after x_open ends here, whatever went wrong, so the plug-in is
// never left open.
int closeplugin(plugin &pl, int status) {
    int c = (int)pl.call(fn_x_close, nullptr, 0);
    int d = (int)pl.call(fn_x_deinit);
    printf("close: x_close -> %d, x_deinit -> %d\n", c, d);
    fflush(stdout);
    FreeLibrary(pl.module);
    return status;
}

// What both passes read the script with.
readoptions readoptionsfor(const options &opt) {
    readoptions ro;
    ro.basedir = folderof(opt.script);
    ro.everyframe = opt.everyframe;
    return ro;
}

// The first pass: every line checked, nothing kept but the counts.
int checkscript(const options &opt, int &width, int &height, int &steps) {
    FILE *f = vxcommon::openfile(opt.script, "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot read the script\n", printable(opt.script).c_str());
        return badscript;
    }
    _fseeki64(f, 0, SEEK_END);
    double total = (double)_ftelli64(f);
    _fseeki64(f, 0, SEEK_SET);
    reader rd(readoptionsfor(opt));
    linesource src(f);
    std::string raw;
    int number = 0;
    error err;
    progress pr;
    step st;
    bool isstep, ok = true;
    while (ok) {
        if (!src.next(raw, number, err)) {
            ok = err.line == 0;
            break;
        }
        ok = rd.line(number, raw, st, isstep, err);
        if (pr.due()) {
            fprintf(stderr, "reading: %.0f of %.0f MB\n", (double)src.consumed() / 1e6, total / 1e6);
            fflush(stderr);
        }
    }
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s\n", describe(printable(opt.script), err).c_str());
        return badscript;
    }
    width = rd.width;
    height = rd.height;
    steps = rd.steps;
    return played;
}

int hostmain(const std::vector<std::string> &argv) {
    for (const std::string &a : argv)
        if (a == "--sheet")
            return sheetmain(argv);

    options opt;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argv.size())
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
        } else if (a == "--inspect") {
            if (!value(opt.inspect) || opt.inspect.empty())
                return usage("--inspect needs a folder");
        } else if (a == "--inspect-frames") {
            if (!value(opt.inspectframes))
                return usage("--inspect-frames needs K..L, K, last or none");
        } else if (a == "--every-frame") {
            opt.everyframe = true;
        } else if (a == "--trace") {
            opt.trace = true;
        } else if (a == "--window") {
            opt.window = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (opt.script.empty()) {
            opt.script = a;
        } else {
            return usage("one script at a time");
        }
    }
    if (opt.script.empty())
        return usage("no script given");
    for (char c : opt.prefix)
        if (strchr("/\\:*?\"<>|", c) || (unsigned char)c < 0x20)
            return usage("--prefix is part of a file name: no / \\ : * ? \" < > |");
    if (opt.plugin.empty())
        opt.plugin = vxcommon::exedir() + "\\valdorix_opengl.dll";
    vxinspect::settings inspecting{opt.inspect, opt.script, opt.plugin};
    std::string inspectwhy;
    if (!vxinspect::parseframes(opt.inspectframes, inspecting, inspectwhy))
        return usage(inspectwhy);

    // The whole script is read and checked before the plug-in is touched.
    int width = 0, height = 0, steps = 0;
    int checked = checkscript(opt, width, height, steps);
    if (checked != played)
        return checked;

    // Inspecting reads the surface back around batches as a capture line does.
    player *playing = nullptr;
    vxinspect::inspector inspector(inspecting, [&](int w, int h, std::vector<uint8_t> &pixels) {
        playing->readback(0, 0, 0, w, h, pixels);
    });
    if (!opt.inspect.empty() && !inspector.prepare(readoptionsfor(opt), inspectwhy)) {
        fprintf(stderr, "valdorix-host: %s\n", printable(inspectwhy).c_str());
        return failed;
    }

    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    vxcommon::choosewindowmanager(opt.window);
    DWORD start = GetTickCount();
    if (!vxcommon::makedirs(opt.out)) {
        fprintf(stderr, "valdorix-host: cannot create the folder %s\n", printable(opt.out).c_str());
        return failed;
    }
    HWND window = vxcommon::makehostwindow("Valdorix host", CW_USEDEFAULT, CW_USEDEFAULT, 400, 300);
    if (!window) {
        fprintf(stderr, "valdorix-host: cannot create the host window\n");
        return failed;
    }
    boxwatch boxes(!opt.window);

    // Every export by name, into the table that the dispatch indexes in the
    // same order.
    plugin pl;
    vxcommon::plugin loaded;
    std::string why;
    InterlockedIncrement(&inplugin); // its DllMain runs here
    bool ok = vxcommon::loadplugin(opt.plugin, loaded, why);
    InterlockedDecrement(&inplugin);
    if (!ok) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        return failed;
    }
    pl.module = loaded.module;
#define VXHOST_FN(ord, name, result, kinds) pl.fns[fn_##name] = (void *)loaded.name;
    VX_EXPORTS(VXHOST_FN)
#undef VXHOST_FN

    plugininfo *info = (plugininfo *)(uintptr_t)pl.call(fn_p_getinfo);
    printf("plugin: %s (%s)\n", info && info->name ? printable(info->name).c_str() : "(no name)",
           printable(opt.plugin).c_str());
    pl.call(fn_x_init);
    word openwords[4] = {0, (word)(uintptr_t)window, (word)width, (word)height};
    int opened = (int)pl.call(fn_x_open, openwords, 4);
    printf("open: x_open(%dx%d) -> %d\n", width, height, opened);
    fflush(stdout);
    if (opened != 1) {
        fprintf(stderr, "valdorix-host: the plug-in could not open its display\n");
        return closeplugin(pl, failed);
    }

    // The second pass: each line played as it is read.
    player pr(opt, pl, window, width, height);
    pr.open = true;
    playing = &pr;
    if (!opt.inspect.empty())
        pr.inspect = &inspector;
    pump();
    int status = played;
    try {
        FILE *f = vxcommon::openfile(opt.script, "rb");
        if (!f) {
            fprintf(stderr, "valdorix-host: cannot read the script %s again\n", printable(opt.script).c_str());
            return closeplugin(pl, failed);
        }
        reader rd(readoptionsfor(opt));
        linesource src(f);
        std::string raw;
        int number = 0, done = 0;
        error err;
        progress prog;
        step st;
        bool isstep;
        while (status == played) {
            if (!src.next(raw, number, err)) {
                if (err.line != 0)
                    status = badscript;
                break;
            }
            if (!rd.line(number, raw, st, isstep, err)) {
                status = badscript;
                break;
            }
            if (!isstep)
                continue;
            done++;
            std::string linewhy;
            int go = pr.run(st, opt.script, linewhy);
            if (go == 2) {
                err = {st.line, linewhy};
                status = badscript;
            } else if (go == 0) {
                fprintf(stderr, "valdorix-host: %s\n", printable(linewhy).c_str());
                status = failed;
            }
            if (prog.due()) {
                fprintf(stderr, "play: line %d, call %d of %d\n", number, done, steps);
                fflush(stderr);
            }
        }
        fclose(f);
        if (status == badscript) {
            // A script changed since the first pass also ends here.
            fprintf(stderr, "%s\n", describe(printable(opt.script), err).c_str());
        }
        if (status == played && done != steps) {
            fprintf(stderr, "valdorix-host: %s changed while it played\n", printable(opt.script).c_str());
            status = badscript;
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "valdorix-host: out of memory\n");
        status = failed;
    } catch (const std::exception &e) {
        fprintf(stderr, "valdorix-host: %s\n", printable(e.what()).c_str());
        status = failed;
    }
    if (status == played && pr.inspect && !inspector.finish(pr.width, pr.height, inspectwhy)) {
        fprintf(stderr, "valdorix-host: %s\n", printable(inspectwhy).c_str());
        status = failed;
    }
    if (status != played)
        return closeplugin(pl, status);

    if (opt.window) {
        printf("window: close it to finish\n");
        fflush(stdout);
        while (!vxcommon::hostwindowclosed()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            pump();
        }
    }
    double took = (GetTickCount() - start) / 1000.0;
    status = closeplugin(pl, pr.expectsfailed ? expectfailed : played);
    printf("played %d lines, %d frame%s in %.2f s\n", steps, pr.written,
           pr.written == 1 ? "" : "s", took);
    if (pr.expectsfailed)
        fprintf(stderr, "valdorix-host: %d expect line%s did not hold\n", pr.expectsfailed,
                pr.expectsfailed == 1 ? "" : "s");
    DestroyWindow(window);
    return status;
}

} // namespace

int main() {
    try {
        return hostmain(vxcommon::utf8args());
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "valdorix-host: out of memory\n");
    } catch (const std::exception &e) {
        fprintf(stderr, "valdorix-host: %s\n", printable(e.what()).c_str());
    }
    return failed;
}
