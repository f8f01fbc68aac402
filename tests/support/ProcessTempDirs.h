// Folders below /tmp that a test process makes for files that outlive one
// test (media made once per process, an ICU data root, pictures shared by a
// suite) and that no single test removes. Each is removed with its content
// when the process that made it ends normally, so that a test run leaves
// /tmp as it found it. A forked child removes only the folders it made
// itself, and one that ends with _exit calls removeProcessTempDirs() first.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace qrn { namespace test {

namespace detail {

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

// A new folder /tmp/<prefix>XXXXXX, removed as this process ends; empty when
// it cannot be made.
inline std::string makeProcessTempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    detail::ProcessTempDirs::instance().add(pattern);
    return pattern;
}

// Removes the folders makeProcessTempDir made in this process now.
inline void removeProcessTempDirs()
{
    detail::ProcessTempDirs::instance().removeOwn();
}

}}
