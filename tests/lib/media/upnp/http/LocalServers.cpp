/*
 * Starts real HTTP servers as child processes and polls until they can be used, with small file
 * and shell helpers beside them. Two servers pick their own port and report it through a file,
 * which the constructors read until a port appears; for minidlna a free port is chosen first and
 * its description page is fetched until it shows the expected name. A constructor that runs out of
 * time does not throw, so callers check isUp before using the port.
 */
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

// The whole answer (head and body) to an HTTP/1.0 GET on the loopback port;
// what came before the time-out or an error, empty when nobody listens.
std::string getFromLoopback(uint16_t port, const std::string& path, int timeoutMs)
{
    // Tries once and does not wait, because waitUntilServing repeats the request itself and checks
    // between tries that the process still runs.
    int s = connectLoopbackOnce(port);
    if (s < 0) {
        return std::string();
    }
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. The limit
    // holds for each send or recv, not for the whole exchange.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // HTTP/1.0 without keep-alive makes the server close the connection after its answer, and that
    // close ends the recv loop below.
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error; without it SIGPIPE would
    // end the test program.
    if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    return answer;
}

}

void writeRandomFile(const std::string& path, size_t size, uint32_t seed)
{
    // The output of mt19937 is fixed by the C++ standard, so the same seed and size give the same
    // file on each run.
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
    // A file that cannot be opened gives an empty string. The polling loops below rely on this
    // while a server has not written its file yet.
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
    // Reads blocks, not lines, so zero bytes and a last line without a newline come through
    // unchanged.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // The exit status is dropped here, so callers must tell failure from the output.
    pclose(pipe);
    return output;
}

std::string md5OfFile(const std::string& path)
{
    std::string output = runCommand("md5sum '" + path + "'");
    // md5sum prints 32 hexadecimal digits before the file name; shorter output means that it
    // failed.
    return output.size() >= 32 ? output.substr(0, 32) : std::string();
}

// The log path is declared before the process in the class, and so is set before the process that
// writes to it starts.
PythonHttpServer::PythonHttpServer(const std::string& root)
    : m_Log(root + "/.http-server.log"),
      m_Process({"python3", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root},
                {"PYTHONUNBUFFERED=1"}, m_Log, m_Log),
      m_Port(0)
{
    // The server takes a port of the system's choosing and names it in its
    // first line, "Serving HTTP on 127.0.0.1 port N (...)": a port chosen
    // here and handed over could be taken by another test's socket first.
    const std::string mark = " port ";
    // Ends early when python exits, for instance because it is not installed; the port then stays
    // 0 and isUp returns false.
    for (int waited = 0; waited < 10000 && m_Port == 0 && m_Process.isRunning(); waited += 20) {
        std::string text = readWholeFile(m_Log);
        size_t at = text.find(mark);
        // The newline after the mark shows that the line is complete. Without this check a
        // half-written "port 54" could be read as port 54 instead of 54321.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            m_Port = static_cast<uint16_t>(atoi(text.c_str() + at + mark.size()));
        } else {
            sleepMs(20);
        }
    }
}

RangeServer::RangeServer(const std::string& root, const std::string& workDir)
    : m_PortFile(workDir + "/range-server.port"), m_LogFile(workDir + "/range-server.requests"),
      m_Process({"python3", std::string(QRN_SOURCE_DIR) + "/tests/lib/media/upnp/http/range_server.py", root,
                 m_PortFile, m_LogFile},
                {}, workDir + "/range-server.log", workDir + "/range-server.log"),
      m_Port(0)
{
    // At most 500 polls of 20 ms. The port stays 0 if the script never writes one.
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
    // Takes two words per request, the peer port and the range. Requests on one connection share a
    // peer port, so ports 5001, 5001 and 5002 count as 2 connections.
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
    // One line stands for one request; a log that does not exist yet counts as 0.
    while (std::getline(lines, line)) {
        ++n;
    }
    return n;
}

