/*
 * Stores logger descriptions by name and keeps the flush interval within its limits.
 */
#include "common/logging/LogManagerConfiguration.h"

namespace qrn { namespace common { namespace logging {

std::string LogManagerConfiguration::getLoggerDescription(const std::string& loggerName)
{
    // Looking up an unknown name also inserts it with an empty description, so
    // getLoggerDescriptions() lists it afterwards.
    return m_Descriptions[loggerName];
}

void LogManagerConfiguration::setLoggerDescription(const std::string& loggerName, const std::string& description)
{
    m_Descriptions[loggerName] = description;
}

void LogManagerConfiguration::setFlushInterval(int64_t ms)
{
    m_FlushInterval = ms < FLUSH_INTERVAL_MIN ? FLUSH_INTERVAL_MIN : ms > FLUSH_INTERVAL_MAX ? FLUSH_INTERVAL_MAX : ms;
}

}}}
