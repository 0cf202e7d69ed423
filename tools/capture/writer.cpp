// The record writer.  Plain Win32 file I/O through one static buffer: the
// host's vertex path must not wait for the disk or the heap, and the file
// must never hold half a record, whether the host is killed or the disk
// fills.
#include "writer.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <string.h>
#include <windows.h>

#include "images.h"
#include "paths.h"

#include "vxcformat.h"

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

void error_code_text(uint32_t error, char *out);
void logline(const char *a, const char *b, const char *c);
void drop_open_upload();

namespace {

// The records go to the file through a thread of the capture's own: the
// host's thread copies each call into a buffer of the ring and hands a full
// one over; the writer thread encodes its vertices (vxcformat.h) and
// writes it while the host fills the next.  The host's thread waits only
// when the writer is still busy with every other buffer of the ring.
unsigned lengths[ringsize];
// Buffers handed over and buffers written, counted from the start; the
// host's thread fills ring[handed % ringsize] while fewer than ringsize
// buffers wait for the writer.
volatile unsigned handed, written_buffers;
// Bytes of the buffer being filled that the writer may take already (an
// upload's, which should not wait for the buffer to fill), and those it
// took (the writer's own).
volatile unsigned published;
unsigned taken;
HANDLE writer;
HANDLE work;  // wakes a writer that waits while nothing comes
volatile LONG waiting;  // the writer waits for work, and wants the event set
bool handedoff;  // records went to the writer since the file was opened
// The writer is taking or writing records; between two looks, while it
// sleeps, everything it has written is whole and its counts are current.
volatile LONG writerbusy;
// A vertex of 57 bytes encodes to at most 73, an upload of 22 to 34, plus
// the slack of the encoder's 4-byte stores.
unsigned char encoded[capture_writer::buffersize * 2 + 64];
vxc::vertex_history history;

// The texel queue: a ring of bytes that the host's thread copies each
// upload's texels into, at positions counted from the start, and the
// writer frees in the same order; an upload does not wrap, it starts
// again at the queue's beginning.  64 MiB holds some 250 images of
// 256x256, a second of a host that streams them faster than they can be
// stored; in a process whose address space has no such hole left the
// queue takes half as much, down to 16 MiB.
uint32_t queuesize = 64u << 20;
constexpr uint32_t smallestqueue = 16u << 20;
// An upload of more texels than this is stored from the host's memory.
constexpr uint32_t largestqueued = 8u << 20;
unsigned char *queue;  // reserved at the first upload
bool noqueue;          // and it could not be
uint32_t queuehead;    // the host's
volatile uint32_t queuetail;
bool toldfull;
// Image records taken by the writer, for a host that waits on its own
// texels.
volatile uint32_t imagesput, imagesdone;

// Hashing an image takes longer than writing it (a 256x256 image 110 us on
// the host's 32-bit code, its write 80 us), so threads of their own hash the
// uploads ahead of the writer, which then mostly writes.  Upload n (counted
// from the start, as imagesput counts) is job n % jobcount; whoever moves
// its state from free to claimed hashes it, a helper or, when it gets
// there first, the writer itself, which never waits for a helper that has
// not begun.  The host waits while jobcount uploads are not yet stored.
constexpr unsigned jobcount = 1024;
enum : LONG { jobfree, jobclaimed, jobhashed };
struct hashjob {
    const void *texels;
    uint32_t width, height;
    uint64_t hash[2];
    volatile LONG state;
};
hashjob jobs[jobcount];
volatile uint32_t nextjob;  // the next job a helper looks at
constexpr int helpercount = 2;
HANDLE helpers[helpercount];
HANDLE helperwork[helpercount];  // wakes a helper that waits while nothing comes
volatile LONG helperwaiting[helpercount];

struct stored_image {
    unsigned char kind;  // vxc::imagefile, or the placeholder
    uint32_t width, height;
    uint64_t hash[2];
};
// The image last stored under each key.
stored_image kept[imagekeys];

HANDLE file = INVALID_HANDLE_VALUE;
uint64_t written;  // bytes of whole records in the file (the writer's)
uint64_t images;   // bytes of image files written for this recording
uint64_t budget;
char logpath[pathsize];

void appendlog(const char *line, unsigned length) {
    if (!logpath[0])
        return;
    HANDLE log = createfile8(logpath, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
    if (log == INVALID_HANDLE_VALUE) {
        OutputDebugStringA(line);
        return;
    }
    DWORD done;
    WriteFile(log, line, length, &done, NULL);
    CloseHandle(log);
}

void appendtext(char *out, unsigned &at, unsigned size, const char *text) {
    while (*text && at + 1 < size)
        out[at++] = *text++;
    out[at] = 0;
}

char hexdigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

// Ends the recording after a failure, on either thread.
void stopped(const char *reason, uint32_t error) {
    if (file == INVALID_HANDLE_VALUE)
        return;
    HANDLE closing = file;
    file = INVALID_HANDLE_VALUE;
    on = false;
    CloseHandle(closing);
    char code[24];
    if (error)
        error_code_text(error, code);
    else
        code[0] = 0;
    logline("capture stopped: ", reason, code);
}

// One turn of the host's wait for another of the capture's threads.  What
// it waits for (the writer to give back a buffer of the ring) is often
// some microseconds off, and a Sleep takes a millisecond or more, so it
// spins first, then yields its processor, and sleeps only after some
// milliseconds.
void waitturn(unsigned &turns) {
    if (turns < 2000)
        YieldProcessor();
    else if (turns < 4000)
        SwitchToThread();
    else
        Sleep(1);
    turns++;
}

void putword(unsigned char *out, uint32_t value) { memcpy(out, &value, 4); }
uint32_t getword(const unsigned char *in) {
    uint32_t value;
    memcpy(&value, in, 4);
    return value;
}

// Hashes job number n unless someone else has claimed it.
bool runjob(uint32_t n) {
    hashjob &job = jobs[n % jobcount];
    if (InterlockedCompareExchange(&job.state, jobclaimed, jobfree) != jobfree)
        return false;
    hashimage(job.texels, (int)job.width, (int)job.height, job.hash);
    __atomic_store_n(&job.state, jobhashed, __ATOMIC_RELEASE);
    return true;
}

// At process exit the helpers were ended wherever they were, perhaps
// halfway through a hash that nobody will finish.
bool helpersgone;

// The hash of the upload the writer stores now, job n.
const uint64_t *jobhash(uint32_t n) {
    hashjob &job = jobs[n % jobcount];
    if (!runjob(n))
        for (unsigned spins = 0; __atomic_load_n(&job.state, __ATOMIC_ACQUIRE) != jobhashed;
             spins++) {
            if (helpersgone) {
                hashimage(job.texels, (int)job.width, (int)job.height, job.hash);
                break;
            }
            if (spins < 4096)
                YieldProcessor();
            else
                Sleep(0);
        }
    return job.hash;
}

// A helper looks for uploads as often as the writer does, and waits for
// its event after half a second without one.
DWORD WINAPI helperloop(LPVOID parameter) {
    int me = (int)(intptr_t)parameter;
    unsigned idle = 0;
    for (;;) {
        uint32_t n = __atomic_load_n(&nextjob, __ATOMIC_ACQUIRE);
        if (n != __atomic_load_n(&imagesput, __ATOMIC_ACQUIRE)) {
            if (InterlockedCompareExchange((volatile LONG *)&nextjob, (LONG)(n + 1), (LONG)n) ==
                (LONG)n)
                runjob(n);
            idle = 0;
        } else if (idle++ < 500) {
            Sleep(1);
        } else {
            __atomic_store_n(&helperwaiting[me], 1, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&imagesput, __ATOMIC_SEQ_CST) == n)
                WaitForSingleObject(helperwork[me], 100);
            __atomic_store_n(&helperwaiting[me], 0, __ATOMIC_SEQ_CST);
        }
    }
}

void wakehelpers() {
    for (int i = 0; i < helpercount; i++)
        if (__atomic_load_n(&helperwaiting[i], __ATOMIC_SEQ_CST) && helperwork[i])
            SetEvent(helperwork[i]);
}

// Without helpers the writer hashes every upload itself.
void starthelpers() {
    for (int i = 0; i < helpercount; i++) {
        if (helpers[i])
            continue;
        if (!helperwork[i])
            helperwork[i] = CreateEventA(NULL, FALSE, FALSE, NULL);
        if (helperwork[i])
            helpers[i] = CreateThread(NULL, 64 * 1024, helperloop, (LPVOID)(intptr_t)i, 0, NULL);
    }
}

void stophelpers() {
    for (int i = 0; i < helpercount; i++)
        if (helpers[i]) {
            TerminateThread(helpers[i], 0);
            CloseHandle(helpers[i]);
            helpers[i] = NULL;
        }
}

void stopcopier();

// An upload record of the buffer as the file holds it: its texels stored
// first, when it carries them; out gets the record, and the length.
unsigned store_upload(const unsigned char *record, unsigned char *out) {
    unsigned kind = record[9];
    memcpy(out, record, 9);
    stored_image image = {vxc::image_placeholder, 0, 0, {0, 0}};
    uint32_t width = getword(record + 10), height = getword(record + 14);
    uint32_t key = getword(record + 18);
    if (kind == vxc::imagequeued || kind == vxc::imagehost) {
        uint32_t position = getword(record + 22);
        const void *texels = kind == vxc::imagequeued
                                 ? (const void *)(queue + (position & (queuesize - 1)))
                                 : (const void *)(uintptr_t)position;
        uint64_t bytes = 0;
        uint32_t error = 0;
        const uint64_t *hash = jobhash(imagesdone);
        image.hash[0] = hash[0];
        image.hash[1] = hash[1];
        if (storeimage(texels, (int)width, (int)height, image.hash, &bytes, &error)) {
            image.kind = vxc::imagefile;
            image.width = width;
            image.height = height;
            __atomic_add_fetch(&images, bytes, __ATOMIC_RELAXED);
        } else if (file != INVALID_HANDLE_VALUE) {
            stopped("writing a texture image failed", error);
        }
        if (kind == vxc::imagequeued)
            __atomic_store_n(&queuetail, position + width * height * 4, __ATOMIC_RELEASE);
        __atomic_store_n(&imagesdone, imagesdone + 1, __ATOMIC_RELEASE);
        if (key && key < imagekeys)
            kept[key] = image;
    } else if (kind == vxc::imagekept && key && key < imagekeys) {
        image = kept[key];
    } else if (kind == vxc::imagedropped && key && key < imagekeys) {
        kept[key] = image;
    }
    if (image.kind != vxc::imagefile) {
        out[9] = vxc::image_placeholder;
        return 10;
    }
    out[9] = vxc::imagefile;
    putword(out + 10, image.width);
    putword(out + 14, image.height);
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 8; b++)
            out[18 + 8 * i + b] = (unsigned char)(image.hash[i] >> (8 * b));
    return 34;
}

