// The system's services on POSIX, for the native build of the capture's
// writer and texel pipeline (the stress test under the race detector).
// Paths are taken as they are, with \ as a separator too.
#include "os.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// The handle that start_thread gives out points to one of these on the heap. Both join_thread and
// forget_thread delete it, so a handle goes to one of them, once.
struct posix_thread {
    pthread_t thread;
    void (*entry)(void *);
    void *argument;
};

void *thread_start(void *parameter) {
    posix_thread *thread = (posix_thread *)parameter;
    thread->entry(thread->argument);
    return nullptr;
}

// The flag keeps a set that comes while nobody waits, so the next wait returns at once; several
// sets before a wait count as one.
struct posix_event {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    bool set = false;
};

// A call that succeeds leaves this as it was, so it tells something only right after a failure on
// the same thread.
thread_local uint32_t error;

// Turns folder\images.vxi into folder/images.vxi.
std::string native(const char *path) {
    std::string name(path);
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return name;
}

}  // namespace

namespace os {

handle start_thread(void (*entry)(void *), void *argument, bool) {
    posix_thread *thread = new posix_thread{{}, entry, argument};
    // The new thread may run before pthread_create has stored its id; thread_start reads just
    // entry and argument, which are set by then.
    if (pthread_create(&thread->thread, nullptr, thread_start, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void join_thread(handle thread) {
    pthread_join(((posix_thread *)thread)->thread, nullptr);
    delete (posix_thread *)thread;
}

void forget_thread(handle thread) {
    pthread_detach(((posix_thread *)thread)->thread);
    delete (posix_thread *)thread;
}

handle make_event() { return new posix_event; }

void set_event(handle event) {
    posix_event *e = (posix_event *)event;
    pthread_mutex_lock(&e->lock);
    e->set = true;
    pthread_cond_signal(&e->changed);
    pthread_mutex_unlock(&e->lock);
}

void wait_event(handle event, uint32_t milliseconds) {
    posix_event *e = (posix_event *)event;
    timespec until;
    // pthread_cond_timedwait takes a point in time on this clock, not a length, so waking early
    // and waiting again does not stretch the wait.
    clock_gettime(CLOCK_REALTIME, &until);
    // The sum can pass a second and is carried: 1500 ms from 700000000 ns gives 1200000000, so
    // tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    uint64_t nanoseconds = (uint64_t)until.tv_nsec + (uint64_t)(milliseconds % 1000) * 1000000;
    until.tv_sec += milliseconds / 1000 + (time_t)(nanoseconds / 1000000000);
    until.tv_nsec = (long)(nanoseconds % 1000000000);
    pthread_mutex_lock(&e->lock);
    // A condition variable may wake without a signal, so the flag decides.
    while (!e->set)
        if (milliseconds == ~0u)
            pthread_cond_wait(&e->changed, &e->lock);
        else if (pthread_cond_timedwait(&e->changed, &e->lock, &until) != 0)
            break;
    // Cleared under the lock, so one set lets one waiter through; the caller is not told whether
    // the event or the time ended the wait.
    e->set = false;
    pthread_mutex_unlock(&e->lock);
}

void free_event(handle event) { delete (posix_event *)event; }

void nap() { usleep(1000); }
void nap_for(uint32_t microseconds) { usleep(microseconds); }
void spin_pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}
void yield_thread() { sched_yield(); }
int64_t ticks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}
int64_t ticks_per_second() { return 1000000000; }

void *reserve_memory(uint32_t bytes) {
    // Anonymous pages come zeroed, as os.h promises; failure is MAP_FAILED, not null.
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}
void release_memory(void *memory, uint32_t bytes) { munmap(memory, bytes); }

handle open_file(const char *path, file_mode mode) {
    int flags = mode == file_new ? O_WRONLY | O_CREAT | O_TRUNC
                : mode == file_read_write ? O_RDWR | O_CREAT
                                          : O_WRONLY | O_CREAT | O_APPEND;
    int fd = open(native(path).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = (uint32_t)errno;
        return nullptr;
    }
    // Descriptor 0 is valid, so handles are one higher and nullptr is left to mean failure;
    // descriptor() takes the one off again.
    return (handle)(intptr_t)(fd + 1);
}

int descriptor(handle file) { return (int)(intptr_t)file - 1; }

bool write_file(handle file, const void *data, uint32_t length) {
    const char *at = (const char *)data;
    while (length) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t done = write(descriptor(file), at, length);
        if (done <= 0) {
            error = done < 0 ? (uint32_t)errno : error_disk_full;
            if (error == ENOSPC)
                error = error_disk_full;
            return false;
        }
        at += done;
        length -= (uint32_t)done;
    }
    return true;
}

bool read_file(handle file, void *data, uint32_t length) {
    ssize_t done = read(descriptor(file), data, length);
    if (done < 0)
        error = (uint32_t)errno;
    return done == (ssize_t)length;
}

bool seek_file(handle file, uint64_t at) {
    if (lseek(descriptor(file), (off_t)at, SEEK_SET) < 0) {
        error = (uint32_t)errno;
        return false;
    }
    return true;
}

bool cut_file(handle file, uint64_t at) {
    // ftruncate does not move the file's position: without the seek, a write after a cut would
    // start at the old place and leave a gap of zeros.
    if (!seek_file(file, at))
        return false;
    if (ftruncate(descriptor(file), (off_t)at) != 0) {
        error = (uint32_t)errno;
        return false;
    }
    return true;
}

bool file_size(handle file, uint64_t &size) {
    struct stat about;
    if (fstat(descriptor(file), &about) != 0) {
        error = (uint32_t)errno;
        return false;
    }
    size = (uint64_t)about.st_size;
    return true;
}

void close_file(handle file) { close(descriptor(file)); }

uint32_t last_error() { return error; }

bool rename_file(const char *from, const char *to) {
    // A link fails where the new name exists, as the Windows form does.
    std::string source = native(from), target = native(to);
    if (link(source.c_str(), target.c_str()) != 0) {
        // set_store_aside tries its next number on this code alone and gives up on others.
        error = errno == EEXIST ? error_file_exists : (uint32_t)errno;
        return false;
    }
    // The old name goes only once the new one exists, so the file keeps a name throughout.
    unlink(source.c_str());
    return true;
}

bool make_folders(const char *path) {
    if (!path[0]) {
        error = ENOENT;
        return false;
    }
    std::string name = native(path);
    // For a/b this makes a, then a/b; starting at 1 skips the leading slash of an absolute path.
    for (size_t at = 1; at <= name.size(); at++)
        if (at == name.size() || name[at] == '/') {
            std::string part = name.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = (uint32_t)errno;
                return false;
            }
        }
    return true;
}

void local_time(unsigned fields[6]) {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    // tm_year counts from 1900 and tm_mon from 0: 100 and 0 become 2000 and 1.
    unsigned values[6] = {(unsigned)parts.tm_year + 1900, (unsigned)parts.tm_mon + 1,
                          (unsigned)parts.tm_mday,        (unsigned)parts.tm_hour,
                          (unsigned)parts.tm_min,         (unsigned)parts.tm_sec};
    for (int i = 0; i < 6; i++)
        fields[i] = values[i];
}

void debug_text(const char *text) { fputs(text, stderr); }

}  // namespace os
