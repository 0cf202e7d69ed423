// valdorix-host: stands in for the host application.  It owns a top-level
// window, loads a plug-in the way the host does (by name, every export looked
// up by its undecorated name), and plays a call script through it.
//
// The script is read once: every line (and the header of every PNG) is
// checked before the plug-in is loaded, and the checked steps are kept in a
// compact form and played from memory, without parsing them again.  A capture is converted to its script first, into the output
// folder.  Paths are UTF-8 inside and wide-character at every Windows call.
//
// It is also the one reader of scripts and frames for the other tools:
// --dump prints the checked lines, --pixels a frame's pixels.
#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "frames.h"
#include "inspect.h"
#include "script.h"
#include "statuses.h"
#include "valdorix.h"
#include "vx_exports_check.h"
#include "vx_forward.h"
#include "vx_levelsize.h"
#include "png.h"
#include "vxcommon.h"

using namespace vxscript;

namespace {

// Calls an export with its argument words.  A float parameter of the
// plug-in is one 32-bit stack word in the C calling convention, as an
// integer is, so floats go out as the words the script gave: passed as a
// float, the value could travel through an x87 register, which turns a
// signalling NaN quiet; a replayed capture must send the very bits the host
// sent.  Every result comes back in EAX.
typedef uint32_t word;
word callwords(void *fn, const word *w, int n) {
    switch (n) {
    case 0: return ((vxforward<0>::type)fn)();
    case 1: return ((vxforward<1>::type)fn)(w[0]);
    case 2: return ((vxforward<2>::type)fn)(w[0], w[1]);
    case 3: return ((vxforward<3>::type)fn)(w[0], w[1], w[2]);
    case 4: return ((vxforward<4>::type)fn)(w[0], w[1], w[2], w[3]);
    case 5: return ((vxforward<5>::type)fn)(w[0], w[1], w[2], w[3], w[4]);
    default: return ((vxforward<6>::type)fn)(w[0], w[1], w[2], w[3], w[4], w[5]);
    }
}

// What the host's thread is doing in the plug-in, for the time-out: the
// call (an export's number, or one of the kinds below), the script line it
// plays (0 for the host's own calls), and a count that changes with every
// call, by which the watch tells a new call from one that has not returned.
enum { watch_none = -1, watch_load = -2, watch_window = -3 };
struct callwatch {
    volatile LONG what = watch_none, line = 0, calls = 0;

    void enter(LONG fn) {
        calls = calls + 1;
        what = fn;
    }
    void leave() { what = watch_none; }
};
callwatch watched;

// Each call is marked as the plug-in's code (vxcommon::inplugin), so that
// the crash filter tells its crash from one of the host's, and is watched
// by the time-out.
struct export_table {
    HMODULE module = nullptr;
    void *fns[fncount] = {};

    word call(int fn, const word *w = nullptr, int n = 0) {
        InterlockedIncrement(&vxcommon::inplugin);
        watched.enter(fn);
        word r = callwords(fns[fn], w, n);
        watched.leave();
        InterlockedDecrement(&vxcommon::inplugin);
        return r;
    }
};

// The host's own time-out: a plug-in call that has not returned after the
// limit ends the run with the plug-in's failure status (3) and a line that
// names the call and its script line.  The process is terminated, not
// exited: a thread that hangs may hold the loader's lock or the driver's,
// which an orderly exit would wait for.
struct timeout_watch {
    DWORD limitms;
    std::string script;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;

    timeout_watch(double seconds, const std::string &s) : limitms((DWORD)(seconds * 1000)), script(s) {
        if (limitms && stop)
            thread = CreateThread(nullptr, 0, threadmain, this, 0, nullptr);
    }
    ~timeout_watch() {
        if (thread) {
            SetEvent(stop);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        if (stop)
            CloseHandle(stop);
    }

    static DWORD WINAPI threadmain(void *self) {
        timeout_watch *t = static_cast<timeout_watch *>(self);
        LONG seen = -1;
        ULONGLONG since = 0;
        while (WaitForSingleObject(t->stop, 100) == WAIT_TIMEOUT) {
            LONG what = watched.what, calls = watched.calls;
            ULONGLONG now = GetTickCount64();
            if (what == watch_none || calls != seen) {
                seen = what == watch_none ? -1 : calls;
                since = now;
                continue;
            }
            if (now - since >= t->limitms)
                t->expire(what, watched.line);
        }
        return 0;
    }

    void expire(LONG what, LONG line) {
        std::string call = what == watch_load     ? "loading the plug-in (its DllMain)"
                           : what == watch_window ? "the plug-in's window procedure"
                                                  : std::string(functions[what].name);
        std::string where = line > 0 ? " (line " + std::to_string(line) + " of " +
                                           printable(script) + ")"
                                     : " (the host's own call)";
        fprintf(stderr,
                "valdorix-host: the plug-in hangs: %s has not returned after %.0f s%s; the play "
                "is stopped (--timeout SECONDS sets the limit, 0 for none)\n",
                call.c_str(), limitms / 1000.0, where.c_str());
        fflush(stdout);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), status_crashed);
    }
};

struct options {
    std::string script, plugin, out = "out/play", prefix;
    std::string text; // the script's text: the script, or a capture's conversion
    vxinspect::settings inspecting; // --inspect DIR, --inspect-frames: inspect.h
    bool everyframe = false, trace = false, window = false, dump = false;
    bool force = false; // a capture whose images are damaged plays all the same
    bool direct = false; // a capture played from its records, without text
    double timeout = -1; // --timeout: seconds a plug-in call may take; 0 none, -1 the default
};

// The time-out of a plug-in call unless --timeout says otherwise: a minute,
// which no call of a sound plug-in comes near even on a loaded machine; none
// with --window, where a box of the plug-in's may wait for the user.
const double default_timeout = 60;

// The plug-in's window procedure runs under the pump too.
void pump() {
    InterlockedIncrement(&vxcommon::inplugin);
    watched.enter(watch_window);
    vxcommon::pump_messages();
    watched.leave();
    InterlockedDecrement(&vxcommon::inplugin);
}

