// The entry point of every Wine test program.
#include <stdio.h>
#include <string.h>

#include <string>

#include "winetest.h"

// A crash must end the program with a failure at once: under Wine an
// unhandled exception would otherwise start the debugger and its dialog,
// and the program would hang until ctest's timeout.
static LONG WINAPI crashed(EXCEPTION_POINTERS *info) {
    fprintf(stderr, "unhandled exception 0x%08lx at %p\n",
            info->ExceptionRecord->ExceptionCode,
            info->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Xvfb runs no window manager, and Wine's X11 driver waits up to two
// seconds for one whenever a managed top-level window (a host window, a
// message box) is hidden or destroyed.  Telling the driver, for this
// program only, not to hand its windows to a window manager removes the
// wait; it must be set before the first window loads the driver.
static void nowindowmanager() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(NULL, path, sizeof path);
    const char *name = strrchr(path, '\\');
    name = name != nullptr ? name + 1 : path;
    std::string key = std::string("Software\\Wine\\AppDefaults\\") + name +
                      "\\X11 Driver";
    HKEY hkey;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0,
                        KEY_SET_VALUE, NULL, &hkey, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExA(hkey, "Managed", 0, REG_SZ,
                   reinterpret_cast<const BYTE *>("N"), 2);
    RegCloseKey(hkey);
}

int main(int argc, char **argv) {
    nowindowmanager();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
