// The logging manager's current output: a level below which nothing is
// written and the back ends that receive the lines. Immutable once built; the
// manager replaces it as a whole, and a line keeps the writer it took.
#pragma once

#include <memory>
#include <vector>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace common { namespace logging {

class LogWriter {
public:
    LogWriter(int level, std::vector<std::shared_ptr<LogBackEnd>> backEnds)
        : m_Level(level), m_BackEnds(std::move(backEnds)) {}
    int getLogLevel() const { return m_Level; }
    void write(const LogRecord& record) const;
private:
    int m_Level;
    std::vector<std::shared_ptr<LogBackEnd>> m_BackEnds;
};

}}}
