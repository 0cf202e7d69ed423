// The system's services for the capture DLL: plain Win32.
#include "os.h"

#include <windows.h>

#include "paths.h"

namespace {

// The system's own nap (see nap_for); none where it is not found.
typedef LONG(WINAPI *delay_fn)(BOOLEAN, const LARGE_INTEGER *);
delay_fn delay_execution;

// The capture's threads, at most a few, in static places: the capture
// allocates nothing.
struct thread_place {
    void (*entry)(void *);
    void *argument;
    HANDLE thread;
    HANDLE left;  // set as the thread leaves the capture's code
    volatile LONG used;
    volatile LONG began;  // set as the thread enters the capture's code
};
thread_place places[8];

// Sets the event and ends the thread without coming back into the
// capture's code: SetEvent returns straight into ExitThread.  A thread
// that waits for the event inside DllMain may unmap the module at once,
// and a return into it, however short, could find it gone.
__attribute__((noreturn)) void leave(HANDLE left) {
    void *set_event_fn = (void *)&SetEvent, *exit_thread_fn = (void *)&ExitThread;
    __asm__ volatile("pushl $0\n\t" // ExitThread's code
                     "pushl $0\n\t" // its return address, never used
                     "pushl %0\n\t" // SetEvent's event
                     "pushl %1\n\t" // SetEvent's return address: ExitThread
                     "jmp *%2\n\t"
                     :
                     : "r"(left), "r"(exit_thread_fn), "r"(set_event_fn)
                     : "memory");
    __builtin_unreachable();
}

DWORD WINAPI thread_start(LPVOID parameter) {
    thread_place *place = (thread_place *)parameter;
    InterlockedExchange(&place->began, 1);
    place->entry(place->argument);
    leave(place->left);
}

}  // namespace

namespace os {

handle start_thread(void (*entry)(void *), void *argument, bool worker) {
    if (!delay_execution) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        delay_execution = ntdll ? (delay_fn)(void *)GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
    }
    for (thread_place &place : places) {
        if (InterlockedCompareExchange(&place.used, 1, 0) != 0)
            continue;
        place.entry = entry;
        place.argument = argument;
        place.left = CreateEventA(NULL, TRUE, FALSE, NULL);
        InterlockedExchange(&place.began, 0);
        place.thread =
            place.left ? CreateThread(NULL, 64 * 1024, thread_start, &place, 0, NULL) : NULL;
        if (place.thread && worker)
            SetThreadPriority(place.thread, THREAD_PRIORITY_ABOVE_NORMAL);
        // A new thread first tells the modules of the process that it is
        // there, under the loader's lock; one that had not got so far when
        // the capture's detach (which holds that lock) waits for it to
        // leave would never come.  So no thread is handed out before it
        // runs the capture's code (this is never called inside DllMain).
        while (place.thread && !InterlockedCompareExchange(&place.began, 0, 0))
            Sleep(0);
        if (place.thread)
            return &place;
        if (place.left)
            CloseHandle(place.left);
        InterlockedExchange(&place.used, 0);
        return nullptr;
    }
    return nullptr;
}

void join_thread(handle thread) {
    thread_place *place = (thread_place *)thread;
    WaitForSingleObject(place->left, INFINITE);
    forget_thread(thread);
}

void forget_thread(handle thread) {
    thread_place *place = (thread_place *)thread;
    CloseHandle(place->thread);
    CloseHandle(place->left);
    InterlockedExchange(&place->used, 0);
}

handle make_event() { return CreateEventA(NULL, FALSE, FALSE, NULL); }
void set_event(handle event) { SetEvent(event); }
void wait_event(handle event, uint32_t milliseconds) {
    WaitForSingleObject(event, milliseconds == ~0u ? INFINITE : milliseconds);
}
void free_event(handle event) { CloseHandle(event); }

void nap() { Sleep(1); }

// Sleep takes milliseconds; the system's own call takes the interval in
// units of 100 ns (negative: from now).  It is looked up by start_thread,
// on the host's thread, before any thread that naps runs: GetProcAddress
// takes the loader's lock, which the host's thread holds while the
// capture's detach waits for a napping thread to leave.
void nap_for(uint32_t microseconds) {
    if (!delay_execution) {
        Sleep(1);
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)microseconds * 10;
    delay_execution(FALSE, &interval);
}
void spin_pause() { YieldProcessor(); }
void yield_thread() { SwitchToThread(); }
int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
int64_t ticks_per_second() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

void *reserve_memory(uint32_t bytes) {
    return VirtualAlloc(NULL, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
void release_memory(void *memory, uint32_t) { VirtualFree(memory, 0, MEM_RELEASE); }

handle open_file(const char *path, file_mode mode) {
    HANDLE file;
    if (mode == file_new)
        file = createfile8(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    else if (mode == file_read_write)
        file = createfile8(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    else
        file = createfile8(path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
    return file == INVALID_HANDLE_VALUE ? nullptr : (handle)file;
}

bool write_file(handle file, const void *data, uint32_t length) {
    DWORD done = 0;
    BOOL ok = WriteFile((HANDLE)file, data, length, &done, NULL);
    if (ok && done != length)
        SetLastError(ERROR_DISK_FULL);
    return ok && done == length;
}

bool read_file(handle file, void *data, uint32_t length) {
    DWORD done = 0;
    return ReadFile((HANDLE)file, data, length, &done, NULL) && done == length;
}

bool seek_file(handle file, uint64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)at;
    return SetFilePointerEx((HANDLE)file, to, NULL, FILE_BEGIN) != 0;
}

bool cut_file(handle file, uint64_t at) { return seek_file(file, at) && SetEndOfFile((HANDLE)file); }

bool file_size(handle file, uint64_t &size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx((HANDLE)file, &value))
        return false;
    size = (uint64_t)value.QuadPart;
    return true;
}

void close_file(handle file) { CloseHandle((HANDLE)file); }

uint32_t last_error() { return GetLastError(); }

bool make_folders(const char *path) { return ::make_folders(path); }

bool rename_file(const char *from, const char *to) {
    if (movefile8(from, to))
        return true;
    if (GetLastError() == ERROR_FILE_EXISTS)
        SetLastError(ERROR_ALREADY_EXISTS);
    return false;
}

void local_time(unsigned fields[6]) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    unsigned values[6] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    for (int i = 0; i < 6; i++)
        fields[i] = values[i];
}

void debug_text(const char *text) { OutputDebugStringA(text); }

}  // namespace os
