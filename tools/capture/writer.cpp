// The script writer.  Plain Win32 file I/O through one static buffer: the
// host's vertex path must not wait for the disk or the heap, and the file
// must never hold half a line, whether the host is killed or the disk fills.
#include "writer.h"

#include <string.h>
#include <windows.h>

namespace {

// Large enough that a frame of a busy scene costs a handful of writes;
// the reserve is the longest line that can be built in place.
constexpr unsigned buffersize = 256 * 1024;
constexpr unsigned linereserve = 2048;

char buffer[buffersize];
unsigned used;       // complete lines waiting for the file
unsigned linestart;  // where the line being built starts
bool lineoverflow;
HANDLE script = INVALID_HANDLE_VALUE;
uint64_t written;    // bytes of complete lines in the file
char logpath[MAX_PATH];

void appendlog(const char *line, unsigned length) {
    if (!logpath[0])
        return;
    HANDLE log = CreateFileA(logpath, FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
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

// Makes every missing folder on the way, as a person expects of a folder
// setting such as C:\captures\today.
bool makefolder(const char *folder) {
    char path[MAX_PATH];
    size_t length = strlen(folder);
    if (length == 0 || length >= sizeof path)
        return false;
    memcpy(path, folder, length + 1);
    for (size_t i = 1; i <= length; i++) {
        if (path[i] != '\\' && path[i] != '/' && path[i] != 0)
            continue;
        if (path[i - 1] == ':' || path[i - 1] == '\\' || path[i - 1] == '/')
            continue;
        char kept = path[i];
        path[i] = 0;
        if (!CreateDirectoryA(path, NULL) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        path[i] = kept;
    }
    DWORD attributes = GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Writes the complete lines in the buffer.  On a short or failed write the
// file is cut back after the last line that reached it whole.
bool writebuffer() {
    if (script == INVALID_HANDLE_VALUE || used == 0)
        return true;
    DWORD done = 0;
    BOOL ok = WriteFile(script, buffer, used, &done, NULL);
    if (ok && done == used) {
        written += used;
        used = 0;
        return true;
    }
    uint32_t error = ok ? ERROR_DISK_FULL : GetLastError();
    unsigned keep = done <= used ? done : 0;
    while (keep > 0 && buffer[keep - 1] != '\n')
        keep--;
    LONG high = (LONG)((written + keep) >> 32);
    SetFilePointer(script, (LONG)(uint32_t)(written + keep), &high, FILE_BEGIN);
    SetEndOfFile(script);
    used = 0;
    stopcapture("writing the script failed", error);
    return false;
}

char hexdigit(unsigned value) {
    return "0123456789abcdef"[value & 15];
}

// " (error 0x00000005)", the Windows error code a person can look up.
void errortext(uint32_t error, char *out) {
    memcpy(out, " (error 0x", 10);
    for (int i = 0; i < 8; i++)
        out[10 + i] = hexdigit(error >> (28 - 4 * i));
    out[18] = ')';
    out[19] = 0;
}

}  // namespace

void setlogpath(const char *path) {
    size_t length = strlen(path);
    if (length < sizeof logpath)
        memcpy(logpath, path, length + 1);
}

void logline(const char *a, const char *b, const char *c) {
    char line[3 * MAX_PATH + 64];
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
}

int openscript(const char *folder, const char *filename) {
    char path[MAX_PATH];
    size_t folderlength = strlen(folder), namelength = strlen(filename);
    if (folderlength + namelength + 2 > sizeof path) {
        logline("capture off: the folder name is too long: ", folder, "");
        return 0;
    }
    if (!makefolder(folder)) {
        char code[24];
        errortext(GetLastError(), code);
        logline("capture off: cannot make the folder ", folder, code);
        return 0;
    }
    memcpy(path, folder, folderlength);
    path[folderlength] = '\\';
    memcpy(path + folderlength + 1, filename, namelength + 1);
    script = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (script == INVALID_HANDLE_VALUE) {
        char code[24];
        errortext(GetLastError(), code);
        logline("capture off: cannot create ", path, code);
        return 0;
    }
    used = linestart = 0;
    written = 0;
    logline("capture on: writing ", path, "");
    return 1;
}

int scripton() { return script != INVALID_HANDLE_VALUE; }

void beginline() {
    if (buffersize - used < linereserve)
        writebuffer();
    linestart = used;
    lineoverflow = false;
}

void putraw(const char *text) {
    while (*text) {
        if (used >= buffersize - 1) {
            lineoverflow = true;
            return;
        }
        buffer[used++] = *text++;
    }
}

void putword(const char *text) {
    putraw(" ");
    putraw(text);
}

// The number writers put at most 24 characters each straight into the
// buffer, with one test for room instead of one a character.
static bool room(unsigned count) {
    if (buffersize - used > count)
        return true;
    lineoverflow = true;
    return false;
}

void putint(int32_t value) {
    if (!room(16))
        return;
    char digits[12];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    char *out = buffer + used;
    *out++ = ' ';
    if (value < 0)
        *out++ = '-';
    while (n)
        *out++ = digits[--n];
    used = (unsigned)(out - buffer);
}

void puthex(uint32_t value) {
    if (!room(16))
        return;
    char *out = buffer + used;
    out[0] = ' ';
    out[1] = '0';
    out[2] = 'x';
    for (int i = 0; i < 8; i++)
        out[3 + i] = hexdigit(value >> (28 - 4 * i));
    used += 11;
}

void putfloat(uint32_t bits) {
    if (!room(32))
        return;
    buffer[used] = ' ';
    used += 1 + (unsigned)formatfloat(bits, buffer + used + 1);
}

void endline() {
    if (lineoverflow || used >= buffersize) {
        used = linestart;
        return;
    }
    buffer[used++] = '\n';
}

int insertsecondline(const char *text) {
    if (script == INVALID_HANDLE_VALUE || written != 0)
        return 0;
    unsigned length = (unsigned)strlen(text) + 1;
    if (buffersize - used <= length)
        return 0;
    char *first = (char *)memchr(buffer, '\n', used);
    unsigned at = first ? (unsigned)(first - buffer) + 1 : 0;
    memmove(buffer + at + length, buffer + at, used - at);
    memcpy(buffer + at, text, length - 1);
    buffer[at + length - 1] = '\n';
    used += length;
    return 1;
}

void flushscript() { writebuffer(); }

void closescript() {
    if (script == INVALID_HANDLE_VALUE)
        return;
    writebuffer();
    if (script != INVALID_HANDLE_VALUE) {
        CloseHandle(script);
        script = INVALID_HANDLE_VALUE;
    }
}

void stopcapture(const char *reason, uint32_t error) {
    if (script == INVALID_HANDLE_VALUE)
        return;
    HANDLE file = script;
    script = INVALID_HANDLE_VALUE;
    used = linestart = 0;
    CloseHandle(file);
    char code[24];
    errortext(error, code);
    logline("capture stopped: ", reason, code);
}

// A float as C99 writes it with %a (0x1.8p+0), from its bits alone: the
// host may have the x87 unit in 24-bit mode, and a NaN must keep its payload,
// so the value never passes through a floating-point register.
int formatfloat(uint32_t bits, char *out) {
    int at = 0;
    uint32_t exponent = (bits >> 23) & 0xff, mantissa = bits & 0x7fffff;
    if (exponent == 0xff && mantissa != 0) {
        const char *nan = "bits:";
        while (*nan)
            out[at++] = *nan++;
        for (int i = 0; i < 8; i++)
            out[at++] = hexdigit(bits >> (28 - 4 * i));
        out[at] = 0;
        return at;
    }
    if (bits >> 31)
        out[at++] = '-';
    if (exponent == 0xff) {
        memcpy(out + at, "inf", 4);
        return at + 3;
    }
    int power;
    out[at++] = '0';
    out[at++] = 'x';
    if (exponent == 0) {
        out[at++] = '0';
        power = mantissa ? -126 : 0;
    } else {
        out[at++] = '1';
        power = (int)exponent - 127;
    }
    // 23 mantissa bits shifted up to 24 make six whole hex digits.
    uint32_t fraction = mantissa << 1;
    int digits = 0;
    if (fraction) {
        int zeros = __builtin_ctz(fraction) / 4;
        fraction >>= 4 * zeros;
        digits = 6 - zeros;
    }
    if (digits > 0) {
        out[at++] = '.';
        for (int i = digits - 1; i >= 0; i--)
            out[at++] = hexdigit(fraction >> (4 * i));
    }
    out[at++] = 'p';
    out[at++] = power < 0 ? '-' : '+';
    unsigned magnitude = (unsigned)(power < 0 ? -power : power);
    if (magnitude >= 100)
        out[at++] = (char)('0' + magnitude / 100);
    if (magnitude >= 10)
        out[at++] = (char)('0' + magnitude / 10 % 10);
    out[at++] = (char)('0' + magnitude % 10);
    out[at] = 0;
    return at;
}
