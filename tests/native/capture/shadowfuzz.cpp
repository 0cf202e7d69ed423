// libFuzzer over sessions of host calls: the fuzzer's bytes choose the
// path (two units or one), the frames and their calls, and whether the
// recordings start where a frame range and key presses start them or after
// the last frame; the capture's opening written there, played on a new
// display, has to leave the OpenGL state, the x87 precision and the
// plug-in's flags of the live session.  A
// difference is a broken promise and ends the run.
#include <stdio.h>
#include <stdlib.h>

#include "replayharness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    replay::bytes choose(data + 1, size - 1);
    std::vector<std::vector<replay::hostcall>> frames;
    while (choose.at < choose.size && frames.size() < 40)
        frames.push_back(replay::random_frame(choose));
    // The session's last frame end, and with the second bit each frame end
    // at which a frame range and presses of the key, mixed, start a
    // recording (drawn from the seed byte, as the bytes are the frames').
    std::vector<int> ends = {(int)frames.size()};
    if (data[0] & 2) {
        replay::seeded plan_choice(data[0]);
        ends = replay::planned(replay::random_plan(plan_choice, (int)frames.size()), (int)frames.size())
                   .starts;
    }
    for (int end : ends) {
        std::vector<std::vector<replay::hostcall>> upto(frames.begin(), frames.begin() + end);
        replay::outcome o = replay::check(upto, (data[0] & 1) != 0);
        if (o.differences.empty())
            continue;
        fprintf(stderr, "broken promise: the opening after frame %d does not put the state back\n", end);
        for (const std::string &d : o.differences)
            fprintf(stderr, "  %s\n", d.c_str());
        abort();
    }
    return 0;
}
