// While it lives, this test process adopts the processes that its children
// leave behind (a child subreaper), so that it can tell whether any still
// runs once the child that started it is gone, and reap it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <dirent.h>

#include "tests/support/Polling.h"

namespace qrn { namespace test {

class AdoptedOrphans {
public:
    AdoptedOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptedOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptedOrphans(const AdoptedOrphans&) = delete;
    AdoptedOrphans& operator=(const AdoptedOrphans&) = delete;

    // Whether every child, adopted or not, ends within `seconds` (reaped here).
    static bool allEnd(int seconds)
    {
        return eventually([] {
            pid_t pid;
            while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            return pid < 0 && errno == ECHILD;
        }, seconds);
    }

    // Whether the adopted (or own) child `pid` ends within `seconds`; reaped
    // here. One that does not is killed and reaped, so that nothing is left.
    static bool ends(pid_t pid, int seconds)
    {
        if (eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, seconds, 50)) {
            return true;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }

    // The first process whose parent is `parent` and whose command name is
    // `name`; -1 when there is none.
    static pid_t childNamed(pid_t parent, const std::string& name)
    {
        DIR* proc = ::opendir("/proc");
        pid_t found = -1;
        struct dirent* entry = nullptr;
        while (found < 0 && proc != nullptr && (entry = ::readdir(proc)) != nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            // "PID (COMM) STATE PPID ...": the name may hold blanks and ")".
            std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
            std::string stat;
            std::getline(in, stat);
            const size_t open = stat.find('(');
            const size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
                continue;
            }
            const std::string comm = stat.substr(open + 1, close - open - 1);
            const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
            if (ppid == parent && comm == name) {
                found = pid;
            }
        }
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return found;
    }
};

}}
