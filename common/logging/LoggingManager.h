// Process-wide logging configuration and output. The configuration is a
// default threshold plus levels per logger name (a name applies to itself and
// to every dotted name below it, the longest match wins). At first use it is
// read from the environment variable QRN_LOG, e.g. "4" or
// "3,qrn.media=1,qrn.communication.comclient=5"; unset means threshold 3.
// Lines go to the registered back ends, standard error by default.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LogWriter.h"

namespace qrn { namespace common { namespace logging {

struct LogConfig {
    int threshold = 3;
    std::map<std::string, int> levels;
    // Parses the QRN_LOG form; malformed items are reported in `errors` and
    // skipped.
    static LogConfig parse(const std::string& text, std::string* errors = nullptr);
};

class LoggingManager {
public:
    static LoggingManager& getInstance();

    void init(const LogConfig& config);
    LogConfig getConfig() const;
    int levelFor(const std::string& loggerName) const;

    void addLogBackEnd(std::shared_ptr<LogBackEnd> backEnd);
    void removeLogBackEnd(const std::shared_ptr<LogBackEnd>& backEnd);
    // Replaces every back end (an empty list silences the output).
    void setLogBackEnds(std::vector<std::shared_ptr<LogBackEnd>> backEnds);
    using BackEndFactory = std::function<std::shared_ptr<LogBackEnd>()>;
    void addLogBackEndFactory(const BackEndFactory& factory);

    std::shared_ptr<LogWriter> getWriter() const;
    // Changes whenever the configuration changes; loggers cache by it.
    unsigned getGeneration() const { return m_Generation.load(); }

private:
    LoggingManager();
    void rebuildWriter();

    mutable std::mutex m_Mutex;
    LogConfig m_Config;
    std::vector<std::shared_ptr<LogBackEnd>> m_BackEnds;
    std::shared_ptr<LogWriter> m_Writer;
    std::atomic<unsigned> m_Generation{1};
};

}}}
