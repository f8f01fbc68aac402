/*
 * Starts a program with its standard output on a pipe or in a file, hands that output out line by
 * line, and ends and reaps the program. The constructor leaves a process id and the pipe's read
 * end behind; after a failed start both stay -1, which the other methods take as no child. Bytes
 * read from the pipe gather in m_Pending until a whole line is there, and readLine, waitForLine
 * and runToEnd draw on it. m_Reaped records that the exit status was collected; signal and
 * isRunning look at it before they use the process id.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/WaitNote.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qrn { namespace test {

namespace {

// "mediaplay (pid 123)": the child's program as the watchdog names it.
std::string describeChild(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    // The arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
    // the program alone. A process that is gone or was never started yields nothing and is called
    // "child".
    std::string program;
    std::getline(in, program, '\0');
    return (program.empty() ? std::string("child") : program) + " (pid " + std::to_string(pid) + ")";
}

}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& stderrFile, const std::string& stdoutFile)
{
    // The extra settings come first: a lookup takes the first match.
    std::vector<std::string> settings = environment;
    for (char** entry = environ; *entry; ++entry) {
        settings.push_back(*entry);
    }
    // These pointers lead into the strings of `settings`, so they are taken once the list is
    // complete: a later push_back could move the strings.
    std::vector<char*> envp;
    for (const std::string& setting : settings) {
        envp.push_back(const_cast<char*>(setting.c_str()));
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other children, whose copy of the write end would hold
    // back the end of output. The dup2 below gives this child a descriptor 1 without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // posix_spawn, not fork: the test programs are large, and under a
    // sanitizer's runtime larger still, so that copying their page tables
    // for a child that execs at once cost more than the child's own start.
    // A standard error file that cannot be opened leaves the child this
    // process's; a standard output file, the pipe.
    int outFd = stdoutFile.empty() ? -1 : ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int errFd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : pipeFds[1], 1);
    if (errFd >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or readLine would not see the end of output when the
    // child exits. With a standard output file the pipe then has no writer, and readLine reports
    // the end at once.
    for (int fd : {pipeFds[1], outFd, errFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(error));
        ::close(pipeFds[0]);
        return;
    }
    m_Pid = pid;
    m_Output = pipeFds[0];
}

ChildProcess::~ChildProcess()
{
    if (m_Pid > 0 && !m_Reaped) {
        terminate();
        if (wait(5000) == -1) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    // The read end stays open until the child has been ended, so that what it prints while
    // shutting down does not meet a closed pipe.
    if (m_Output >= 0) {
        ::close(m_Output);
    }
}

bool ChildProcess::readLine(std::string& line, int timeoutMs)
{
    WaitNote note("a line from " + describeChild(m_Pid));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One read can bring several lines, so the buffer is searched before the time is checked.
        // With "a\nb\nc" pending, this call returns "a", the next returns "b", and "c" stays until
        // its line end arrives.
        size_t end = m_Pending.find('\n');
        if (end != std::string::npos) {
            line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_Output < 0 || left.count() <= 0) {
            return false;
        }
        pollfd fd = {m_Output, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            // A time-out or an interrupting signal leads back to the deadline check, which decides
            // whether to go on.
            continue;
        }
        char chunk[4096];
        ssize_t got = ::read(m_Output, chunk, sizeof chunk);
        // Zero means that the last holder of the write end has closed it, which can be a process
        // the child left behind. Text without a line end stays in m_Pending.
        if (got <= 0) {
            return false;
        }
        m_Pending.append(chunk, static_cast<size_t>(got));
    }
}

bool ChildProcess::waitForLine(const std::string& wanted, int timeoutMs)
{
    WaitNote note("the line \"" + wanted + "\" from " + describeChild(m_Pid));
    // One deadline covers all the lines: each readLine gets what is left of it, so a chatty child
    // cannot stretch the wait. Lines before the match are consumed and dropped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readLine(line, static_cast<int>(left.count()))) {
            return false;
        }
        if (line == wanted) {
            return true;
        }
    }
}

int ChildProcess::wait(int timeoutMs)
{
    if (m_Pid <= 0) {
        return -1;
    }
    WaitNote note("the end of " + describeChild(m_Pid));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Short pauses first: most children asked to end do so within a few
    // milliseconds, and a test waits for thousands of them.
    int pauseMs = 1;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid) {
            m_Reaped = true;
            // A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM (15)
            // gives 143, SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Checked after waitpid, so that even a time-out of 0 notices a child that has already
        // ended.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Reaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        // The pauses run 1, 2, 4, 8, 16 and then 10 ms for the rest of the wait.
        pauseMs = pauseMs < 10 ? pauseMs * 2 : 10;
    }
}

void ChildProcess::terminate()
{
    signal(SIGTERM);
}

void ChildProcess::signal(int number)
{
    // Both checks matter: kill with -1 would signal every process this one may signal, and the id
    // of a reaped child may already belong to another process.
    if (m_Pid > 0 && !m_Reaped) {
        ::kill(m_Pid, number);
    }
}

bool ChildProcess::isRunning()
{
    if (m_Pid <= 0 || m_Reaped) {
        return false;
    }
    int status = 0;
    // This look also reaps a child that has ended, so m_Reaped must be set with it. The exit
    // status is not kept.
    if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Reaped = true;
        return false;
    }
    return true;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    // Copies until the end of the stream without asking for a size, which suits /proc files, whose
    // reported size is 0. A file that cannot be opened gives an empty string.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads to the end of output before waiting, since a child blocked on a full pipe would not exit.
// The time-out holds for each line and again for the wait, so the whole run may take longer than
// `timeoutMs`.
ProgramOutput runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       int timeoutMs, const std::string& stderrFile)
{
    ChildProcess child(argv, environment, stderrFile);
    ProgramOutput out;
    for (std::string line; child.readLine(line, timeoutMs);) {
        out.lines.push_back(line);
    }
    out.exitCode = child.wait(timeoutMs);
    return out;
}

}}

namespace qrn { namespace test {

std::string testDataPath(const std::string& name)
{
    const char* set = std::getenv("QRN_TESTDATA_DIR");
    // A variable that is set but empty counts as not set.
    std::string dir = set && *set ? set : QRN_TESTDATA_DIR;
    std::string path = dir + "/" + name;
    if (::access(path.c_str(), R_OK) != 0) {
        throw std::runtime_error("test data " + path + " is missing: set QRN_TESTDATA_DIR to the test data folder");
    }
    return path;
}

}}