struct player {
    const options &opt;
    export_table &pl;
    HWND window;
    int width, height;       // the surface that a capture reads
    bool open = false;       // as far as this host knows
    std::vector<int32_t> handles; // texture name -> handle
    std::map<int32_t, std::pair<int, int>> created; // handle -> size
    std::vector<uint8_t> last; // the script's last read-back
    int lastw = 0, lasth = 0;
    int written = 0, expects_failed = 0;
    vxinspect::inspector *inspect = nullptr;

    player(const options &o, export_table &p, HWND w, int sw, int sh)
        : opt(o), pl(p), window(w), width(sw), height(sh) {}

    // A frame that cannot be written whole is removed, so that no file of a
    // failed run looks like a frame.
    bool frame(const std::string &name, int w, int h, const std::vector<uint8_t> &pixels,
               const std::string &caption, std::string &why) {
        std::string path = opt.out + "/" + opt.prefix + name + ".png";
        if (!vxframes::writeframe(path, w, h, pixels.data(), why)) {
            vxcommon::removefile(path);
            return false;
        }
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
        expects_failed++;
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

    // The capture directive: the whole surface read back, kept for the
    // expect lines after it, and written as a frame.
    exit_status capture(const step &st, std::string &why) {
        std::vector<uint8_t>().swap(last);
        readback(0, 0, 0, width, height, last);
        lastw = width;
        lasth = height;
        return frame(st.framename, width, height, last, st.caption, why) ? status_done : status_failed;
    }

    // The texels of an x_loadtexturelevel line, at the level's size.  skip
    // is set when the line stands for an upload that is not sent.
    exit_status level_texels(const step &st, const std::string &script, std::vector<uint8_t> &texels,
                           bool &skip, std::string &why) {
        const std::vector<arg> &a = st.args;
        int w = st.level_width, h = st.level_height;
        // The plug-in reads the level at the size of the texture that its
        // handle holds now.  A name whose texture was freed keeps its handle,
        // and a later x_createtexture may give that handle to a texture of
        // another size: the buffer is made at that size, never smaller than
        // what the plug-in reads.
        auto it = created.find(handleof(a[0]));
        if (it != created.end()) {
            int nw = vx_levelsize(it->second.first, a[1].i), nh = vx_levelsize(it->second.second, a[1].i);
            if (st.sized && (nw != w || nh != h)) {
                std::string note = "x_loadtexturelevel: handle " + std::to_string(handleof(a[0])) +
                                   " now holds a " + std::to_string(it->second.first) + "x" +
                                   std::to_string(it->second.second) +
                                   " texture (x_createtexture gave it out again after this "
                                   "name's texture was freed): level " + std::to_string(a[1].i) +
                                   " is made " + std::to_string(nw) + "x" + std::to_string(nh) +
                                   ", not " + std::to_string(w) + "x" + std::to_string(h);
                fprintf(stderr, "%s\n", describe(printable(script), {st.line, note}).c_str());
            }
            w = nw;
            h = nh;
        } else if (!st.sized) {
            if (st.image.what == image_source::solid) {
                // The capture's placeholder for an upload that read nothing:
                // the plug-in holds no size for a handle that no
                // x_createtexture of this run returned, so it reads none of
                // the texels.
                w = h = 0;
            } else {
                why = "argument 1 of x_loadtexturelevel: no x_createtexture of this run "
                      "returned handle " + std::to_string(handleof(a[0])) +
                      ", so the image size is unknown";
                return status_bad_input;
            }
        }
        if (makeimage(st.image, w, h, texels, why))
            return status_done;
        // A solid image stands for a level the host cannot hold (the
        // capture's placeholder): the upload is not sent.
        if (st.image.what != image_source::solid) {
            why = "argument 3 of x_loadtexturelevel: " + why;
            return status_bad_input;
        }
        fprintf(stderr, "%s\n",
                describe(printable(script), {st.line, "x_loadtexturelevel not sent: " + why}).c_str());
        skip = true;
        return status_done;
    }

    // What a call sends besides its script arguments: the records, the
    // window, the texels and the read-back buffer.
    struct callbuffers {
        vxpos pos;
        vxattr attr;
        std::vector<uint8_t> texels, readbuf;
    };

    // The argument words, from the export's C kinds.
    int argument_words(const step &st, callbuffers &cb, word *words) {
        static_assert(sizeof(vxpos) == 3 * 4 && sizeof(vxattr) == 11 * 4, "record sizes");
        const std::vector<arg> &a = st.args;
        int n = 0, k = 0;
        for (const char *kind = functions[st.fn].kinds; *kind; kind++) {
            switch (*kind) {
            case 'i': words[n++] = (word)a[k++].i; break;
            case 'f': words[n++] = a[k++].fbits; break;
            case 't': words[n++] = (word)handleof(a[k++]); break;
            case 'w': words[n++] = (word)(uintptr_t)window; break;
            case 'm': words[n++] = (word)(uintptr_t)cb.texels.data(); k++; break;
            case 'b':
                // x_readfb: the rectangle's size is checked when read.  It
                // takes the place of the last read-back, which goes first,
                // so that two of the largest are never held at once.
                std::vector<uint8_t>().swap(last);
                lastw = lasth = 0;
                cb.readbuf.assign((size_t)a[3].i * (size_t)a[4].i * 4, 0);
                words[n++] = (word)(uintptr_t)cb.readbuf.data();
                break;
            case 'p':
            case 'a': {
                // The records are filled word by word, for the same reason.
                int count = *kind == 'p' ? 3 : 11;
                word rec[11];
                for (int j = 0; j < count; j++)
                    rec[j] = a[k++].fbits;
                void *to = *kind == 'p' ? (void *)&cb.pos : (void *)&cb.attr;
                memcpy(to, rec, (size_t)count * 4);
                words[n++] = (word)(uintptr_t)to;
                break;
            }
            }
        }
        return n;
    }

    // What the host keeps from a call's result: the surface's size, texture
    // handles and sizes, the read-back and its frame.
    exit_status aftercall(const step &st, int32_t result, callbuffers &cb, std::string &why) {
        const std::vector<arg> &a = st.args;
        switch (st.fn) {
        case fn_x_deinit:
        case fn_x_close: open = false; break;
        case fn_x_open:
            if (result == 1 && !open) {
                width = a[1].i;
                height = a[2].i;
                open = true;
            }
            break;
        case fn_x_finish: pump(); break;
        case fn_x_createtexture:
            created[result] = {a[1].i, a[2].i};
            if (st.what == step::texture) {
                if ((size_t)st.texname >= handles.size())
                    handles.resize((size_t)st.texname + 1, 0);
                handles[st.texname] = result;
            }
            break;
        case fn_x_readfb:
            last.swap(cb.readbuf);
            lastw = a[3].i;
            lasth = a[4].i;
            if (!frame(st.framename, lastw, lasth, last, "", why))
                return status_failed;
            break;
        }
        return status_done;
    }

    // The result as a trace shows it.
    std::string resulttext(const fninfo &fi, word v) {
        if (fi.result == result_int || fi.result == result_uint)
            return std::to_string((int32_t)v);
        if (fi.result == result_info) {
            plugininfo *info = (plugininfo *)(uintptr_t)v;
            return info && info->name ? "\"" + printable(info->name) + "\"" : "null";
        }
        return "-";
    }

    // One step: played to go on, failed when a frame could not be written,
    // status_bad_input when the line cannot be played (why says why).
    exit_status run(const step &st, const std::string &script, std::string &why) {
        if (st.what == step::expect) {
            expect(st, script);
            return status_done;
        }
        if (st.what == step::capture)
            return capture(st, why);
        callbuffers cb;
        bool skip = false;
        if (st.fn == fn_x_loadtexturelevel) {
            exit_status made = level_texels(st, script, cb.texels, skip, why);
            if (made != status_done)
                return made;
        }
        if (st.fn == fn_x_finish && !st.finishname.empty()) {
            std::vector<uint8_t> buf;
            readback(0, 0, 0, width, height, buf);
            if (!frame(st.finishname, width, height, buf, "", why))
                return status_failed;
        }
        std::string result = "not sent";
        if (!skip) {
            word words[8];
            int n = argument_words(st, cb, words);
            if (inspect)
                inspect->before(st, width, height);
            watched.line = st.line;
            word v = pl.call(st.fn, words, n);
            watched.line = 0;
            if (inspect)
                inspect->after(st, v, width, height, words, n);
            result = resulttext(functions[st.fn], v);
            exit_status kept = aftercall(st, (int32_t)v, cb, why);
            if (kept != status_done)
                return kept;
        }
        if (opt.trace) {
            printf("%d: %s -> %s\n", st.line, st.text.c_str(), result.c_str());
            fflush(stdout);
        }
        return status_done;
    }
};

const status_case host_statuses[] = {
    {status_done, "played"},
    {status_failed, "the plug-in could not be loaded or opened, or a frame could not be written"},
    {status_bad_input, "a bad script, capture or image, a capture of a newer format or with a "
                "damaged image store (--force plays it), a plug-in file that is not a DLL or "
                "lacks the exports"},
    {status_crashed, "or hung: a call of it that has not returned after --timeout"},
    {status_expect_failed, nullptr},
    {status_bad_usage, nullptr},
};

std::string usagetext() {
    return "usage: valdorix-host [--plugin DLL] [--out DIR] [--prefix TEXT] [--every-frame]\n"
           "                     [--trace] [--window] [--force] [--inspect DIR [--inspect-frames K..L] "
           "[--inspect-plain [--inspect-states]] [--inspect-part K/N]]\n"
           "                     [--timeout SECONDS] SCRIPT-OR-CAPTURE\n"
           "       valdorix-host --dump [--out DIR] SCRIPT-OR-CAPTURE\n"
           "       valdorix-host --pixels FRAME.png [X Y WIDTH HEIGHT]\n"
           "       valdorix-host --sheet OUT.png [--columns N] LABEL=FRAME.png ...\n"
           "A capture plays from its records; one whose images no longer match their hash\n"
           "is refused unless --force is given.  --dump and --inspect convert it into DIR\n"
           "first (NAME.vxs, the images beside it), whose lines their output cites.\n"
           "--dump prints each checked line as a JSON object;\n"
           "--pixels prints a frame's size, then each row (top first) as RRGGBB words.\n"
           "A plug-in call that has not returned after --timeout seconds (default 60, none\n"
           "with --window; 0 for none) stops the play with status 3.\n" +
           status_help_text(host_statuses);
}

exit_status usage(const std::string &why) {
    if (!why.empty())
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
    fputs(usagetext().c_str(), stderr);
    return status_bad_usage;
}

exit_status sheetmain(const std::vector<std::string> &argv) {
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
        return status_failed;
    }
    printf("sheet: %s (%d frames)\n", printable(out).c_str(), (int)items.size());
    return status_done;
}

