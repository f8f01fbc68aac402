/*
 * Sends a record to the back ends of the longest route that covers its logger, or to the default
 * ones when none does.
 */
#include "common/logging/LogWriter.h"

#include "common/logging/LoggingManager.h"

namespace qrn { namespace common { namespace logging {

void LogWriter::write(const LogRecord& record) const
{
    const BackEnds* target = &m_BackEnds;
    size_t bestLength = 0;
    for (const auto& route : m_Routes) {
        // The first match replaces the default whatever its length.
        if (LogConfig::covers(route.first, record.logger) &&
            (target == &m_BackEnds || route.first.size() >= bestLength)) {
            target = &route.second;
            bestLength = route.first.size();
        }
    }
    for (const auto& b : *target) {
        b->write(record);
    }
}

}}}
