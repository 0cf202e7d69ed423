// The capture's one kind of thread, and its one kind of wait.
//
// A worker is a thread of the capture's own that does one kind of job (the
// record writer writes buffers, the hashing helpers hash uploads, the
// copier copies texels): it runs its step, which does one job and says
// whether there was one, as long as there are jobs; without one it spins
// for a while, then naps, then parks on its event, which the next job's
// wake sets.  A stop is orderly: the worker does the jobs it has, leaves its
// loop and its thread is joined.
//
// A fence is the other side: a thread that waits for a worker's job to be
// done (the host for room in the ring or the texel queue, the writer for a
// hash) spins for a while, then parks on the fence's event, which the
// worker sets when it has passed the fence and someone waits.  Both sides
// say first what they did and then look at the other (sequentially
// consistent), so a wake is never lost.
#pragma once

#include <stdint.h>

#include "os.h"

namespace waits {
// The times of the capture's waits, in one place.
//
// A host that streams textures makes an upload every 20 to 40 us, so a
// copier that spins for 200 us after a copy finds the next one waiting;
// spinning for a millisecond cost such a host more than it saved, since the
// processor it held was one that the host's other threads lacked.
constexpr uint32_t copier_spin_us = 200;
// Then it naps for a while before it parks, so that a host whose frames
// come some milliseconds apart finds it awake without waking it (a host
// that finds it parked makes the copy itself, and every copy of that
// frame: the writer wakes the copier only once it has the frame's
// records).  For 50 ms its naps are a tenth of a millisecond, where the
// other workers' are a millisecond: a frame's uploads come some 50 us
// apart, and a copier that napped a millisecond left the host a frame's
// first twenty copies to make alone (a frame of 50 new 256x256 uploads
// through the capture cost 1.32 to 1.38 times the plug-in's against 1.38
// to 1.43).  The naps are system calls of a few microseconds each, some
// few hundredths of a processor while the copier naps.  After that it
// naps a millisecond at a time as the others do, for as long: a host
// whose frames come 50 ms or more apart (a 20 Hz host, or frames of the
// plug-in alone between those of the bench) found a copier that parked
// after 50 ms, and made every copy of every other frame itself.
constexpr uint32_t copier_short_nap_ms = 50;
constexpr uint32_t copier_nap_step_us = 100;
// The writer and the helpers spin for a little after a job: the next
// buffer or upload of a busy host is often that close, and a wake through
// the event is a round trip to the Wine server (some 10 to 50 us).
constexpr uint32_t worker_spin_us = 50;
// Then they nap a millisecond at a time, which under Wine stays inside
// the process, and are found at once by the host without a wake: half a
// second of naps covers the pauses of a host between frames and levels.
// The writer naps as long as a recording runs: a buffer is handed over at
// every frame end, and a host that paid a wake at each would pay the
// server's delays under load.
constexpr uint32_t worker_nap_ms = 500;
// A thread that waits at a fence spins this long before it parks: room in
// the ring or the queue, or a hash, is mostly some microseconds off.
constexpr uint32_t fence_spin_us = 100;
// A parked waiter looks again at least this often, in case the worker it
// waits for was stopped or never started.
constexpr uint32_t fence_look_ms = 1;
}  // namespace waits

struct worker {
    // One job; false when there was none.
    bool (*step)(void *context);
    void *context;
    uint32_t spin_us, nap_ms;
    // The length of the naps of the first short_nap_ms of napping (0: no
    // such naps); the other naps are a millisecond.
    uint32_t nap_step_us, short_nap_ms;
    // Whether to nap on past nap_ms (the writer while recording).
    bool (*keep_napping)();
    os::handle thread, event;
    volatile int parked, stopping;
};

// Starts the worker's thread unless it runs; false when it cannot.
bool worker_start(worker &w);
bool worker_running(const worker &w);
// Tells a parked worker that a job waits; costs a load when it is awake.
// The job is put where step finds it before this is called.
void worker_wake(worker &w);
// Lets the worker do the jobs it has, ends its loop and joins its thread.
void worker_stop(worker &w);
// At process exit, where the system has ended the thread already.
void worker_forget(worker &w);

struct fence {
    volatile int waiting;
    // The count that the waiter waits for, where the fence has a count.
    volatile uint32_t target;
    os::handle event;
};
// Made before a worker starts that passes it.
bool fence_make(fence &f);
// After the store that passes the fence: wakes a parked waiter.
void fence_pass(fence &f);
// After the store that moved the fence's count to count: wakes a parked
// waiter only once its target has come, so that a host waiting for a
// quarter of the queue does not take turns with the writer, an image a
// wake.
void fence_pass(fence &f, uint32_t count);
// Until ready() holds, which a worker's fence_pass makes true (for a
// fence with a count, once the count reaches target).
template <class Ready> void fence_wait(fence &f, Ready ready, uint32_t target = 0);
// The turns of a wait without a fence's event (the writer waiting for a
// helper's hash): spins, then yields, then naps.
void wait_turn(uint32_t &turns);

// ---------------------------------------------------------------- inline

int64_t spin_ticks(uint32_t microseconds);

template <class Ready> void fence_wait(fence &f, Ready ready, uint32_t target) {
    if (ready())
        return;
    int64_t until = os::ticks() + spin_ticks(waits::fence_spin_us);
    for (uint32_t turns = 1; !ready(); turns++) {
        if (turns % 64 || os::ticks() < until) {
            os::spin_pause();
        } else if (!f.event) {
            os::nap();
        } else {
            __atomic_store_n(&f.target, target, __ATOMIC_RELAXED);
            __atomic_store_n(&f.waiting, 1, __ATOMIC_SEQ_CST);
            if (!ready())
                os::wait_event(f.event, waits::fence_look_ms);
            __atomic_store_n(&f.waiting, 0, __ATOMIC_SEQ_CST);
        }
    }
}
