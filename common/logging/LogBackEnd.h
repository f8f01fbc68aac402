// Destination of finished log lines (standard error, a file, the log server).
// The logging manager calls write() from any thread; implementations lock
// themselves when they need to.
#pragma once

#include "common/logging/LogRecord.h"

namespace qrn { namespace common { namespace logging {

class LogBackEnd {
public:
    virtual ~LogBackEnd() = default;
    virtual void write(const LogRecord& record) = 0;
};

}}}
