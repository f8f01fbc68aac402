/*
 * Finds the processes started with a given QRN_ROOT by scanning the environments in /proc, gives
 * them time to end, and kills those that remain. Each poll scans afresh, so processes that appear
 * during the wait are found too. The caller gets the names of the killed ones.
 */
#include "tests/support/RootProcesses.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitNote.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <thread>
#include <unistd.h>

namespace qrn { namespace test {

namespace {

// Whether the process's environment holds the setting; false for a process
// that is gone, a zombie (whose environment reads empty) or another user's.
bool hasSetting(pid_t pid, const std::string& setting)
{
    const std::string environment = readFile("/proc/" + std::to_string(pid) + "/environ");
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) {
            end = environment.size();
        }
        // Compares the whole entry, so that QRN_ROOT=/tmp/a does not match QRN_ROOT=/tmp/ab.
        if (environment.compare(start, end - start, setting) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::vector<pid_t> processesWith(const std::string& setting)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // The end check drops names that are not plain numbers, and this process is left out
        // because it may carry the setting itself.
        if (pid > 0 && *end == '\0' && pid != ::getpid() && hasSetting(static_cast<pid_t>(pid), setting)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

std::string describe(pid_t pid)
{
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return (name.empty() ? std::string("gone") : name) + " (pid " + std::to_string(pid) + ")";
}

// Polls until no process has the setting, up to `seconds`.
std::vector<pid_t> awaitNone(const std::string& setting, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The first scan comes before any pause, so a limit of 0 still reports what runs now.
    std::vector<pid_t> left = processesWith(setting);
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processesWith(setting);
    }
    return left;
}

}

std::vector<std::string> endProcessesOfRoot(const std::string& root, int graceSeconds)
{
    WaitNote note("the end of the processes of QRN_ROOT " + root);
    const std::string setting = "QRN_ROOT=" + root;
    std::vector<std::string> killed;
    for (pid_t pid : awaitNone(setting, graceSeconds)) {
        // The name is read before the kill, as the /proc entry may vanish after it.
        killed.push_back(describe(pid));
        ::kill(pid, SIGKILL);
    }
    // SIGKILL does not wait for the process to go, so this does, for up to 10 seconds. A zombie no
    // longer counts, as its environment reads empty.
    awaitNone(setting, 10);
    return killed;
}

}}