// A whole number from 0 to limit, or false.
bool smallnumber(const std::string &v, long limit, int &out) {
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || v[0] == '-' || v[0] == '+' || n < 0 || n > limit)
        return false;
    out = (int)n;
    return true;
}

// --pixels FRAME.png [X Y WIDTH HEIGHT]: the size line "W H", then one line
// per row of the rectangle, top row first, each pixel as RRGGBB.
exit_status pixelsmain(const std::vector<std::string> &argv) {
    if (argv.size() != 3 && argv.size() != 7)
        return usage("--pixels takes a frame, and optionally X Y WIDTH HEIGHT");
    std::string why;
    vxcommon::pngimage png;
    if (!vxcommon::read_png(argv[2], 3, png, why, maxbuffer)) {
        fprintf(stderr, "valdorix-host: %s: %s\n", printable(argv[2]).c_str(), printable(why).c_str());
        return status_bad_input;
    }
    int x = 0, y = 0, w = png.width, h = png.height;
    if (argv.size() == 7 &&
        !(smallnumber(argv[3], png.width, x) && smallnumber(argv[4], png.height, y) &&
          smallnumber(argv[5], png.width - x, w) && smallnumber(argv[6], png.height - y, h)))
        return usage("the rectangle lies outside the " + std::to_string(png.width) + "x" +
                     std::to_string(png.height) + " frame");
    printf("%d %d\n", w, h);
    std::string row;
    for (int r = y; r < y + h; r++) {
        row.clear();
        for (int c = x; c < x + w; c++) {
            const uint8_t *p = &png.pixels[((size_t)r * png.width + c) * 3];
            char b[8];
            snprintf(b, sizeof b, "%02x%02x%02x", p[0], p[1], p[2]);
            row += b;
        }
        row += '\n';
        fwrite(row.data(), 1, row.size(), stdout);
    }
    fflush(stdout);
    return ferror(stdout) ? status_failed : status_done;
}

