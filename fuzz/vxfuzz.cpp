// Fuzz target: the input becomes a stream of exported calls with arbitrary
// arguments, in any order, on a platform that does nothing and fails where
// the input says.  Only the host's pointer contract is kept: vertex records
// of 12 and 44 bytes, and image and read-back buffers of exactly the size
// the call moves, on the heap, so that one byte too many is caught.
//
// Besides crashes and sanitizer reports, the run stops on a broken promise
// of the interface: a failed open that leaves anything held or shows other
// than one box, a successful open without its window, device context and
// current context, a close of an open display that leaves anything held, a
// release of something never acquired, or a fixed result that is not.
#include <float.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "noop/noop.h"
#include "vx_levelsize.h"
#include "vx_x87.h"
#include "vxcall.h"

namespace {

struct reader {
    const uint8_t *next, *end;

    bool more() const { return next < end; }
    uint8_t byte() { return next < end ? *next++ : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++)
            w = w << 8 | byte();
        return w;
    }

    // Half the time a value the interface gives a meaning to, or one at an
    // edge; otherwise any 32 bits.
    int integer() {
        static const int interesting[] = {
            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -2, 16, 64, 256, 1024,
            65536, -256, 2046, 2047, 2048, 2049, INT_MIN, INT_MAX,
            X_ENABLE, X_DISABLE, 0x1000, 0x1003,
            X_CMP_EQUAL, X_CMP_NOTEQUAL, X_CMP_GEQUAL, X_CMP_LEQUAL,
            X_CMP_GREATER, X_CMP_LESS, 0x10d0, 0x10d7,
            0x1201, X_BLEND_ONE, X_BLEND_OTHERCOLOR, X_BLEND_OWNALPHA,
            X_BLEND_OTHERALPHA, X_BLEND_INVOTHERCOLOR, X_BLEND_INVOWNALPHA,
            X_BLEND_INVOTHERALPHA, 0x1209,
            0x1300, X_COMB_ONE, X_COMB_SHADE, X_COMB_TEXTURE, X_COMB_ADD,
            X_COMB_MODULATE, 0x1306, 0x130A, X_COMB_DECAL, 0x130C,
            X_COMB_BLENDINV, 0x130E, X_COMB_BLEND, 0x1310,
            X_FOG_LINEAR, X_FOG_EXP, X_FOG_LINEARB, 0x1f00, 0x1f04,
            X_TEX_CLAMP, X_TEX_MIPMAP, X_TEX_POINT, X_TEX_WRAPS, X_TEX_WRAPT,
            X_TEX_MIPMAP | X_TEX_POINT, X_TEX_CLAMP | X_TEX_WRAPS,
            X_TEX_CLAMP | X_TEX_WRAPT, 0x3b00, 0x400, -0x3b01, 31, 32, 33,
        };
        uint8_t b = byte();
        if (b < 128)
            return interesting[b % (sizeof interesting / sizeof *interesting)];
        return (int)word();
    }

