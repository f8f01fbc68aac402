// A named logger. Its level comes from the logging manager's configuration
// (per-logger levels by dotted-name prefix, else the default threshold);
// `logger << LogLevel::WARNING << "text"` writes one record when enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/logging/LogLevel.h"
#include "common/logging/ScopedLogger.h"

namespace qrn { namespace common { namespace logging {

class Logger {
public:
    explicit Logger(const std::string& name);
    Logger(const Logger& other);
    Logger& operator=(const Logger&) = delete;

    const std::string& getName() const { return m_Name; }
    bool isEnabledFor(int level) const;
    // The lowest level this logger writes.
    int getLevel() const;
    // The manager's current writer (shared), never null after start-up.
    std::shared_ptr<LogWriter> getWriter() const;

    ScopedLogger operator<<(LogLevel::logLevel level) const;
    ScopedLogger at(int level) const;

private:
    std::string m_Name;
    // The level computed for the manager's configuration generation, packed
    // as (generation << 32 | level) so that a reader never pairs the level of
    // one configuration with the generation of another.
    mutable std::atomic<uint64_t> m_Cached{0};
};

}}}
