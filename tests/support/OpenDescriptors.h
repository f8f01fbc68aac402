// The process's open descriptors, for tests that check a component closes
// what it opened. A test counts only the kind the component opens (sockets,
// files): the runtime opens descriptors of its own at moments a test does not
// choose (a sanitizer's runtime keeps two pipes to its symbolizer once it
// has symbolized a stack), so a count of everything can change under a test
// that leaks nothing.
#pragma once

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace qrn { namespace test {

// The open descriptors of process `pid` (0: this process) whose target
// starts with `prefix` ("socket:" for sockets, "/" for files, "" for all),
// as descriptor -> target ("socket:[123]", "pipe:[45]", a path).
inline std::map<int, std::string> openDescriptors(const std::string& prefix = std::string(), pid_t pid = 0)
{
    std::map<int, std::string> open;
    const std::string folder = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return open;
    }
    int own = pid == 0 ? dirfd(dir) : -1;
    while (dirent* entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own) {
            continue;
        }
        char target[PATH_MAX];
        std::string link = folder + "/" + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        std::string text = n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
        if (text.compare(0, prefix.size(), prefix) == 0) {
            open[fd] = text;
        }
    }
    closedir(dir);
    return open;
}

// One line per descriptor, for a failure message.
inline std::string describe(const std::map<int, std::string>& open)
{
    std::string text;
    for (const auto& entry : open) {
        text += std::to_string(entry.first) + " -> " + entry.second + "\n";
    }
    return text;
}

} }
