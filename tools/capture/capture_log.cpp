// The capture's log, its error text and its folders.  The log is one line
// for the start of a recording, one for its end and one for a failure,
// appended and never read; both the host's thread and the writer write it.
#include <string.h>

#include "os.h"
#include "pathsize.h"
#include "writer.h"

namespace {

char logpath[pathsize];
// One line is made at a time.
volatile int logging;

void appendlog(const char *line, unsigned length) {
    if (!logpath[0])
        return;
    os::handle log = os::open_file(logpath, os::file_append);
    if (!log) {
        os::debug_text(line);
        return;
    }
    os::write_file(log, line, length);
    os::close_file(log);
}

void appendtext(char *out, unsigned &at, unsigned size, const char *text) {
    while (*text && at + 1 < size)
        out[at++] = *text++;
    out[at] = 0;
}

char hexdigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

}  // namespace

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

void logline(const char *a, const char *b, const char *c) {
    static char line[3 * pathsize + 64];
    while (__atomic_exchange_n(&logging, 1, __ATOMIC_ACQUIRE))
        os::yield_thread();
    unsigned at = 0;
    unsigned fields[6];
    os::local_time(fields);
    char stamp[24] = "0000-00-00 00:00:00 ";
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
    __atomic_store_n(&logging, 0, __ATOMIC_RELEASE);
}