// Encodes whole records and writes them; their texels are stored whether
// or not a file is open.  On a short or failed write the file is cut back
// to where this write began: everything before it is whole records, and
// nothing after it is kept.
void encode_and_write(const unsigned char *records, unsigned length) {
    unsigned out = 0;
    if (written == 0 && file != INVALID_HANDLE_VALUE) {
        memcpy(encoded, vxc::signature, sizeof vxc::signature);
        out = sizeof vxc::signature;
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
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    BOOL ok = WriteFile(file, encoded, out, &done, NULL);
    if (ok && done == out) {
        __atomic_store_n(&written, written + out, __ATOMIC_RELAXED);
        return;
    }
    uint32_t error = ok ? ERROR_DISK_FULL : GetLastError();
    LONG high = (LONG)(written >> 32);
    SetFilePointer(file, (LONG)(uint32_t)written, &high, FILE_BEGIN);
    SetEndOfFile(file);
    stopped("writing the capture failed", error);
}

// Buffer n, handed to the writer, written from where the writer had taken
// it to.
void write_handed(unsigned n) {
    unsigned length = lengths[n % ringsize];
    if (length > taken)
        encode_and_write(ring[n % ringsize] + taken, length - taken);
    taken = 0;
    __atomic_store_n(&written_buffers, n + 1, __ATOMIC_RELEASE);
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

// While a recording runs the writer looks for a buffer every millisecond
// (a Sleep, which under Wine stays in the process) rather than being woken
// by an event: an event is a round trip to the server, whose delays under
// load the host's thread would pay at every hand-over.
// Without a recording it looks as often for a while after the last
// records it took (the host may be streaming textures), then waits for
// the event, which the host sets only while it waits.
DWORD WINAPI writerloop(LPVOID) {
    unsigned idle = 0;
    for (;;) {
        __atomic_store_n(&writerbusy, 1, __ATOMIC_SEQ_CST);
        unsigned next = __atomic_load_n(&written_buffers, __ATOMIC_RELAXED);
        if (next != __atomic_load_n(&handed, __ATOMIC_ACQUIRE)) {
            write_handed(next);
            idle = 0;
        } else if (take_published(next)) {
            idle = 0;
        } else if (on || idle++ < 500) {
            __atomic_store_n(&writerbusy, 0, __ATOMIC_RELEASE);
            Sleep(1);
        } else {
            __atomic_store_n(&writerbusy, 0, __ATOMIC_RELEASE);
            __atomic_store_n(&waiting, 1, __ATOMIC_SEQ_CST);
            if (__atomic_load_n(&handed, __ATOMIC_SEQ_CST) == next &&
                __atomic_load_n(&published, __ATOMIC_SEQ_CST) <= taken)
                WaitForSingleObject(work, 100);
            __atomic_store_n(&waiting, 0, __ATOMIC_SEQ_CST);
        }
    }
}

void wakewriter() {
    if (__atomic_load_n(&waiting, __ATOMIC_SEQ_CST) && work)
        SetEvent(work);
}

bool start_writer() {
    if (writer)
        return true;
    work = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (work)
        writer = CreateThread(NULL, 64 * 1024, writerloop, NULL, 0, NULL);
    if (writer)
        starthelpers();
    return writer != NULL;
}

// Until the writer has written every buffer handed to it.
void waitidle() {
    while (__atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) != handed)
        Sleep(1);
}

// Until the next buffer of the ring is free.
void waitroom() {
    for (unsigned turns = 0;
         handed - __atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) >= ringsize;)
        waitturn(turns);
}

}  // namespace

