// The capture DLL: stands in the host's plug-in folder in place of the
// plug-in, loads the real one, passes every call through unchanged and keeps
// a binary record of the session (vxcformat.h), which valdorix-script turns
// into a call script.
//
// Every argument is taken and passed on as the 32-bit word the host pushed,
// floats included: a float that went through an x87 register could come out
// with other bits (a signalling NaN turns quiet), and the host's x87 unit
// may be in 24-bit mode.  Nothing here touches a floating-point register,
// makes an OpenGL call or shows a box of its own.
//
// A recording can start in the middle of a session (a frame range in the
// settings, or the hot key).  It then begins with an opening that puts the
// plug-in and OpenGL into the state of that frame end, from a shadow of the
// plug-in's state that the capture keeps all the time (shadow.h).
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "hotkey.h"
#include "paths.h"
#include "recording_rule.h"

#include "imageref.h"
#include "images.h"
#include "shadow.h"
#define VALDORIX_NO_PROTOTYPES // the exports below take words
#include "valdorix.h"
#include "valdorix_exports.h"
#include "vx_forward.h"
#include "vx_levelsize.h"
#include "vx_limits.h"
#include "vxcformat.h"
#include "writer.h"

typedef uint32_t w32;

// The writer keeps an image for each level of the shadow's table.
static_assert(shadow::level_count == image_levels &&
                  image_key(shadow::slot_count - 1, shadow::level_count - 1) + 1 == image_keys,
              "a key for each level of the table");

// Another capture is told apart by this export: the capture never loads a
// capture as its plug-in, which would record every call twice, and two
// captures that name each other would load each other without end.
// (It is exported by name only, as data, beside the 38 ordinals.)
extern "C" const char valdorix_capture_marker[] = "valdorix capture";