// Everything after x_open ends here, whatever went wrong, so the plug-in is
// never left open.
void closeplugin(export_table &pl) {
    const word zero = 0; // x_close's one argument, which the plug-in does not read
    int c = (int)pl.call(fn_x_close, &zero, 1);
    int d = (int)pl.call(fn_x_deinit);
    printf("close: x_close -> %d, x_deinit -> %d\n", c, d);
    fflush(stdout);
}

// What both passes read the script with.
read_options read_options_for(const options &opt) {
    read_options ro;
    ro.basedir = folderof(opt.text); // a capture's images are beside its converted text
    ro.everyframe = opt.everyframe;
    return ro;
}

// The script's file, refused when it cannot be read as one: a pipe or a
// terminal cannot be read twice, and a folder not at all.
FILE *openscript(const std::string &path, std::string &why) {
    FILE *f = vxcommon::openfile(path, "rb");
    if (!f) {
        why = "cannot read the script";
        return nullptr;
    }
    if (GetFileType((HANDLE)_get_osfhandle(_fileno(f))) != FILE_TYPE_DISK) {
        fclose(f);
        why = "not a regular file (a pipe, a terminal or a device): the host reads the script "
              "twice, so save it to a file first";
        return nullptr;
    }
    return f;
}

// The script opened for reading, and its size; the error printed when it
// cannot be.
FILE *openscript_sized(const options &opt, double &total) {
    std::string why;
    FILE *f = openscript(opt.text, why);
    if (!f) {
        fprintf(stderr, "%s: %s\n", printable(opt.text).c_str(), why.c_str());
        return nullptr;
    }
    _fseeki64(f, 0, SEEK_END);
    total = (double)_ftelli64(f);
    _fseeki64(f, 0, SEEK_SET);
    return f;
}

// Every line of the script through the reader; each step goes to each,
// which returns false to stop.  The status: played, or status_bad_input with the
// error printed.
template <class stepfn>
exit_status readscript(const options &opt, stepfn each, bool texts = true) {
    double total;
    FILE *f = openscript_sized(opt, total);
    if (!f)
        return status_bad_input;
    read_options ro = read_options_for(opt);
    ro.texts = texts;
    reader rd(ro);
    line_source src(f);
    std::string raw;
    int number = 0;
    error err;
    step st;
    bool isstep, ok = true, go = true;
    while (ok && go) {
        if (!src.next(raw, number, err)) {
            ok = err.line == 0;
            break;
        }
        ok = rd.line(number, raw, st, isstep, err);
        if (ok)
            go = each(rd, st, isstep, number, src.consumed(), total, err);
        ok = ok && err.line == 0;
    }
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s\n", describe(printable(opt.text), err).c_str());
        return status_bad_input;
    }
    return status_done;
}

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

// The kept steps of a script past 256 MiB (a script of some 900 MB of
// vertex lines) are dropped, and the script is read again to play, as the
// 32-bit host could not hold them beside the driver.  VX_HOST_KEPT_BYTES
// gives another limit, for the tests of that second reading.
uint64_t max_kept_bytes() {
    const char *given = getenv("VX_HOST_KEPT_BYTES");
    char *end = nullptr;
    unsigned long long v = given ? strtoull(given, &end, 10) : 0;
    return given && *given && *end == '\0' ? (uint64_t)v : (uint64_t)256 << 20;
}

// The threads that parse a script's plain lines beside the one that checks
// it in order: all but one of the processors, at most 4.
// VX_HOST_CHECK_HELPERS gives another number (0 to 64), for the tests.
int check_helpers() {
    const char *given = getenv("VX_HOST_CHECK_HELPERS");
    char *end = nullptr;
    long v = given ? strtol(given, &end, 10) : -1;
    if (given && *given && *end == '\0' && v >= 0 && v <= 64)
        return (int)v;
    unsigned n = std::thread::hardware_concurrency();
    return n <= 1 ? 0 : n - 1 > 4 ? 4 : (int)n - 1;
}

// The one pass over the text: every line checked and its step kept.  A
// line's text is kept too when a trace or an inspection will show it.
exit_status check_script(const options &opt, step_list &kept, int &width, int &height) {
    double total;
    FILE *f = openscript_sized(opt, total);
    if (!f)
        return status_bad_input;
    progress pr;
    kept.limit(max_kept_bytes());
    read_options ro = read_options_for(opt);
    ro.texts = kept.keeps_text();
    reader rd(ro);
    error err;
    bool ok = check_file(f, rd, check_helpers(), kept, [&](uint64_t done) {
        if (pr.due()) {
            fprintf(stderr, "reading: %.0f of %.0f MB\n", (double)done / 1e6, total / 1e6);
            fflush(stderr);
        }
    }, err);
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s\n", describe(printable(opt.text), err).c_str());
        return status_bad_input;
    }
    width = rd.width;
    height = rd.height;
    return status_done;
}

// --dump: the checked lines as JSON objects, one a line.
exit_status dump_script(const options &opt) {
    std::string why;
    FILE *f = openscript(opt.text, why);
    if (!f) {
        fprintf(stderr, "%s: %s\n", printable(opt.text).c_str(), why.c_str());
        return status_bad_input;
    }
    line_source src(f);
    error err;
    bool ok = dumplines(src, read_options_for(opt), stdout, err);
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s\n", describe(printable(opt.text), err).c_str());
        return status_bad_input;
    }
    return fflush(stdout) != 0 || ferror(stdout) ? status_failed : status_done;
}

