// One log event as a record that can leave the process: the logger, the
// text, the level, the thread, the process, the time (seconds and
// microseconds since 1970) and a sequence number. The log-server back end
// sends it whole; the sequence number does not travel (see LogEventWire).
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/LogRecord.h"

namespace qrn { namespace common { namespace logging {

struct LogTimeValue {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};

struct LogEvent {
    std::string logger;
    std::string text;
    int32_t level = 0;
    std::string thread;
    std::string process;
    LogTimeValue time;
    int32_t sequence = 0;

    // The event of a finished line of this process (the text without its
    // line end).
    static LogEvent fromRecord(const LogRecord& record);
};

}}}