namespace {

enum : unsigned char {
#define CAPTURE_OPCODE(ordinal, name, result, args) op_##name = ordinal,
    VX_EXPORTS(CAPTURE_OPCODE)
#undef CAPTURE_OPCODE
};
// The argument words of each export, as many as a call records when it
// records them all.
enum : int {
#define CAPTURE_ARG_WORDS(ordinal, name, result, args) arg_words_##name = sizeof(args) - 1,
    VX_EXPORTS(CAPTURE_ARG_WORDS)
#undef CAPTURE_ARG_WORDS
};

struct real_exports {
#define CAPTURE_FIELD(ordinal, name, result, args) vxforward<sizeof(args) - 1>::type name;
    VX_EXPORTS(CAPTURE_FIELD)
#undef CAPTURE_FIELD
};

HINSTANCE self;
HMODULE plugin_module;  // the real plug-in the capture forwards to
real_exports real;
bool tried;   // the plug-in is looked for once per load
bool loaded;  // and all 38 exports were found
char pluginpath[pathsize];
char folder[pathsize];

plugininfo info;
const plugininfo *realinfo;
char infoname[512];

// ------------------------------------------------------------ settings

// Frames first..last (1 is the one that the first x_finish ends) are
// recorded; last 0 for no end, first 0 for none until the hot key.  How
// the range and the key combine: recording_rule.h.
recording_rule::control plan;
int hotkey = VK_F11;
uint64_t budget = 1024ull << 20;
uint32_t framesdone;  // x_finish calls so far
int recordings;       // files begun this session
bool imagesoff;       // the image files alone reached the budget
bool folder_ready;     // the capture folder is made

// ------------------------------------------------------------ the shadow

// The plug-in's state is kept by shadow.cpp; here only what the wrappers
// need for themselves.
bool window_built;  // the plug-in's child window stands (its open guard)
bool wireframe;    // the texture coordinates of wireframe vertices are not sent
// The last filled vertex while a recording runs: its record in the buffer,
// handed to the shadow before the buffer goes to the writer.
const unsigned char *pending_vertex;
// The first frame of a recording begun mid-session builds on the pixels
// that earlier frames left unless it clears colour and depth first.
bool firstframe_open, cleared_colour, cleared_depth;

// The record leaves out the host's opening p_getinfo, x_init and x_open
// (the stand-in host makes those itself, x_open as the size record) and its
// closing x_close and x_deinit, which are held back until another call
// shows that the session goes on.
bool sawopen;
struct heldcall {
    bool isclose;  // x_close with its word, or x_deinit
    w32 word;
};
heldcall held[8];
int heldcount;

// ------------------------------------------------------------ paths

void dirof(const char *path, char *out, size_t size) {
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/')
        length--;
    if (length >= size)
        length = 0;
    memcpy(out, path, length);
    out[length] = 0;
}

// A relative setting is relative to the folder of this DLL, not to the
// host's working directory, which a person does not choose.  false when
// the whole does not fit.
bool resolve(const char *dlldir, const char *value, char *out, size_t size) {
    bool absolute = value[0] == '\\' || value[0] == '/' ||
                    (value[0] && value[1] == ':');
    size_t dirlength = absolute ? 0 : strlen(dlldir);
    size_t length = strlen(value);
    if (dirlength + length + 1 > size) {
        out[0] = 0;
        return false;
    }
    memcpy(out, dlldir, dirlength);
    memcpy(out + dirlength, value, length + 1);
    return true;
}

// Settings: the environment first, then valdorix_capture.ini beside the
// DLL.  One that is too long for the capture is named in the log (a path
// may be as long as Windows allows) and does not count.
bool raw_setting(const char *inipath, const char *variable, const char *key, char *out,
                DWORD size) {
    DWORD length = environment8(variable, out, size);
    if (length == 0)
        length = profilestring8("capture", key, inipath, out, size);
    if (length >= size)
        logline("capture: ignored the setting ", key, " (it is too long)");
    if (length == 0 || length >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool path_setting(const char *dlldir, const char *inipath, const char *variable,
                 const char *key, char *out, size_t size) {
    static char value[pathsize];
    out[0] = 0;
    if (!raw_setting(inipath, variable, key, value, sizeof value))
        return false;
    if (resolve(dlldir, value, out, size))
        return true;
    logline("capture: ignored the setting ", key, " (it is too long)");
    return false;
}

void twodigits(char *out, unsigned value) {
    out[0] = (char)('0' + value / 10 % 10);
    out[1] = (char)('0' + value % 10);
}

// capture-YYYYMMDD-HHMMSS beside the DLL, with -2, -3 ... when a capture of
// the same second exists.
void default_folder(const char *dlldir, char *out, size_t size) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32] = "capture-20000101-000000";
    twodigits(stamp + 8, now.wYear / 100);
    twodigits(stamp + 10, now.wYear % 100);
    twodigits(stamp + 12, now.wMonth);
    twodigits(stamp + 14, now.wDay);
    twodigits(stamp + 17, now.wHour);
    twodigits(stamp + 19, now.wMinute);
    twodigits(stamp + 21, now.wSecond);
    resolve(dlldir, stamp, out, size);
    size_t base = strlen(out);
    for (unsigned n = 2; n < 100 && attributes8(out) !=
                                        INVALID_FILE_ATTRIBUTES; n++) {
        if (base + 4 > size)
            break;
        out[base] = '-';
        if (n >= 10) {
            twodigits(out + base + 1, n);
            out[base + 3] = 0;
        } else {
            out[base + 1] = (char)('0' + n);
            out[base + 2] = 0;
        }
    }
}

// ------------------------------------------------------------ parsing

// A decimal number at text; moves text past it.  false when there is none
// or it does not fit 32 bits.
bool number(const char *&text, uint32_t &value) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t n = 0;
    while (*text >= '0' && *text <= '9') {
        n = n * 10 + (uint64_t)(*text++ - '0');
        if (n > 0xffffffffull)
            return false;
    }
    value = (uint32_t)n;
    return true;
}

// "K..L", "K.." or "K" (frames counted from 1), or "key": nothing until
// the hot key.
bool parseframes(const char *text) {
    if (lstrcmpiA(text, "key") == 0) {
        plan.firstframe = plan.lastframe = 0;
        return true;
    }
    uint32_t first, last = 0;
    if (!number(text, first) || first == 0)
        return false;
    if (text[0] == '.' && text[1] == '.') {
        text += 2;
        if (*text && (!number(text, last) || last < first))
            return false;
    } else {
        last = first;
    }
    if (*text)
        return false;
    plan.firstframe = first;
    plan.lastframe = last;
    return true;
}

