// The default back end: one line per record on standard error with time,
// level, logger and thread.
#pragma once

#include <mutex>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace common { namespace logging {

class StderrLogBackEnd : public LogBackEnd {
public:
    void write(const LogRecord& record) override;
private:
    std::mutex m_Mutex;
};

}}}
