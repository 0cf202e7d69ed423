// The direct-OpenGL reproducer of an upload that reads past the end of its
// buffer: a 256x256 level from the 4096 bytes of a 64x16 one, which end at
// an unreadable page, then a second upload to another texture.  A caller's
// fault (the plug-in's host hands it the size of the slot), made here on
// purpose to see what the driver stack does with it.  Status: 3 the access
// violation reached this program, 5 the second upload has not returned
// three seconds after the first, 0 both uploads returned, 1 no context.
#include <windows.h>

#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

#include "directgl.h"

static LONG WINAPI crashed(EXCEPTION_POINTERS *e) {
    printf("access violation 0x%08lx reached the program\n", e->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

static volatile LONG firstdone = 0;

static DWORD WINAPI watch(void *) {
    while (!firstdone)
        Sleep(10);
    Sleep(3000);
    printf("the second upload has not returned 3 s after the first\n");
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 5);
    return 0;
}

int main() {
    SetUnhandledExceptionFilter(crashed);
    vx::directgl gl(64, 64);
    if (!gl.ok()) {
        printf("no OpenGL context\n");
        return 1;
    }
    GLuint names[2];
    glGenTextures(2, names);
    char *mem = (char *)VirtualAlloc(NULL, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD old;
    if (!mem || !VirtualProtect(mem + 4096, 4096, PAGE_NOACCESS, &old)) {
        printf("cannot make the buffer\n");
        return 1;
    }
    memset(mem, 0xff, 4096);
    HANDLE watcher = CreateThread(NULL, 0, watch, NULL, 0, NULL);
    glBindTexture(GL_TEXTURE_2D, names[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, mem);
    printf("the first upload returned, glGetError 0x%x\n", glGetError());
    fflush(stdout);
    InterlockedExchange(&firstdone, 1);
    glBindTexture(GL_TEXTURE_2D, names[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 16, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, mem);
    printf("the second upload returned\n");
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
    (void)watcher;
    return 0;
}
