#include "tests/lib/media/upnp/http/LocalServers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QRN_SOURCE_DIR
#error QRN_SOURCE_DIR must name the source tree
#endif

namespace qrn { namespace media { namespace upnp { namespace test {

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}

void writeRandomFile(const std::string& path, size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    writeWholeFile(path, bytes);
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

std::string md5OfFile(const std::string& path)
{
    std::string output = runCommand("md5sum '" + path + "'");
    return output.size() >= 32 ? output.substr(0, 32) : std::string();
}

PythonHttpServer::PythonHttpServer(const std::string& root)
    : m_Port(freeLoopbackPort()),
      m_Process({"python3", "-m", "http.server", std::to_string(m_Port), "--bind", "127.0.0.1", "--directory", root},
                {}, root + "/.http-server.log", root + "/.http-server.log"),
      m_Up(waitUntilListening(m_Port, 10000))
{
}

RangeServer::RangeServer(const std::string& root, const std::string& workDir)
    : m_PortFile(workDir + "/range-server.port"), m_LogFile(workDir + "/range-server.requests"),
      m_Process({"python3", std::string(QRN_SOURCE_DIR) + "/tests/lib/media/upnp/http/range_server.py", root,
                 m_PortFile, m_LogFile},
                {}, workDir + "/range-server.log", workDir + "/range-server.log"),
      m_Port(0)
{
    for (int waited = 0; waited < 10000 && m_Port == 0; waited += 20) {
        std::string text = readWholeFile(m_PortFile);
        if (!text.empty()) {
            m_Port = static_cast<uint16_t>(atoi(text.c_str()));
        } else {
            sleepMs(20);
        }
    }
}

size_t RangeServer::countConnections() const
{
    std::istringstream lines(readWholeFile(m_LogFile));
    std::set<std::string> ports;
    std::string port;
    std::string range;
    while (lines >> port >> range) {
        ports.insert(port);
    }
    return ports.size();
}

size_t RangeServer::countRequests() const
{
    std::istringstream lines(readWholeFile(m_LogFile));
    size_t n = 0;
    std::string line;
    while (std::getline(lines, line)) {
        ++n;
    }
    return n;
}

MiniDlna::MiniDlna(const std::string& mediaDir, const std::string& workDir)
    : m_WorkDir(workDir), m_Port(freeLoopbackPort()), m_Process(nullptr), m_Up(false)
{
    runCommand("mkdir -p '" + workDir + "/db' '" + workDir + "/log'");
    writeWholeFile(workDir + "/minidlna.conf",
                   "port=" + std::to_string(m_Port) + "\nnetwork_interface=lo\nmedia_dir=A," + mediaDir
                       + "\ndb_dir=" + workDir + "/db\nlog_dir=" + workDir
                       + "/log\nfriendly_name=qrn-test\ninotify=no\n");
    m_Process = new ChildProcess({"minidlnad", "-f", workDir + "/minidlna.conf", "-P", workDir + "/minidlna.pid",
                                  "-d"},
                                 {}, workDir + "/minidlna.out", workDir + "/minidlna.out");
    m_Up = waitUntilListening(m_Port, 10000);
}

MiniDlna::~MiniDlna()
{
    delete m_Process;
}

std::string MiniDlna::findItemPath(const std::string& fileName, int timeoutMs)
{
    std::string query = "sqlite3 '" + m_WorkDir + "/db/files.db' \"select ID from DETAILS where PATH like '%/"
        + fileName + "'\" 2>/dev/null";
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        std::string id = runCommand(query);
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) {
            id.pop_back();
        }
        if (!id.empty()) {
            size_t dot = fileName.rfind('.');
            return "/MediaItems/" + id + (dot == std::string::npos ? "" : fileName.substr(dot));
        }
        sleepMs(50);
    }
    return std::string();
}

}}}}
