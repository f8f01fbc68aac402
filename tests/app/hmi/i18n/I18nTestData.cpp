/*
 * Gives the tests one ICU set-up per process, shell and file helpers, and a log back end that
 * keeps its records. setUpI18nData makes a temporary root, exports it as QRN_ROOT and only then
 * resolves the data directory, writes the package there and runs initICUData. Later calls return
 * the same root. A failure of the directory, package or ICU step is thrown as std::runtime_error.
 */
#include "tests/app/hmi/i18n/I18nTestData.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/utils/Paths.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace hmi { namespace i18n { namespace test {

std::string makeTempDir(const std::string& prefix)
{
    std::string dir = qrn::test::makeProcessTempDir(prefix);
    if (dir.empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
    return dir;
}

int runCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1, so comparing with 0 covers that
    // case too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeDataPackage(const std::string& directory)
{
    qrn::common::utils::Paths::makeDirectories(directory);
    std::string package = directory + "/" + icuDataPackageName();
    if (runCommand("icupkg -tl new '" + package + "' >/dev/null 2>&1") != 0) {
        throw std::runtime_error("icupkg failed");
    }
}

std::string setUpI18nData()
{
    static std::string root;
    if (root.empty()) {
        root = makeTempDir("qrn-i18n-");
        // The last argument replaces a QRN_ROOT inherited from the environment.
        setenv("QRN_ROOT", root.c_str(), 1);
        writeDataPackage(qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N));
        if (!initICUData()) {
            throw std::runtime_error("ICU set-up failed");
        }
    }
    return root;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void RecordingLogBackEnd::write(const qrn::common::logging::LogRecord& record)
{
    // The same mutex guards the records in count and last, so a test can query while other threads
    // log.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Records.push_back(record);
}

int RecordingLogBackEnd::count(const std::string& logger, int level, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int n = 0;
    for (const auto& r : m_Records) {
        n += (r.logger == logger && r.level == level && r.text.find(text) != std::string::npos) ? 1 : 0;
    }
    return n;
}

std::string RecordingLogBackEnd::last(const std::string& logger, int level, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string result;
    for (const auto& r : m_Records) {
        if (r.logger == logger && r.level == level && r.text.find(text) != std::string::npos) {
            // Overwritten by each later match, which leaves the newest.
            result = r.text;
        }
    }
    return result;
}

}}}}
