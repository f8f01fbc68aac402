// The default back end: one line per record on standard error with time,
// level, logger and thread. The records' colour sequences reach standard
// error only when it is a terminal (as it is when it was built); a file or a
// pipe gets plain text.
#pragma once

#include <mutex>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace common { namespace logging {

class StderrLogBackEnd : public LogBackEnd {
public:
    StderrLogBackEnd();
    void write(const LogRecord& record) override;
private:
    const bool m_Colour;
    std::mutex m_Mutex;
};

}}}
