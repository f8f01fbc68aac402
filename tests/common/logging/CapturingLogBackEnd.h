// Test back end that keeps every record it receives, so tests can check the
// exact lines a component logs. Install it with LoggingManager (see
// ScopedLogCapture) and read the records back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LoggingManager.h"
#include "common/logging/StderrLogBackEnd.h"

namespace qrn { namespace test {

// A record's text without its colour sequences and line ends.
inline std::string plainLogText(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033') {
            i = text.find('m', i);
            if (i == std::string::npos) {
                break;
            }
        } else if (text[i] != '\n') {
            plain += text[i];
        }
    }
    return plain;
}

class CapturingLogBackEnd : public common::logging::LogBackEnd {
public:
    void write(const common::logging::LogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.push_back(record);
    }

    std::vector<common::logging::LogRecord> records() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }

    // Records of one logger, in order.
    std::vector<common::logging::LogRecord> recordsOf(const std::string& logger) const
    {
        std::vector<common::logging::LogRecord> out;
        for (const auto& r : records()) {
            if (r.logger == logger) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Whether a record's plain text holds `text`.
    bool contains(const std::string& text) const
    {
        for (const auto& r : records()) {
            if (plainLogText(r.text).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<common::logging::LogRecord> m_Records;
};

// Makes a capturing back end the only output and sets the log configuration
// for the lifetime of the object; afterwards the configuration is restored
// and standard error is the output again.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(const common::logging::LogConfig& config = common::logging::LogConfig())
        : m_BackEnd(std::make_shared<CapturingLogBackEnd>()),
          m_SavedConfig(common::logging::LoggingManager::getInstance().getConfig())
    {
        auto& manager = common::logging::LoggingManager::getInstance();
        manager.init(config);
        manager.setLogBackEnds({m_BackEnd});
    }

    ~ScopedLogCapture()
    {
        auto& manager = common::logging::LoggingManager::getInstance();
        manager.setLogBackEnds({std::make_shared<common::logging::StderrLogBackEnd>()});
        manager.init(m_SavedConfig);
    }

    CapturingLogBackEnd& backEnd() { return *m_BackEnd; }
    std::shared_ptr<CapturingLogBackEnd> shared() { return m_BackEnd; }

private:
    std::shared_ptr<CapturingLogBackEnd> m_BackEnd;
    common::logging::LogConfig m_SavedConfig;
};

}}
