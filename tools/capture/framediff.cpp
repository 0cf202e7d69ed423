// valdorix-framediff: compares the frames that two plays of one script
// wrote, frame by frame, and writes a diff image for each frame that
// differs.
//
//   valdorix-framediff.exe [--tolerance N] [--diff DIR] DIR_A DIR_B
//
// A frame is a PNG file of the same name in both folders.  For each one it
// prints the largest difference of any red, green or blue value and the
// share of pixels in which any channel differs; a frame that is in one
// folder only is "missing", one that cannot be decoded "unreadable" with
// the reason.  The closing line counts the frames, those that are not the
// same (missing and unreadable ones included), and those of them beyond
// the tolerance.  The exit status is 1 when some frame differs by more
// than N (default 0: any difference), is missing or unreadable, 0
// otherwise, 2 when the folders cannot be read, 64 for a bad command line.
// Paths may hold any characters: they go to the wide-character calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "png.h"
#include "vx_limits.h"
#include "vxcommon.h"

namespace {

using vxcommon::to_utf8;
using vxcommon::to_utf16;

std::vector<std::string> pngsin(const std::string &dir) { return vxcommon::listfiles(dir + "\\*.png"); }

bool isdir(const std::string &dir) {
    DWORD attributes = GetFileAttributesW(to_utf16(dir).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Two frames and their diff image must fit a 32-bit process together.
const uint64_t largest_frame = (uint64_t)vx_maxbuffer;

int usage(const char *why) {
    fprintf(stderr, "framediff: %s\n", why);
    fprintf(stderr, "usage: valdorix-framediff.exe [--tolerance N] [--diff DIR] "
                    "DIR_A DIR_B\n");
    return 64;
}

struct options {
    int tolerance = 0;
    std::string diffdir;
    std::vector<std::string> dirs;
};

// 0, or the usage status with the message printed.
int parse_options(const std::vector<std::string> &args, options &o) {
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (arg == "--tolerance" || arg == "--diff") {
            if (i + 1 >= args.size())
                return usage((arg + " needs a value").c_str());
            const std::string &value = args[++i];
            if (arg == "--diff") {
                o.diffdir = value;
                continue;
            }
            bool digits = !value.empty() && value.size() <= 3 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || atoi(value.c_str()) > 255)
                return usage(("--tolerance needs a number from 0 to 255, not '" + value + "'")
                                 .c_str());
            o.tolerance = atoi(value.c_str());
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            o.dirs.push_back(arg);
        }
    }
    return o.dirs.size() == 2 ? 0 : usage("two folders are needed");
}

struct tally {
    int beyond = 0, differing = 0, missing = 0, unreadable = 0;
};

// The diff image: unchanged pixels as a dim grey of frame A, so the picture
// is recognisable; changed ones in magenta, brighter the more they differ.
// The largest difference of a channel, and the count of changed pixels.
int diffpixels(const vxcommon::pngimage &one, const vxcommon::pngimage &two,
               std::vector<unsigned char> &diff, size_t &changed) {
    size_t pixels = (size_t)one.width * one.height;
    int largest = 0;
    changed = 0;
    diff.assign(pixels * 3, 0);
    const std::vector<uint8_t> &p1 = one.pixels, &p2 = two.pixels;
    for (size_t p = 0; p < pixels; p++) {
        int most = 0;
        for (int c = 0; c < 3; c++)
            most = std::max(most, abs(p1[3 * p + c] - p2[3 * p + c]));
        largest = std::max(largest, most);
        unsigned char *out = &diff[3 * p];
        if (most) {
            changed++;
            unsigned char level = (unsigned char)std::min(255, 96 + most * 2);
            out[0] = level;
            out[1] = 0;
            out[2] = level;
        } else {
            int grey = (p1[3 * p] + p1[3 * p + 1] + p1[3 * p + 2]) / 12;
            out[0] = out[1] = out[2] = (unsigned char)grey;
        }
    }
    return largest;
}

// One frame found in both folders: its line, and its diff image.  False
// when the diff image cannot be written.
bool compare_frame(const options &o, const std::string &name, tally &t) {
    vxcommon::pngimage one, two;
    std::string whyone, whytwo;
    bool readone = vxcommon::read_png(o.dirs[0] + "\\" + name, 3, one, whyone, largest_frame);
    bool readtwo = vxcommon::read_png(o.dirs[1] + "\\" + name, 3, two, whytwo, largest_frame);
    if (!readone || !readtwo) {
        printf("%-24s unreadable in %s: %s\n", name.c_str(), !readone ? "A" : "B",
               (!readone ? whyone : whytwo).c_str());
        t.unreadable++, t.differing++, t.beyond++;
        return true;
    }
    if (one.width != two.width || one.height != two.height) {
        printf("%-24s size %dx%d against %dx%d  BEYOND TOLERANCE\n", name.c_str(),
               one.width, one.height, two.width, two.height);
        t.differing++, t.beyond++;
        return true;
    }
    std::vector<unsigned char> diff;
    size_t changed = 0, pixels = (size_t)one.width * one.height;
    int largest = diffpixels(one, two, diff, changed);
    double share = pixels ? 100.0 * (double)changed / (double)pixels : 0.0;
    bool over = largest > o.tolerance;
    printf("%-24s largest %3d  differing %8.4f%%%s\n", name.c_str(), largest, share,
           over ? "  BEYOND TOLERANCE" : "");
    t.beyond += over;
    if (!changed)
        return true;
    t.differing++;
    std::string why;
    if (!o.diffdir.empty() &&
        !vxcommon::write_png(o.diffdir + "\\diff-" + name, one.width, one.height, 3, diff.data(),
                             one.width * 3, why)) {
        fprintf(stderr, "framediff: cannot write %s\\diff-%s: %s\n", o.diffdir.c_str(),
                name.c_str(), why.c_str());
        return false;
    }
    return true;
}

int compare(const std::vector<std::string> &args) {
    options o;
    if (int bad = parse_options(args, o))
        return bad;
    for (const std::string &dir : o.dirs)
        if (!isdir(dir)) {
            fprintf(stderr, "framediff: no folder %s\n", dir.c_str());
            return 2;
        }
    if (!o.diffdir.empty() && !vxcommon::make_folders(o.diffdir)) {
        fprintf(stderr, "framediff: cannot make the folder %s\n", o.diffdir.c_str());
        return 2;
    }
    std::vector<std::string> a = pngsin(o.dirs[0]), b = pngsin(o.dirs[1]), all;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    if (all.empty()) {
        fprintf(stderr, "framediff: no frames in %s or %s\n", o.dirs[0].c_str(), o.dirs[1].c_str());
        return 2;
    }
    tally t;
    for (const std::string &name : all) {
        bool ina = std::binary_search(a.begin(), a.end(), name);
        bool inb = std::binary_search(b.begin(), b.end(), name);
        if (!ina || !inb) {
            printf("%-24s missing in %s\n", name.c_str(), !ina ? "A" : "B");
            t.missing++, t.differing++, t.beyond++;
        } else if (!compare_frame(o, name, t)) {
            return 2;
        }
    }
    printf("%zu frames, %d differing, %d beyond tolerance %d", all.size(), t.differing, t.beyond,
           o.tolerance);
    if (t.missing || t.unreadable)
        printf(" (%d missing, %d unreadable)", t.missing, t.unreadable);
    printf("\n");
    return t.beyond ? 1 : 0;
}

} // namespace

// Out of memory and the like: 2, as when the folders cannot be read (1 is
// a difference found).
int main() { return vxcommon::runmain("framediff", compare, 2); }
