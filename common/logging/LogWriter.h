// The logging manager's current output: a level below which nothing is
// written and the back ends that receive the lines. Immutable once built; the
// manager replaces it as a whole, and a line keeps the writer it took.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace common { namespace logging {

class LogWriter {
public:
    using BackEnds = std::vector<std::shared_ptr<LogBackEnd>>;

    // `routes` maps logger-name prefixes to their own back ends; a logger
    // that no prefix covers writes to `backEnds`.
    LogWriter(int level, BackEnds backEnds, std::map<std::string, BackEnds> routes = {})
        : m_Level(level), m_BackEnds(std::move(backEnds)), m_Routes(std::move(routes)) {}
    int getLogLevel() const { return m_Level; }
    void write(const LogRecord& record) const;
private:
    int m_Level;
    BackEnds m_BackEnds;
    std::map<std::string, BackEnds> m_Routes;
};

}}}
