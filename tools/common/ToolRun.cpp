/*
 * Prepares what a tool needs around its run: a root folder, ICU data and sibling programs.
 * TemporaryRoot sets QRN_ROOT for the whole process and setUpLanguageData() reads it, so the root
 * must be made first. startSibling() builds the argument list, then either forks, to bind the
 * child's life to the tool, or uses posix_spawn().
 */
#include "tools/common/ToolRun.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"

extern char** environ;

namespace qrn { namespace tools {

namespace {

// nftw() stops at the first non-zero result, so an entry that cannot be removed ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}

TemporaryRoot::TemporaryRoot(const char* prefix)
{
    // m_Path stays empty here, which keeps the destructor from deleting a root that was set from
    // outside.
    if (std::getenv("QRN_ROOT") != nullptr) {
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return;
    }
    // mkdtemp() has replaced the X's in place, so `pattern` now holds the real folder name.
    m_Path = pattern;
    ::setenv("QRN_ROOT", m_Path.c_str(), 1);
}

TemporaryRoot::~TemporaryRoot()
{
    // FTW_DEPTH visits a folder after its contents, so it is empty when removed; FTW_PHYS removes
    // symbolic links without following them.
    if (!m_Path.empty()) {
        ::nftw(m_Path.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

namespace {

bool initialiseLanguageData()
{
    try {
        return qrn::hmi::i18n::initICUData();
    } catch (const std::exception&) {
        return false;
    }
}

}

bool setUpLanguageData()
{
    // Without a root of its own the tool takes the unit's data where it is.
    if (std::getenv("QRN_ROOT") == nullptr) {
        return initialiseLanguageData();
    }
    bool found = false;
    for (const std::string& d : qrn::hmi::i18n::i18nDataDirectories()) {
        found = found || qrn::hmi::i18n::holdsIcuDataPackage(d);
    }
    if (!found) {
        const std::string dir = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N);
        qrn::common::utils::Paths::makeDirectories(dir);
        const std::string command =
            "icupkg -tl new '" + dir + "/" + qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
    }
    return initialiseLanguageData();
}

namespace {

// Makes `fd` the child's descriptor `target`, kept across the exec.
void takeAs(int fd, int target)
{
    // dup2() onto the same descriptor does nothing and would leave close-on-exec set, so the flag
    // is cleared by hand. A real duplicate starts without it.
    if (fd == target) {
        ::fcntl(target, F_SETFD, 0);
    } else {
        ::dup2(fd, target);
    }
}

// fork and exec, for the parent-death signal that posix_spawn cannot set.
// Only calls that are safe after a fork of a threaded process come between.
pid_t startBound(char* const* argv, int stdinFd, int stdoutFd)
{
    // Read before the fork, so the child can compare it with getppid() and notice that the tool
    // has already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // Covers the parent and also a failed fork, whose -1 is passed on.
    if (pid != 0) {
        return pid;
    }
    if (stdinFd >= 0) {
        takeAs(stdinFd, 0);
    }
    if (stdoutFd >= 0) {
        takeAs(stdoutFd, 1);
    }
    // A tool that ended before the signal was set has a new parent already.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

}

pid_t startSibling(const char* self, const std::string& name, const std::vector<std::string>& arguments, int stdinFd,
                   int stdoutFd, SiblingLife life)
{
    std::string dir = self;
    const size_t slash = dir.rfind('/');
    // "/opt/bin/netplay" gives "/opt/bin", and a bare "netplay" gives ".".
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    std::vector<std::string> words;
    words.push_back(dir + "/" + name);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        // These pointers lead into the strings of `words`, which must not change from here until
        // the child is started.
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    if (life == SiblingLife::EndsWithTool) {
        return startBound(argv.data(), stdinFd, stdoutFd);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    }
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

qrn::common::ipc::Object* waitForNamedObject(const char* name, int timeoutMs)
{
    // Only the sleeps are counted: 5000 allows 501 lookups, and 0 still allows one.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (qrn::common::ipc::Object* object = qrn::common::ipc::getNamedObject(name)) {
            return object;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

}}