// F1 to F12, Pause, ScrollLock, or none.
bool parsekey(const char *text) {
    if (lstrcmpiA(text, "none") == 0) {
        hotkey = 0;
        return true;
    }
    if (lstrcmpiA(text, "pause") == 0) {
        hotkey = VK_PAUSE;
        return true;
    }
    if (lstrcmpiA(text, "scrolllock") == 0) {
        hotkey = VK_SCROLL;
        return true;
    }
    uint32_t n;
    const char *digits = text + 1;
    if ((text[0] == 'F' || text[0] == 'f') && number(digits, n) && !*digits && n >= 1 &&
        n <= 12) {
        hotkey = VK_F1 + (int)n - 1;
        return true;
    }
    return false;
}

// Megabytes, 0 for no budget.
bool parsebudget(const char *text) {
    uint32_t n;
    if (!number(text, n) || *text)
        return false;
    budget = (uint64_t)n << 20;
    return true;
}

// The texel queue in megabytes: 16, 32, 64, 128 or 256.
bool parse_queue(const char *text) {
    uint32_t n;
    return number(text, n) && !*text && set_queue_size(n);
}

// The hold, for tests: on or off.
bool parsehold(const char *text) {
    bool on = !strcmp(text, "on");
    if (!on && strcmp(text, "off"))
        return false;
    set_store_hold(on);
    return true;
}

void read_settings(const char *inipath) {
    char value[64];
    struct {
        const char *variable, *key;
        bool (*parse)(const char *);
        const char *expected;
    } const table[] = {
        {"VALDORIX_CAPTURE_FRAMES", "frames", parseframes, " (expected K..L, K.., K or key)"},
        {"VALDORIX_CAPTURE_KEY", "key", parsekey,
         " (expected F1 to F12, Pause, ScrollLock or none)"},
        {"VALDORIX_CAPTURE_BUDGET", "budget", parsebudget, " (expected megabytes, 0 for none)"},
        {"VALDORIX_CAPTURE_QUEUE", "queue", parse_queue,
         " (expected 16, 32, 64, 128 or 256 megabytes)"},
        {"VALDORIX_CAPTURE_HOLD", "hold", parsehold, " (expected on or off)"},
    };
    for (const auto &s : table)
        if (raw_setting(inipath, s.variable, s.key, value, sizeof value) && !s.parse(value))
            logline("capture: ignored the setting ", s.key, s.expected);
}

// ------------------------------------------------------------ loading

