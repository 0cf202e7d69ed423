// libFuzzer target for the call-script reader, under AddressSanitizer and
// UndefinedBehaviorSanitizer.  Any bytes go in; what comes out must hold:
// an error names a line of the input and a message that a terminal shows
// as it is; a script that reads has steps whose arguments match their
// calls, read-backs within the surface, frame names unique ignoring case,
// and levels within the host's limits unless they are placeholders.  The
// host's pass over a file (check_file) gives what the reader line by line
// gives: the same steps, or the same
// first wrong line and message.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "script.h"

using namespace vxscript;

namespace {

void broken(const char *promise, const std::string &detail) {
    fprintf(stderr, "broken promise: %s: %s\n", promise, printable(detail).c_str());
    abort();
}

std::string lower(std::string s) {
    for (char &c : s)
        c = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// A kept step's values as text, to tell two readings apart.
std::string shown(const step &st) {
    std::string s = std::to_string(st.line) + " " + std::to_string((int)st.what) + " " +
                    std::to_string(st.fn) + " " + std::to_string(st.texname) + " " + st.framename +
                    "|" + st.caption + "|" + st.finishname + "|" + std::to_string(st.image.what) +
                    st.image.path + "|" + std::to_string(st.sized) + std::to_string(st.pastlimit) +
                    std::to_string(st.level_width) + "x" + std::to_string(st.level_height) + " " +
                    std::to_string(st.x) + "," + std::to_string(st.y) + "," +
                    std::to_string(st.tolerance) + "," + std::to_string(st.alpha);
    for (uint8_t c : st.colour)
        s += " " + std::to_string(c);
    for (const arg &a : st.args)
        s += " " + std::to_string(a.i) + "/" + std::to_string(a.fbits) + "/" + std::to_string(a.texname);
    return s;
}

// On this thread: the helpers run the same preparation of each block
// (the ThreadSanitizer test checkthreads runs them on their threads).
void same_as_the_pass(const std::string &text, bool everyframe, bool ok, const script &sc,
                      const error &err) {
    FILE *f = fmemopen((void *)text.data(), text.size(), "rb");
    if (!f)
        return; // an empty text: fmemopen takes none
    read_options o;
    o.basedir = "/nonexistent-vxscriptfuzz";
    o.everyframe = everyframe;
    o.texts = false;
    reader rd(o);
    step_list kept;
    error got;
    bool passed = check_file(f, rd, 0, kept, [](uint64_t) {}, got);
    fclose(f);
    if (passed != ok || got.line != err.line || got.message != err.message)
        broken("the pass over a file finds the first wrong line as the reader does",
               std::to_string(got.line) + ": " + got.message + " against " +
                   std::to_string(err.line) + ": " + err.message);
    if (kept.size() != sc.steps.size())
        broken("the pass over a file keeps the reader's steps", std::to_string(kept.size()));
    step_list::cursor c(kept);
    step st;
    for (const step &one : sc.steps)
        if (!c.next(st) || shown(st) != shown(one))
            broken("the pass over a file keeps the reader's steps", one.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    script sc;
    error err;
    // The first byte's low bit chooses --every-frame, so both ways of
    // naming frames are fuzzed; PNG names point into a folder that is not
    // there.
    bool everyframe = size > 0 && (data[0] & 1);
    bool ok = parse_script(text, "/nonexistent-vxscriptfuzz", sc, err, everyframe);
    same_as_the_pass(text, everyframe, ok, sc, err);
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (!ok) {
        if (err.line < 1 || (size_t)err.line > lines)
            broken("an error names a line of the input", std::to_string(err.line));
        if (err.message.empty() || printable(err.message) != err.message)
            broken("an error message is printable text", err.message);
        return 0;
    }
    std::set<std::string> frames;
    int64_t surfacew = sc.width, surfaceh = sc.height;
    for (const step &st : sc.steps) {
        if (printable(st.text) != st.text)
            broken("a step's text is printable", st.text);
        if (st.what == step::call || st.what == step::texture) {
            if (st.fn < 0 || st.fn >= fncount)
                broken("a call names an export", std::to_string(st.fn));
            if (st.args.size() != strlen(functions[st.fn].args))
                broken("a call has its arguments", st.text);
        }
        for (const std::string *name : {&st.framename, &st.finishname}) {
            if (name->empty())
                continue;
            if (!frames.insert(lower(*name)).second)
                broken("frame names are unique ignoring case", *name);
        }
        if (st.fn == fn_x_open) {
            surfacew = std::max<int64_t>(surfacew, st.args[1].i);
            surfaceh = std::max<int64_t>(surfaceh, st.args[2].i);
            if (surfacew > maxsurface || surfaceh > maxsurface)
                broken("x_open stays within the surface limit", st.text);
        }
        if (st.fn == fn_x_readfb) {
            int64_t w = st.args[3].i, h = st.args[4].i;
            if (w < 1 || h < 1 || w > surfacew || h > surfaceh || w * h * 4 > maxbuffer)
                broken("a read-back fits the surface", st.text);
        }
        if (st.fn == fn_x_loadtexturelevel && st.sized) {
            int64_t w = st.level_width, h = st.level_height;
            bool within = w <= maxside && h <= maxside && (w > 0 && h > 0 ? w * h * 4 : 0) <= maxbuffer;
            if (within == st.pastlimit)
                broken("a level past the limits is marked, one within is not", st.text);
            if (st.pastlimit && st.image.what != image_source::solid)
                broken("only a solid image stands for a level past the limits", st.text);
            // The patterns are made for small levels, to check their
            // arithmetic without spending the run on memset.
            if (!st.pastlimit && st.image.what != image_source::file && w * h <= 4096) {
                std::vector<uint8_t> texels;
                std::string why;
                if (!makeimage(st.image, (int)w, (int)h, texels, why))
                    broken("a pattern within the limits is made", why);
                size_t want = w > 0 && h > 0 ? (size_t)(w * h * 4) : 4;
                if (texels.size() != want)
                    broken("a pattern has the level's size", st.text);
            }
        }
        if (st.what == step::expect && (st.x < 0 || st.y < 0 || st.tolerance < 0 || st.tolerance > 255))
            broken("an expect line is within its read-back", st.text);
    }
    return 0;
}