    // Half the time NaN, an infinity, a denormal, a signed zero, 1.0 or its
    // neighbours, a value at the 32-bit integer edges or a threshold the
    // plug-in compares with; otherwise any 32 bits.
    float real() {
        static const uint32_t interesting[] = {
            0x7fc00000, 0xffc00000, 0x7f800001, 0x7fbfffff, // NaNs
            0x7f800000, 0xff800000,                         // infinities
            0x00000001, 0x007fffff, 0x80000001, 0x00800000, // denormals, FLT_MIN
            0x00000000, 0x80000000,                         // zeros
            0x3f800000, 0x3f7fffff, 0x3f800001, 0xbf800000, // 1 and neighbours
            0x3f000000, 0x40000000, 0x3e800000,             // 0.5, 2, 0.25
            0x7f7fffff, 0xff7fffff,                         // FLT_MAX
            0x4f000000, 0xcf000000, 0x4effffff, 0xcf000001, // 2^31 edges
            0x44138000, 0x44137800, 0x44200000, 0x43f00000, // 590, 589.5, 640, 480
            0x42c80000, 0x41200000, 0x501502f9, 0xd01502f9, // 100, 10, +-1e10
        };
        uint8_t b = byte();
        uint32_t bits = b < 128
                            ? interesting[b % (sizeof interesting / sizeof *interesting)]
                            : word();
        float value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
};

[[noreturn]] void broken(const char *promise) {
    fprintf(stderr, "vxfuzz: broken promise: %s\n", promise);
    __builtin_trap();
}

void expect(bool held, const char *promise) {
    if (!held)
        broken(promise);
}

// A buffer of exactly the bytes OpenGL moves; at least one byte, so that
// the pointer is a real one.
struct hostbuffer {
    unsigned char *bytes;
    explicit hostbuffer(long size) {
        bytes = static_cast<unsigned char *>(malloc(size > 0 ? (size_t)size : 1));
        memset(bytes, 0x33, size > 0 ? (size_t)size : 1);
    }
    ~hostbuffer() { free(bytes); }
};

void setfaults(uint32_t bits) {
    noop::faultswitches &f = noop::faults;
    f.registerclass = bits & 1;
    f.createwindow = bits & 2;
    f.getdc = bits & 4;
    f.choosepixelformat = bits & 16  ? vxplatform::choosefailall
                          : bits & 8 ? vxplatform::choosefail32
                                     : vxplatform::choosefine;
    f.setpixelformat = bits & 32;
    f.createcontext = bits & 64;
    f.makecurrent = bits & 128;
    f.nomultitexcoord = bits & 256;
    f.noactivetexture = bits & 512;
    f.swapbuffers = bits & 1024;
}

void openchecked(reader &in) {
    int first = in.integer(), width = in.integer(), height = in.integer();
    bool guarded = plugstate.childwnd != NULL;
    int boxes = noop::live().boxes;
    int result = x_open(first, noop::hostwnd(), width, height);
    noop::accounting now = noop::live();
    if (result == 0) {
        expect(!guarded, "x_open fails only past its guard");
        expect(noop::nothinglive(), "a failed x_open leaves nothing held");
        expect(now.boxes == boxes + 1, "a failed x_open shows one box");
        expect(!plugstate.isopen, "a failed x_open leaves the display closed");
    } else {
        expect(result == 1, "x_open returns 1 or 0");
        expect(now.boxes == boxes, "a successful x_open shows no box");
        if (!guarded) {
            expect(now.classes == 1 && now.windows == 1 && now.dcs == 1 &&
                       now.contexts == 1,
                   "an open display holds one class, window, DC and context");
            expect(now.current != NULL && now.current == plugstate.glcontext,
                   "an open display's context is current");
            expect(plugstate.isopen == 1, "x_open marks the display open");
        }
    }
}

void closechecked() {
    bool wasopen = plugstate.isopen;
    int result = x_close(0);
    if (!wasopen)
        expect(result == 0, "x_close of a closed display returns 0");
    else
        expect(noop::nothinglive() && result != 0,
               "x_close releases everything and removes the class");
}

// A freshly loaded module on a platform that holds nothing for it.
void freshmodule() {
    memset(&plugstate, 0, sizeof plugstate);
    noop::reset();
    DllMain(noop::instance(), DLL_PROCESS_ATTACH, NULL);
}

// The arguments of one generic call, read from the input in order by the
// letters of valdorix_exports.h.  Pointers keep the host's contract: an
// image of exactly the level's size, a read-back buffer of exactly w*h
// pixels, records of 12 and 44 bytes.
struct arguments {
    reader &in;
    vxpos *position;
    vxattr *attributes;
    const char *letters;
    int integers[8] = {};
    int count = 0; // integers read so far
    hostbuffer *buffer = nullptr;

    ~arguments() { delete buffer; }

    int integer() {
        int v = in.integer();
        if (count < 8)
            integers[count++] = v;
        return v;
    }