bool find_exports() {
#define CAPTURE_FIND(ordinal, name, result, args)                              \
    real.name = (vxforward<sizeof(args) - 1>::type)(void *)GetProcAddress(plugin_module, #name); \
    if (!real.name)                                                           \
        return false;
    VX_EXPORTS(CAPTURE_FIND)
#undef CAPTURE_FIND
    return true;
}

void start_recording();
void limit_reached(const char *what);

// Loads the plug-in and reads the settings at the first call of any
// export: the loader lock is held in DllMain, where loading another library
// and creating files are not safe.
void start_capture() {
    if (tried)
        return;
    tried = true;
    // Once, on the host's thread; each as long as a path may be.
    static char dllpath[pathsize], dlldir[pathsize], inipath[pathsize], logpath[pathsize];
    DWORD length = modulefile8(self, dllpath, sizeof dllpath);
    if (length == 0 || length >= sizeof dllpath)
        dllpath[0] = 0;
    dirof(dllpath, dlldir, sizeof dlldir);
    resolve(dlldir, "valdorix_capture.ini", inipath, sizeof inipath);

    // The log's own setting is read with the log beside the DLL, where a
    // line on it then goes.
    resolve(dlldir, "valdorix_capture.log", logpath, sizeof logpath);
    setlogpath(logpath);
    if (path_setting(dlldir, inipath, "VALDORIX_CAPTURE_LOG", "log", logpath, sizeof logpath))
        setlogpath(logpath);

    path_setting(dlldir, inipath, "VALDORIX_CAPTURE_PLUGIN", "plugin", pluginpath,
                sizeof pluginpath);
    if (!pluginpath[0])
        resolve(dlldir, "valdorix_opengl.dll", pluginpath, sizeof pluginpath);
    plugin_module = loadlibrary8(pluginpath);
    const char *why = " (set plugin= in valdorix_capture.ini)";
    if (plugin_module == self ||
        (plugin_module && GetProcAddress(plugin_module, "valdorix_capture_marker"))) {
        // Installed under the plug-in's own name, or the setting names a
        // capture: the setting has to name the real plug-in.
        FreeLibrary(plugin_module);
        plugin_module = NULL;
        why = " (it is a capture; set plugin= to the real plug-in)";
    }
    if (!plugin_module || !find_exports()) {
        if (plugin_module)
            FreeLibrary(plugin_module);
        plugin_module = NULL;
        logline("capture off: cannot load the plug-in ", pluginpath, why);
        return;
    }
    loaded = true;
    shadow::on_limit = limit_reached;

    read_settings(inipath);
    setbudget(budget);
    path_setting(dlldir, inipath, "VALDORIX_CAPTURE_FOLDER", "folder", folder, sizeof folder);
    if (!folder[0])
        default_folder(dlldir, folder, sizeof folder);
    set_image_folder(folder);
    make_texel_queue();
    watch_hotkey(self, hotkey);
    if (plan.starts_at_once())
        start_recording();
}

// ------------------------------------------------------------ records

void keep_pending_vertex();

// room(), for records that may fill the buffer: the last filled vertex in
// it goes to the shadow first.  Inline, as room() is: x_vx takes it.
inline unsigned char *room_for_record() {
    if (__builtin_expect(capture_writer::buffersize - capture_writer::used < capture_writer::reserve, 0))
        keep_pending_vertex();
    return room();
}

// Writes the x_close and x_deinit calls that were held back, in their order.
void release_held() {
    for (int i = 0; i < heldcount && recording(); i++) {
        room_for_record();
        if (held[i].isclose) {
            put8(op_x_close);
            put32(held[i].word);
        } else {
            put8(op_x_deinit);
        }
    }
    heldcount = 0;
}

void hold(bool isclose, w32 word) {
    if (!sawopen || !recording())
        return;
    if (heldcount == (int)(sizeof held / sizeof held[0]))
        release_held();
    held[heldcount].isclose = isclose;
    held[heldcount].word = word;
    heldcount++;
}

// Begins the record of a call; false when nothing is recorded.
bool start_record(unsigned char opcode) {
    if (!recording())
        return false;
    if (heldcount)
        release_held();
    room_for_record();
    put8(opcode);
    return true;
}

// A call record of plain words.
void record(unsigned char opcode, int count, const w32 *words) {
    if (!start_record(opcode))
        return;
    for (int i = 0; i < count; i++)
        put32(words[i]);
}

void comment(const char *text) {
    size_t length = strlen(text);
    if (length > 255)
        length = 255;
    room_for_record();
    put8(vxc::opcomment);
    put8((unsigned)length);
    putbytes(text, (unsigned)length);
}

// A level's image in the record: the image last stored under its key,
// which the writer thread names (writer.h), or the placeholder.
void putimage(const image_ref &image) {
    if (image.kind == 1 + vxc::imagefile)
        put_kept_image(image.key, image.width, image.height);
    else
        put8(vxc::image_placeholder);
}

void record_create(w32 flags, w32 width, w32 height, w32 handle) {
    w32 words[4] = {flags, width, height, handle};
    record(op_x_createtexture, 4, words);
}

void record_level(w32 handle, w32 level, const image_ref &image) {
    if (!start_record(op_x_loadtexturelevel))
        return;
    put32(handle);
    put32(level);
    putimage(image);
}

void record_vertex(const w32 *words) {
    if (!recording())
        return;
    room_for_record();
    put8(op_x_vx);
    putbytes(words, vxc::vertex_words * 4);
}

// The last filled vertex of a recording goes to the shadow while its
// record is still in the buffer.
__attribute__((noinline)) void keep_pending_vertex() {
    if (!pending_vertex)
        return;
    shadow::vertex(pending_vertex + 1, pending_vertex + 13);
    pending_vertex = nullptr;
}


// The shadow's opening, written as records.
const shadow::sink opening_sink = {record, record_create, record_level, record_vertex};

void limit_reached(const char *what) { logline("capture: ", what, ""); }

// Opens the next recording file of the session: capture.vxc, then
// capture-2.vxc and on.  Mid-session it begins with the state.
void start_recording() {
    if (recording() || recordings >= 99)
        return;
    char name[32] = "capture.vxc";
    if (recordings > 0) {
        unsigned at = 8;
        memcpy(name, "capture-", 8);
        append_decimal(name, at, (uint32_t)recordings + 1);
        memcpy(name + at, ".vxc", 5);
    }
    if (!open_recording(folder, name)) {
        plan.firstframe = plan.lastframe = 0;
        hotkey = 0;
        imagesoff = true;
        return;
    }
    folder_ready = true;
    recordings++;
    heldcount = 0;
    char text[64] = "valdorix capture";
    if (framesdone > 0) {
        unsigned at = 16;
        memcpy(text + at, " from frame ", 12);
        at += 12;
        append_decimal(text, at, framesdone + 1);
        text[at] = 0;
    }
    comment(text);
    if (framesdone > 0 && sawopen) {
        const w32 *openwords = shadow::open_words();
        room_for_record();
        put8(vxc::opsize);
        put32(openwords[1]);
        put32(openwords[2]);
        shadow::write_opening(opening_sink);
        // Where the opening ends: a batch before this line only sets state
        // (the inspector does not count it).
        comment("the opening ends");
        firstframe_open = true;
        cleared_colour = cleared_depth = false;
    }
}

// Before the first frame of a mid-session recording draws, reads or ends:
// without a clear of colour and depth it starts from pixels that the
// recording does not hold.
void check_first_frame() {
    if (!firstframe_open)
        return;
    firstframe_open = false;
    if (!(cleared_colour && cleared_depth) && recording())
        comment("the first recorded frame does not clear");
}

void end_recording(const char *why) {
    if (!recording())
        return;
    heldcount = 0;
    firstframe_open = false;
    keep_pending_vertex();
    close_recording();
    char text[80] = " after frame ";
    unsigned at = 13;
    append_decimal(text, at, framesdone);
    text[at] = 0;
    logline("capture ended", text, why);
}

int callconfigure() { return realinfo && realinfo->configure ? realinfo->configure() : 0; }
int callabout() { return realinfo && realinfo->about ? realinfo->about() : 0; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        stop_watching_hotkey(reserved != NULL);
        close_on_unload(reserved != NULL);
        close_image_store();
        // At process exit a worker may have been ended inside the queue.
        if (reserved == NULL)
            release_texel_queue();
        // A host that unloads its plug-in expects the plug-in's own detach
        // to close the display; at process exit the system unloads it anyway.
        if (plugin_module && reserved == NULL)
            FreeLibrary(plugin_module);
    }
    return TRUE;
}

