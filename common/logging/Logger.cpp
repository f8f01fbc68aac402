/*
 * Decides whether a line is written and hands out the ScopedLogger for it. The level is cached per
 * configuration generation, so the manager is asked for it again only after a change.
 */
#include "common/logging/Logger.h"

#include "common/logging/LoggingManager.h"

namespace qrn { namespace common { namespace logging {

Logger::Logger(const std::string& name) : m_Name(name) {}

// The copy starts with an empty cache.
Logger::Logger(const Logger& other) : m_Name(other.m_Name) {}

int Logger::getLevel() const
{
    LoggingManager& mgr = LoggingManager::getInstance();
    // Read before the level: if the configuration changes in between, the cache keeps the old
    // generation and the next call asks again.
    uint32_t gen = mgr.getGeneration();
    uint64_t cached = m_Cached.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(cached >> 32) != gen) {
        int level = mgr.levelFor(m_Name);
        cached = (static_cast<uint64_t>(gen) << 32) | static_cast<uint32_t>(level);
        m_Cached.store(cached, std::memory_order_release);
    }
    return static_cast<int>(static_cast<uint32_t>(cached));
}

bool Logger::isEnabledFor(int level) const
{
    return level >= getLevel();
}

std::shared_ptr<LogWriter> Logger::getWriter() const
{
    return LoggingManager::getInstance().getWriter();
}

ScopedLogger Logger::operator<<(LogLevel::logLevel level) const
{
    return at(level);
}

ScopedLogger Logger::at(int level) const
{
    if (!isEnabledFor(level)) {
        return ScopedLogger(nullptr, level, m_Name);
    }
    std::shared_ptr<LogWriter> writer = getWriter();
    // The writer has its own threshold, which can still drop a line the logger's level allows.
    if (writer && level < writer->getLogLevel()) {
        writer.reset();
    }
    return ScopedLogger(writer, level, m_Name);
}

}}}
