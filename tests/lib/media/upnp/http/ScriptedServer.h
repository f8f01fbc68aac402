// A small HTTP peer on 127.0.0.1 for the client tests: it accepts
// connections, reads each request head and lets the test's script decide
// what to send back and whether to close. It records every request with the
// number of the connection it came on, and its body when the head gives a
// Content-Length.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp { namespace test {

class ScriptedServer {
public:
    struct Request {
        std::string head;
        int connection;
        // The body as its Content-Length announced it.
        std::string body;
    };
    struct Reply {
        std::string bytes;
        bool close = false;
        // Closes with a reset instead of an orderly shutdown.
        bool reset = false;
        // Bytes are written in pieces of this size with a short pause between,
        // so that the client receives them in many reads.
        size_t pieceSize = 0;
        // The pause between pieces.
        int pauseMs = 1;
        // With pieceSize: the first piece has this size instead (a head sent
        // at once before a body that drips).
        size_t firstPiece = 0;
    };
    typedef std::function<Reply(const Request&)> Script;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    NetworkAddress getAddress() const { return m_Address; }
    std::string getUrl(const std::string& path) const { return "http://" + m_Address.toString() + path; }
    std::vector<Request> getRequests();
    int getConnectionCount() const { return m_Connections.load(); }
    // Waits until at least n requests have arrived; false after the timeout.
    bool waitForRequests(size_t n, int timeoutMs = 5000);

private:
    void acceptLoop();
    void serve(int fd, int connection);
    void serveRequests(int fd, int connection);
    static bool readMore(int fd, std::string& buffer, const std::atomic<bool>& stop);

    Script m_Script;
    NetworkAddress m_Address;
    int m_Listener;
    std::atomic<bool> m_Stop;
    std::atomic<int> m_Connections;
    std::thread m_Thread;
    std::vector<std::thread> m_Handlers;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Request> m_Requests;
    std::vector<int> m_OpenSockets;
};

// A TCP socket bound to a free port of 127.0.0.1 (or another loopback
// address), whose address is stored in `address`; -1 on failure.
int bindLoopbackSocket(NetworkAddress& address, const std::string& host = "127.0.0.1");
// Builds a reply text: status line, the given headers, a blank line, body.
std::string makeReply(const std::string& status, const std::string& headers, const std::string& body);
// A script that answers every request with the same bytes.
ScriptedServer::Script answerWith(const std::string& bytes, bool close = false);
// Answers a GET with a Range header from `content` (206), without one (200).
ScriptedServer::Reply serveRanges(const std::string& content, const ScriptedServer::Request& request);

}}}}
