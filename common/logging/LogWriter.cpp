#include "common/logging/LogWriter.h"

namespace qrn { namespace common { namespace logging {

void LogWriter::write(const LogRecord& record) const
{
    for (const auto& b : m_BackEnds) {
        b->write(record);
    }
}

}}}
