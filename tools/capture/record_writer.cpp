// The record writer: the host's thread copies each call's words into a
// ring of static buffers and hands them over; a worker of the capture's
// own encodes their vertices (vxcformat.h), stores the texels of their
// uploads (texels.cpp) and writes them, with plain file I/O, while the
// host fills the next.  The host's vertex path must not wait for the disk
// or the heap, and the file must never hold half a record, whether the
// host is killed or the disk fills.
#include <cpuid.h>
#include <string.h>

#include "images.h"
#include "pathsize.h"
#include "texels.h"
#include "vxcformat.h"
#include "worker.h"
#include "writer.h"

namespace {
// A ring of buffers: the host's thread fills one while the writer empties
// the ones handed to it.
constexpr unsigned ringsize = 4;
unsigned char ring[ringsize][capture_writer::buffersize];
}

namespace capture_writer {
unsigned char *buffer = ring[0];
unsigned used;
volatile bool on;
bool prefetch_write;
}  // namespace capture_writer

using namespace capture_writer;

namespace {

// The host's thread waits only when the writer is still busy with every
// other buffer of the ring.
unsigned lengths[ringsize];
// Buffers handed over and buffers written, counted from the start; the
// host's thread fills ring[handed % ringsize] while fewer than ringsize
// buffers wait for the writer.
volatile unsigned handed, written_buffers;
fence buffer_written;  // the host's waits for the writer
// Bytes of the buffer being filled that the writer may take already (an
// upload's, which should not wait for the buffer to fill), and those it
// took (the writer's own).
volatile unsigned published;
unsigned taken;
worker writer;
bool handedoff;  // records went to the writer since the file was opened
// The writer is taking or writing records; between two jobs, while it
// waits, everything it has written is whole and its counts are current.
volatile int writer_busy;
// A vertex of 57 bytes encodes to at most 73, an upload of 22 to 34, plus
// the slack of the encoder's 4-byte stores.
unsigned char encoded[capture_writer::buffersize * 2 + 64];
vxc::vertex_history history;

os::handle recording_file;  // null while no recording is written
uint64_t written;  // bytes of whole records in the file (the writer's)
uint64_t images;   // bytes of image files written for this recording
uint64_t budget;

}  // namespace

void stopped(const char *reason, uint32_t error) {
    os::handle closing = __atomic_exchange_n(&recording_file, nullptr, __ATOMIC_ACQ_REL);
    if (!closing)
        return;
    __atomic_store_n(&on, false, __ATOMIC_RELAXED);
    os::close_file(closing);
    char code[24];
    if (error)
        error_code_text(error, code);
    else
        code[0] = 0;
    logline("capture stopped: ", reason, code);
}

bool recording_open() { return __atomic_load_n(&recording_file, __ATOMIC_ACQUIRE) != nullptr; }

void count_image_bytes(uint64_t bytes) { __atomic_add_fetch(&images, bytes, __ATOMIC_RELAXED); }

bool writer_idle() { return !__atomic_load_n(&writer_busy, __ATOMIC_ACQUIRE); }

