// What a task double answers to the last-state commands of the application,
// for the application's tests and the appcore tool: c_SaveState (107) part 0
// with the device's state record (none by default), parts 4, 1 and 2 with 6,
// 40 and 40 bytes (byte i of part p being (64 * p + i) mod 256), part 3 with
// the next 512 bytes at most of the mix state from the offset asked;
// c_QueryCurrentMode (109) with the play mode; c_RestoreState (14) with 0.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/taskdouble/FakeTask.h"

namespace qrn { namespace tools {

struct LastStateScript {
    std::vector<uint8_t> state;
    std::vector<uint8_t> mix;
    int32_t mode = 0;
};

// The bytes a double gives for c_SaveState part 4, 1 or 2.
std::vector<uint8_t> lastStatePart(int32_t part);
void answerLastState(FakeTask& task, const LastStateScript& script);

}}
