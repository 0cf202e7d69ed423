// The entry point of every Wine test program.
#include <stdio.h>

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

int main(int argc, char **argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
