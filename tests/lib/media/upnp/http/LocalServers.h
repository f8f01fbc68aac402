// Real HTTP servers on loopback for the integration tests and benchmarks:
// python's http.server (no range support), our range-capable python server
// and minidlna, each run as a child process in a temporary folder on a free
// port, and stopped when the object goes away.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace media { namespace upnp { namespace test {

using qrn::test::ChildProcess;
using qrn::test::TempDir;

// A file of pseudo-random bytes.
void writeRandomFile(const std::string& path, size_t size, uint32_t seed);
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);
// md5sum's hexadecimal digest of a file, empty on failure.
std::string md5OfFile(const std::string& path);
// Runs a shell command and returns its standard output.
std::string runCommand(const std::string& command);

// python3 -m http.server serving `root`; its log is root/.http-server.log
// (beside the root it would be shared by every test that serves a temporary
// folder itself).
class PythonHttpServer {
public:
    explicit PythonHttpServer(const std::string& root);
    uint16_t getPort() const { return m_Port; }
    bool isUp() const { return m_Port != 0; }
private:
    std::string m_Log;
    ChildProcess m_Process;
    uint16_t m_Port;
};

// range_server.py serving `root`; every request is logged with its peer port.
class RangeServer {
public:
    RangeServer(const std::string& root, const std::string& workDir);
    uint16_t getPort() const { return m_Port; }
    bool isUp() const { return m_Port != 0; }
    // Number of different connections that requests came on.
    size_t countConnections() const;
    size_t countRequests() const;
private:
    std::string m_PortFile;
    std::string m_LogFile;
    ChildProcess m_Process;
    uint16_t m_Port;
};

// minidlnad in the foreground on loopback, serving `mediaDir`; its files
// are below workDir/tryN, N the start that came up.
class MiniDlna {
public:
    MiniDlna(const std::string& mediaDir, const std::string& workDir);
    bool isUp() const { return m_Up; }
    uint16_t getPort() const { return m_Port; }
    // The path of a scanned file's item, "/MediaItems/<id>.<ext>", or empty.
    std::string findItemPath(const std::string& fileName, int timeoutMs);
    // The port, the folder and the end of minidlna's output, for a failure
    // message.
    std::string describe() const;
private:
    // True once minidlna serves its own description on the port.
    bool waitUntilServing(int timeoutMs);

    std::string m_TryDir;
    std::string m_Name;
    uint16_t m_Port;
    ChildProcess* m_Process;
    bool m_Up;
public:
    ~MiniDlna();
};

}}}}