// Hands the records made so far to the writer, after the one before.
void capture_writer::write_buffer() {
    drop_open_upload();
    if (used == 0)
        return;
    if (!writer && !start_writer()) {
        encode_and_write(buffer, used);
        used = 0;
        return;
    }
    lengths[handed % ringsize] = used;
    // The published length belongs to the next buffer from here on.
    __atomic_store_n(&published, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&handed, handed + 1, __ATOMIC_SEQ_CST);
    wakewriter();
    waitroom();
    buffer = ::ring[handed % ringsize];
    used = 0;
    handedoff = true;
    // The budget is looked at when a frame ends; a host that never ends
    // its frame is stopped at twice the budget all the same.
    if (budget && file != INVALID_HANDLE_VALUE &&
        __atomic_load_n(&written, __ATOMIC_RELAXED) + __atomic_load_n(&images, __ATOMIC_RELAXED) >=
            2 * budget) {
        waitidle();
        stopped("the size budget is used up inside one frame", 0);
    }
}

void capture_writer::publish() {
    drop_open_upload();
    if (!writer && !start_writer()) {
        write_buffer();
        return;
    }
    __atomic_store_n(&published, used, __ATOMIC_SEQ_CST);
    handedoff = true;
    wakewriter();
}

void error_code_text(uint32_t error, char *out) {
    memcpy(out, " (error 0x", 10);
    for (int i = 0; i < 8; i++)
        out[10 + i] = hexdigit(error >> (28 - 4 * i));
    out[18] = ')';
    out[19] = 0;
}