// A capture is converted into the output folder, where its text stays for
// the errors that cite its lines, with the PNG files of the images it names
// beside it: the capture's folder is only read.
exit_status converted(options &opt) {
    file_kind kind = sniff_capture(opt.script);
    if (kind == kind_unreadable) {
        fprintf(stderr, "%s: cannot read the script\n", printable(opt.script).c_str());
        return status_bad_input;
    }
    if (kind != kind_capture) {
        opt.text = opt.script;
        return status_done;
    }
    // A capture plays from its records; the dump and the inspect page cite
    // the lines of its text.
    if (!opt.dump && opt.inspecting.dir.empty()) {
        opt.direct = true;
        opt.text = opt.script;
        printf("capture: %s plays from its records\n", printable(opt.script).c_str());
        fflush(stdout);
        return status_done;
    }
    if (!vxcommon::make_folders(opt.out)) {
        fprintf(stderr, "valdorix-host: cannot create the folder %s\n", printable(opt.out).c_str());
        return status_failed;
    }
    std::string name = opt.script.substr(opt.script.find_last_of("/\\") + 1);
    name = name.substr(0, name.rfind('.') == 0 ? name.size() : name.rfind('.'));
    opt.text = opt.out + "/" + opt.prefix + name + ".vxs";
    FILE *out = vxcommon::openfile(opt.text, "wb");
    if (!out) {
        fprintf(stderr, "valdorix-host: cannot write %s\n", printable(opt.text).c_str());
        return status_failed;
    }
    capture_job job;
    job.capture = opt.script;
    job.image_folder = opt.out;
    job.force = opt.force;
    capture_outcome outcome;
    convert_capture_file(job, out, opt.text, outcome);
    fclose(out);
    for (const std::string &note : outcome.notes)
        fprintf(stderr, "valdorix-host: note: %s\n", printable(note).c_str());
    if (outcome.status != 0) {
        // (A broken record is named as the capture's "PATH: record N: ...".)
        bool record = outcome.error.compare(0, opt.script.size() + 9, opt.script + ": record ") == 0;
        fprintf(stderr, "%s%s\n", record ? "" : "valdorix-host: ", printable(outcome.error).c_str());
        return outcome.status == 1 ? status_failed : status_bad_input;
    }
    // (On stderr under --dump, whose stdout holds JSON only.)
    FILE *note = opt.dump ? stderr : stdout;
    fprintf(note, "capture: %s converted to %s\n", printable(opt.script).c_str(), printable(opt.text).c_str());
    fflush(note);
    return status_done;
}

