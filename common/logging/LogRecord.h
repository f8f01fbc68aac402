// One finished log line as the logging manager hands it to its back ends.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace common { namespace logging {

struct LogRecord {
    std::string logger;
    int level = 0;
    std::string text;      // may end with a newline; back ends print one line
    std::string thread;
    uint64_t timeMs = 0;   // wall clock, ms since 1970
};

}}}
