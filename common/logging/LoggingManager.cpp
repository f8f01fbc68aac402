/*
 * Turns logger settings, read from QRN_LOG or handed to init, into a LogWriter that carries
 * records to back ends. The constructor of the singleton builds a first writer; later changes to
 * the configuration, back ends or factories are made under m_Mutex and end in rebuildWriter, which
 * publishes a new writer and raises the generation. Back ends made for configured sinks are cached
 * by factory and argument, so a rebuild after adding or removing a back end reuses them. Error
 * text from init and factory registration is collected first and logged once the lock is released.
 */
#include "common/logging/LoggingManager.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <iterator>
#include <sstream>

#include "common/logging/Logger.h"
#include "common/logging/StderrLogBackEnd.h"

namespace qrn { namespace common { namespace logging {

namespace {
// Accepts exactly one digit, so "10", "-1" and an empty string fail, and out keeps its value on
// failure.
bool parseLevel(const std::string& s, int& out)
{
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') {
        return false;
    }
    out = s[0] - '0';
    return true;
}

std::string trim(const std::string& s)
{
    // Both searches give npos for text without any other character, hence the test below. For "  a
    // b " b is 2 and e is 4, so three characters from index 2 remain: "a b".
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool parseSink(const std::string& word, LogSink& sink)
{
    // The first colon splits, so "logsrv:7,2" gives the factory "logsrv" and the argument "7,2",
    // while further colons stay in the argument.
    size_t colon = word.find(':');
    sink.factory = word.substr(0, colon);
    sink.argument = colon == std::string::npos ? std::string() : word.substr(colon + 1);
    if (sink.factory.empty()) {
        return false;
    }
    for (char c : sink.factory) {
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which bytes above 127 become where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// The built-in sink "stderr": the one standard-error back end of the process.
class StderrFactory : public LogBackEndFactory {
public:
    explicit StderrFactory(std::shared_ptr<LogBackEnd> backEnd) : m_BackEnd(std::move(backEnd)) {}
    // The argument has no effect: sinks of this factory share one back end, and with it the mutex
    // that keeps its lines whole.
    std::shared_ptr<LogBackEnd> create(const std::string&) override { return m_BackEnd; }
private:
    std::shared_ptr<LogBackEnd> m_BackEnd;
};
}

// The dot test prevents a match in the middle of a name: "qrn.media" covers "qrn.media.x" but not
// "qrn.mediator". The size test comes first so that the index prefix.size() lies inside
// loggerName.
bool LogConfig::covers(const std::string& prefix, const std::string& loggerName)
{
    return prefix.empty() || loggerName == prefix ||
        (loggerName.size() > prefix.size() && loggerName.compare(0, prefix.size(), prefix) == 0 &&
         loggerName[prefix.size()] == '.');
}

LogConfig LogConfig::fromDescriptions(const std::map<std::string, std::string>& descriptions, std::string* errors)
{
    LogConfig config;
    for (const auto& entry : descriptions) {
        std::istringstream words(entry.second);
        std::string word;
        int level = 0;
        // An empty description fails at the first extraction, and then no sinks are read.
        bool ok = static_cast<bool>(words >> word) && parseLevel(word, level);
        std::vector<LogSink> sinks;
        LogSink sink;
        while (ok && words >> word) {
            ok = parseSink(word, sink);
            // A malformed sink is pushed as well, but ok is then false and the whole description
            // is dropped below.
            sinks.push_back(sink);
        }
        if (!ok || entry.first.empty()) {
            if (errors) {
                *errors += "ignoring malformed logger description '" + entry.first + " = " + entry.second + "'\n";
            }
            continue;
        }
        // "*" becomes the empty prefix, which covers every logger. An entry whose own name is
        // empty was rejected above, so the two cannot be confused.
        std::string name = entry.first == "*" ? std::string() : entry.first;
        if (name.empty()) {
            config.threshold = level;
        } else {
            config.levels[name] = level;
        }
        if (!sinks.empty()) {
            config.sinks[name] = sinks;
        }
    }
    return config;
}

LogConfig LogConfig::parse(const std::string& text, std::string* errors)
{
    LogConfig config;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (item.empty()) {
            continue;
        }
        size_t eq = item.find('=');
        int level = 0;
        bool ok;
        // A bare level sets the threshold and the last one wins: "4,2" gives 2.
        if (eq == std::string::npos) {
            ok = parseLevel(item, level);
            if (ok) {
                config.threshold = level;
            }
        } else {
            std::string name = trim(item.substr(0, eq));
            // The split is at the first '=', so "a=b=3" leaves "b=3" as the level and is refused.
            ok = !name.empty() && parseLevel(trim(item.substr(eq + 1)), level);
            if (ok) {
                config.levels[name] = level;
            }
        }
        if (!ok && errors) {
            *errors += "ignoring malformed log setting '" + item + "'\n";
        }
    }
    return config;
}

LoggingManager& LoggingManager::getInstance()
{
    // Never destroyed: threads may still log while the process exits.
    static LoggingManager* instance = new LoggingManager();
    return *instance;
}

LoggingManager::LoggingManager()
{
    auto stderrBackEnd = std::make_shared<StderrLogBackEnd>();
    m_BackEnds.push_back(stderrBackEnd);
    m_Factories["stderr"] = types::SmartPtr<LogBackEndFactory>(new StderrFactory(stderrBackEnd));
    if (const char* env = std::getenv("QRN_LOG")) {
        std::string errors;
        m_Config = LogConfig::parse(env, &errors);
        if (!errors.empty()) {
            // Printed directly, since a Logger used here could call getInstance while its static
            // is still being initialised. The text already ends in a newline.
            std::fprintf(stderr, "QRN_LOG: %s", errors.c_str());
        }
    }
    rebuildWriter();
}

void LoggingManager::init(const LogConfig& config)
{
    std::string errors;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Config = config;
        // Emptying the cache makes rebuildWriter ask the factories again, even for sinks that the
        // previous configuration also named.
        m_SinkBackEnds.clear();
        rebuildWriter(&errors);
    }
    // Must stay outside the lock scope: m_Mutex is not recursive, so a logger asking the manager
    // for its level or writer would block forever.
    report(errors);
}

void LoggingManager::init(const types::SmartPtr<LogManagerConfiguration>& configuration)
{
    if (configuration.isNull()) {
        return;
    }
    std::string errors;
    // Parsing works on local data only, so the lock is not held for it.
    LogConfig config = LogConfig::fromDescriptions(configuration->getLoggerDescriptions(), &errors);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Configuration = configuration;
        m_Config = config;
        m_SinkBackEnds.clear();
        rebuildWriter(&errors);
    }
    report(errors);
}

types::SmartPtr<LogManagerConfiguration> LoggingManager::getConfiguration() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Configuration;
}

void LoggingManager::report(const std::string& errors)
{
    if (errors.empty()) {
        return;
    }
    Logger logger("qrn.common.logging");
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        logger.at(5) << line;
    }
}

