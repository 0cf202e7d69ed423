// The worker's loop and the fence's wake (worker.h).
#include "worker.h"

// The first call stores the clock rate for later ones. Threads that race here store the same
// value, so relaxed order is enough. At 10,000,000 ticks a second, 50 microseconds give 500 ticks.
int64_t spin_ticks(uint32_t microseconds) {
    static int64_t per_second;
    int64_t rate = __atomic_load_n(&per_second, __ATOMIC_RELAXED);
    if (!rate) {
        rate = os::ticks_per_second();
        __atomic_store_n(&per_second, rate, __ATOMIC_RELAXED);
    }
    return rate * microseconds / 1000000;
}

namespace {

void worker_loop(void *parameter) {
    worker &w = *(worker *)parameter;
    int64_t spin = spin_ticks(w.spin_us), nap = spin_ticks(w.nap_ms * 1000);
    int64_t short_naps = spin_ticks(w.short_nap_ms * 1000);
    int64_t idle_since = os::ticks();
    for (uint32_t turns = 0;; turns++) {
        if (w.step(w.context)) {
            idle_since = os::ticks();
            turns = 0;
            continue;
        }
        // Looked at only after a step found nothing, so a stopping worker first finishes the jobs
        // it can still find.
        if (__atomic_load_n(&w.stopping, __ATOMIC_ACQUIRE))
            return;
        // The clock is read on one idle turn in 64; the turns between only pause, also once the
        // worker naps.
        int64_t idle = turns % 64 ? 0 : os::ticks() - idle_since;
        if (turns % 64 || idle < spin) {
            os::spin_pause();
        } else if (idle < spin + nap || (w.keep_napping && w.keep_napping())) {
            if (w.nap_step_us && idle < spin + short_naps)
                os::nap_for(w.nap_step_us);
            else
                os::nap();
        } else {
            // Parked, a job put in before this store is found by the step
            // below, and one put in after it is woken for.
            __atomic_store_n(&w.parked, 1, __ATOMIC_SEQ_CST);
            // A job made or a stop seen here skips the wait, and the loop goes round again.
            if (!w.step(w.context) && !__atomic_load_n(&w.stopping, __ATOMIC_SEQ_CST))
                os::wait_event(w.event, ~0u);
            __atomic_store_n(&w.parked, 0, __ATOMIC_SEQ_CST);
            idle_since = os::ticks();
        }
    }
}

}  // namespace

bool worker_start(worker &w) {
    if (w.thread)
        return true;
    if (!w.event)
        w.event = os::make_event();
    if (!w.event)
        return false;
    // A worker started again after worker_stop still has stopping at 1 and would end at its first
    // idle turn.
    w.stopping = 0;
    w.parked = 0;
    w.thread = os::start_thread(worker_loop, &w, true);
    return w.thread != nullptr;
}

bool worker_running(const worker &w) { return w.thread != nullptr; }

void worker_wake(worker &w) {
    if (__atomic_load_n(&w.parked, __ATOMIC_SEQ_CST) && w.event)
        os::set_event(w.event);
}

void worker_stop(worker &w) {
    if (!w.thread)
        return;
    // Stored before the event is set, so that a parked worker wakes to find it.
    __atomic_store_n(&w.stopping, 1, __ATOMIC_SEQ_CST);
    os::set_event(w.event);
    os::join_thread(w.thread);
    w.thread = nullptr;
}

void worker_forget(worker &w) {
    if (w.thread)
        os::forget_thread(w.thread);
    w.thread = nullptr;
}

bool fence_make(fence &f) {
    if (!f.event)
        f.event = os::make_event();
    return f.event != nullptr;
}

void fence_pass(fence &f) {
    if (__atomic_load_n(&f.waiting, __ATOMIC_SEQ_CST) && f.event)
        os::set_event(f.event);
}

void fence_pass(fence &f, uint32_t count) {
    // The unsigned difference keeps the order when counts wrap: with target 5, count 4 gives
    // 0xFFFFFFFF and no wake, count 5 gives 0 and wakes.
    if (__atomic_load_n(&f.waiting, __ATOMIC_SEQ_CST) && f.event &&
        count - __atomic_load_n(&f.target, __ATOMIC_RELAXED) < 0x80000000u)
        os::set_event(f.event);
}

void wait_turn(uint32_t &turns) {
    if (turns < 2000)
        os::spin_pause();
    else if (turns < 4000)
        os::yield_thread();
    else
        os::nap();
    turns++;
}
