// Test support of the language services: a QRN_ROOT below a temporary
// directory whose "/qrn/etc/i18n" holds an ICU data package made with
// icupkg, and the ICU set-up run against it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace hmi { namespace i18n { namespace test {

// Makes a fresh temporary directory and returns its path.
std::string makeTempDir(const std::string& prefix);
// Writes an ICU common-data package (empty, made by icupkg) into `directory`.
void writeDataPackage(const std::string& directory);
// Points QRN_ROOT at a temporary root, puts the data package into its
// "/qrn/etc/i18n" and runs initICUData once per process. Returns the root.
std::string setUpI18nData();
// Runs `command` through the shell; returns its exit status.
int runCommand(const std::string& command);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Keeps every log line for the test to count.
class RecordingLogBackEnd : public qrn::common::logging::LogBackEnd {
public:
    void write(const qrn::common::logging::LogRecord& record) override;
    // Lines of that logger and level whose text contains `text`.
    int count(const std::string& logger, int level, const std::string& text);
    // Text of the last such line ("" when none).
    std::string last(const std::string& logger, int level, const std::string& text);

private:
    std::mutex m_Mutex;
    std::vector<qrn::common::logging::LogRecord> m_Records;
};

}}}}
