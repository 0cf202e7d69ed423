// The few services of the system that the capture's writer and texel
// pipeline use: threads, events, the clock, memory and files.  The DLL
// has their Windows form (os_windows.cpp); the native stress test builds
// the same writer and pipeline on their POSIX form (os_posix.cpp), so
// that a race detector can watch them.  Nothing here allocates on the
// heap in the Windows form.
#pragma once

#include <stdint.h>

namespace os {

using handle = void *;

// A thread running entry(argument); nullptr when none can be made.  A
// worker runs above the host's threads, so that a machine whose processors
// are all busy still gives it its turns while the host waits.
handle start_thread(void (*entry)(void *), void *argument, bool worker = false);
// Waits until the thread has left the capture's code, and frees it.  The
// Windows form may run inside DllMain, under the loader's lock, where a
// thread cannot end while another waits for it: the thread says that it
// is leaving as the last thing it does, and that is what is waited for.
void join_thread(handle thread);
// Frees a thread that the system ended already (at process exit).
void forget_thread(handle thread);

// An event that wakes one waiter and resets itself.
handle make_event();
void set_event(handle event);
// Waits until the event is set or milliseconds have passed (forever
// when ~0u).
void wait_event(handle event, uint32_t milliseconds);
void free_event(handle event);

// Gives the processor to another thread for about a millisecond.
void nap();
// The same for about microseconds (at least the system timer's period on
// Windows; to the microsecond under Wine and on POSIX).
void nap_for(uint32_t microseconds);
// The pause instruction of a spin.
void spin_pause();
// Gives up the rest of the thread's turn.
void yield_thread();
int64_t ticks();
int64_t ticks_per_second();

// Committed, zeroed memory of bytes, nullptr when there is no room.
void *reserve_memory(uint32_t bytes);
// Gives back what reserve_memory gave.
void release_memory(void *memory, uint32_t bytes);

// Files, by UTF-8 path.  Errors are the system's codes.
enum file_mode {
    file_new,         // made empty, written
    file_read_write,  // opened or made, read and written
    file_append,      // opened or made, appended to
};
handle open_file(const char *path, file_mode mode);
bool write_file(handle file, const void *data, uint32_t length);
bool read_file(handle file, void *data, uint32_t length);
bool seek_file(handle file, uint64_t at);
// Cuts the file at at, which becomes the place of the next write.
bool cut_file(handle file, uint64_t at);
bool file_size(handle file, uint64_t &size);
void close_file(handle file);
// The error of the last call that failed, on this thread; a short write
// without one is a full disk.
uint32_t last_error();
constexpr uint32_t error_disk_full = 0x70, error_invalid_data = 0xd,
                   error_name_too_long = 0xce, error_file_exists = 0xb7;
// Renames a file; one of the new name is not replaced (error_file_exists).
bool rename_file(const char *from, const char *to);
// Makes a folder and its missing parents, as a person expects of a folder
// setting such as C:\captures\today; false for an empty path.
bool make_folders(const char *path);
// Year, month, day, hour, minute, second of the local time.
void local_time(unsigned fields[6]);
// A line for a debugger, when the log cannot be written.
void debug_text(const char *text);

}  // namespace os
