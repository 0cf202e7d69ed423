// Loading the DLL as the host does, and resolving its exports.
#include <stdlib.h>

#include "winetest.h"

namespace vx {

const char *const exportnames[exportcount] = {
#define VX_NAME(name) #name,
    VX_EXPORTS(VX_NAME)
#undef VX_NAME
};

std::string dllpath() {
    const char *own = getenv("VX_DLL");
    if (own != nullptr && *own != 0)
        return own;
    return VXDLLPATH;
}

HMODULE loadplugin() { return LoadLibraryA(dllpath().c_str()); }

template <typename fn> static void take(fn &slot, FARPROC address) {
    slot = reinterpret_cast<fn>(reinterpret_cast<void *>(address));
}

plugin resolvebyname(HMODULE module) {
    plugin p;
    p.module = module;
#define VX_BYNAME(name) take(p.name, GetProcAddress(module, #name));
    VX_EXPORTS(VX_BYNAME)
#undef VX_BYNAME
    return p;
}

plugin resolvebyordinal(HMODULE module) {
    plugin p;
    p.module = module;
    int ordinal = 0;
#define VX_BYORDINAL(name)                                                   \
    ordinal++;                                                               \
    take(p.name, GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    VX_EXPORTS(VX_BYORDINAL)
#undef VX_BYORDINAL
    return p;
}

const plugin &theplugin() {
    static plugin loaded;
    if (loaded.module == NULL) {
        HMODULE module = loadplugin();
        if (module == NULL) {
            fprintf(stderr, "LoadLibraryA(%s) failed, error %lu\n",
                    dllpath().c_str(), GetLastError());
            exit(2);
        }
        loaded = resolvebyname(module);
    }
    return loaded;
}

} // namespace vx
