// The capture DLL: stands in the host's plug-in folder in place of the
// plug-in, loads the real one, passes every call through unchanged and keeps
// a call script of the session.
//
// Every argument is taken and passed on as the 32-bit word the host pushed,
// floats included: a float that went through an x87 register could come out
// with other bits (a signalling NaN turns quiet), and the host's x87 unit
// may be in 24-bit mode.  Nothing here touches a floating-point register,
// makes an OpenGL call or shows a box of its own while the plug-in is there.
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "images.h"
#include "writer.h"

typedef uint32_t w32;

// Every export: name, ordinal (in the .def), number of 32-bit arguments.
#define CAPTURE_EXPORTS(X)                                                    \
    X(p_getinfo, 0) X(x_open, 4) X(x_alphatest, 1) X(x_begin, 1)               \
    X(x_blend, 2) X(x_clear, 5) X(x_cleartexmem, 0) X(x_close, 1)              \
    X(x_combine, 0) X(x_combine2, 3) X(x_createtexture, 3) X(x_deinit, 0)      \
    X(x_dither, 1) X(x_end, 0) X(x_envcolor, 4) X(x_fastfpu, 1)                \
    X(x_finish, 0) X(x_flush, 0) X(x_fog, 6) X(x_freetexture, 1)               \
    X(x_fullscreen, 0) X(x_geometry, 1) X(x_init, 0)                           \
    X(x_loadtexturelevel, 3) X(x_mask, 3) X(x_matrix, 0) X(x_procombine, 2)    \
    X(x_procombine2, 3) X(x_projection, 3) X(x_projmatrix, 1) X(x_readfb, 6)   \
    X(x_reset, 0) X(x_texture, 1) X(x_texture2, 2) X(x_viewport, 4)            \
    X(x_vx, 2) X(x_zdecal, 1) X(x_zrange, 0)

typedef w32(__cdecl *fn0)();
typedef w32(__cdecl *fn1)(w32);
typedef w32(__cdecl *fn2)(w32, w32);
typedef w32(__cdecl *fn3)(w32, w32, w32);
typedef w32(__cdecl *fn4)(w32, w32, w32, w32);
typedef w32(__cdecl *fn5)(w32, w32, w32, w32, w32);
typedef w32(__cdecl *fn6)(w32, w32, w32, w32, w32, w32);

typedef int(__cdecl *boxfn)();

// The record the host reads through p_getinfo: four 32-bit words.
struct inforecord {
    const char *name;
    int32_t kind;
    boxfn configure;
    boxfn about;
};