void setlogpath(const char *path) {
    size_t length = strlen(path);
    if (length < sizeof logpath)
        memcpy(logpath, path, length + 1);
}

// Both threads log; one line is made at a time.
volatile LONG logging;

void logline(const char *a, const char *b, const char *c) {
    static char line[3 * pathsize + 64];
    while (InterlockedExchange(&logging, 1))
        Sleep(0);
    unsigned at = 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[24] = "0000-00-00 00:00:00 ";
    unsigned fields[6] = {now.wYear, now.wMonth, now.wDay,
                          now.wHour, now.wMinute, now.wSecond};
    unsigned places[6] = {3, 6, 9, 12, 15, 18};
    for (int i = 0; i < 6; i++)
        for (unsigned v = fields[i], p = places[i]; v && p < 20; v /= 10, p--)
            stamp[p] = (char)('0' + v % 10);
    appendtext(line, at, sizeof line, stamp);
    appendtext(line, at, sizeof line, a);
    appendtext(line, at, sizeof line, b);
    appendtext(line, at, sizeof line, c);
    appendtext(line, at, sizeof line, "\r\n");
    appendlog(line, at);
    InterlockedExchange(&logging, 0);
}

int open_recording(const char *folder, const char *filename) {
    static char path[pathsize];  // the host's thread's alone
    size_t folder_length = strlen(folder), namelength = strlen(filename);
    if (folder_length + namelength + 2 > sizeof path) {
        logline("capture off: the folder name is too long: ", folder, "");
        return 0;
    }
    if (!make_folders(folder)) {
        char code[24];
        error_code_text(GetLastError(), code);
        logline("capture off: cannot make the folder ", folder, code);
        return 0;
    }
    memcpy(path, folder, folder_length);
    path[folder_length] = '\\';
    memcpy(path + folder_length + 1, filename, namelength + 1);
    // The uploads before the recording are stored, and are not part of it.
    write_buffer();
    waitidle();
    file = createfile8(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        char code[24];
        error_code_text(GetLastError(), code);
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
    on = true;
    if (work)
        SetEvent(work);
    logline("capture on: writing ", path, "");
    return 1;
}

void putbytes(const void *data, unsigned length) {
    memcpy(buffer + used, data, length);
    used += length;
}

int insert_first_record(const unsigned char *record, unsigned length) {
    drop_open_upload();
    if (file == INVALID_HANDLE_VALUE || handedoff || buffersize - used <= length)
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
    on = false;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

void close_on_unload(bool process_exit) {
    if (!process_exit || !writer) {
        close_recording();
        // Parked in its wait, holding nothing: the module is about to go.
        if (writer) {
            TerminateThread(writer, 0);
            CloseHandle(writer);
            writer = NULL;
        }
        stophelpers();
        stopcopier();
        return;
    }
    // At process exit the writer was ended wherever it was.  Between two
    // looks it left the file whole, and this thread writes the rest: the
    // buffers handed to it and the one being filled, which end with the
    // call the host died in (a plug-in that crashes), texels and all;
    // busy, the buffer it held is lost, and nothing more is written after
    // it.
    helpersgone = true;
    if (!__atomic_load_n(&writerbusy, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&written_buffers, __ATOMIC_ACQUIRE) != handed)
            write_handed(written_buffers);
        if (used > taken)
            encode_and_write(buffer + taken, used - taken);
    }
    used = 0;
    on = false;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

// The records made so far still reach the writer, which stores their
// texels and writes nothing more.
void stop_capture(const char *reason, uint32_t error) {
    write_buffer();
    waitidle();
    stopped(reason, error);
}

// ------------------------------------------------------------ uploads

namespace {

// The copy is the whole of an upload's cost to the host, and it is of
// images that the writer reads back only later, from memory: stores that
// go around the cache (SSE2's MOVNTDQ) leave the host's own working set in
// place and need not read each line before they write it.
bool streaming_stores;

__attribute__((target("sse2"))) void streamcopy(unsigned char *to, const unsigned char *from,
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

void copytexels(unsigned char *to, const void *from, uint32_t bytes) {
    if (streaming_stores)
        streamcopy(to, (const unsigned char *)from, bytes);
    else
        memcpy(to, from, bytes);
}

// The queue's pages are touched once when it is made, so that no upload
// pays their first faults.
void makequeue() {
    for (;;) {
        queue = (unsigned char *)VirtualAlloc(NULL, queuesize, MEM_RESERVE | MEM_COMMIT,
                                              PAGE_READWRITE);
        if (queue || queuesize == smallestqueue)
            break;
        queuesize /= 2;
    }
    noqueue = !queue;
    if (queue)
        for (uint32_t at = 0; at < queuesize; at += 4096)
            queue[at] = 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    streaming_stores = __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26));
}

void saidfull() {
    if (!toldfull) {
        toldfull = true;
        logline("capture: the texel queue is full; the host waits while the images "
                "are stored", "", "");
    }
}

// Room for bytes of texels in the queue, waiting while the writer frees
// the queue's oldest; 0 when the queue cannot hold them at all.
unsigned char *queueroom(uint32_t bytes, uint32_t &position) {
    if (!queue && !noqueue)
        makequeue();
    if (!queue || bytes > largestqueued)
        return nullptr;
    uint32_t start = queuehead;
    if ((start & (queuesize - 1)) + bytes > queuesize)
        start = (start | (queuesize - 1)) + 1;
    if (start + bytes - __atomic_load_n(&queuetail, __ATOMIC_ACQUIRE) > queuesize) {
        saidfull();
        // Until a quarter of the queue is free besides: waking for each
        // image the writer frees would take turns with it, an image a
        // sleep.
        publish();
        while (start + bytes + queuesize / 4 - __atomic_load_n(&queuetail, __ATOMIC_ACQUIRE) >
               queuesize)
            Sleep(1);
    }
    queuehead = start + bytes;
    position = start;
    return queue + (start & (queuesize - 1));
}

// The copier: while the plug-in reads an upload's texels, which the host
// leaves as they are until the call returns, a thread of the capture's own
// copies them into the queue.  Both copies read the same memory at the
// same time and take about as long, so the host's thread waits for the
// copier only when it is slower than the plug-in.  The host's thread
// offers each copy and takes it back when the copier has not begun it, so
// it never waits for a copier that is not there.  The copier spins for
// 200 us after each copy, some five times the gap between the uploads of a
// host that streams them, then waits for its event, which the next upload
// sets.  (Spinning for a millisecond, across the frame ends of a host that
// streams a few textures a frame, cost such a host more than it saved: the
// processor it held is one the host's own threads lacked.)
enum : LONG { copynone, copyoffered, copytaken, copydone };
struct copytask {
    unsigned char *to;
    const void *from;
    uint32_t bytes;
};
copytask task;
volatile LONG copystate;
HANDLE copier, copierwork;
volatile LONG copierwaiting;
bool nocopier;  // it could not be started

double spinticks;
int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

DWORD WINAPI copierloop(LPVOID) {
    int64_t until = ticks() + (int64_t)spinticks;
    for (unsigned spins = 0;; spins++) {
        if (__atomic_load_n(&copystate, __ATOMIC_ACQUIRE) == copyoffered &&
            InterlockedCompareExchange(&copystate, copytaken, copyoffered) == copyoffered) {
            copytexels(task.to, task.from, task.bytes);
            __atomic_store_n(&copystate, copydone, __ATOMIC_RELEASE);
            until = ticks() + (int64_t)spinticks;
            continue;
        }
        if (spins % 64 || ticks() < until) {
            YieldProcessor();
            continue;
        }
        __atomic_store_n(&copierwaiting, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&copystate, __ATOMIC_SEQ_CST) != copyoffered)
            WaitForSingleObject(copierwork, INFINITE);
        __atomic_store_n(&copierwaiting, 0, __ATOMIC_SEQ_CST);
        until = ticks() + (int64_t)spinticks;
    }
}

// Below this the host's thread copies at once: a copy of 64 KiB of texels
// that the plug-in has just read takes a few microseconds, about what
// waking the copier costs under Wine.
constexpr uint32_t smallestoffered = 64 * 1024;

// Offers the copy to the copier, which it starts when it is the first use.
void offercopy(unsigned char *to, const void *from, uint32_t bytes) {
    task = {to, from, bytes};
    if (bytes < smallestoffered)
        return;
    if (!copier && !nocopier) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        spinticks = (double)frequency.QuadPart / 5000.0;
        copierwork = CreateEventA(NULL, FALSE, FALSE, NULL);
        if (copierwork)
            copier = CreateThread(NULL, 64 * 1024, copierloop, NULL, 0, NULL);
        nocopier = !copier;
    }
    if (!copier)
        return;
    __atomic_store_n(&copystate, copyoffered, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&copierwaiting, __ATOMIC_SEQ_CST))
        SetEvent(copierwork);
}

