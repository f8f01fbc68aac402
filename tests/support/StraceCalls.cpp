/*
 * Reads a trace line by line into whole calls, listed in the order in which they ended. The start
 * of a split call is held under its thread id until that thread's resumed line completes it, so
 * the lines must come in trace order.
 */
#include "tests/support/StraceCalls.h"

#include <map>

namespace qrn { namespace test {

namespace {
const std::string c_Cut = " <unfinished ...>";
const std::string c_Resumed = " resumed>";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}

std::string TracedCall::result() const
{
    // The last match counts, since an argument may hold the same text: write(1, "a= b", 4) = 4
    // gives "4".
    const size_t at = text.rfind("= ");
    return at == std::string::npos ? std::string() : text.substr(at + 2);
}

std::vector<TracedCall> readTracedCalls(std::istream& trace)
{
    std::vector<TracedCall> calls;
    std::map<std::string, std::string> unfinished;
    for (std::string line; std::getline(trace, line);) {
        // strace pads short ids to a column ("6993  openat(...)").
        const std::string tid = line.substr(0, line.find(' '));
        // Blank lines and lines with nothing after the id find no call here and are skipped.
        const size_t callAt = line.find_first_not_of(' ', tid.size());
        if (callAt == std::string::npos) {
            continue;
        }
        const std::string call = line.substr(callAt);
        if (endsWith(call, c_Cut)) {
            unfinished[tid] = call.substr(0, call.size() - c_Cut.size());
        } else if (call.rfind("<... ", 0) == 0 && call.find(c_Resumed) != std::string::npos) {
            auto start = unfinished.find(tid);
            // A resumed line whose start was not seen is dropped, as its arguments are unknown.
            if (start != unfinished.end()) {
                calls.push_back({tid, start->second + call.substr(call.find(c_Resumed) + c_Resumed.size())});
                unfinished.erase(start);
            }
        } else {
            calls.push_back({tid, call});
        }
    }
    return calls;
}

}}
