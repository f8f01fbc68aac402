// A program run as a child process for the end-to-end tests (the stand-in
// processes, the command-line client, test peers, servers): its standard
// output is read line by line with a time-out, or appended to a file; its
// standard error goes to a file. The destructor ends a child that still runs
// (SIGTERM, then SIGKILL).
#pragma once

#include "tests/support/TempDirs.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace qrn { namespace test {

class ChildProcess {
public:
    // `environment` holds extra "NAME=VALUE" settings for the child. An empty
    // `stdoutFile` keeps standard output for readLine.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                 const std::string& stderrFile = "/dev/null", const std::string& stdoutFile = "");
    ~ChildProcess();

    // The next line of standard output (without the line end); false on end
    // of output or time-out.
    bool readLine(std::string& line, int timeoutMs);
    // Reads lines until one equals `wanted`; false on end or time-out.
    bool waitForLine(const std::string& wanted, int timeoutMs);
    // The exit code, or -1 when the child did not end in time (it is killed).
    int wait(int timeoutMs);
    void terminate();
    // Sends the signal to a child that still runs (SIGKILL: killed at once).
    void signal(int number);
    bool isRunning();
    pid_t pid() const { return m_Pid; }

private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    std::string m_Pending;
    bool m_Reaped = false;
};

std::string readFile(const std::string& path);
// The file's lines without their line ends (none for a missing file).
std::vector<std::string> readLines(const std::string& path);

// What a program printed on standard output, line by line, and its exit
// code (-1 when it did not end within `timeoutMs`, or a read waited longer).
struct ProgramOutput {
    std::vector<std::string> lines;
    int exitCode = -1;
};
ProgramOutput runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       int timeoutMs, const std::string& stderrFile = "/dev/null");

// The path of a file of the shared test data: below $QRN_TESTDATA_DIR when
// set, else below the folder the build was configured with. Throws with a
// message naming the folder and the variable when the file is missing.
std::string testDataPath(const std::string& name);

}}
