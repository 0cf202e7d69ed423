// libFuzzer over sessions of host calls: the fuzzer's bytes choose the
// path (two units or one), the frames and their calls; the capture's
// opening written after the last frame, played on a new display, has to
// leave the OpenGL state and the x87 precision of the live session.  A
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
    replay::outcome o = replay::check(frames, (data[0] & 1) != 0);
    if (o.differences.empty())
        return 0;
    fprintf(stderr, "broken promise: the opening after frame %zu does not put the state back\n",
            frames.size());
    for (const std::string &d : o.differences)
        fprintf(stderr, "  %s\n", d.c_str());
    abort();
}
