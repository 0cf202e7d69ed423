// A session of host calls played through the plug-in's own code on the
// recording OpenGL, with the capture's shadow told of each call as the
// capture's wrappers tell it; then the shadow's opening played on a new
// display.  The state that OpenGL holds after the session and after the
// opening must be the same.  Shared by the unit tests and the fuzz target.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "shadow.h"

namespace replay {

typedef uint32_t w32;

struct hostcall {
    unsigned char opcode;
    w32 words[6];
    const void *pixels;  // x_loadtexturelevel's texels
};

// Choices for a random session: from a seeded generator, or from the
// fuzzer's bytes (0 once they run out).
struct chooser {
    virtual ~chooser() = default;
    virtual unsigned pick(unsigned count) = 0;
};

struct seeded : chooser {
    uint64_t state;
    explicit seeded(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
    unsigned pick(unsigned count) override;
};

struct bytes : chooser {
    const uint8_t *data;
    size_t size, at = 0;
    bytes(const uint8_t *d, size_t n) : data(d), size(n) {}
    unsigned pick(unsigned count) override;
};

// A float's bits.
w32 word(float value);

// One frame of random calls, ending in x_finish.
std::vector<hostcall> random_frame(chooser &choose);

// The outcome of one check: empty differences when the opening put the
// state back.
struct outcome {
    std::vector<std::string> differences;
    std::vector<std::string> opening;  // the opening's calls, as text
    bool open = false;                 // the display was open at the frame end
};

// Plays frames through the plug-in (with two units or one), then the
// opening written at the end of the last one on a new display, and
// compares.  Both start at the host's own x87 control word (the system's
// default for a new thread unless given); the word is put back afterwards.
outcome check(const std::vector<std::vector<hostcall>> &frames, bool twounits,
              unsigned short host_word = 0x27f);

std::string describe(const hostcall &call);

// When the recordings of a session start: a frame range (first 0 for
// none, last 0 for no end) and the frame ends at which the key was seen
// pressed, combined as the capture combines them (recording_rule.h).
struct plan {
    uint32_t first = 1, last = 0;
    std::vector<bool> pressed;  // by frame end, from frame 1
};
plan random_plan(chooser &choose, int frames);
// The frame ends after which a recording starts mid-session (its opening
// is written there), and each recording's frames as first..last pairs (last
// 0 while it runs at the session's end).
struct recordings {
    std::vector<int> starts;
    std::vector<std::pair<int, int>> spans;
};
recordings planned(const plan &p, int frames);

} // namespace replay
