// Collects the log lines of one logger while a test runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"
#include "common/logging/LoggingManager.h"

namespace qrn { namespace media { namespace upnp { namespace test {

// Registers its back end for as long as the object lives, so lines logged before or after are not
// seen. The logging manager is given the same shared back end, which the destructor must take out
// again, or it would go on collecting.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger) : m_BackEnd(std::make_shared<BackEnd>(logger))
    {
        qrn::common::logging::LoggingManager::getInstance().addLogBackEnd(m_BackEnd);
    }
    ~LogCapture() { qrn::common::logging::LoggingManager::getInstance().removeLogBackEnd(m_BackEnd); }

    std::vector<std::string> getLines() { return m_BackEnd->getLines(); }
    bool contains(const std::string& text)
    {
        // Searches a copy of the lines, so other threads can go on logging meanwhile.
        for (const auto& line : getLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    class BackEnd : public qrn::common::logging::LogBackEnd {
    public:
        explicit BackEnd(const std::string& logger) : m_Logger(logger) {}
        void write(const qrn::common::logging::LogRecord& record) override
        {
            // The name is not changed after construction and needs no lock; the lines do, since
            // records may come from other threads.
            if (record.logger == m_Logger) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Lines.push_back(record.text);
            }
        }
        std::vector<std::string> getLines()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Copied while the lock is held.
            return m_Lines;
        }
    private:
        std::string m_Logger;
        std::mutex m_Mutex;
        std::vector<std::string> m_Lines;
    };
    std::shared_ptr<BackEnd> m_BackEnd;
};

}}}}
