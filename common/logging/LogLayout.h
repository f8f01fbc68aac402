// How a back end turns a log record into one text line:
//   [HH:MM:SS.mmm][logger][thread] LEVEL text
// (local time, no line end). The bracketed logger name is the line's second
// part, where the log server puts its prefix for the unit's processor. The
// pieces serve the other back ends too. Colour sequences (ESC [ ... m) in a
// record's text are for a terminal: the line text leaves them out unless the
// back end writes to one.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/LogRecord.h"

namespace qrn { namespace common { namespace logging {

class LogLayout {
public:
    virtual ~LogLayout() = default;
    virtual std::string format(const LogRecord& record) const;

    // The record's text without its line end and, unless `keepColour`, without
    // its colour sequences.
    static std::string lineText(const LogRecord& record, bool keepColour = false);
    // `text` without its colour sequences (ESC '[' digits and ';' 'm').
    static std::string withoutColour(const std::string& text);
    // "HH:MM:SS.mmm" in local time.
    static std::string timeOfDay(uint64_t timeMs);
};

}}}