namespace {

// Encodes whole records and writes them; their texels are stored whether
// or not a file is open.  On a short or failed write the file is cut back
// to where this write began: everything before it is whole records, and
// nothing after it is kept.
void encode_and_write(const unsigned char *records, unsigned length) {
    unsigned out = 0;
    os::handle file = __atomic_load_n(&recording_file, __ATOMIC_ACQUIRE);
    if (written == 0 && file) {
        out = vxc::write_file_header(vxc::signature, encoded);
    }
    for (unsigned at = 0; at < length;) {
        int size = vxc::raw_record_length(records + at, length - at);
        if (size <= 0)
            break;  // cannot happen: the host's side makes whole records
        if (records[at] == vxc::opvx) {
            const uint32_t *words = (const uint32_t *)(const void *)(records + at + 1);
            encoded[out] = vxc::opvx;
            out += 1 + vxc::encode_vertex(history, words, encoded + out + 1);
        } else if (records[at] == vxc::oploadtexturelevel) {
            out += store_upload(records + at, encoded + out);
        } else {
            memcpy(encoded + out, records + at, (unsigned)size);
            out += (unsigned)size;
        }
        at += (unsigned)size;
    }
    // A failure while the texels were stored may have ended the recording.
    file = __atomic_load_n(&recording_file, __ATOMIC_ACQUIRE);
    if (!file)
        return;
    if (os::write_file(file, encoded, out)) {
        __atomic_store_n(&written, written + out, __ATOMIC_RELAXED);
        return;
    }
    uint32_t error = os::last_error();
    os::cut_file(file, written);
    stopped("writing the capture failed", error);
}

// Buffer n, handed to the writer, written from where the writer had taken
// it to.
void write_handed(unsigned n) {
    unsigned length = lengths[n % ringsize];
    if (length > taken)
        encode_and_write(ring[n % ringsize] + taken, length - taken);
    taken = 0;
    __atomic_store_n(&written_buffers, n + 1, __ATOMIC_SEQ_CST);
    fence_pass(buffer_written, n + 1);
}

// The records of the buffer being filled that were published since the
// writer looked last.  The buffer's number is read on both sides of the
// published length, which belongs to it only when it did not change.
bool take_published(unsigned next) {
    unsigned before = __atomic_load_n(&handed, __ATOMIC_ACQUIRE);
    unsigned length = __atomic_load_n(&published, __ATOMIC_ACQUIRE);
    unsigned after = __atomic_load_n(&handed, __ATOMIC_ACQUIRE);
    if (before != after || before != next || length <= taken)
        return false;
    encode_and_write(ring[next % ringsize] + taken, length - taken);
    taken = length;
    return true;
}

// One job of the writer: a buffer handed to it, or the records published
// in the one being filled.  While a recording runs the writer naps between
// looks rather than parking: a buffer is handed over at every frame end,
// and a host that woke the writer each time would pay the Wine server's
// delays under load.  Without a recording it parks after its naps, and the
// host wakes it.
//
// writer_busy is set once a job is seen, before anything of it is touched,
// and cleared at the first look that finds none, so that a writer ended
// with it clear (at process exit) left its counts as they were.
bool writer_step(void *) {
    unsigned next = __atomic_load_n(&written_buffers, __ATOMIC_RELAXED);
    if (next == __atomic_load_n(&handed, __ATOMIC_ACQUIRE) &&
        __atomic_load_n(&published, __ATOMIC_ACQUIRE) <= taken) {
        if (__atomic_load_n(&writer_busy, __ATOMIC_RELAXED))
            __atomic_store_n(&writer_busy, 0, __ATOMIC_RELEASE);
        return false;
    }
    // Held, the writer waits between two jobs, where a process that ends
    // finds everything handed over still to write.
    wait_while_held();
    __atomic_store_n(&writer_busy, 1, __ATOMIC_SEQ_CST);
    wake_texel_workers();
    if (next != __atomic_load_n(&handed, __ATOMIC_ACQUIRE)) {
        write_handed(next);
        return true;
    }
    if (take_published(next))
        return true;
    __atomic_store_n(&writer_busy, 0, __ATOMIC_RELEASE);
    return false;
}

bool writer_naps() { return __atomic_load_n(&on, __ATOMIC_RELAXED); }

bool start_writer() {
    if (worker_running(writer))
        return true;
    writer.step = writer_step;
    writer.spin_us = waits::worker_spin_us;
    writer.nap_ms = waits::worker_nap_ms;
    writer.keep_napping = writer_naps;
    if (!fence_make(buffer_written))
        return false;
    start_texel_workers();
    return worker_start(writer);
}

// Until the writer has written every buffer handed to it.
void waitidle() {
    release_store();
    fence_wait(
        buffer_written,
        [] { return __atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) == handed; }, handed);
}

// Until the next buffer of the ring is free.
void waitroom() {
    release_store();
    fence_wait(
        buffer_written,
        [] { return handed - __atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) < ringsize; },
        handed - ringsize + 1);
}

}  // namespace

// Hands the records made so far to the writer, after the one before.
void capture_writer::write_buffer() {
    drop_open_upload();
    if (used == 0)
        return;
    if (!start_writer()) {
        encode_and_write(buffer, used);
        used = 0;
        return;
    }
    lengths[handed % ringsize] = used;
    // The published length belongs to the next buffer from here on.
    __atomic_store_n(&published, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&handed, handed + 1, __ATOMIC_SEQ_CST);
    worker_wake(writer);
    waitroom();
    buffer = ::ring[handed % ringsize];
    used = 0;
    handedoff = true;
    // The budget is looked at when a frame ends; a host that never ends
    // its frame is stopped at twice the budget all the same.
    if (budget && recording_open() &&
        __atomic_load_n(&written, __ATOMIC_RELAXED) + __atomic_load_n(&images, __ATOMIC_RELAXED) >=
            2 * budget) {
        waitidle();
        stopped("the size budget is used up inside one frame", 0);
    }
}

void capture_writer::publish() {
    drop_open_upload();
    if (!start_writer()) {
        write_buffer();
        return;
    }
    __atomic_store_n(&published, used, __ATOMIC_SEQ_CST);
    handedoff = true;
    worker_wake(writer);
}

