// The call log, the renderings of arguments, pointer names, the reset, and
// the line diff of two call lists.
#include "stand.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "record.h"

namespace stand {
namespace {

std::vector<std::string> calllog; // since the last take
// A count rather than a flag, so that nested guards keep inside() true until the outermost one
// ends.
int depth = 0;
std::map<const void *, std::string> ptrnames;

// A ring of buffers for renderings; long enough for a quoted 512-byte text
// with every byte escaped.
char ring[16][2200];
int ringnext = 0;

// A rendering lasts until sixteen more buffers have been taken. One log line must not need more
// than that, and floats() takes one for itself plus one per value: five for a colour.
char *nextbuf() {
    char *buf = ring[ringnext];
    ringnext = (ringnext + 1) % 16;
    return buf;
}

void vline(const char *format, va_list args) {
    // Covers the growth of the log too, so inside() is true for those allocations. Lines are cut
    // at 8191 characters.
    rec::guard g;
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    calllog.emplace_back(text);
}

} // namespace

namespace rec {

HGLRC currentcontext = NULL;
int offcontextcalls = 0;

guard::guard() { depth++; }
guard::~guard() { depth--; }

void line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vline(format, args);
    va_end(args);
}

void gl(const char *format, ...) {
    // The call is counted but still logged, so the order of calls stays complete.
    if (currentcontext == NULL)
        offcontextcalls++;
    va_list args;
    va_start(args, format);
    vline(format, args);
    va_end(args);
}

const char *f(float value) {
    // C libraries may print a NaN with a sign or payload, so a fixed word keeps log lines
    // comparable.
    char *buf = nextbuf();
    if (isnan(value))
        snprintf(buf, sizeof ring[0], "nan");
    else
        snprintf(buf, sizeof ring[0], "%.9g", (double)value);
    return buf;
}

const char *d(double value) {
    char *buf = nextbuf();
    if (isnan(value))
        snprintf(buf, sizeof ring[0], "nan");
    else
        snprintf(buf, sizeof ring[0], "%.17g", value);
    return buf;
}

const char *floats(const float *values, int count) {
    char *buf = nextbuf();
    if (values == NULL) {
        snprintf(buf, sizeof ring[0], "NULL");
        return buf;
    }
    size_t used = 0;
    buf[used++] = '{';
    // Each pass appends at used, overwriting the previous terminator: 1 and 0.5 grow from "{1" to
    // "{1, 0.5" before the brace closes it.
    for (int i = 0; i < count; i++)
        used += (size_t)snprintf(buf + used, sizeof ring[0] - used, "%s%s",
                                 i ? ", " : "", f(values[i]));
    snprintf(buf + used, sizeof ring[0] - used, "}");
    return buf;
}

const char *ptr(const void *pointer) {
    if (pointer == NULL)
        return "NULL";
    // A registered name is returned from the map itself and stays valid until it is renamed or
    // reset() clears the map; other results live in the ring.
    auto found = ptrnames.find(pointer);
    if (found != ptrnames.end())
        return found->second.c_str();
    char *buf = nextbuf();
    snprintf(buf, sizeof ring[0], "@%p", pointer);
    return buf;
}

const char *str(const char *text) {
    if (text == NULL)
        return "NULL";
    char *buf = nextbuf();
    // The loop ends once used reaches 2192. The last byte may start at 2191 and take four
    // characters, to 2195, so the closing quote and terminator still fit in 2200.
    size_t used = 0, room = sizeof ring[0] - 8;
    buf[used++] = '"';
    for (const unsigned char *c = (const unsigned char *)text;
         *c && used < room; c++) {
        switch (*c) {
        case '\n': buf[used++] = '\\'; buf[used++] = 'n'; break;
        case '\t': buf[used++] = '\\'; buf[used++] = 't'; break;
        case '"': buf[used++] = '\\'; buf[used++] = '"'; break;
        case '\\': buf[used++] = '\\'; buf[used++] = '\\'; break;
        default:
            // Size 5 is a backslash, an x, two digits and the terminator, which the next character
            // overwrites. Byte 7 becomes \x07.
            if (*c < 0x20 || *c >= 0x7f)
                used += (size_t)snprintf(buf + used, 5, "\\x%02x", *c);
            else
                buf[used++] = (char)*c;
        }
    }
    buf[used++] = '"';
    buf[used] = 0;
    return buf;
}

const char *hex(unsigned int value) {
    char *buf = nextbuf();
    snprintf(buf, sizeof ring[0], "0x%x", value);
    return buf;
}

} // namespace rec

