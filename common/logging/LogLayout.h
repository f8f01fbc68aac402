// How a back end turns a log record into one text line:
//   [HH:MM:SS.mmm][logger][thread] LEVEL text
// (local time, no line end). The bracketed logger name is the line's second
// part, where the log server puts its prefix for the unit's processor. The
// pieces serve the other back ends too.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/LogRecord.h"

namespace qrn { namespace common { namespace logging {

class LogLayout {
public:
    virtual ~LogLayout() = default;
    virtual std::string format(const LogRecord& record) const;

    // The record's text without its line end.
    static std::string lineText(const LogRecord& record);
    // "HH:MM:SS.mmm" in local time.
    static std::string timeOfDay(uint64_t timeMs);
};

}}}
