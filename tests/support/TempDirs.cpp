/*
 * Makes uniquely named folders and removes them by two routes. A TempDir deletes its folder in its
 * destructor, while makeProcessTempDir enters its folder in a static list that
 * removeProcessTempDirs, or the list's own destructor at normal exit, works through. Each entry
 * carries its maker's process id because a fork copies the list.
 */
#include "tests/support/TempDirs.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qrn { namespace test {

namespace {

// mkdtemp of <$TMPDIR or /tmp>/<prefix>XXXXXX; empty when it cannot be made.
std::string makeTempDir(const std::string& prefix)
{
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    return pattern;
}

void removeTree(const std::string& path)
{
    // The overload with an error code reports a failed removal without throwing, which matters
    // because destructors call this.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The folders of makeProcessTempDir with the process that made each: a
// forked child shares the list but must not remove its parent's folders.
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

    void removeOwn()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const pid_t self = ::getpid();
        for (auto& dir : m_Dirs) {
            if (dir.maker == self && !dir.path.empty()) {
                removeTree(dir.path);
                // An emptied path marks the folder as done, so the pass at exit skips it after an
                // explicit call.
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

TempDir::TempDir() : m_Path(makeTempDir("qrn-test-"))
{
    // The destructor does not run when the constructor throws, so removeTree is not called with
    // the empty path.
    if (m_Path.empty()) {
        throw std::runtime_error("cannot make a temporary folder");
    }
}

TempDir::~TempDir()
{
    removeTree(m_Path);
}

std::string makeProcessTempDir(const std::string& prefix)
{
    const std::string path = makeTempDir(prefix);
    if (!path.empty()) {
        ProcessTempDirs::instance().add(path);
    }
    return path;
}

void removeProcessTempDirs()
{
    ProcessTempDirs::instance().removeOwn();
}

}}