// Windows has no name for a file or folder whose name ends in a dot or a
// space (it drops them, so another file would be read or written than the
// one typed), nor for one that holds " * ? < > |; Wine maps such Unix names
// to mangled ones.  Empty when the path is fine, else why it is not.
std::string unnameable(const std::string &path) {
    // A long-path prefix (\\?\) and a drive are not names.
    size_t start = path.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
    if (path.size() > start + 1 && path[start + 1] == ':')
        start += 2;
    while (start < path.size()) {
        size_t end = path.find_first_of("/\\", start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part != "." && part != ".." && !part.empty()) {
            if (part.find_first_of("\"*?<>|:") != std::string::npos)
                return "the name '" + part + "' holds one of \" * ? < > | :";
            if (part.back() == '.' || part.back() == ' ')
                return "the name '" + part + "' ends in a dot or a space, which Windows drops";
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

// The paths the run reads and writes, named as typed or refused (status 2).
exit_status check_paths(const options &opt) {
    const std::pair<const char *, const std::string *> paths[] = {
        {"the script", &opt.script}, {"--out", &opt.out}, {"--plugin", &opt.plugin},
        {"--inspect", &opt.inspecting.dir}};
    for (const auto &p : paths) {
        std::string why = unnameable(*p.second);
        if (!why.empty()) {
            fprintf(stderr, "valdorix-host: %s %s: Windows cannot name this path as typed (%s)\n",
                    p.first, printable(*p.second).c_str(), printable(why).c_str());
            return status_bad_input;
        }
    }
    return status_done;
}

exit_status parse_command_line(const std::vector<std::string> &argv, options &opt) {
    std::string inspect_frames = "last";
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argv.size())
                return false;
            v = argv[++i];
            return true;
        };
        if (a == "--plugin") {
            if (!value(opt.plugin) || opt.plugin.empty())
                return usage("--plugin needs a file (an empty name is not the default plug-in; "
                             "leave the option out for that)");
        } else if (a == "--out") {
            if (!value(opt.out) || opt.out.empty())
                return usage("--out needs a folder");
        } else if (a == "--prefix") {
            if (!value(opt.prefix))
                return usage("--prefix needs a text");
        } else if (a == "--inspect") {
            if (!value(opt.inspecting.dir) || opt.inspecting.dir.empty())
                return usage("--inspect needs a folder");
        } else if (a == "--inspect-frames") {
            if (!value(inspect_frames))
                return usage("--inspect-frames needs K..L, K, last or none");
        } else if (a == "--force") {
            opt.force = true;
        } else if (a == "--inspect-part") {
            // Part K of N (from 1) of the batches to read back.
            std::string v;
            int k = 0, n = 0;
            char tail = 0;
            if (!value(v) || sscanf(v.c_str(), "%d/%d%c", &k, &n, &tail) != 2 || n < 1 || n > 64 || k < 1 ||
                k > n)
                return usage("--inspect-part needs K/N, 1 <= K <= N <= 64");
            opt.inspecting.part = k - 1;
            opt.inspecting.parts = n;
        } else if (a == "--inspect-plain" || a == "--inspect-states") {
            (a == "--inspect-plain" ? opt.inspecting.plain : opt.inspecting.states) = true;
        } else if (a == "--timeout") {
            std::string v;
            char *end = nullptr;
            if (value(v))
                opt.timeout = strtod(v.c_str(), &end);
            if (v.empty() || !end || *end || !(opt.timeout >= 0) || opt.timeout > 86400)
                return usage("--timeout needs a number of seconds, 0 to 86400 (0: no time-out)");
        } else if (a == "--every-frame" || a == "--trace" || a == "--window" || a == "--dump") {
            (a == "--every-frame" ? opt.everyframe : a == "--trace" ? opt.trace
                                                   : a == "--window" ? opt.window : opt.dump) = true;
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
    std::string why;
    if (!vxinspect::parseframes(inspect_frames, opt.inspecting, why))
        return usage(why);
    return status_done;
}

// What a run holds: released by the one way out, in reverse order.
struct session {
    HWND window = nullptr;
    export_table pl;
    bool loaded = false, opened = false;
    DWORD start = GetTickCount();
};

// The host window, the plug-in loaded with every export by name, x_init
// and x_open at the script's size.
exit_status load_and_open(const options &opt, int width, int height, session &s) {
    if (!vxcommon::make_folders(opt.out)) {
        fprintf(stderr, "valdorix-host: cannot create the folder %s\n", printable(opt.out).c_str());
        return status_failed;
    }
    s.window = vxcommon::make_host_window("Valdorix host", CW_USEDEFAULT, CW_USEDEFAULT, 400, 300);
    if (!s.window) {
        fprintf(stderr, "valdorix-host: cannot create the host window\n");
        return status_failed;
    }
    vxcommon::plugin loaded;
    std::string why;
    InterlockedIncrement(&vxcommon::inplugin); // its DllMain runs here
    watched.enter(watch_load);
    bool not_plugin = false;
    bool ok = vxcommon::loadplugin(opt.plugin, loaded, why, &not_plugin);
    watched.leave();
    InterlockedDecrement(&vxcommon::inplugin);
    // A file that is no plug-in is bad input, as a broken script is: every
    // play through it would fail alike.
    if (!ok) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        return not_plugin ? status_bad_input : status_failed;
    }
    s.loaded = true;
    s.pl.module = loaded.module;
#define VXHOST_FN(ord, name, result, kinds) s.pl.fns[fn_##name] = (void *)loaded.name;
    VX_EXPORTS(VXHOST_FN)
#undef VXHOST_FN

    plugininfo *info = (plugininfo *)(uintptr_t)s.pl.call(fn_p_getinfo);
    printf("plugin: %s (%s)\n", info && info->name ? printable(info->name).c_str() : "(no name)",
           printable(opt.plugin).c_str());
    s.pl.call(fn_x_init);
    s.opened = true;
    word openwords[4] = {0, (word)(uintptr_t)s.window, (word)width, (word)height};
    int opened = (int)s.pl.call(fn_x_open, openwords, 4);
    printf("open: x_open(%dx%d) -> %d\n", width, height, opened);
    fflush(stdout);
    if (opened != 1) {
        fprintf(stderr, "valdorix-host: the plug-in could not open its display\n");
        return status_failed;
    }
    return status_done;
}

// One checked step played: played to go on, or the status to stop with,
// its message printed.
exit_status play_one(const options &opt, player &pr, const step &st, size_t done, size_t count,
                    progress &prog) {
    std::string why;
    exit_status go = pr.run(st, opt.text, why);
    if (go == status_bad_input) {
        fprintf(stderr, "%s\n", describe(printable(opt.text), {st.line, why}).c_str());
        return status_bad_input;
    }
    if (go != status_done) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        return status_failed;
    }
    if (prog.due()) {
        fprintf(stderr, "play: line %d, call %zu of %zu\n", st.line, done, count);
        fflush(stderr);
    }
    return status_done;
}

// The checked steps, played in order.  steps is any source of them with
// next(step &), which reuses the step it is given; count is how many it
// holds, for the progress lines.
template <class step_source>
exit_status play_steps(const options &opt, player &pr, step_source &steps, size_t count) {
    size_t done = 0;
    progress prog;
    step st;
    while (steps.next(st)) {
        exit_status go = play_one(opt, pr, st, ++done, count, prog);
        if (go != status_done)
            return go;
    }
    return status_done;
}

// A script too large to keep is read again and each line played as it is
// read; the file must not have changed since it was checked.
exit_status play_again(const options &opt, player &pr, size_t count) {
    size_t done = 0;
    exit_status stopped = status_done;
    progress prog;
    exit_status status = readscript(opt, [&](const reader &, const step &st, bool isstep, int,
                                            uint64_t, double, error &) {
        if (!isstep)
            return true;
        stopped = play_one(opt, pr, st, ++done, count, prog);
        return stopped == status_done;
    });
    if (stopped != status_done)
        return stopped;
    if (status == status_done && done != count) {
        fprintf(stderr, "valdorix-host: %s changed while it played\n", printable(opt.text).c_str());
        return status_bad_input;
    }
    return status;
}

// A capture's records, each checked as it is read and played at once: the
// calls the script of the capture would make, with its images from the
// folder's store as they are needed (docs/capture.md).  The first pass
// only finds the size.
struct capture_play {
    const options &opt;
    FILE *in = nullptr;
    conversion result;
    capture_reader *records = nullptr;
    explicit capture_play(const options &o) : opt(o) {}
    ~capture_play() {
        delete records;
        if (in)
            fclose(in);
    }
    bool open() {
        in = vxcommon::openfile(opt.script, "rb");
        if (!in) {
            fprintf(stderr, "%s: cannot read the capture\n", printable(opt.script).c_str());
            return false;
        }
        records = new capture_reader(in, result);
        if (!records->open()) {
            fprintf(stderr, "valdorix-host: %s: %s\n", printable(opt.script).c_str(), result.error.c_str());
            return false;
        }
        return true;
    }
    // The record's error as the reader found it, or the cut it ends in.
    exit_status ending() {
        if (ferror(in)) {
            fprintf(stderr, "valdorix-host: cannot read %s\n", printable(opt.script).c_str());
            return status_failed;
        }
        if (!result.error.empty()) {
            fprintf(stderr, "%s: record %llu: %s\n", printable(opt.script).c_str(),
                    (unsigned long long)result.records + 1, result.error.c_str());
            return status_bad_input;
        }
        if (result.truncated)
            fprintf(stderr, "valdorix-host: note: %s ends inside a record at byte %llu, as a capture "
                            "does when its host was stopped; its %llu whole records play\n",
                    printable(opt.script).c_str(), (unsigned long long)result.offset,
                    (unsigned long long)result.records);
        return status_done;
    }
};

