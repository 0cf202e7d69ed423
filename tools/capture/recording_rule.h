// How a frame range and the hot key combine, decided at each frame end.
//
// The range starts one recording, at its first frame, and ends that one
// recording after its last frame; the key ends whatever recording runs and,
// while none runs, starts one with the next frame, which only the key (or
// the budget, or the session's end) ends.  A key recording still running
// when the range's first frame comes goes on as it is: the range starts no
// second one and its last frame does not end it.  A press at the frame end
// where the range starts or ends its recording is taken by that start or end.
//
// Plain data and inline code: the capture DLL and the screenless tests use
// the same rule.
#pragma once

#include <stdint.h>

namespace recording_rule {

enum action { go_on, start, end_by_range, end_by_key, end_by_budget };

struct control {
    uint32_t firstframe = 1, lastframe = 0;  // the range; first 0 for none
    bool ranged = false;  // the recording that runs is the range's

    // At the session's first call: a range from frame 1 starts at once.
    bool starts_at_once() {
        ranged = firstframe == 1;
        return ranged;
    }
    // At the end of frame framesdone (1 for the first x_finish).
    action at_frame_end(uint32_t framesdone, bool recording, bool pressed, bool overbudget) {
        if (recording) {
            if (ranged && lastframe && framesdone >= lastframe) {
                ranged = false;
                return end_by_range;
            }
            if (pressed || overbudget) {
                ranged = false;
                return pressed ? end_by_key : end_by_budget;
            }
            return go_on;
        }
        if (firstframe && framesdone + 1 == firstframe) {
            ranged = true;
            return start;
        }
        if (pressed) {
            ranged = false;
            return start;
        }
        return go_on;
    }
};

}  // namespace recording_rule
