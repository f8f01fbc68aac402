#include "tools/devtask/SourceMount.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/utils/Paths.h"

extern char** environ;

namespace qrn { namespace tools { namespace devtask {

namespace {

// Runs a system program by name and waits; its exit status, or -1.
int runProgram(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

SourceMount::SourceMount(const std::string& source) : m_Mounted(false)
{
    struct stat info;
    if (::stat(source.c_str(), &info) != 0) {
        m_Error = source + " does not exist";
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // Reported as the volume manager reports a mount: by its absolute
        // path, which the tasks require.
        char real[PATH_MAX];
        m_Path = ::realpath(source.c_str(), real) != nullptr ? std::string(real) : source;
        return;
    }
    const std::string base = qrn::common::utils::Paths::root() + "/devtask";
    qrn::common::utils::Paths::makeDirectories(base);
    std::string folder = base + "/mnt-XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr) {
        m_Error = "no folder for the mount below " + base;
        return;
    }
    m_Folder = folder;
    // "-o loop" on an image takes a loop device with autoclear: it goes
    // with the unmount.
    if (runProgram({"mount", "-o", "ro,loop", "--", source, folder}) != 0) {
        m_Error = "could not mount " + source + " (needs root and a loop device)";
        ::rmdir(m_Folder.c_str());
        m_Folder.clear();
        return;
    }
    m_Mounted = true;
    m_Path = folder;
}

SourceMount::~SourceMount() { unmount(); }

void SourceMount::unmount()
{
    if (m_Mounted && runProgram({"umount", "--", m_Folder}) != 0) {
        // Something still holds the file system: detach it lazily so that
        // nothing stays behind once it is let go.
        runProgram({"umount", "-l", "--", m_Folder});
    }
    m_Mounted = false;
    if (!m_Folder.empty()) {
        ::rmdir(m_Folder.c_str());
        m_Folder.clear();
    }
}

}}}
