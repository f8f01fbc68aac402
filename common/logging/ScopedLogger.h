// One log record under construction. It offers a stream only when the level
// is enabled; whatever was streamed becomes one record when the ScopedLogger
// ends. Obtained from Logger::operator<<(LogLevel::logLevel) or built on a
// writer directly.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "common/logging/LogWriter.h"

namespace qrn { namespace common { namespace logging {

class ScopedLogger {
public:
    // A null writer gives a ScopedLogger without stream.
    ScopedLogger(std::shared_ptr<LogWriter> writer, int level, const std::string& loggerName);
    ScopedLogger(ScopedLogger&& other) noexcept;
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;
    ~ScopedLogger();

    // Null when nothing will be written.
    std::ostream* getStream() { return m_Writer ? &m_Stream : nullptr; }

    template <class T>
    ScopedLogger& operator<<(const T& value)
    {
        if (m_Writer) {
            m_Stream << value;
        }
        return *this;
    }

private:
    std::shared_ptr<LogWriter> m_Writer;
    int m_Level;
    std::string m_LoggerName;
    std::ostringstream m_Stream;
};

}}}