// The surface a capture opens: its size record, which comes before its
// first call.
exit_status capture_size(const options &opt, int &width, int &height) {
    capture_play cp(opt);
    if (!cp.open())
        return status_bad_input;
    capture_record r;
    width = 640;
    height = 480;
    while (cp.records->next(r)) {
        if (r.what == capture_record::size) {
            width = (int)r.words[0];
            height = (int)r.words[1];
            reader rd(read_options_for(opt));
            error err;
            if (!rd.takesize(1, width, height, err)) {
                fprintf(stderr, "%s: record %llu: %s\n", printable(opt.script).c_str(),
                        (unsigned long long)cp.result.records, err.message.c_str());
                return status_bad_input;
            }
            break;
        }
        if (r.what == capture_record::call)
            break;
    }
    return cp.ending();
}

exit_status play_capture(const options &opt, player &pr, int &played_steps) {
    capture_play cp(opt);
    if (!cp.open())
        return status_bad_input;
    image_store store;
    std::string why, store_path = folderof(opt.script) + "/images.vxi";
    bool storeopen = false, storetried = false;
    reader rd(read_options_for(opt));
    bool named[vx_texturehandles] = {};
    capture_record r;
    step st;
    std::vector<uint8_t> texels;
    error err;
    int readbacks = 0;
    progress prog;
    auto refuse = [&](const std::string &message) {
        fprintf(stderr, "%s: record %llu: %s\n", printable(opt.script).c_str(),
                (unsigned long long)cp.result.records, printable(message).c_str());
        return status_bad_input;
    };
    while (cp.records->next(r)) {
        int number = (int)cp.result.records;
        if (r.what == capture_record::comment)
            continue;
        if (r.what == capture_record::size) {
            if (!rd.takesize(number, (int)r.words[0], (int)r.words[1], err))
                return refuse(err.message);
            continue;
        }
        st.what = step::call;
        st.line = number;
        st.fn = r.ordinal - 1;
        st.texname = -1;
        st.framename.clear();
        st.finishname.clear();
        st.sized = st.pastlimit = false;
        st.level_width = st.level_height = 0;
        st.image.what = image_source::solid;
        st.image.texels = nullptr;
        const char *kinds = functions[st.fn].args;
        size_t count = strlen(kinds);
        st.args.resize(count);
        int next_word = 0;
        for (size_t k = 0; k < count; k++) {
            arg &a = st.args[k];
            a.texname = -1;
            switch (kinds[k]) {
            case 'f': a.fbits = r.words[next_word++]; break;
            case 'i': a.i = (int32_t)r.words[next_word++]; break;
            case 't': {
                int32_t handle = (int32_t)r.words[next_word++];
                a.i = handle;
                if (handle >= 0 && handle < vx_texturehandles && named[handle]) {
                    a.texname = -2;
                    a.text = "t" + std::to_string(handle);
                }
                break;
            }
            case 'm': break;
            }
        }
        std::string defines;
        if (st.fn == fn_x_createtexture && r.created >= 0 && r.created < vx_texturehandles) {
            named[r.created] = true;
            defines = "t" + std::to_string(r.created);
        }
        if (st.fn == fn_x_loadtexturelevel && r.image) {
            std::string file = image_file_name(r.width, r.height, r.hash);
            if (!storetried) {
                storetried = true;
                storeopen = store.open(store_path, why);
            }
            if (!storeopen)
                return refuse("cannot read " + file + ": " + why);
            image_store::found found = store.texels(r.width, r.height, r.hash, texels);
            if (found == image_store::not_held)
                return refuse(store_path + " does not hold " + file);
            if (found == image_store::unreadable)
                return refuse("reading " + store_path + " failed");
            if (found == image_store::damaged) {
                char frame[32];
                snprintf(frame, sizeof frame, "frame-%03d", readbacks + 1);
                std::string damage = store_path + ": " + file +
                                     " no longer matches its hash; the "
                                     "frames from " +
                                     frame + " on may show it";
                if (!opt.force)
                    return refuse(damage + " (--force plays it all the same)");
                fprintf(stderr, "valdorix-host: note: %s (--force: played all the same)\n",
                        printable(damage).c_str());
            }
            st.image.what = image_source::stored;
            st.image.path = file;
            st.image.filewidth = (int)r.width;
            st.image.fileheight = (int)r.height;
            st.image.texels = &texels;
        }
        if (!rd.take(number, st, defines, err))
            return refuse(err.message);
        if (st.fn == fn_x_readfb)
            readbacks++;
        if (opt.trace)
            st.text = functions[st.fn].name;
        played_steps++;
        std::string failure;
        exit_status go = pr.run(st, opt.script, failure);
        if (go == status_bad_input)
            return refuse(failure);
        if (go != status_done) {
            fprintf(stderr, "valdorix-host: %s\n", printable(failure).c_str());
            return status_failed;
        }
        if (prog.due()) {
            fprintf(stderr, "play: record %d, call %d\n", number, played_steps);
            fflush(stderr);
        }
    }
    return cp.ending();
}

// With --window the run ends when the user closes the host window.
void wait_for_window() {
    printf("window: close it to finish\n");
    fflush(stdout);
    while (!vxcommon::host_window_closed()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pump();
    }
}

// The one way out of a run that got as far as the window: the plug-in
// closed when it was opened, released when it was loaded.
exit_status endrun(session &s, exit_status status) {
    if (s.opened)
        closeplugin(s.pl);
    if (s.loaded) {
        watched.enter(watch_load);
        FreeLibrary(s.pl.module);
        watched.leave();
    }
    if (s.window)
        DestroyWindow(s.window);
    return status;
}