MiniDlna::MiniDlna(const std::string& mediaDir, const std::string& workDir)
    : m_Port(0), m_Process(nullptr), m_Up(false)
{
    // minidlna cannot take a port of the system's choosing: the port is
    // chosen free here, and another test's socket may take it before
    // minidlna binds it. minidlna then exits, or the other server answers
    // on it; each try has its own folders and friendly name, and is up only
    // when its own description is served.
    for (int attempt = 1; attempt <= 3 && !m_Up; ++attempt) {
        // The process of a failed try must go before the next one starts. On the first try the
        // pointer is null, which delete accepts.
        delete m_Process;
        m_Process = nullptr;
        m_Port = freeLoopbackPort();
        // The process id and the port keep the name apart from those of other test programs
        // running at the same time.
        m_Name = "qrn-test-" + std::to_string(getpid()) + "-" + std::to_string(m_Port);
        m_TryDir = workDir + "/try" + std::to_string(attempt);
        runCommand("mkdir -p '" + m_TryDir + "/db' '" + m_TryDir + "/log'");
        // The configuration has to be complete before the process below starts and reads it.
        writeWholeFile(m_TryDir + "/minidlna.conf",
                       "port=" + std::to_string(m_Port) + "\nnetwork_interface=lo\nmedia_dir=A," + mediaDir
                           + "\ndb_dir=" + m_TryDir + "/db\nlog_dir=" + m_TryDir + "/log\nfriendly_name=" + m_Name
                           + "\ninotify=no\n");
        m_Process = new ChildProcess({"minidlnad", "-f", m_TryDir + "/minidlna.conf", "-P",
                                      m_TryDir + "/minidlna.pid", "-d"},
                                     {}, m_TryDir + "/minidlna.out", m_TryDir + "/minidlna.out");
        m_Up = waitUntilServing(15000);
    }
}

MiniDlna::~MiniDlna()
{
    delete m_Process;
}

bool MiniDlna::waitUntilServing(int timeoutMs)
{
    // Some other server on the same port would answer with another name, so a successful
    // connection alone proves nothing.
    const std::string wanted = "<friendlyName>" + m_Name + "</friendlyName>";
    // The limit counts the 50 ms pauses; time spent in the requests comes on top.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!m_Process->isRunning()) {
            return false;
        }
        if (getFromLoopback(m_Port, "/rootDesc.xml", 2000).find(wanted) != std::string::npos) {
            return true;
        }
        sleepMs(50);
    }
    return false;
}

std::string MiniDlna::describe() const
{
    std::string log = readWholeFile(m_TryDir + "/minidlna.out");
    const size_t keep = 4000;
    // Keeps the end of a long log: of 10000 bytes, those from 6000 on.
    return "minidlna on port " + std::to_string(m_Port) + " in " + m_TryDir + ", its output:\n"
        + (log.size() > keep ? log.substr(log.size() - keep) : log);
}

std::string MiniDlna::findItemPath(const std::string& fileName, int timeoutMs)
{
    // The leading %/ matches the file in whatever folder it was scanned. Errors are hidden because
    // the database may not exist yet during the first polls.
    std::string query = "sqlite3 '" + m_TryDir + "/db/files.db' \"select ID from DETAILS where PATH like '%/"
        + fileName + "'\" 2>/dev/null";
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        std::string id = runCommand(query);
        // sqlite3 ends its output with a newline, which would otherwise land in the middle of the
        // path.
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) {
            id.pop_back();
        }
        if (!id.empty()) {
            size_t dot = fileName.rfind('.');
            // With id 21, "tone.mp3" becomes "/MediaItems/21.mp3"; a name without a dot gets no
            // extension.
            return "/MediaItems/" + id + (dot == std::string::npos ? "" : fileName.substr(dot));
        }
        sleepMs(50);
    }
    return std::string();
}

}}}}
