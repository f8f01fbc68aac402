// Numeric log levels of the platform: the higher, the more important.
#pragma once

namespace qrn { namespace common { namespace logging {

struct LogLevel {
    enum logLevel {
        ROUTINE = 1,   // routine flow
        NOTE = 2,      // routine notes, requests
        NOTABLE = 3,   // notable events and soft failures
        WARNING = 4,
        ERROR = 5,
        WATCHDOG = 6,
    };
};

}}}