#define EXPORT extern "C" w32 __cdecl

// Without the real plug-in there is nothing to forward to.
#define NEEDPLUGIN()       \
    if (!loaded) {         \
        start_capture();    \
        if (!loaded)       \
            return 0;      \
    }

// The capture's record has the plug-in's kind and boxes; its name says that
// a capture is running, so the person sees it wherever the host shows it.
extern "C" plugininfo *__cdecl p_getinfo() {
    start_capture();
    if (loaded) {
        realinfo = (const plugininfo *)(uintptr_t)real.p_getinfo();
        if (sawopen)
            record(op_p_getinfo, arg_words_p_getinfo, nullptr);
    }
    const char *name = realinfo && realinfo->name ? realinfo->name
                                                  : "Valdorix plug-in not found";
    size_t length = strnlen(name, sizeof infoname - 12);
    memcpy(infoname, name, length);
    memcpy(infoname + length, " (capture)", 11);
    info.name = infoname;
    info.kind = realinfo ? realinfo->kind : 1;
    info.configure = callconfigure;
    info.about = callabout;
    return &info;
}

// Whether the plug-in drives two texture units: it asks the driver for the
// two entry points, as the plug-in itself does, once its context is current.
bool twounits() {
    typedef PROC(WINAPI * lookup_fn)(LPCSTR);
    HMODULE gl = GetModuleHandleA("opengl32.dll");
    lookup_fn lookup = gl ? (lookup_fn)(void *)GetProcAddress(gl, "wglGetProcAddress") : NULL;
    return lookup && lookup("glMultiTexCoord3fARB") && lookup("glActiveTextureARB");
}