int open_recording(const char *folder, const char *filename) {
    static char path[pathsize];  // the host's thread's alone
    size_t folder_length = strlen(folder), namelength = strlen(filename);
    if (folder_length + namelength + 2 > sizeof path) {
        logline("capture off: the folder name is too long: ", folder, "");
        return 0;
    }
    if (!os::make_folders(folder)) {
        char code[24];
        error_code_text(os::last_error(), code);
        logline("capture off: cannot make the folder ", folder, code);
        return 0;
    }
    memcpy(path, folder, folder_length);
    path[folder_length] = '\\';
    memcpy(path + folder_length + 1, filename, namelength + 1);
    // The uploads before the recording are stored, and are not part of it.
    write_buffer();
    waitidle();
    os::handle file = os::open_file(path, os::file_new);
    if (!file) {
        char code[24];
        error_code_text(os::last_error(), code);
        logline("capture off: cannot create ", path, code);
        return 0;
    }
    // Without a thread the host's own thread writes each buffer.
    start_writer();
    // 3DNow!'s prefetch bit or the later PREFETCHW bit; without either
    // the instruction may not exist, and the host's thread goes without.
    unsigned a = 0, b = 0, c = 0, d = 0;
    prefetch_write = __get_cpuid(0x80000001u, &a, &b, &c, &d) &&
                    ((c & (1u << 8)) || (d & (1u << 31)));
    // Every page of the ring is touched now, while the host waits for the
    // open anyway: left to the first vertices that reach each page, the
    // page faults would fall on the host's first frames of the recording.
    for (unsigned i = 0; i < ringsize; i++)
        for (unsigned at = 0; at < buffersize; at += 4096)
            ((volatile unsigned char *)ring[i])[at] = 0;
    history.reset();
    handedoff = false;
    written = 0;
    images = 0;
    used = 0;
    __atomic_store_n(&recording_file, file, __ATOMIC_RELEASE);
    __atomic_store_n(&on, true, __ATOMIC_RELAXED);
    worker_wake(writer);
    logline("capture on: writing ", path, "");
    return 1;
}

void putbytes(const void *data, unsigned length) {
    memcpy(buffer + used, data, length);
    used += length;
}

int insert_first_record(const unsigned char *record, unsigned length) {
    drop_open_upload();
    if (!recording_open() || handedoff || buffersize - used <= length)
        return 0;
    // After the comment that opens every recording.
    unsigned at = 0;
    if (used >= at + 2 && buffer[at] == vxc::opcomment)
        at += 2 + buffer[at + 1];
    memmove(buffer + at + length, buffer + at, used - at);
    memcpy(buffer + at, record, length);
    used += length;
    return 1;
}

void setbudget(uint64_t bytes) { budget = bytes; }
uint64_t recorded_bytes() {
    return __atomic_load_n(&written, __ATOMIC_RELAXED) + used +
           __atomic_load_n(&images, __ATOMIC_RELAXED);
}
// Near the budget the writer is waited for, so that the figure is the
// file's own and the recording ends at the frame that reached it.
bool overbudget() {
    if (!budget)
        return false;
    if (recorded_bytes() + 2 * buffersize >= budget)
        waitidle();
    return recorded_bytes() >= budget;
}

void flush_recording() { write_buffer(); }

void settle_recording() {
    write_buffer();
    waitidle();
}

void close_recording() {
    write_buffer();
    waitidle();
    used = 0;
    __atomic_store_n(&on, false, __ATOMIC_RELAXED);
    os::handle file = __atomic_exchange_n(&recording_file, nullptr, __ATOMIC_ACQ_REL);
    if (file)
        os::close_file(file);
}

void close_on_unload(bool process_exit) {
    say_host_waits();
    if (!process_exit || !worker_running(writer)) {
        close_recording();
        // In order: the writer has written everything, then the helpers and
        // the copier, which have nothing left, end.
        worker_stop(writer);
        stop_texel_workers();
        return;
    }
    // At process exit the writer was ended wherever it was.  Between two
    // jobs it left the file whole, and this thread writes the rest: the
    // buffers handed to it and the one being filled, which end with the
    // call the host died in (a plug-in that crashes), texels and all;
    // busy, the buffer it held is lost, and nothing more is written after
    // it.
    forget_texel_workers();
    worker_forget(writer);
    if (!__atomic_load_n(&writer_busy, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) != handed)
            write_handed(written_buffers);
        if (used > taken)
            encode_and_write(buffer + taken, used - taken);
    }
    used = 0;
    __atomic_store_n(&on, false, __ATOMIC_RELAXED);
    os::handle file = __atomic_exchange_n(&recording_file, nullptr, __ATOMIC_ACQ_REL);
    if (file)
        os::close_file(file);
}

// The records made so far still reach the writer, which stores their
// texels and writes nothing more.
void stop_capture(const char *reason, uint32_t error) {
    write_buffer();
    waitidle();
    stopped(reason, error);
}
