#include "common/logging/LoggingManager.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/logging/StderrLogBackEnd.h"

namespace qrn { namespace common { namespace logging {

namespace {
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
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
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
        if (eq == std::string::npos) {
            ok = parseLevel(item, level);
            if (ok) {
                config.threshold = level;
            }
        } else {
            std::string name = trim(item.substr(0, eq));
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
    m_BackEnds.push_back(std::make_shared<StderrLogBackEnd>());
    if (const char* env = std::getenv("QRN_LOG")) {
        std::string errors;
        m_Config = LogConfig::parse(env, &errors);
        if (!errors.empty()) {
            std::fprintf(stderr, "QRN_LOG: %s", errors.c_str());
        }
    }
    rebuildWriter();
}

void LoggingManager::init(const LogConfig& config)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Config = config;
    rebuildWriter();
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
        bool match = loggerName == prefix ||
            (loggerName.size() > prefix.size() && loggerName.compare(0, prefix.size(), prefix) == 0 &&
             loggerName[prefix.size()] == '.');
        if (match && prefix.size() >= bestLen) {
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
        it = *it == backEnd ? m_BackEnds.erase(it) : it + 1;
    }
    rebuildWriter();
}

void LoggingManager::setLogBackEnds(std::vector<std::shared_ptr<LogBackEnd>> backEnds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_BackEnds = std::move(backEnds);
    rebuildWriter();
}

void LoggingManager::addLogBackEndFactory(const BackEndFactory& factory)
{
    if (std::shared_ptr<LogBackEnd> b = factory()) {
        addLogBackEnd(std::move(b));
    }
}

std::shared_ptr<LogWriter> LoggingManager::getWriter() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writer;
}

// The writer's level is the lowest level any logger may write at, so that a
// logger configured below the default threshold still gets through.
void LoggingManager::rebuildWriter()
{
    int lowest = m_Config.threshold;
    for (const auto& entry : m_Config.levels) {
        if (entry.second < lowest) {
            lowest = entry.second;
        }
    }
    m_Writer = std::make_shared<LogWriter>(lowest, m_BackEnds);
    m_Generation.fetch_add(1);
}

}}}