    template <typename T> T get(char letter);
};

template <> int arguments::get<int>(char letter) {
    (void)letter; // 'i' or 't': a handle is any integer, in range or not
    return integer();
}
template <> float arguments::get<float>(char) { return in.real(); }
template <> HWND arguments::get<HWND>(char) { return noop::hostwnd(); }

template <> const void *arguments::get<const void *>(char) {
    // 'm' follows the handle and the level: the slot says how big the level is.
    int handle = integers[0], level = integers[1];
    long bytes = 0;
    if (handle >= 0 && handle < texslotcount && level >= 0) {
        const texslot &slot = plugstate.texslots[handle];
        bytes = noop::imagebytes(vx_levelsize(slot.width, level),
                                 vx_levelsize(slot.height, level), GL_RGBA, GL_UNSIGNED_BYTE);
    }
    buffer = new hostbuffer(bytes);
    return (in.byte() & 7) == 0 ? NULL : buffer->bytes;
}

template <> void *arguments::get<void *>(char) {
    // 'b' follows the width and the height of the rectangle.
    buffer = new hostbuffer(noop::imagebytes(integers[count - 2], integers[count - 1], GL_RGBA,
                                             GL_UNSIGNED_BYTE));
    return buffer->bytes;
}

template <> const vxpos *arguments::get<const vxpos *>(char) {
    position->x = in.real();
    position->y = in.real();
    position->z = in.real();
    return position;
}

template <> const vxattr *arguments::get<const vxattr *>(char) {
    float *fields = &attributes->spare;
    for (int k = 0; k < 11; k++)
        fields[k] = in.real();
    return attributes;
}

// Calls fn with its arguments read in order; the result as an int (0 for
// void), for the promises below.
template <typename R, typename... A> int invoke(R(XCALL *fn)(A...), arguments &args) {
    if constexpr (std::is_void<R>::value) {
        vxcall::call(fn, args.letters, args);
        return 0;
    } else {
        return (int)(intptr_t)vxcall::call(fn, args.letters, args);
    }
}

// The fixed results the interface promises.
struct promise {
    const char *name;
    int result;
};
const promise fixedresults[] = {
    {"x_init", 0},      {"x_readfb", 1},     {"x_loadtexturelevel", 0}, {"x_texture", 1},
    {"x_texture2", 1},  {"x_mask", 0},       {"x_dither", 0},           {"x_zrange", 1},
    {"x_zdecal", 1},    {"x_blend", 1},      {"x_alphatest", 1},        {"x_fog", 0},
    {"x_combine", 0},   {"x_envcolor", 1},   {"x_procombine", 1},       {"x_procombine2", 1},
};

void expectfixed(const char *name, int result) {
    static char what[64];
    for (const promise &p : fixedresults)
        if (!strcmp(p.name, name) && result != p.result) {
            snprintf(what, sizeof what, "%s returns %d", name, p.result);
            broken(what);
        }
}

// The calls whose promise depends on the state around them.
void checkedcall(const char *name, reader &in, arguments &args, int (*plain)(arguments &)) {
    if (!strcmp(name, "x_open")) {
        openchecked(in);
    } else if (!strcmp(name, "x_close")) {
        closechecked();
    } else if (!strcmp(name, "x_deinit")) {
        bool wasopen = plugstate.isopen;
        plain(args);
        if (wasopen)
            expect(noop::nothinglive(), "x_deinit releases everything");
    } else if (!strcmp(name, "p_getinfo")) {
        plugininfo *info = p_getinfo();
        expect(info && info->name && info->kind == 1, "the information record");
        if (in.byte() & 1) {
            info->configure();
            info->about();
        }
    } else if (!strcmp(name, "x_createtexture")) {
        int handle = plain(args);
        expect(handle >= 0 && handle < texslotcount, "a handle lies in 0 to 2047");
    } else if (!strcmp(name, "x_combine2")) {
        int result = plain(args);
        expect(result == (plugstate.multitex ? 0 : 1), "x_combine2's result");
    } else {
        expectfixed(name, plain(args));
    }
}

// One selector byte, then the call's arguments.  Selectors 0 to 37 are the
// exports in ordinal order; the rest are what a host does around them.
enum {
    vertexrun = VX_EXPORTCOUNT, // a run of x_vx, as a primitive sends them
    manytextures,               // many x_createtexture at once, to use up the table
    reload,                     // the host unloads the plug-in and loads it again
    faultsfirst,                // two selectors that set the fault switches
    selectors = faultsfirst + 2
};

void call(reader &in, vxpos *position, vxattr *attributes) {
    switch (in.byte() % selectors) {
#define VX_DECODE(ordinal, name, result, letters)                                            \
    case ordinal - 1: {                                                                      \
        arguments args{in, position, attributes, letters};                                  \
        checkedcall(#name, in, args, [](arguments &a) { return invoke(&::name, a); });      \
        break;                                                                               \
    }
        VX_EXPORTS(VX_DECODE)
#undef VX_DECODE
    case vertexrun: {
        int count = 1 + in.byte() % 8;
        for (int i = 0; i < count; i++) {
            arguments args{in, position, attributes, "pa"};
            invoke(&x_vx, args);
        }
        break;
    }
    case manytextures: {
        int count = 1 + in.byte(), flags = in.integer(), w = in.integer();
        int h = in.integer();
        for (int i = 0; i < count; i++) {
            int handle = x_createtexture(flags, w, h);
            expect(handle >= 0 && handle < texslotcount, "a handle lies in 0 to 2047");
        }
        break;
    }
    case reload: {
        bool wasopen = plugstate.isopen;
        DllMain(noop::instance(), DLL_PROCESS_DETACH, NULL);
        if (wasopen)
            expect(noop::nothinglive(), "detach releases everything");
        freshmodule();
        break;
    }
    case faultsfirst:
    case faultsfirst + 1: setfaults(in.word()); break;
    }
    expect(noop::live().misuses == 0, "no release of what is not held");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    freshmodule();
    unsigned short fpu = vx_controlword();

    vxpos *position = static_cast<vxpos *>(malloc(sizeof(vxpos)));
    vxattr *attributes = static_cast<vxattr *>(malloc(sizeof(vxattr)));
    reader in{data, data + size};
    while (in.more())
        call(in, position, attributes);
    free(position);
    free(attributes);

    // Whatever the stream did, a close of an open display releases it all.
    noop::faults = noop::faultswitches();
    closechecked();
    vx_loadcontrolword(fpu);
    return 0;
}
