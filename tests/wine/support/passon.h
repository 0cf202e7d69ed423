// For the test builds of the plug-in with deliberate faults: the exports
// they keep for themselves pass their calls on to the real plug-in, which
// their export table forwards every other export to.
#pragma once

#include <windows.h>

inline HMODULE real_plugin() {
    static HMODULE plugin = LoadLibraryA("valdorix_opengl.dll");
    return plugin;
}

// The real plug-in's export of that name, as a pointer of type fn.
template <typename fn> fn find(const char *name) {
    return (fn)(void *)GetProcAddress(real_plugin(), name);
}
