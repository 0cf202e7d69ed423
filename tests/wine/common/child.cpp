// The child that the process tests of the support library start: it shows
// what it was given and ends as it is told.
//
//   child args A B ...   prints "arg: A" and so on, one line each
//   child env NAME       prints "env: VALUE", or "env: (unset)"
//   child exit N         prints "out" to stdout, "err" to stderr, exits N
//   child sleep MS       sleeps, then exits 0
//   child crash          crashes under the crash filter
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxcommon.h"

int main() {
    std::vector<std::string> args = vxcommon::utf8args();
    std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "args") {
        for (size_t i = 2; i < args.size(); i++)
            printf("arg: %s\n", args[i].c_str());
        return 0;
    }
    if (mode == "env" && args.size() > 2) {
        std::wstring name = vxcommon::to_utf16(args[2]);
        wchar_t value[1024];
        DWORD n = GetEnvironmentVariableW(name.c_str(), value, 1024);
        printf("env: %s\n", n ? vxcommon::to_utf8(std::wstring(value, n)).c_str() : "(unset)");
        return 0;
    }
    if (mode == "exit" && args.size() > 2) {
        fputs("out\n", stdout);
        fputs("err\n", stderr);
        return atoi(args[2].c_str());
    }
    if (mode == "sleep" && args.size() > 2) {
        Sleep((DWORD)atoi(args[2].c_str()));
        return 0;
    }
    if (mode == "crash") {
        vxcommon::install_crash_filter("child");
        volatile int *nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    fprintf(stderr, "child: unknown mode\n");
    return 64;
}
