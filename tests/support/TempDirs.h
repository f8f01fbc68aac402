// Temporary folders of the tests, below $TMPDIR (else /tmp), in two
// lifetimes: a TempDir for one test, removed with its content when it goes;
// and makeProcessTempDir for files that outlive one test (media made once per
// process, an ICU data root, pictures shared by a suite), removed when the
// process that made it ends normally. A test run leaves /tmp as it found it.
// A forked child removes only the folders it made itself, and one that ends
// with _exit calls removeProcessTempDirs() first.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qrn { namespace test {

namespace detail {

// mkdtemp of <$TMPDIR or /tmp>/<prefix>XXXXXX; empty when it cannot be made.
inline std::string makeTempDir(const std::string& prefix)
{
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    return pattern;
}

class ProcessTempDirs {
public:
    static ProcessTempDirs& instance()
    {
        static ProcessTempDirs dirs;
        return dirs;
    }

    void add(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Dirs.push_back({::getpid(), path});
    }

    // Removes the folders this process made.
    void removeOwn()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const pid_t self = ::getpid();
        for (auto& dir : m_Dirs) {
            if (dir.maker == self && !dir.path.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(dir.path, ignored);
                dir.path.clear();
            }
        }
    }

    ~ProcessTempDirs() { removeOwn(); }

private:
    ProcessTempDirs() = default;

    struct Dir {
        pid_t maker;
        std::string path;
    };
    std::mutex m_Mutex;
    std::vector<Dir> m_Dirs;
};

}

// A fresh folder for one test, removed with its content on destruction.
// Throws when it cannot be made: an empty path would put the test's files at
// the root.
class TempDir {
public:
    TempDir() : m_Path(detail::makeTempDir("qrn-test-"))
    {
        if (m_Path.empty()) {
            throw std::runtime_error("cannot make a temporary folder");
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

// A new folder <prefix>XXXXXX, removed as this process ends; empty when it
// cannot be made.
inline std::string makeProcessTempDir(const std::string& prefix)
{
    const std::string path = detail::makeTempDir(prefix);
    if (!path.empty()) {
        detail::ProcessTempDirs::instance().add(path);
    }
    return path;
}

// Removes the folders makeProcessTempDir made in this process now.
inline void removeProcessTempDirs()
{
    detail::ProcessTempDirs::instance().removeOwn();
}

}}
