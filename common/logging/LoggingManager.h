// Process-wide logging configuration and output. The configuration is a
// default threshold plus levels per logger name (a name applies to itself and
// to every dotted name below it, the longest match wins). At first use it is
// read from the environment variable QRN_LOG, e.g. "4" or
// "3,qrn.media=1,qrn.communication.comclient=5"; unset means threshold 3.
// Lines go to the registered back ends, standard error by default.
//
// A configuration may also come as logger descriptions (a
// LogManagerConfiguration, or the "logging" section of an INI file through
// ini::LoggingSection), one per logger name:
//
//   LEVEL [SINK[:ARGUMENT]]...       e.g.  qrn.media = 1 stderr logsrv:7,2
//
// LEVEL is the logger's level (one digit); each SINK names a back-end factory
// registered with addLogBackEndFactory ("stderr" is built in), which makes a
// back end from the ARGUMENT text (no blanks). A logger whose best-matching
// description names sinks writes to those back ends only; the others write
// to the manager's back ends. The name "*" stands for every logger: its
// level is the default threshold and its sinks the default route.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LogBackEndFactory.h"
#include "common/logging/LogManagerConfiguration.h"
#include "common/logging/LogWriter.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace common { namespace logging {

struct LogSink {
    std::string factory;
    std::string argument;
    bool operator==(const LogSink& o) const { return factory == o.factory && argument == o.argument; }
};

struct LogConfig {
    int threshold = 3;
    std::map<std::string, int> levels;
    // Back ends by logger-name prefix ("" covers every logger).
    std::map<std::string, std::vector<LogSink>> sinks;

    // Parses the QRN_LOG form; malformed items are reported in `errors` and
    // skipped.
    static LogConfig parse(const std::string& text, std::string* errors = nullptr);
    // Reads logger descriptions (see above); malformed ones are reported in
    // `errors` and skipped.
    static LogConfig fromDescriptions(const std::map<std::string, std::string>& descriptions,
                                      std::string* errors = nullptr);
    // Whether the prefix names the logger or a dotted parent of it.
    static bool covers(const std::string& prefix, const std::string& loggerName);
};

class LoggingManager {
public:
    static LoggingManager& getInstance();

    void init(const LogConfig& config);
    // Replaces the configuration by the logger descriptions of `configuration`
    // and keeps it; malformed descriptions and unknown sinks are logged
    // (level 5) and skipped. Every sink gets a new back end.
    void init(const types::SmartPtr<LogManagerConfiguration>& configuration);
    LogConfig getConfig() const;
    // The configuration given last to init, or null.
    types::SmartPtr<LogManagerConfiguration> getConfiguration() const;
    int levelFor(const std::string& loggerName) const;

    void addLogBackEnd(std::shared_ptr<LogBackEnd> backEnd);
    void removeLogBackEnd(const std::shared_ptr<LogBackEnd>& backEnd);
    // Replaces every back end (an empty list silences the output).
    void setLogBackEnds(std::vector<std::shared_ptr<LogBackEnd>> backEnds);
    // Registers (or replaces) the factory of sinks named `name`.
    void addLogBackEndFactory(const std::string& name, const types::SmartPtr<LogBackEndFactory>& factory);

    std::shared_ptr<LogWriter> getWriter() const;
    // Changes whenever the configuration changes; loggers cache by it.
    unsigned getGeneration() const { return m_Generation.load(); }

private:
    LoggingManager();
    // Errors (unknown sinks) are appended to `errors`.
    void rebuildWriter(std::string* errors = nullptr);
    static void report(const std::string& errors);

    mutable std::mutex m_Mutex;
    LogConfig m_Config;
    types::SmartPtr<LogManagerConfiguration> m_Configuration;
    std::vector<std::shared_ptr<LogBackEnd>> m_BackEnds;
    std::map<std::string, types::SmartPtr<LogBackEndFactory>> m_Factories;
    // Back ends made for the sinks of the configuration in force, by
    // "factory:argument".
    std::map<std::string, std::shared_ptr<LogBackEnd>> m_SinkBackEnds;
    std::shared_ptr<LogWriter> m_Writer;
    std::atomic<unsigned> m_Generation{1};
};

}}}
