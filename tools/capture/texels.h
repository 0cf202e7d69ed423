// Between the record writer (record_writer.cpp) and the texels
// (texels.cpp: the texel queue, the copier, the hashing helpers and the
// store's side of an upload).
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------- texels.cpp

// An upload record of the buffer as the file holds it: its texels stored
// first, when it carries them; out gets the record, and the length.  The
// writer's (or, at process exit, the host's thread's once the writer is
// gone).
unsigned store_upload(const unsigned char *record, unsigned char *out);
// An upload whose plug-in call never returned (the host went on after an
// exception in it) is dropped before anything reaches the writer.
void drop_open_upload();
// The hashing helpers start with the writer; all of them stop in order
// when the module goes, or are forgotten at process exit, where the system
// ended them wherever they were.
void start_texel_workers();
// The writer's, when it finds records: the helpers hash what came, and a
// copier that a host found parked is woken for the next upload.
void wake_texel_workers();
// One log line with the time the host waited for room in all, when it did.
void say_host_waits();
void stop_texel_workers();
void forget_texel_workers();
// The hold (texels.cpp): the writer's wait before a job while the host
// has not yet waited for it, and the host's release before it waits.
void wait_while_held();
void release_store();

// ---------------------------------------------------------- record_writer.cpp

// Ends the recording after a failure, on either thread.
void stopped(const char *reason, uint32_t error);
// Whether a recording's file is open.
bool recording_open();
// Bytes of new images stored, for the budget.
void count_image_bytes(uint64_t bytes);
// Whether the writer is between two jobs, its file whole and its counts
// current.
bool writer_idle();
