// A whole logging configuration as one value: the logger descriptions (logger
// name to description text, in the form LogConfig reads) and the manager's
// general settings. Handed to LoggingManager::init; the log server's
// configuration record derives from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qrn { namespace common { namespace logging {

class LogManagerConfiguration {
public:
    // Limits of the flush interval, in milliseconds.
    static constexpr int64_t FLUSH_INTERVAL_MIN = -2000000000000LL;
    static constexpr int64_t FLUSH_INTERVAL_MAX = 2000000000000LL;

    LogManagerConfiguration() = default;
    LogManagerConfiguration(const LogManagerConfiguration&) = default;
    LogManagerConfiguration& operator=(const LogManagerConfiguration&) = default;
    virtual ~LogManagerConfiguration() = default;

    // Whether lines are written on the logging thread (no queue).
    virtual bool isSynchronous() const { return m_Synchronous; }
    virtual int64_t getFlushInterval() const { return m_FlushInterval; }
    // Whether the configuration switches logging on at all.
    virtual bool isEnabled() const { return m_Enabled; }
    // The description of one logger; a name without one gets an empty one.
    virtual std::string getLoggerDescription(const std::string& loggerName);
    virtual void setLoggerDescription(const std::string& loggerName, const std::string& description);
    // Bytes a queued writer may hold.
    virtual uint32_t getQueueSize() const { return m_QueueSize; }
    // A file every line is copied to ("" none).
    virtual std::string getLogFile() const { return m_LogFile; }
    virtual bool getBurstFilter() const { return m_BurstFilter; }

    void setSynchronous(bool value) { m_Synchronous = value; }
    void setEnabled(bool value) { m_Enabled = value; }
    void setBurstFilter(bool value) { m_BurstFilter = value; }
    // Kept within the limits above.
    void setFlushInterval(int64_t ms);
    void setQueueSize(uint32_t bytes) { m_QueueSize = bytes; }
    void setLogFile(const std::string& path) { m_LogFile = path; }
    const std::map<std::string, int32_t>& getNumbers() const { return m_Numbers; }
    void setNumber(const std::string& name, int32_t value) { m_Numbers[name] = value; }

    const std::map<std::string, std::string>& getLoggerDescriptions() const { return m_Descriptions; }
    void clearLoggerDescriptions() { m_Descriptions.clear(); }

private:
    bool m_Synchronous = false;
    bool m_Enabled = true;
    bool m_BurstFilter = false;
    int64_t m_FlushInterval = 2000;
    std::map<std::string, int32_t> m_Numbers;
    // Ordered byte-wise by logger name.
    std::map<std::string, std::string> m_Descriptions;
    std::string m_LogFile;
    uint32_t m_QueueSize = 0x10000;
};

}}}