LogConfig LoggingManager::getConfig() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Config;
}

int LoggingManager::levelFor(const std::string& loggerName) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    size_t bestLen = 0;
    int level = m_Config.threshold;
    for (const auto& entry : m_Config.levels) {
        const std::string& prefix = entry.first;
        // With threshold 3 and the levels qrn=4 and qrn.media=1, "qrn.media.x" gets 1, "qrn.x"
        // gets 4 and "other" keeps 3.
        if (LogConfig::covers(prefix, loggerName) && prefix.size() >= bestLen) {
            bestLen = prefix.size();
            level = entry.second;
        }
    }
    return level;
}

void LoggingManager::addLogBackEnd(std::shared_ptr<LogBackEnd> backEnd)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_BackEnds.push_back(std::move(backEnd));
    rebuildWriter();
}

void LoggingManager::removeLogBackEnd(const std::shared_ptr<LogBackEnd>& backEnd)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_BackEnds.begin(); it != m_BackEnds.end();) {
        // Compares by identity and removes every occurrence; erase invalidates the iterator, so
        // the loop goes on from the one it returns.
        it = *it == backEnd ? m_BackEnds.erase(it) : it + 1;
    }
    rebuildWriter();
}

void LoggingManager::setLogBackEnds(std::vector<std::shared_ptr<LogBackEnd>> backEnds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Sink back ends are kept apart in m_SinkBackEnds and stay in their routes.
    m_BackEnds = std::move(backEnds);
    rebuildWriter();
}

void LoggingManager::addLogBackEndFactory(const std::string& name, const types::SmartPtr<LogBackEndFactory>& factory)
{
    std::string errors;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Factories[name] = factory;
        for (auto it = m_SinkBackEnds.begin(); it != m_SinkBackEnds.end();) {
            // Drops what the replaced factory made. The compared length includes the colon, so
            // registering "log" leaves "logsrv:7,2" alone. The rebuild then also serves routes
            // whose sink had no factory until now.
            it = it->first.compare(0, name.size() + 1, name + ":") == 0 ? m_SinkBackEnds.erase(it) : std::next(it);
        }
        rebuildWriter(&errors);
    }
    report(errors);
}

std::shared_ptr<LogWriter> LoggingManager::getWriter() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writer;
}

// The writer's level is the lowest level any logger may write at, so that a
// logger configured below the default threshold still gets through.
void LoggingManager::rebuildWriter(std::string* errors)
{
    int lowest = m_Config.threshold;
    for (const auto& entry : m_Config.levels) {
        if (entry.second < lowest) {
            lowest = entry.second;
        }
    }
    // A route none of whose sinks could be made falls back to the manager's
    // back ends, so that its loggers are not silenced.
    std::map<std::string, LogWriter::BackEnds> routes;
    for (const auto& route : m_Config.sinks) {
        LogWriter::BackEnds backEnds;
        for (const LogSink& sink : route.second) {
            const std::string key = sink.factory + ":" + sink.argument;
            // Inserts an empty entry for a new key, so a sink named by several routes is made once
            // and shared. If nothing can be made, the entry is erased below and a later rebuild
            // tries again.
            std::shared_ptr<LogBackEnd>& made = m_SinkBackEnds[key];
            auto factory = m_Factories.find(sink.factory);
            if (!made && factory != m_Factories.end() && !factory->second.isNull()) {
                made = factory->second->create(sink.argument);
            }
            if (made) {
                backEnds.push_back(made);
                continue;
            }
            m_SinkBackEnds.erase(key);
            if (errors) {
                *errors += "no log back end for the sink '" + key + "'\n";
            }
        }
        if (!backEnds.empty()) {
            routes[route.first] = std::move(backEnds);
        }
    }
    // A new writer replaces the old one instead of changing it, so threads still holding the old
    // one can finish with it.
    m_Writer = std::make_shared<LogWriter>(lowest, m_BackEnds, std::move(routes));
    // Raised after m_Writer is set and while the lock is held, so whoever sees the new number and
    // calls getWriter gets this writer or a later one.
    m_Generation.fetch_add(1);
}

}}}