void boxreport(const vxcommon::boxseen &box, void *) {
    auto oneline = [](std::string s) {
        for (char &c : s)
            if (c == '\r' || c == '\n')
                c = ' ';
        return printable(s);
    };
    printf("box: %s: %s\n", oneline(box.caption).c_str(), oneline(box.text).c_str());
    fflush(stdout);
}

// Loads, opens, plays and waits; the plug-in is closed on every way out.
exit_status playrun(const options &opt, int width, int height, const step_list &kept) {
    int records = 0; // a capture's calls, counted as they play
    // Inspecting reads the surface back around batches as a capture line
    // does; its files are opened before the plug-in is loaded.
    vxinspect::settings inspecting = opt.inspecting;
    inspecting.script = opt.text;
    inspecting.plugin = opt.plugin;
    player *playing = nullptr;
    vxinspect::inspector inspector(inspecting, [&](int x, int y, int w, int h, std::vector<uint8_t> &pixels) {
        playing->readback(0, x, y, w, h, pixels);
    });
    std::string why;
    if (!inspecting.dir.empty() && !inspector.prepare(read_options_for(opt), why)) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        return inspector.usage_error ? status_bad_usage : status_failed;
    }
    if (inspector.idle) {
        printf("inspect: part %d of %d: no batch to read back\n", inspecting.part + 1, inspecting.parts);
        return status_done;
    }
    vxcommon::install_crash_filter("valdorix-host", "the host itself");
    timeout_watch watch(opt.timeout >= 0 ? opt.timeout : opt.window ? 0 : default_timeout,
                        opt.text);
    vxcommon::choose_window_manager(opt.window);
    // Message boxes of this process (the plug-in's, or a capture's between
    // the host and the plug-in) are printed and, when the run is headless,
    // pressed, so that none can hold a run up.
    vxcommon::boxpresser boxes(boxreport, nullptr, 50, !opt.window);
    session s;
    exit_status status = load_and_open(opt, width, height, s);
    if (status != status_done)
        return endrun(s, status);
    player pr(opt, s.pl, s.window, width, height);
    pr.open = true;
    playing = &pr;
    if (!inspecting.dir.empty()) {
        pr.inspect = &inspector;
        inspector.host_opened(width, height);
    }
    pump();
    try {
        step_list::cursor steps(kept);
        status = opt.direct      ? play_capture(opt, pr, records)
                 : kept.dropped() ? play_again(opt, pr, kept.size())
                                  : play_steps(opt, pr, steps, kept.size());
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "valdorix-host: out of memory\n");
        status = status_failed;
    } catch (const std::exception &e) {
        fprintf(stderr, "valdorix-host: %s\n", printable(e.what()).c_str());
        status = status_failed;
    }
    if (status == status_done && pr.inspect && !inspector.finish(pr.width, pr.height, why)) {
        fprintf(stderr, "valdorix-host: %s\n", printable(why).c_str());
        status = status_failed;
    }
    if (status == status_done && opt.window)
        wait_for_window();
    if (status == status_done && pr.expects_failed)
        status = status_expect_failed;
    double took = (GetTickCount() - s.start) / 1000.0;
    bool whole = status == status_done || status == status_expect_failed;
    status = endrun(s, status);
    if (whole)
        printf("played %zu lines, %d frame%s in %.2f s\n",
               opt.direct ? (size_t)records : kept.size(), pr.written,
               pr.written == 1 ? "" : "s", took);
    if (pr.expects_failed)
        fprintf(stderr, "valdorix-host: %d expect line%s did not hold\n", pr.expects_failed,
                pr.expects_failed == 1 ? "" : "s");
    return status;
}

// Parse the command line, convert a capture, check the script, then dump it
// or play it.
exit_status hostmain(const std::vector<std::string> &argv) {
    if (argv.size() == 2 && (argv[1] == "--help" || argv[1] == "-h")) {
        fputs(usagetext().c_str(), stdout);
        return status_done;
    }
    if (argv.size() > 1 && argv[1] == "--pixels")
        return pixelsmain(argv);
    // ./run inspect --frames F [SCRIPT]: checked here, before anything is
    // written; against the frames of a script (a capture's are counted when
    // it has been converted).
    if ((argv.size() == 3 || argv.size() == 4) && argv[1] == "--inspect-check") {
        options opt;
        std::string why;
        unsigned char start[8];
        size_t got = 0;
        if (argv.size() == 4) {
            opt.script = opt.text = opt.inspecting.script = argv[3];
            if (FILE *f = vxcommon::openfile(opt.script, "rb")) {
                got = fread(start, 1, sizeof start, f);
                fclose(f);
            }
        }
        bool ok = vxinspect::parseframes(argv[2], opt.inspecting, why, true);
        if (ok && got && !iscapture(start, got)) {
            vxinspect::inspector in(opt.inspecting, nullptr);
            // A script that cannot be read is the play's to report.
            ok = !in.count(read_options_for(opt), why) || in.choose_frames(why);
        }
        if (ok)
            return status_done;
        fprintf(stderr, "%s\n", printable(why).c_str());
        return status_bad_usage;
    }
    for (const std::string &a : argv)
        if (a == "--sheet")
            return sheetmain(argv);
    options opt;
    exit_status status = parse_command_line(argv, opt);
    if (status == status_done)
        status = check_paths(opt);
    if (status == status_done)
        status = converted(opt);
    if (status == status_done && opt.dump)
        return dump_script(opt);
    // The whole script is read and checked before the plug-in is touched.
    int width = 0, height = 0;
    step_list kept(opt.trace || !opt.inspecting.dir.empty());
    if (status == status_done && opt.direct)
        status = capture_size(opt, width, height);
    else if (status == status_done)
        status = check_script(opt, kept, width, height);
    if (status == status_done)
        status = playrun(opt, width, height, kept);
    return status;
}

} // namespace

int main() {
    return vxcommon::runmain("valdorix-host", [](const std::vector<std::string> &args) -> int {
        return hostmain(args);
    }, status_failed);
}