// Without the plug-in the open fails, as the plug-in's own does when it
// cannot build its display, but with no box: the log says why, and a box
// nobody can see would stop a headless host for good.
EXPORT x_open(w32 ignored, w32 parent, w32 width, w32 height) {
    NEEDPLUGIN()
    w32 words[3] = {ignored, width, height};
    if (!sawopen) {
        // The size record has to come before every call: calls that came
        // before this open (rare; x_fastfpu, say) move behind it.
        sawopen = true;
        if (recording()) {
            unsigned char size[9] = {vxc::opsize};
            for (int i = 0; i < 8; i++)
                size[1 + i] = (unsigned char)(words[1 + i / 4] >> (8 * (i % 4)));
            if (!insert_first_record(size, sizeof size))
                record(op_x_open, 3, words);
        }
    } else {
        record(op_x_open, 3, words);
    }
    w32 result = real.x_open(ignored, parent, width, height);
    if (result == 1 && !window_built) {
        shadow::opened(words, twounits());
        window_built = true;
    } else if (result != 1) {
        window_built = false;
    }
    return result;
}

// x_close and x_deinit: held back, see release_held.
EXPORT x_close(w32 ignored) {
    NEEDPLUGIN()
    hold(true, ignored);
    if (shadow::display_open() && shadow::closed())
        window_built = false;
    return real.x_close(ignored);
}

EXPORT x_deinit() {
    NEEDPLUGIN()
    hold(false, 0);
    if (shadow::display_open() && shadow::closed())
        window_built = false;
    w32 result = real.x_deinit();
    // The host's last call as a rule: everything goes to the file now,
    // while the process still runs its threads.
    keep_pending_vertex();
    settle_recording();
    return result;
}

EXPORT x_init() {
    NEEDPLUGIN()
    if (sawopen)
        record(op_x_init, arg_words_x_init, nullptr);
    // A vertex before it was sent with both units' coordinates.
    keep_pending_vertex();
    shadow::init();
    wireframe = false;
    return real.x_init();
}

