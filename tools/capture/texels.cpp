// The texels of the host's uploads, from the upload to the image store:
// the texel queue that holds a copy of them, the copier that makes the
// copy while the plug-in reads the same texels, the helpers that hash
// them, and the writer's side, which stores them and names the image in
// the record.
#include <cpuid.h>
#include <emmintrin.h>
#include <string.h>

#include "images.h"
#include "imageref.h"
#include "texels.h"
#include "vxcformat.h"
#include "worker.h"
#include "writer.h"

using namespace capture_writer;

namespace {

void put_word(unsigned char *out, uint32_t value) { memcpy(out, &value, 4); }
uint32_t get_word(const unsigned char *in) {
    uint32_t value;
    memcpy(&value, in, 4);
    return value;
}

// ------------------------------------------------------------ the queue

// The texel queue: a ring of bytes that the host's thread copies each
// upload's texels into, at positions counted from the start, and the
// writer frees in the same order; an upload does not wrap, it starts
// again at the queue's beginning.  64 MiB holds some 250 images of
// 256x256, a second of a host that streams them faster than they can be
// stored; in a process whose address space has no such hole left the
// queue takes half as much, down to 16 MiB.
uint32_t queue_size = 64u << 20;
constexpr uint32_t smallest_queue = 16u << 20, largest_queue = 256u << 20;
// The bounds of the host's wait for room, from the queue's size.  An
// upload takes at most a quarter of the queue (more texels are stored from
// the host's memory), and a host that finds the queue full waits until a
// quarter is free besides the upload.  An upload that does not fit before
// the queue's end leaves less than its own size unused there, so the
// upload, the end it skips and the quarter come to less than three
// quarters of the queue: once the writer has stored what came before,
// the wait is over, at any size of the queue.
uint32_t largest_queued() { return queue_size / 4; }
uint32_t queue_reserve() { return queue_size / 4; }
unsigned char *queue;  // reserved as the capture starts
bool no_queue;         // and it could not be
uint32_t queue_head;   // the host's
// The writer's: on a line of its own, so that each image the writer frees
// does not take from the host's thread the line that its own counts are on.
alignas(64) volatile uint32_t queue_tail;
bool told_full;
int64_t waited;  // ticks the host waited for room, in all
// The hold, a setting for tests: from the first upload that the queue
// takes, the writer touches no record until the host first waits for it
// (the queue full, the ring of buffers full, an image too big for the
// queue, the end), so that a test fills the queue whatever the pace of
// the store.  The records are the same; the host only waits sooner.
bool holdwanted;
volatile int held;
fence released;

// ------------------------------------------------------------ the uploads

// One upload from the plug-in's call to the store, in the order of the
// uploads: upload n (counted from the start) is job n % job_count.  Its
// texels are the host's until the plug-in's call returns, then the copy in
// the queue (or still the host's, for an upload too big for the queue,
// which the host waits for).  Whoever moves its state from free to claimed
// hashes it, a helper or, when it gets there first, the writer itself,
// which never waits for a helper that has not begun.  A job is open (no
// helper takes it) until the plug-in's call has returned, so a helper
// that comes late to an upload job_count before finds either that upload's
// job done or this one's ready.  The host waits while job_count uploads
// are not yet stored.
constexpr unsigned job_count = 1024;
enum : int { job_free, job_claimed, job_hashed, job_open };
struct upload_job {
    const void *texels;
    texture_image image;
    volatile int state;
    // The host's, while the plug-in's call runs: the record in the buffer
    // (published only once the call has returned) and the copy's place in
    // the queue (null: the writer stores the host's own texels).
    unsigned char *record, *copy;
    uint32_t position;
};
upload_job jobs[job_count];
// Uploads handed to the writer (the host's), and stored by it (the
// writer's, on a line of its own).
volatile uint32_t images_put;
alignas(64) volatile uint32_t images_done;
// The writer has stored an upload (the count: uploads stored), and freed
// its queue (the count: the queue's tail): the host's waits.
fence stored, freed;

// The image last stored under each key (width 0: the placeholder).
texture_image kept[image_keys];

// ------------------------------------------------------------ hashing

// Hashing an image takes half as long as writing it on a processor with
// AVX2 or SSE4.1 (a 256x256 image 35 to 40 us in the host's 32-bit code,
// its write 80 us) and longer elsewhere (100 us in the scalar form), so
// workers of their own hash the uploads ahead of the writer, which then
// mostly writes.
constexpr int helper_count = 2;
worker helpers[helper_count];
volatile uint32_t next_job; // the next job a helper looks at
fence hashed;               // a helper hashed a job: the writer's wait
// At process exit the helpers were ended wherever they were, perhaps
// halfway through a hash that nobody will finish.
bool helpers_gone;

// Hashes job number n unless someone else has claimed it.
bool run_job(uint32_t n) {
    upload_job &job = jobs[n % job_count];
    int expected = job_free;
    if (!__atomic_compare_exchange_n(&job.state, &expected, job_claimed, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return false;
    hash_image(job.texels, job.image.width, job.image.height, job.image);
    __atomic_store_n(&job.state, job_hashed, __ATOMIC_RELEASE);
    fence_pass(hashed);
    return true;
}

bool helper_step(void *) {
    uint32_t n = __atomic_load_n(&next_job, __ATOMIC_ACQUIRE);
    if (n == __atomic_load_n(&images_put, __ATOMIC_ACQUIRE))
        return false;
    if (__atomic_compare_exchange_n(&next_job, &n, n + 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        run_job(n);
    return true;
}

// The image of the upload the writer stores now, job n, hashed.
const texture_image &job_image(uint32_t n) {
    upload_job &job = jobs[n % job_count];
    if (!run_job(n)) {
        fence_wait(hashed, [&] {
            return __atomic_load_n(&job.state, __ATOMIC_ACQUIRE) == job_hashed ||
                   __atomic_load_n(&helpers_gone, __ATOMIC_ACQUIRE);
        });
        if (__atomic_load_n(&job.state, __ATOMIC_ACQUIRE) != job_hashed)
            hash_image(job.texels, job.image.width, job.image.height, job.image);
    }
    return job.image;
}

// ------------------------------------------------------------ the copier

// The copy is the whole of an upload's cost to the host, and it is of
// images that the writer reads back only later, from memory: stores that
// go around the cache (SSE2's MOVNTDQ) leave the host's own working set in
// place and need not read each line before they write it.  That holds for
// the smallest upload too: its place in the queue was last touched when the
// queue last came round, or (for a queue that was empty) by the helpers and
// the writer on other processors, and an ordinary store first fetches each
// line from memory or takes it from their caches: at 128x128 that made the
// copy take twice as long as going around the cache.
bool streaming_stores;

__attribute__((target("sse2"))) void stream_copy(unsigned char *to, const unsigned char *from,
                                                 uint32_t bytes) {
    uint32_t head = (16 - ((uintptr_t)to & 15)) & 15;
    if (head > bytes)
        head = bytes;
    memcpy(to, from, head);
    to += head;
    from += head;
    bytes -= head;
    for (; bytes >= 64; bytes -= 64, to += 64, from += 64) {
        __m128i a = _mm_loadu_si128((const __m128i *)from);
        __m128i b = _mm_loadu_si128((const __m128i *)(from + 16));
        __m128i c = _mm_loadu_si128((const __m128i *)(from + 32));
        __m128i d = _mm_loadu_si128((const __m128i *)(from + 48));
        _mm_stream_si128((__m128i *)to, a);
        _mm_stream_si128((__m128i *)(to + 16), b);
        _mm_stream_si128((__m128i *)(to + 32), c);
        _mm_stream_si128((__m128i *)(to + 48), d);
    }
    _mm_sfence();
    memcpy(to, from, bytes);
}

void copy_texels(unsigned char *to, const void *from, uint32_t bytes) {
    if (streaming_stores && bytes >= 256)
        stream_copy(to, (const unsigned char *)from, bytes);
    else
        memcpy(to, from, bytes);
}

// While the plug-in reads an upload's texels, which the host leaves as they
// are until the call returns, the copier copies them into the queue.  Both
// copies read the same memory at the same time and take about as long, so
// the host's thread waits for the copier only when it is slower than the
// plug-in.  The host's thread offers each copy and makes what the copier
// has not begun, so it never waits for a copier that is not there, nor for
// one that is waking.
//
// The copy goes in pieces, which the copier and, once the plug-in's call
// has returned, the host's thread take in turn: the host then waits at
// most for the piece the copier is making, never for a copier that lost
// its processor with the rest of the copy still to do.
constexpr uint32_t copy_piece = 64 * 1024;
struct copy_task {
    unsigned char *to;
    const void *from;
    uint32_t bytes;
};
copy_task task;
// Pieces of the task: its count, the next one to take, and those made.
volatile uint32_t pieces, next_piece, pieces_done;
bool offered;  // the host's: the copier may be making pieces of this task
worker copier;
fence copied;
bool no_copier; // it could not be started
// A host that finds the copier parked makes the copy itself and leaves
// the wake to the writer: a wake is a round trip to the Wine server,
// which the host's thread does not wait for.
volatile int copier_wanted;

// Takes and makes pieces of the task until none is left; whether it made
// one.
bool copy_pieces() {
    bool made = false;
    for (;;) {
        // A piece is taken where the next one is still n; a look at the
        // counts of the task before fails, as its pieces were 0 first.
        uint32_t n = __atomic_load_n(&next_piece, __ATOMIC_ACQUIRE);
        if (n >= __atomic_load_n(&pieces, __ATOMIC_ACQUIRE))
            return made;
        if (!__atomic_compare_exchange_n(&next_piece, &n, n + 1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            continue;
        uint32_t at = n * copy_piece,
                 bytes = task.bytes - at < copy_piece ? task.bytes - at : copy_piece;
        copy_texels(task.to + at, (const unsigned char *)task.from + at, bytes);
        __atomic_add_fetch(&pieces_done, 1, __ATOMIC_SEQ_CST);
        fence_pass(copied);
        made = true;
    }
}

bool copier_step(void *) {
    if (__atomic_load_n(&next_piece, __ATOMIC_ACQUIRE) >=
        __atomic_load_n(&pieces, __ATOMIC_ACQUIRE))
        return false;
    return copy_pieces();
}

// Below two pieces the host's thread makes the copy itself once the
// plug-in's call has returned: a copy of 64 KiB of texels that the plug-in
// has just read takes a few microseconds, and of a single piece the copier
// could only take the whole, which the host would then wait for (a copier
// that naps wakes at a moment of its own, as like as not halfway through
// the plug-in's call).
constexpr uint32_t smallest_offered = 2 * copy_piece;

// Offers the copy to the copier, which it starts when it is the first use.
void offer_copy(unsigned char *to, const void *from, uint32_t bytes) {
    offered = false;
    __atomic_store_n(&pieces, 0, __ATOMIC_SEQ_CST);
    task = {to, from, bytes};
    if (bytes < smallest_offered)
        return;
    if (!worker_running(copier) && !no_copier) {
        copier.step = copier_step;
        copier.spin_us = waits::copier_spin_us;
        copier.nap_ms = waits::worker_nap_ms;
        copier.nap_step_us = waits::copier_nap_step_us;
        copier.short_nap_ms = waits::copier_short_nap_ms;
        no_copier = !fence_make(copied) || !worker_start(copier);
    }
    if (!worker_running(copier))
        return;
    if (__atomic_load_n(&copier.parked, __ATOMIC_SEQ_CST)) {
        __atomic_store_n(&copier_wanted, 1, __ATOMIC_RELEASE);
        return;
    }
    // The counts of the task before the first piece may be taken; a
    // copier that parks after this takes its pieces in its last look
    // before it waits.
    offered = true;
    __atomic_store_n(&pieces_done, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&next_piece, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&pieces, (bytes + copy_piece - 1) / copy_piece, __ATOMIC_SEQ_CST);
}

// The copy made: the pieces left by the host's thread, then the wait for
// the one the copier is making.
void end_copy() {
    if (!offered) {
        copy_texels(task.to, task.from, task.bytes);
        return;
    }
    copy_pieces();
    uint32_t all = pieces;
    fence_wait(copied, [all] { return __atomic_load_n(&pieces_done, __ATOMIC_ACQUIRE) >= all; });
    offered = false;
}

// ------------------------------------------------------------ the host's room

// The queue's pages are touched once when it is made (as the capture
// starts), so that no upload pays their first faults.
void make_queue() {
    for (;;) {
        queue = (unsigned char *)os::reserve_memory(queue_size);
        if (queue || queue_size == smallest_queue)
            break;
        queue_size /= 2;
    }
    no_queue = !queue;
    if (queue)
        for (uint32_t at = 0; at < queue_size; at += 4096)
            queue[at] = 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    streaming_stores = __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26));
}

void said_full() {
    release_store();
    if (!told_full) {
        told_full = true;
        logline("capture: the texel queue is full; the host waits while the images "
                "are stored", "", "");
    }
}

// Room for bytes of texels in the queue, waiting while the writer frees
// the queue's oldest; 0 when the queue cannot hold them at all.
unsigned char *queue_room(uint32_t bytes, uint32_t &position) {
    make_texel_queue();
    if (!queue || bytes > largest_queued())
        return nullptr;
    // An empty queue starts again at its beginning too, when the upload
    // fits before where the last one ended: that memory was written and
    // read a moment ago and is still in the caches, where the rest of the
    // queue was last touched when it last came round.  A host whose
    // uploads the writer keeps up with copies into the same few lines.
    uint32_t start = queue_head, offset = start & (queue_size - 1);
    if (offset + bytes > queue_size ||
        (offset >= bytes && __atomic_load_n(&queue_tail, __ATOMIC_ACQUIRE) == start))
        start = (start | (queue_size - 1)) + 1;
    if (start + bytes - __atomic_load_n(&queue_tail, __ATOMIC_ACQUIRE) > queue_size) {
        said_full();
        // Until a quarter of the queue is free besides: waking for each
        // image the writer frees would take turns with it, an image a
        // wake.
        publish();
        int64_t begun = os::ticks();
        fence_wait(
            freed,
            [&] {
                return start + bytes + queue_reserve() -
                           __atomic_load_n(&queue_tail, __ATOMIC_ACQUIRE) <=
                       queue_size;
            },
            start + bytes + queue_reserve() - queue_size);
        waited += os::ticks() - begun;
    }
    queue_head = start + bytes;
    position = start;
    if (holdwanted) {
        holdwanted = false;
        __atomic_store_n(&held, 1, __ATOMIC_SEQ_CST);
    }
    return queue + (start & (queue_size - 1));
}

upload_job *open_job; // between put_upload and finish_upload

}  // namespace

bool set_queue_size(uint32_t megabytes) {
    uint32_t bytes = megabytes << 20;
    if (megabytes > (largest_queue >> 20) || bytes < smallest_queue || (bytes & (bytes - 1)) ||
        queue || no_queue)
        return false;
    queue_size = bytes;
    return true;
}

void set_store_hold(bool hold) { holdwanted = hold && !queue; }

void make_texel_queue() {
    if (!queue && !no_queue)
        make_queue();
}

// A host that unloads the capture and loads it again (to change its
// renderer, say) gets the queue's address space back: a 32-bit host has
// room for few of them.  Called once the workers have ended.
void release_texel_queue() {
    if (queue)
        os::release_memory(queue, queue_size);
    queue = nullptr;
}

void release_store() {
    if (__atomic_load_n(&held, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&held, 0, __ATOMIC_SEQ_CST);
        fence_pass(released);
    }
}

void wait_while_held() {
    fence_wait(released, [] { return !__atomic_load_n(&held, __ATOMIC_ACQUIRE); });
}

// Before the writer, which passes the fences made here.
void start_texel_workers() {
    fence_make(stored);
    fence_make(freed);
    fence_make(hashed);
    fence_make(released);
    for (worker &helper : helpers) {
        helper.step = helper_step;
        helper.spin_us = waits::worker_spin_us;
        helper.nap_ms = waits::worker_nap_ms;
        worker_start(helper);
    }
}

void wake_texel_workers() {
    for (worker &helper : helpers)
        worker_wake(helper);
    if (__atomic_load_n(&copier_wanted, __ATOMIC_ACQUIRE) &&
        __atomic_exchange_n(&copier_wanted, 0, __ATOMIC_ACQ_REL))
        worker_wake(copier);
}

void say_host_waits() {
    if (!told_full)
        return;
    char text[16];
    unsigned at = 0;
    append_decimal(text, at, (uint32_t)(waited * 1000 / os::ticks_per_second()));
    text[at] = 0;
    logline("capture: the host waited ", text, " ms in all while the texel queue was full");
}

void stop_texel_workers() {
    for (worker &helper : helpers)
        worker_stop(helper);
    worker_stop(copier);
}

void forget_texel_workers() {
    __atomic_store_n(&helpers_gone, true, __ATOMIC_RELEASE);
    for (worker &helper : helpers)
        worker_forget(helper);
    worker_forget(copier);
}

unsigned store_upload(const unsigned char *record, unsigned char *out) {
    unsigned kind = record[9];
    memcpy(out, record, 9);
    texture_image image = {0, 0, {0, 0}};
    uint32_t key = get_word(record + 18);
    if (kind == vxc::image_queued || kind == vxc::image_host) {
        uint32_t width = get_word(record + 10), height = get_word(record + 14);
        uint32_t position = get_word(record + 22);
        // The texels are the job's: the copy in the queue, or the host's
        // own (the record's word is only the address's low half in a
        // 64-bit build).
        const void *texels = jobs[images_done % job_count].texels;
        uint64_t bytes = 0;
        uint32_t error = 0;
        image = job_image(images_done);
        if (store_image(texels, image, &bytes, &error)) {
            count_image_bytes(bytes);
        } else {
            image.width = 0;
            if (recording_open())
                stopped("writing a texture image failed", error);
        }
        if (kind == vxc::image_queued) {
            __atomic_store_n(&queue_tail, position + width * height * 4, __ATOMIC_SEQ_CST);
            fence_pass(freed, position + width * height * 4);
        }
        __atomic_store_n(&images_done, images_done + 1, __ATOMIC_SEQ_CST);
        fence_pass(stored, images_done);
        if (key && key < image_keys)
            kept[key] = image;
    } else if (kind == vxc::image_kept && key && key < image_keys) {
        image = kept[key];
    } else if (kind == vxc::image_dropped && key && key < image_keys) {
        kept[key] = image;
    }
    if (!image.width) {
        out[9] = vxc::image_placeholder;
        return 10;
    }
    out[9] = vxc::imagefile;
    put_word(out + 10, image.width);
    put_word(out + 14, image.height);
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 8; b++)
            out[18 + 8 * i + b] = (unsigned char)(image.hash[i] >> (8 * b));
    return 34;
}

// The copier is let finish, and the record becomes a placeholder.
void drop_open_upload() {
    if (!open_job)
        return;
    if (open_job->copy)
        end_copy();
    open_job->record[9] = vxc::image_dropped;
    open_job = nullptr;
}

void put_upload(uint32_t handle, uint32_t level, const void *texels, uint32_t width,
                uint32_t height, uint32_t key) {
    drop_open_upload();
    uint32_t bytes = width * height * 4, position = 0;
    unsigned char *copy = queue_room(bytes, position);
    // A job is free again once its upload of job_count before is stored.
    if (images_put - __atomic_load_n(&images_done, __ATOMIC_ACQUIRE) >= job_count) {
        said_full();
        publish();
        int64_t begun = os::ticks();
        fence_wait(
            stored,
            [] { return images_put - __atomic_load_n(&images_done, __ATOMIC_ACQUIRE) < job_count; },
            images_put - job_count + 1);
        waited += os::ticks() - begun;
    }
    // Until finish_upload the record names the host's texels, which is
    // what it keeps if the plug-in never returns and the process ends:
    // the capture then stores them from there.
    upload_job &job = jobs[images_put % job_count];
    job.texels = texels;
    job.image.width = width;
    job.image.height = height;
    __atomic_store_n(&job.state, job_open, __ATOMIC_RELAXED);
    job.record = room();
    job.copy = copy;
    job.position = position;
    open_job = &job;
    put8(vxc::oploadtexturelevel);
    put32(handle);
    put32(level);
    put8(vxc::image_host);
    put32(width);
    put32(height);
    put32(key);
    put32((uint32_t)(uintptr_t)texels);
    if (copy)
        offer_copy(copy, texels, bytes);
}

void finish_upload() {
    if (!open_job)
        return;
    upload_job &job = *open_job;
    open_job = nullptr;
    if (job.copy) {
        end_copy();
        job.texels = job.copy;
        job.record[9] = vxc::image_queued;
        put_word(job.record + 22, job.position);
    }
    __atomic_store_n(&job.state, job_free, __ATOMIC_RELEASE);
    uint32_t mine = images_put + 1;
    __atomic_store_n(&images_put, mine, __ATOMIC_SEQ_CST);
    publish();
    if (!job.copy) {
        release_store();
        // The writer reads the host's own texels, which stay put until then,
        // and the host goes on once the writer is between two jobs again: a
        // plug-in that crashes in the next call then finds everything
        // before it written, and the rest is written as the process ends.
        fence_wait(
            stored,
            [mine] {
                return __atomic_load_n(&images_done, __ATOMIC_ACQUIRE) - mine <= 0x80000000u;
            },
            mine);
        fence_wait(stored, [] { return writer_idle(); }, ~0u);
    }
}

void put_kept_image(uint32_t key, uint32_t width, uint32_t height) {
    put8(vxc::image_kept);
    put32(width);
    put32(height);
    put32(key);
}
