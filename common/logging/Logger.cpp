#include "common/logging/Logger.h"

#include "common/logging/LoggingManager.h"

namespace qrn { namespace common { namespace logging {

Logger::Logger(const std::string& name) : m_Name(name) {}

Logger::Logger(const Logger& other) : m_Name(other.m_Name) {}

int Logger::getLevel() const
{
    LoggingManager& mgr = LoggingManager::getInstance();
    unsigned gen = mgr.getGeneration();
    if (m_Generation.load(std::memory_order_acquire) != gen) {
        m_Level.store(mgr.levelFor(m_Name), std::memory_order_relaxed);
        m_Generation.store(gen, std::memory_order_release);
    }
    return m_Level.load(std::memory_order_relaxed);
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
    if (writer && level < writer->getLogLevel()) {
        writer.reset();
    }
    return ScopedLogger(writer, level, m_Name);
}

}}}
