// Loading the DLL as the host does.  The export table and the resolving by
// name and by ordinal are the support library's (tools/common).
#include <stdlib.h>

#include "winetest.h"

namespace vx {

std::string dllpath() {
    const char *own = getenv("VX_DLL");
    if (own != nullptr && *own != 0)
        return own;
    return VXDLLPATH;
}

HMODULE loadplugin() { return LoadLibraryA(dllpath().c_str()); }

const plugin &theplugin() {
    static plugin loaded;
    if (loaded.module == NULL) {
        std::string why;
        HMODULE module = vxcommon::loadlibrary(dllpath(), why);
        if (module == NULL) {
            fprintf(stderr, "%s\n", why.c_str());
            exit(2);
        }
        loaded = resolve_by_name(module);
    }
    return loaded;
}

} // namespace vx