// Calls without arguments and without state.
#define PLAIN(name)                          \
    EXPORT name() {                          \
        NEEDPLUGIN()                         \
        record(op_##name, 0, nullptr);       \
        return real.name();                  \
    }
PLAIN(x_fullscreen)
PLAIN(x_reset)
PLAIN(x_flush)
PLAIN(x_zrange)
PLAIN(x_matrix)
PLAIN(x_end)

// Calls that set state: recorded, and told to the shadow, which takes six
// words from every call.
const w32 no_arguments[6] = {};
#define STATECALL(name, ...)                            \
    {                                                   \
        NEEDPLUGIN()                                    \
        w32 words[6] = {__VA_ARGS__};                   \
        record(op_##name, arg_words_##name, words);     \
        shadow::call(op_##name, words);                 \
        return real.name(__VA_ARGS__);                  \
    }

EXPORT x_cleartexmem() {
    NEEDPLUGIN()
    record(op_x_cleartexmem, arg_words_x_cleartexmem, nullptr);
    shadow::call(op_x_cleartexmem, no_arguments);
    return real.x_cleartexmem();
}

EXPORT x_combine() {
    NEEDPLUGIN()
    record(op_x_combine, arg_words_x_combine, nullptr);
    shadow::call(op_x_combine, no_arguments);
    return real.x_combine();
}

// The frame end: the buffer goes to the file, so a host that dies later
// loses at most the frame it was drawing; and here a recording starts and
// ends, by the frame range, the hot key or the budget.
EXPORT x_finish() {
    NEEDPLUGIN()
    check_first_frame();
    record(op_x_finish, arg_words_x_finish, nullptr);
    w32 result = real.x_finish();
    framesdone++;
    keep_pending_vertex();
    flush_recording();
    bool toggle = hotkey && hotkey_pressed();
    switch (plan.at_frame_end(framesdone, recording(), toggle, recording() && overbudget())) {
    case recording_rule::start: start_recording(); break;
    case recording_rule::end_by_range: end_recording(" (the frame range)"); break;
    case recording_rule::end_by_key: end_recording(" (the hot key)"); break;
    case recording_rule::end_by_budget: end_recording(" (the size budget is used up)"); break;
    case recording_rule::go_on: break;
    }
    return result;
}

EXPORT x_viewport(w32 x0, w32 y0, w32 x1, w32 y1) STATECALL(x_viewport, x0, y0, x1, y1)

EXPORT x_clear(w32 colour, w32 depth, w32 red, w32 green, w32 blue) {
    NEEDPLUGIN()
    w32 words[5] = {colour, depth, red, green, blue};
    record(op_x_clear, arg_words_x_clear, words);
    cleared_colour = cleared_colour || colour;
    cleared_depth = cleared_depth || depth;
    return real.x_clear(colour, depth, red, green, blue);
}

// A read-back is kept as the call; playing it writes the frame.
EXPORT x_readfb(w32 ignored, w32 x, w32 y, w32 w, w32 h, w32 buffer) {
    NEEDPLUGIN()
    check_first_frame();
    w32 words[5] = {ignored, x, y, w, h};
    record(op_x_readfb, 5, words);
    return real.x_readfb(ignored, x, y, w, h, buffer);
}

EXPORT x_fastfpu(w32 on) STATECALL(x_fastfpu, on)

EXPORT x_createtexture(w32 flags, w32 width, w32 height) {
    NEEDPLUGIN()
    w32 handle = real.x_createtexture(flags, width, height);
    shadow::created(flags, width, height, handle);
    record_create(flags, width, height, handle);
    return handle;
}

// The texels go to the image store, kept whether or not a recording runs,
// since a recording that starts later needs every texture alive; an upload
// that reads no texels (no slot, a size of 0 or less, no buffer) gets a
// placeholder, which the plug-in does not read either.  The texels are
// copied into the capture's queue while the plug-in reads them, and the
// host's thread does nothing else with them: the writer thread hashes and
// stores them and, while a recording runs, writes the upload's record
// (writer.h).  The shadow keeps each level's image by the level's key.
EXPORT x_loadtexturelevel(w32 handle, w32 level, w32 pixels) {
    NEEDPLUGIN()
    int32_t lv = (int32_t)level;
    image_ref upload = {};
    upload.kind = 1 + vxc::image_placeholder;
    bool sent = false;
    w32 slotwidth, slotheight;
    if (shadow::slot_size(handle, slotwidth, slotheight)) {
        bool kept = lv >= 0 && lv < shadow::level_count;
        int32_t width = vx_levelsize((int32_t)slotwidth, lv);
        int32_t height = vx_levelsize((int32_t)slotheight, lv);
        // Past vx_maxtextureside texels a side OpenGL refuses the upload
        // unread; past vx_maxbuffer bytes of texels (above 8192 by 8192) the stand-in host cannot
        // hold the image in its 32-bit address space to replay it.  Both
        // get the placeholder, which the host replays without sending.
        bool texels = pixels && width > 0 && height > 0 && width <= vx_maxtextureside &&
                      height <= vx_maxtextureside &&
                      (uint64_t)width * (uint64_t)height * 4 <= (uint64_t)vx_maxbuffer;
        bool wanted = recording() || (kept && !imagesoff);
        if (texels && wanted && !recording() && !folder_ready) {
            // Images come before the recording that may need them.
            folder_ready = make_folders(folder);
            if (!folder_ready) {
                char code[24];
                error_code_text(GetLastError(), code);
                logline("capture off: cannot make the folder ", folder, code);
                imagesoff = true;
                wanted = false;
                plan.firstframe = plan.lastframe = 0;
                hotkey = 0;
            }
        }
        if (texels && wanted) {
            if (heldcount && recording())
                release_held();
            // The upload's record may fill the buffer: the vertex in it is
            // kept first.
            room_for_record();
            uint32_t key = kept ? image_key(handle, level) : 0;
            put_upload(handle, level, (const void *)(uintptr_t)pixels, (uint32_t)width,
                       (uint32_t)height, key);
            sent = true;
            upload.kind = 1 + vxc::imagefile;
            upload.width = (uint32_t)width;
            upload.height = (uint32_t)height;
            upload.key = key;
            if (!recording() && budget && !imagesoff && recorded_bytes() >= budget) {
                imagesoff = true;
                logline("capture: the images reached the size budget; a recording "
                        "started later gets placeholders", "", "");
            }
        }
    }
    if (!sent)
        record_level(handle, level, upload);
    shadow::uploaded(handle, level, upload);
    w32 result = real.x_loadtexturelevel(handle, level, pixels);
    if (sent)
        finish_upload();
    return result;
}

EXPORT x_freetexture(w32 handle) STATECALL(x_freetexture, handle)
EXPORT x_texture(w32 handle) STATECALL(x_texture, handle)
EXPORT x_texture2(w32 handle0, w32 handle1) STATECALL(x_texture2, handle0, handle1)
EXPORT x_mask(w32 unused0, w32 unused1, w32 mode) STATECALL(x_mask, unused0, unused1, mode)
EXPORT x_dither(w32 mode) STATECALL(x_dither, mode)

EXPORT x_begin(w32 primitive) {
    NEEDPLUGIN()
    check_first_frame();
    record(op_x_begin, arg_words_x_begin, &primitive);
    return real.x_begin(primitive);
}

EXPORT x_geometry(w32 mode) {
    NEEDPLUGIN()
    wireframe = mode == X_WIREFRAME;
    w32 words[6] = {mode};
    record(op_x_geometry, arg_words_x_geometry, words);
    shadow::call(op_x_geometry, words);
    return real.x_geometry(mode);
}

EXPORT x_projmatrix(w32 word) STATECALL(x_projmatrix, word)
EXPORT x_zdecal(w32 bits) STATECALL(x_zdecal, bits)
EXPORT x_alphatest(w32 bits) STATECALL(x_alphatest, bits)
EXPORT x_blend(w32 source, w32 destination) STATECALL(x_blend, source, destination)
EXPORT x_procombine(w32 rgbmode, w32 alphamode) STATECALL(x_procombine, rgbmode, alphamode)
EXPORT x_combine2(w32 a, w32 b, w32 c) STATECALL(x_combine2, a, b, c)
EXPORT x_procombine2(w32 a, w32 b, w32 c) STATECALL(x_procombine2, a, b, c)
EXPORT x_fog(w32 mode, w32 start, w32 end, w32 red, w32 green, w32 blue)
    STATECALL(x_fog, mode, start, end, red, green, blue)
EXPORT x_envcolor(w32 r, w32 g, w32 b, w32 a) STATECALL(x_envcolor, r, g, b, a)
EXPORT x_projection(w32 fovy, w32 znear, w32 zfar) STATECALL(x_projection, fovy, znear, zfar)

// The per-vertex path: both records copied into the buffer as they are,
// with no call into the system unless the buffer is full; the writer
// thread encodes them.  The last filled vertex goes to the shadow: while a
// recording runs, only when its record is about to leave the buffer, so
// that the host pays one store for it.
EXPORT x_vx(w32 position, w32 attributes) {
    NEEDPLUGIN()
    if (recording()) {
        if (heldcount)
            release_held();
        unsigned char *out = room_for_record();
        claimahead(out);
        *out = op_x_vx;
        memcpy(out + 1, (const void *)(uintptr_t)position, 12);
        memcpy(out + 13, (const void *)(uintptr_t)attributes, 44);
        capture_writer::used += vxc::raw_vertex_length;
        if (!wireframe)
            pending_vertex = out;
    } else if (!wireframe) {
        shadow::vertex((const void *)(uintptr_t)position, (const void *)(uintptr_t)attributes);
    }
    return real.x_vx(position, attributes);
}
