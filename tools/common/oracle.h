// The colour oracle shared by the Wine tests' probe and valdorix-check: how
// far a pixel read back may lie from the colour a formula gives.  OpenGL
// fixes a value only to the nearest one a channel can hold, so a channel of
// fewer than 8 bits (a 16-bit screen) gets one step of that channel more
// than the tolerance given in 8-bit units.
#pragma once

#include <math.h>
#include <stdint.h>

namespace vxcommon {

// The tolerance on a channel of bits bits for a tolerance in 8-bit units.
inline int channel_tolerance(int limit, int bits) {
    if (bits <= 0 || bits >= 8)
        return limit;
    // One step of the channel, 255 / (2^bits - 1), rounded up.
    int steps = (1 << bits) - 1;
    return limit + (255 + steps - 1) / steps;
}

// How far a byte read back lies from a wanted value in 0..1, in 8-bit
// units, a half unit forgiven (the wanted value need not be a whole unit).
inline int channel_deviation(uint8_t got, float want) {
    return (int)ceilf(fabsf((float)got - want * 255.0f) - 0.5f);
}

} // namespace vxcommon
