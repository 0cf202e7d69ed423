// What valdorix-check found, and the report it writes: report.json (schema
// in docs/drivers.md, "valdorix-check-report" version 1) and report.html,
// one self-contained page, with the pictures of every difference also as
// PNG files beside them.  Nothing in it names the user, the machine or a
// path: only the plug-in's file name.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace report {

const int schema_version = 1;

struct pixel_format {
    int requested = 0;
    bool found = false;
    int colour = 0, red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
    bool accelerated = false;
};

struct extension {
    std::string name;
    bool present;
};

struct fault_result {
    std::string id, reason, reproducer, seen;
    bool ran = false, present = false;
    // Set by decide: the checks it shows as through the plug-in.
    std::vector<std::string> shows_as;
};

// One side of a check: the plug-in's, or the direct calls'.  Pictures are
// width*height RGBA, bottom row first.
struct side_result {
    bool holds = false;
    std::string detail;
    std::vector<uint8_t> actual, expected, difference;
};

struct check_result {
    std::string name, subsystem, what, path, fault;
    bool ran = false, direct_ran = false;
    side_result plugin, direct;
    // Set by decide: "holds", "plugin" (a difference of the plug-in),
    // "driver" (of the driver, unknown), "known fault" (shows a known
    // fault), "worked around" (the driver differs, the plug-in holds).
    std::string outcome;
};

struct measure {
    std::string name, unit;
    double plugin = 0, direct = 0;
};

struct report {
    std::string plugin_file, plugin_name, plugin_sha256, windows;
    std::string vendor, renderer, version;
    std::vector<extension> extensions;
    int surface_bits[5] = {}; // red, green, blue, alpha, depth
    int screen_depth = 0;
    pixel_format formats[2]; // requested at 32 and at 16 bits
    std::vector<fault_result> faults;
    std::vector<check_result> checks;
    std::vector<measure> measures;
    // Set by decide.
    std::string verdict_kind; // "holds", "known fault", "unknown difference"
    std::string verdict;
    int status = 0;
};

// The outcome of each check, the verdict and the exit status.
void decide(report &r);

// Writes report.json, report.html and the pictures into dir; false with
// why when a file cannot be written.
bool write(const report &r, const std::string &dir, int width, int height, std::string &why);

} // namespace report
