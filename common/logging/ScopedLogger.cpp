/*
 * Collects streamed text in a ScopedLogger and hands it to the writer as one record in the
 * destructor.
 */
#include "common/logging/ScopedLogger.h"

#include "common/system/Clock.h"
#include "common/system/Thread.h"

namespace qrn { namespace common { namespace logging {

ScopedLogger::ScopedLogger(std::shared_ptr<LogWriter> writer, int level, const std::string& loggerName)
    : m_Writer(std::move(writer)), m_Level(level), m_LoggerName(loggerName) {}

ScopedLogger::ScopedLogger(ScopedLogger&& other) noexcept
    : m_Writer(std::move(other.m_Writer)), m_Level(other.m_Level),
      m_LoggerName(std::move(other.m_LoggerName)), m_Stream(std::move(other.m_Stream))
{
    // A set writer marks a record as pending, so the source must lose it or the record would be
    // written twice.
    other.m_Writer.reset();
}

ScopedLogger::~ScopedLogger()
{
    if (!m_Writer) {
        return;
    }
    // Destructors are noexcept by default; an exception leaving this one would end the process.
    try {
        LogRecord record;
        record.logger = m_LoggerName;
        record.level = m_Level;
        record.text = m_Stream.str();
        record.thread = system::Thread::currentName();
        record.timeMs = system::Clock::getSystemTimeValue();
        m_Writer->write(record);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

}}}