// The copy made, by whichever thread took it.
void endcopy() {
    if (__atomic_load_n(&copystate, __ATOMIC_ACQUIRE) == copynone ||
        InterlockedCompareExchange(&copystate, copytaken, copyoffered) == copyoffered)
        copytexels(task.to, task.from, task.bytes);
    else
        for (unsigned turns = 0; __atomic_load_n(&copystate, __ATOMIC_ACQUIRE) != copydone;)
            waitturn(turns);
    __atomic_store_n(&copystate, copynone, __ATOMIC_RELAXED);
}

// Between uploads the copier holds nothing.
void stopcopier() {
    if (copier) {
        TerminateThread(copier, 0);
        CloseHandle(copier);
        copier = NULL;
    }
}

// The upload between putupload and finish_upload: its record, already in
// the buffer but not yet published, and its room in the queue.
struct openupload {
    unsigned char *record;
    unsigned char *copy;  // null: the writer stores the host's own texels
    uint32_t position;
};
openupload current;

}  // namespace

// An upload whose plug-in call never returned (the host went on after an
// exception in it) is dropped before anything reaches the writer: the
// copier is let finish, and the record becomes a placeholder.
void drop_open_upload() {
    if (!current.record)
        return;
    if (current.copy)
        endcopy();
    current.record[9] = vxc::imagedropped;
    current.record = nullptr;
}