namespace {

struct realexports {
#define CAPTURE_FIELD(name, args) fn##args name;
    CAPTURE_EXPORTS(CAPTURE_FIELD)
#undef CAPTURE_FIELD
};

HINSTANCE self;
HMODULE plugin;
realexports real;
bool tried;       // the plug-in is looked for once per load
bool loaded;      // and all 38 exports were found
char pluginpath[MAX_PATH];
char foldersetting[MAX_PATH];
char notloaded[MAX_PATH + 64];

inforecord info;
const inforecord *realinfo;
char infoname[512];

// The plug-in's texture table as far as the images need it: the host
// passes no size with an upload, the plug-in uses the size given when the
// handle was created.  Kept the way the plug-in keeps it.
constexpr int slotcount = 2048;
struct slotsize {
    int32_t width, height;
};
slotsize slots[slotcount];
bool named[slotcount];  // a texture line has bound t<handle> in the script
bool displayopen;       // the plug-in built its display (its isopen)
bool windowbuilt;       // and its child window stands (its open guard)

// The script leaves out the host's opening p_getinfo, x_init and x_open
// (the stand-in host makes those itself, x_open as the size line) and its
// closing x_close and x_deinit, which are held back until another call
// shows that the session goes on.
bool sawopen;
struct heldcall {
    bool isclose;  // x_close with its word, or x_deinit
    w32 word;
};
heldcall held[8];
int heldcount;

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
// host's working directory, which a person does not choose.
void resolve(const char *dlldir, const char *value, char *out, size_t size) {
    bool absolute = value[0] == '\\' || value[0] == '/' ||
                    (value[0] && value[1] == ':');
    size_t dirlength = absolute ? 0 : strlen(dlldir);
    size_t length = strlen(value);
    if (dirlength + length + 1 > size) {
        out[0] = 0;
        return;
    }
    memcpy(out, dlldir, dirlength);
    memcpy(out + dirlength, value, length + 1);
}

// Settings: the environment first, then valdorix_capture.ini beside the DLL.
void setting(const char *dlldir, const char *inipath, const char *variable,
             const char *key, char *out, size_t size) {
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
    if (length == 0 || length >= sizeof value)
        length = GetPrivateProfileStringA("capture", key, "", value,
                                          sizeof value, inipath);
    if (length == 0 || length >= sizeof value) {
        out[0] = 0;
        return;
    }
    resolve(dlldir, value, out, size);
}

void twodigits(char *out, unsigned value) {
    out[0] = (char)('0' + value / 10 % 10);
    out[1] = (char)('0' + value % 10);
}

// capture-YYYYMMDD-HHMMSS beside the DLL, with -2, -3 ... when a capture of
// the same second exists.
void defaultfolder(const char *dlldir, char *out, size_t size) {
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
    for (unsigned n = 2; n < 100 && GetFileAttributesA(out) !=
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

bool findexports() {
#define CAPTURE_FIND(name, args)                                              \
    real.name = (fn##args)(void *)GetProcAddress(plugin, #name);               \
    if (!real.name)                                                           \
        return false;
    CAPTURE_EXPORTS(CAPTURE_FIND)
#undef CAPTURE_FIND
    return true;
}

// Loads the plug-in and opens the script at the first call of any export:
// the loader lock is held in DllMain, where loading another library and
// creating files are not safe.
void startcapture() {
    if (tried)
        return;
    tried = true;
    char dllpath[MAX_PATH], dlldir[MAX_PATH], inipath[MAX_PATH], logpath[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, dllpath, sizeof dllpath);
    if (length == 0 || length >= sizeof dllpath)
        dllpath[0] = 0;
    dirof(dllpath, dlldir, sizeof dlldir);
    resolve(dlldir, "valdorix_capture.ini", inipath, sizeof inipath);

    setting(dlldir, inipath, "VALDORIX_CAPTURE_LOG", "log", logpath,
            sizeof logpath);
    if (!logpath[0])
        resolve(dlldir, "valdorix_capture.log", logpath, sizeof logpath);
    setlogpath(logpath);

    setting(dlldir, inipath, "VALDORIX_CAPTURE_PLUGIN", "plugin", pluginpath,
            sizeof pluginpath);
    if (!pluginpath[0])
        resolve(dlldir, "valdorix_opengl.dll", pluginpath, sizeof pluginpath);
    plugin = LoadLibraryA(pluginpath);
    if (plugin == self) {
        // Installed under the plug-in's own name: the setting has to name
        // the real plug-in under its new name.
        FreeLibrary(plugin);
        plugin = NULL;
    }
    if (!plugin || !findexports()) {
        if (plugin)
            FreeLibrary(plugin);
        plugin = NULL;
        logline("capture off: cannot load the plug-in ", pluginpath,
                " (set plugin= in valdorix_capture.ini)");
        memcpy(notloaded, "The capture found no plug-in at ", 32);
        size_t n = strlen(pluginpath);
        if (n > MAX_PATH - 1)
            n = MAX_PATH - 1;
        memcpy(notloaded + 32, pluginpath, n);
        notloaded[32 + n] = 0;
        return;
    }
    loaded = true;

    setting(dlldir, inipath, "VALDORIX_CAPTURE_FOLDER", "folder",
            foldersetting, sizeof foldersetting);
    if (!foldersetting[0])
        defaultfolder(dlldir, foldersetting, sizeof foldersetting);
    if (openscript(foldersetting, "capture.vxs")) {
        setimagefolder(foldersetting);
        beginline();
        putraw("# valdorix capture");
        endline();
    }
}

// Writes the x_close and x_deinit calls that were held back, in their order.
void releaseheld() {
    for (int i = 0; i < heldcount && scripton(); i++) {
        beginline();
        if (held[i].isclose) {
            putraw("x_close");
            putint((int32_t)held[i].word);
        } else {
            putraw("x_deinit");
        }
        endline();
    }
    heldcount = 0;
}

void hold(bool isclose, w32 word) {
    if (!sawopen || !scripton())
        return;
    if (heldcount == (int)(sizeof held / sizeof held[0]))
        releaseheld();
    held[heldcount].isclose = isclose;
    held[heldcount].word = word;
    heldcount++;
}

// The start of a call line; also writes what was held back before it.
bool line(const char *name) {
    if (!scripton())
        return false;
    releaseheld();
    beginline();
    putraw(name);
    return true;
}

void puttexture(w32 handle) {
    int32_t value = (int32_t)handle;
    if (value >= 0 && value < slotcount && named[value]) {
        char name[8] = " t";
        unsigned at = 2;
        appenddecimal(name, at, (uint32_t)value);
        name[at] = 0;
        putraw(name);
    } else {
        putint(value);
    }
}

// Codes and flags read best in hexadecimal, as they are listed.
void putcode(w32 value) {
    char digits[12] = " 0x";
    int at = 3;
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned digit = (value >> shift) & 15;
        if (digit || started || shift == 0) {
            digits[at++] = "0123456789abcdef"[digit];
            started = true;
        }
    }
    digits[at] = 0;
    putraw(digits);
}

// Integral floats as integers, which read back exactly; everything else as
// a hex-float.  nan and -nan read back as the quiet NaN with its sign and no
// payload; every other NaN is written by its bits (bits:7f800001).
void putvalue(w32 bits) {
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (bits == 0) {
        putraw(" 0");
        return;
    }
    if (bits == 0x7fc00000u || bits == 0xffc00000u) {
        putraw(bits >> 31 ? " -nan" : " nan");
        return;
    }
    if (exponent >= 127 && exponent <= 127 + 23 &&
        (mantissa & ((1u << (150 - exponent)) - 1) & 0x7fffff) == 0) {
        int32_t magnitude = (int32_t)((0x800000u | mantissa) >> (150 - exponent));
        putint((bits >> 31) ? -magnitude : magnitude);
        return;
    }
    putfloat(bits);
}

void appendint(char *out, unsigned &at, int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    out[at++] = ' ';
    if (value < 0)
        out[at++] = '-';
    while (n)
        out[at++] = digits[--n];
}

void resetslots() { memset(slots, 0, sizeof slots); }

// The size the plug-in gives an upload of this level, and so the number of
// texels it reads from the host.
int32_t levelsize(int32_t size, int32_t level) {
    if (level <= 0 || size <= 0)
        return size;
    int32_t shifted = level >= 31 ? 0 : size >> level;
    return shifted > 0 ? shifted : 1;
}

int callconfigure() { return realinfo && realinfo->configure ? realinfo->configure() : 0; }
int callabout() { return realinfo && realinfo->about ? realinfo->about() : 0; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        closescript();
        // A host that unloads its plug-in expects the plug-in's own detach
        // to close the display; at process exit the system unloads it anyway.
        if (plugin && reserved == NULL)
            FreeLibrary(plugin);
    }
    return TRUE;
}

#define EXPORT extern "C" w32 __cdecl

// The capture's record has the plug-in's kind and boxes; its name says that
// a capture is running, so the person sees it wherever the host shows it.
extern "C" inforecord *__cdecl p_getinfo() {
    startcapture();
    if (loaded) {
        realinfo = (const inforecord *)(uintptr_t)real.p_getinfo();
        if (sawopen && line("p_getinfo"))
            endline();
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

EXPORT x_open(w32 ignored, w32 parent, w32 width, w32 height) {
    startcapture();
    if (!loaded) {
        MessageBoxA(NULL, notloaded, "Valdorix capture", MB_OK);
        return 0;
    }
    if (!sawopen) {
        // The size line has to come before every call: calls that came
        // before this open (rare; x_fastfpu, say) move behind it.
        sawopen = true;
        if (scripton()) {
            char size[40] = "size";
            unsigned at = 4;
            appendint(size, at, (int32_t)width);
            appendint(size, at, (int32_t)height);
            size[at] = 0;
            if (!insertsecondline(size)) {
                beginline();
                putraw("x_open");
                putint((int32_t)ignored);
                putint((int32_t)width);
                putint((int32_t)height);
                endline();
            }
        }
    } else if (line("x_open")) {
        putint((int32_t)ignored);
        putint((int32_t)width);
        putint((int32_t)height);
        endline();
    }
    w32 result = real.x_open(ignored, parent, width, height);
    if (result == 1 && !windowbuilt) {
        resetslots();
        displayopen = windowbuilt = true;
    } else if (result != 1) {
        windowbuilt = false;
    }
    return result;
}

// Without the real plug-in there is nothing to forward to.
#define NEEDPLUGIN()   \
    startcapture();    \
    if (!loaded)       \
        return 0;

// x_close and x_deinit: held back, see releaseheld.
EXPORT x_close(w32 ignored) {
    NEEDPLUGIN()
    hold(true, ignored);
    if (displayopen) {
        resetslots();
        displayopen = windowbuilt = false;
    }
    return real.x_close(ignored);
}

EXPORT x_deinit() {
    NEEDPLUGIN()
    hold(false, 0);
    if (displayopen) {
        resetslots();
        displayopen = windowbuilt = false;
    }
    w32 result = real.x_deinit();
    flushscript();
    return result;
}

EXPORT x_init() {
    NEEDPLUGIN()
    if (sawopen && line("x_init"))
        endline();
    displayopen = false;
    return real.x_init();
}

// Calls without arguments.
#define PLAIN(name)                       \
    EXPORT name() {                       \
        NEEDPLUGIN()                    \
        if (line(#name))                  \
            endline();                    \
        return real.name();               \
    }
PLAIN(x_fullscreen)
PLAIN(x_reset)
PLAIN(x_flush)
PLAIN(x_zrange)
PLAIN(x_combine)
PLAIN(x_matrix)
PLAIN(x_end)

EXPORT x_cleartexmem() {
    NEEDPLUGIN()
    if (line("x_cleartexmem"))
        endline();
    resetslots();
    return real.x_cleartexmem();
}

// The frame is a natural point to hand the buffered lines to the file: a
// host that dies later loses at most the frame it was drawing.
EXPORT x_finish() {
    NEEDPLUGIN()
    if (line("x_finish"))
        endline();
    w32 result = real.x_finish();
    flushscript();
    return result;
}

EXPORT x_viewport(w32 x0, w32 y0, w32 x1, w32 y1) {
    NEEDPLUGIN()
    if (line("x_viewport")) {
        putvalue(x0);
        putvalue(y0);
        putvalue(x1);
        putvalue(y1);
        endline();
    }
    return real.x_viewport(x0, y0, x1, y1);
}

EXPORT x_clear(w32 colour, w32 depth, w32 red, w32 green, w32 blue) {
    NEEDPLUGIN()
    if (line("x_clear")) {
        putint((int32_t)colour);
        putint((int32_t)depth);
        putvalue(red);
        putvalue(green);
        putvalue(blue);
        endline();
    }
    return real.x_clear(colour, depth, red, green, blue);
}

// A read-back is kept as the call; playing it writes the frame.
EXPORT x_readfb(w32 ignored, w32 x, w32 y, w32 w, w32 h, w32 buffer) {
    NEEDPLUGIN()
    if (line("x_readfb")) {
        putint((int32_t)ignored);
        putint((int32_t)x);
        putint((int32_t)y);
        putint((int32_t)w);
        putint((int32_t)h);
        endline();
    }
    return real.x_readfb(ignored, x, y, w, h, buffer);
}

EXPORT x_fastfpu(w32 on) {
    NEEDPLUGIN()
    if (line("x_fastfpu")) {
        putint((int32_t)on);
        endline();
    }
    return real.x_fastfpu(on);
}

EXPORT x_createtexture(w32 flags, w32 width, w32 height) {
    NEEDPLUGIN()
    w32 handle = real.x_createtexture(flags, width, height);
    int32_t value = (int32_t)handle;
    bool inslots = value >= 0 && value < slotcount;
    if (inslots) {
        slots[value].width = (int32_t)width;
        slots[value].height = (int32_t)height;
    }
    // The handle is bound to a name, so that the script stays right when it
    // is played through a build that hands out other handles.
    if (inslots ? line("texture") : line("x_createtexture")) {
        if (inslots) {
            named[value] = true;
            puttexture(handle);
            putraw(" = x_createtexture");
        }
        putcode(flags);
        putint((int32_t)width);
        putint((int32_t)height);
        endline();
    }
    return handle;
}

// The texels go to a PNG of the level's size; an upload that reads no
// texels (no slot, a size of 0 or less, no buffer) gets a placeholder,
// which the plug-in does not read either.
EXPORT x_loadtexturelevel(w32 handle, w32 level, w32 pixels) {
    NEEDPLUGIN()
    if (line("x_loadtexturelevel")) {
        int32_t value = (int32_t)handle;
        int32_t width = 0, height = 0;
        if (value >= 0 && value < slotcount) {
            width = levelsize(slots[value].width, (int32_t)level);
            height = levelsize(slots[value].height, (int32_t)level);
        }
        puttexture(handle);
        putint((int32_t)level);
        // Past 16384 texels a side OpenGL refuses the upload unread.
        bool texels = pixels && width > 0 && height > 0 && width <= 16384 &&
                      height <= 16384;
        char name[80];
        uint32_t error = 0;
        if (!texels) {
            putword("solid:00000000");
            endline();
        } else if (saveimage((const void *)(uintptr_t)pixels, width, height,
                             name, sizeof name, &error)) {
            putword(name);
            endline();
        } else {
            stopcapture("writing a texture image failed", error);
        }
    }
    return real.x_loadtexturelevel(handle, level, pixels);
}

#define TEXTURE1(name)              \
    EXPORT name(w32 handle) {       \
        NEEDPLUGIN()              \
        if (line(#name)) {          \
            puttexture(handle);     \
            endline();              \
        }                           \
        return real.name(handle);   \
    }
TEXTURE1(x_freetexture)
TEXTURE1(x_texture)

EXPORT x_texture2(w32 handle0, w32 handle1) {
    NEEDPLUGIN()
    if (line("x_texture2")) {
        puttexture(handle0);
        puttexture(handle1);
        endline();
    }
    return real.x_texture2(handle0, handle1);
}

EXPORT x_mask(w32 unused0, w32 unused1, w32 mode) {
    NEEDPLUGIN()
    if (line("x_mask")) {
        putint((int32_t)unused0);
        putint((int32_t)unused1);
        putcode(mode);
        endline();
    }
    return real.x_mask(unused0, unused1, mode);
}

#define CODE1(name)                 \
    EXPORT name(w32 code) {         \
        NEEDPLUGIN()              \
        if (line(#name)) {          \
            putcode(code);          \
            endline();              \
        }                           \
        return real.name(code);     \
    }
CODE1(x_dither)

#define INT1(name)                  \
    EXPORT name(w32 word) {         \
        NEEDPLUGIN()              \
        if (line(#name)) {          \
            putint((int32_t)word);  \
            endline();              \
        }                           \
        return real.name(word);     \
    }
INT1(x_begin)
INT1(x_geometry)
INT1(x_projmatrix)

#define FLOAT1(name)                \
    EXPORT name(w32 bits) {         \
        NEEDPLUGIN()              \
        if (line(#name)) {          \
            putvalue(bits);         \
            endline();              \
        }                           \
        return real.name(bits);     \
    }
FLOAT1(x_zdecal)
FLOAT1(x_alphatest)

EXPORT x_blend(w32 source, w32 destination) {
    NEEDPLUGIN()
    if (line("x_blend")) {
        putcode(source);
        putcode(destination);
        endline();
    }
    return real.x_blend(source, destination);
}

EXPORT x_procombine(w32 rgbmode, w32 alphamode) {
    NEEDPLUGIN()
    if (line("x_procombine")) {
        putcode(rgbmode);
        putcode(alphamode);
        endline();
    }
    return real.x_procombine(rgbmode, alphamode);
}

#define CODE3(name)                               \
    EXPORT name(w32 a, w32 b, w32 c) {            \
        NEEDPLUGIN()                            \
        if (line(#name)) {                        \
            putcode(a);                           \
            putcode(b);                           \
            putcode(c);                           \
            endline();                            \
        }                                         \
        return real.name(a, b, c);                \
    }
CODE3(x_combine2)
CODE3(x_procombine2)

EXPORT x_fog(w32 mode, w32 start, w32 end, w32 red, w32 green, w32 blue) {
    NEEDPLUGIN()
    if (line("x_fog")) {
        putcode(mode);
        putvalue(start);
        putvalue(end);
        putvalue(red);
        putvalue(green);
        putvalue(blue);
        endline();
    }
    return real.x_fog(mode, start, end, red, green, blue);
}

EXPORT x_envcolor(w32 r, w32 g, w32 b, w32 a) {
    NEEDPLUGIN()
    if (line("x_envcolor")) {
        putvalue(r);
        putvalue(g);
        putvalue(b);
        putvalue(a);
        endline();
    }
    return real.x_envcolor(r, g, b, a);
}

EXPORT x_projection(w32 fovy, w32 znear, w32 zfar) {
    NEEDPLUGIN()
    if (line("x_projection")) {
        putvalue(fovy);
        putvalue(znear);
        putvalue(zfar);
        endline();
    }
    return real.x_projection(fovy, znear, zfar);
}

// The per-vertex path: both records in full, spare included, with no call
// into the system unless the buffer is full.
EXPORT x_vx(w32 position, w32 attributes) {
    NEEDPLUGIN()
    if (line("x_vx")) {
        const w32 *p = (const w32 *)(uintptr_t)position;
        const w32 *a = (const w32 *)(uintptr_t)attributes;
        for (int i = 0; i < 3; i++)
            putvalue(p[i]);
        for (int i = 0; i < 11; i++)
            putvalue(a[i]);
        endline();
    }
    return real.x_vx(position, attributes);
}