void reset() {
    calllog.clear();
    ptrnames.clear();
    rec::currentcontext = NULL;
    rec::offcontextcalls = 0;
    rec::resetwindows();
    rec::resetgl();
    // Zeroed before DllMain runs, since doing it afterwards would wipe whatever the attach
    // notification stores. The names are registered after ptrnames is cleared for the same reason.
    plugstate = plugstaterecord{};
    nameptr(plugstate.texnames, "texnames");
    nameptr(&plugstate.pixfmt, "&pixfmt");
    nameptr(plugstate.fogcolor, "fogcolor");
    DllMain(instance(), DLL_PROCESS_ATTACH, NULL);
    take();
}

std::vector<std::string> take() {
    std::vector<std::string> since;
    // The swap hands over the lines without copying them and leaves the log empty.
    since.swap(calllog);
    return since;
}

const std::vector<std::string> &peek() { return calllog; }

void nameptr(const void *pointer, const char *name) {
    rec::guard g;
    ptrnames[pointer] = name;
}

// Returns a copy, so a test may keep it while the ring moves on; f() and d() below do the same.
std::string ptrname(const void *pointer) { return rec::ptr(pointer); }

bool inside() { return depth > 0; }

std::string f(float value) { return rec::f(value); }
std::string d(double value) { return rec::d(value); }

calllist calllist::operator+(const calllist &more) const {
    calllist both = *this;
    both.lines.insert(both.lines.end(), more.lines.begin(), more.lines.end());
    return both;
}

// A longest-common-subsequence diff; call lists are short enough for the
// quadratic table (a few thousand lines at most).
::testing::AssertionResult samecalls(const char *, const char *,
                                     const calllist &expected,
                                     const calllist &actual) {
    const std::vector<std::string> &e = expected.lines, &a = actual.lines;
    if (e == a)
        return ::testing::AssertionSuccess();
    size_t n = e.size(), m = a.size();
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1));
    // lcs[i][j] is the length of the longest common subsequence of e from i and a from j. Filling
    // from the end finds the larger indices ready; the extra row and column of zeros stand for
    // empty tails.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = e[i] == a[j] ? lcs[i + 1][j + 1] + 1
                                     : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::string> out;
    size_t i = 0, j = 0;
    // Follows the table forwards. On a tie the new call goes first, so expected A against actual B
    // prints "+ B" and then "- A".
    while (i < n || j < m) {
        if (i < n && j < m && e[i] == a[j]) {
            out.push_back("  " + e[i]);
            i++, j++;
        } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
            out.push_back("+ " + a[j++]);
        } else {
            out.push_back("- " + e[i++]);
        }
    }
    // Long runs of equal lines keep three lines of context on each side.
    std::string text;
    for (size_t k = 0; k < out.size();) {
        size_t run = k;
        while (run < out.size() && out[run][0] == ' ')
            run++;
        size_t equal = run - k;
        if (equal > 8) {
            // A run of 20 between two differences shows 3 lines, "14 equal calls" and 3 more. At
            // the very start or end of the lists the outer side needs no context.
            size_t head = k == 0 ? 0 : 3, tail = run == out.size() ? 0 : 3;
            for (size_t x = k; x < k + head; x++)
                text += out[x] + "\n";
            text += "  ... " + std::to_string(equal - head - tail) +
                    " equal calls ...\n";
            for (size_t x = run - tail; x < run; x++)
                text += out[x] + "\n";
            k = run;
        } else if (equal > 0) {
            for (; k < run; k++)
                text += out[k] + "\n";
        } else {
            text += out[k++] + "\n";
        }
    }
    return ::testing::AssertionFailure()
           << "calls differ (- expected, + came; " << n << " expected, " << m
           << " came):\n"
           << text;
}

} // namespace stand

void standtest::open(int width, int height) {
    x_init();
    // On failure ASSERT_EQ returns from open() only, so the calling test goes on unless it checks
    // for the failure. The log is taken for the message only in that case.
    ASSERT_EQ(1, x_open(0, stand::hostwnd(), width, height))
        << ::testing::PrintToString(stand::take());
    stand::take();
}