void putupload(uint32_t handle, uint32_t level, const void *texels, uint32_t width,
               uint32_t height, uint32_t key) {
    drop_open_upload();
    uint32_t bytes = width * height * 4, position = 0;
    unsigned char *copy = queueroom(bytes, position);
    // A job is free again once its upload of jobcount before is stored.
    if (imagesput - __atomic_load_n(&imagesdone, __ATOMIC_ACQUIRE) >= jobcount) {
        saidfull();
        publish();
        while (imagesput - __atomic_load_n(&imagesdone, __ATOMIC_ACQUIRE) >= jobcount)
            Sleep(1);
    }
    // Until finish_upload the record names the host's texels, which is
    // what it keeps if the plug-in never returns and the process ends:
    // the capture then stores them from there.
    hashjob &job = jobs[imagesput % jobcount];
    job.texels = texels;
    job.width = width;
    job.height = height;
    __atomic_store_n(&job.state, jobfree, __ATOMIC_RELEASE);
    current = {room(), copy, position};
    put8(vxc::oploadtexturelevel);
    put32(handle);
    put32(level);
    put8(vxc::imagehost);
    put32(width);
    put32(height);
    put32(key);
    put32((uint32_t)(uintptr_t)texels);
    if (copy)
        offercopy(copy, texels, bytes);
}

void finish_upload() {
    if (!current.record)
        return;
    unsigned char *copy = current.copy;
    if (copy) {
        endcopy();
        jobs[imagesput % jobcount].texels = copy;
        current.record[9] = vxc::imagequeued;
        putword(current.record + 22, current.position);
    }
    current.record = nullptr;
    uint32_t mine = imagesput + 1;
    __atomic_store_n(&imagesput, mine, __ATOMIC_SEQ_CST);
    wakehelpers();
    publish();
    if (!copy) {
        // The writer reads the host's own texels, which stay put until then.
        while (__atomic_load_n(&imagesdone, __ATOMIC_ACQUIRE) - mine > 0x80000000u)
            Sleep(1);
    }
}

void put_kept_image(uint32_t key, uint32_t width, uint32_t height) {
    put8(vxc::imagekept);
    put32(width);
    put32(height);
    put32(key);
}
