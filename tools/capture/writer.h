// The capture's output: the binary call record (see vxcformat.h), built in
// whole records in static buffers and written by a thread of its own
// (record_writer.cpp), the uploads' texels (texels.cpp), and the capture's
// own log (capture_log.cpp).
#pragma once

#include <stdint.h>

#include "vx_limits.h"
#include "vxcformat.h"

namespace capture_writer {

// Each buffer of the ring holds some 18000 vertices, a millisecond of a
// busy host, which is how often the writer looks for one; the reserve is
// more than the longest record.
constexpr unsigned buffersize = 1024 * 1024;
constexpr unsigned reserve = 512;

// The buffer that the host's thread fills; the writer thread encodes and
// writes the ones handed to it.
extern unsigned char *buffer;
extern unsigned used;  // bytes of whole records waiting for the writer
extern volatile bool on;
// Whether the processor has PREFETCHW (read once when a recording opens).
extern bool prefetch_write;

// Hands the buffer to the writer thread, waiting for it only when it is
// still busy with the one before.
void write_buffer();
// Lets the writer thread take the records of the buffer made so far, while
// the host's thread goes on filling it.
void publish();

}  // namespace capture_writer

// Creates folder\filename (the folder too, with its parents, when missing)
// and writes the signature.  Returns 0 and logs one line when the folder or
// the file cannot be made; the capture then stays off.
int open_recording(const char *folder, const char *filename);

// Whether a recording is being written.  Everything below does nothing once
// it is not.
inline bool recording() { return __atomic_load_n(&capture_writer::on, __ATOMIC_RELAXED); }

// One record is built in place: room() first (it may write the buffer out),
// then the put* calls, which never run past the reserve.  The record is
// complete at once; the buffer only ever holds whole records.
inline unsigned char *room() {
    if (capture_writer::buffersize - capture_writer::used < capture_writer::reserve)
        capture_writer::write_buffer();
    return capture_writer::buffer + capture_writer::used;
}
// A line of the ring was last read by the writer thread, on another
// processor, a few buffers ago; the host's first store to it waits for that
// processor to give it up, about as long as the host's whole vertex, and
// more when the two processors share no cache.  Claiming the line half a
// kilobyte ahead (PREFETCHW: a hint, it never faults) overlaps that wait
// with the vertices before it.
inline void claimahead(const unsigned char *out) {
    if (capture_writer::prefetch_write)
        __asm__ volatile("prefetchw %0" : : "m"(out[capture_writer::reserve]));
}
inline void put8(unsigned value) { capture_writer::buffer[capture_writer::used++] = (unsigned char)value; }
inline void put32(uint32_t value) {
    unsigned char *out = capture_writer::buffer + capture_writer::used;
    out[0] = (unsigned char)value;
    out[1] = (unsigned char)(value >> 8);
    out[2] = (unsigned char)(value >> 16);
    out[3] = (unsigned char)(value >> 24);
    capture_writer::used += 4;
}
void putbytes(const void *data, unsigned length);

// Puts a record right after the signature, before every record that came
// later; possible while nothing has gone to the writer yet.  Returns 0 when
// it is not.
int insert_first_record(const unsigned char *record, unsigned length);

// An upload with its texels, as one record, whether or not a recording
// runs: put_upload puts the record before the plug-in reads the texels, and
// finish_upload, once the plug-in's call has returned, hands it to the
// writer thread, which stores the texels (images.h) and writes the record
// with the image's name when a recording runs.  In between, the texels are
// copied into the capture's texel queue while the plug-in reads them (see
// texels.cpp), and nothing else may be recorded.  key (0 for none) names
// the shadow's place for the image, for put_kept_image.  The host's thread
// waits only when the queue is full (the log says so once), or for texels
// too many for the queue, which the writer stores from the host's own
// memory.
void put_upload(uint32_t handle, uint32_t level, const void *texels, uint32_t width,
                uint32_t height, uint32_t key);
void finish_upload();
// An upload's image reference to the image last stored under key.
void put_kept_image(uint32_t key, uint32_t width, uint32_t height);
// Shadow places for images: a texture slot's level.
constexpr uint32_t image_keys = vx_texturehandles * vx_maxtexturelevels + 1;

// The size budget in bytes, the recording and its new image files
// together; 0 for none.
void setbudget(uint64_t bytes);
// The texel queue's size in megabytes, a power of two from 16 to 256,
// before the queue is made; false for any other.  Where the process has no
// hole that large the queue takes half as much, down to 16 MiB.
bool set_queue_size(uint32_t megabytes);
// The hold, a setting for tests (texels.cpp): before the queue is made.
void set_store_hold(bool on);
// Makes the texel queue now, after the settings: the capture does it as it
// starts, while the host loads its plug-in, since committing and touching
// the queue's pages takes some 50 ms, which would otherwise fall on the
// host's first upload (which still makes it where nothing did before).
void make_texel_queue();
void release_texel_queue();
// Whether the budget is used up (checked by the capture at frame ends).
bool overbudget();
uint64_t recorded_bytes();

// Hands every record to the file.  Called at frame ends and when the
// plug-in is closed or unloaded; otherwise the buffer is written when full.
void flush_recording();
// The same, and waits until the writer has written it.
void settle_recording();
// Ends the recording: the rest is written and the file closed.
void close_recording();
// The same when the module is unloaded: at process exit the writer
// thread is gone already, and the rest is written here when it can be.
void close_on_unload(bool process_exit);

// Stops the recording for good after a failure: the file is cut back to
// its last complete record, and the reason goes to the log as one line.
void stop_capture(const char *reason, uint32_t error);

// The log: one line for the start of a recording, one for its end, one for
// a failure.  The log is appended to and never read.
void setlogpath(const char *path);
void logline(const char *a, const char *b, const char *c);


// " (error 0x00000005)", the Windows error code a person can look up.
void error_code_text(uint32_t error, char *out);
