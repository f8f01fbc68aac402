// Waiting without timed assertions, for the end-to-end tests that start the
// unit's processes: poll a condition until it holds or a generous limit
// passes. Also the lines of a program's output joined for a failure message.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qrn { namespace test {

// Polls `done` every `pauseMs` until it holds (true) or `seconds` pass
// (false).
inline bool eventually(const std::function<bool()>& done, int seconds, int pauseMs = 200)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}

// eventually() for a condition that starts a python3 tool (qrn-hmi, the
// HMI peer) at each look: a start costs about a quarter of a processor
// second, so polling it every 200 ms cost more than the unit under test.
inline bool eventuallyByTool(const std::function<bool()>& done, int seconds)
{
    return eventually(done, seconds, 500);
}

// The lines, each ended by a line end.
inline std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

}}
