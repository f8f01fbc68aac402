/*
 * Runs an HTTP peer on loopback whose answers come from a test's script, and builds common replies
 * for such scripts. One thread accepts connections and starts a handler thread for each; a handler
 * reads a request, records it, calls the script and sends the reply, until the connection is to
 * end. m_Mutex guards the recorded requests and the open sockets, and m_Changed wakes those who
 * wait for requests. The script runs on the handler threads without that lock, so a script with
 * state of its own must guard it when several connections are in use.
 */
#include "tests/lib/media/upnp/http/ScriptedServer.h"

#include <climits>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrn { namespace media { namespace upnp { namespace test {

int bindLoopbackSocket(NetworkAddress& address, const std::string& host)
{
    address = NetworkAddress(host + ":1");
    // Binding to port 0 lets the kernel choose a free port; readSocketName then fetches the chosen
    // one into address.
    address.setPortNr(0);
    int fd = address.openSocket(SOCK_STREAM);
    if (fd >= 0 && (!address.bindTo(fd) || !address.readSocketName(fd))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

ScriptedServer::ScriptedServer(Script script) : m_Script(std::move(script)), m_Stop(false), m_Connections(0)
{
    m_Listener = bindLoopbackSocket(m_Address);
    if (m_Listener < 0 || listen(m_Listener, 16) != 0) {
        perror("ScriptedServer");
        abort();
    }
    // Started last, as the loop uses m_Listener. The socket already listens, so a client may
    // connect as soon as the constructor returns.
    m_Thread = std::thread(&ScriptedServer::acceptLoop, this);
}

// The order matters: once the accept thread has ended, no socket or handler is added any more.
// Shutting the sockets down then wakes handlers that wait in poll or send. The lock is released
// before the joins, because serve needs it to finish. A script that never returns would block
// here.
ScriptedServer::~ScriptedServer()
{
    m_Stop = true;
    m_Thread.join();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (int fd : m_OpenSockets) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : m_Handlers) {
        t.join();
    }
    close(m_Listener);
}

std::vector<ScriptedServer::Request> ScriptedServer::getRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

bool ScriptedServer::waitForRequests(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The condition is checked before waiting too, so requests that came before the call count.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Requests.size() >= n; });
}

void ScriptedServer::acceptLoop()
{
    while (!m_Stop) {
        pollfd entry{m_Listener, POLLIN, 0};
        // The short time-out lets the loop notice m_Stop within about 20 ms when nobody connects.
        if (poll(&entry, 1, 20) <= 0) {
            continue;
        }
        NetworkAddress peer;
        int fd = peer.acceptOn(m_Listener);
        if (fd < 0) {
            continue;
        }
        // The first connection has number 1.
        int number = ++m_Connections;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OpenSockets.push_back(fd);
        m_Handlers.emplace_back(&ScriptedServer::serve, this, fd, number);
    }
}

void ScriptedServer::serve(int fd, int connection)
{
    serveRequests(fd, connection);
    // Closing with unread bytes resets the connection, as a real server that
    // has given up on a client does.
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Removed and closed under one lock, so the destructor can't shut down a descriptor number
    // that has already been given to something else.
    m_OpenSockets.erase(std::find(m_OpenSockets.begin(), m_OpenSockets.end(), fd));
    close(fd);
}

// Appends what one read brings and returns true; false means the peer closed, the read failed or
// stop was set. stop is looked at only when poll reports nothing to read.
bool ScriptedServer::readMore(int fd, std::string& buffer, const std::atomic<bool>& stop)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) {
            if (stop) {
                return false;
            }
            continue;
        }
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

namespace {

size_t contentLengthOf(const std::string& head)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The leading line break keeps a name that merely ends in content-length from matching. The 17
    // skipped characters are the line break, the name and the colon; strtoul passes over the
    // blanks.
    size_t pos = lower.find("\r\ncontent-length:");
    return pos == std::string::npos ? 0 : std::strtoul(lower.c_str() + pos + 17, nullptr, 10);
}

}

void ScriptedServer::serveRequests(int fd, int connection)
{
    // Kept across requests, as one read may bring the start of the next request along.
    std::string buffer;
    bool open = true;
    while (open && !m_Stop) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(fd, buffer, m_Stop)) {
                return;
            }
        }
        Request request{buffer.substr(0, end + 4), connection, std::string()};
        buffer.erase(0, end + 4);
        size_t length = contentLengthOf(request.head);
        while (buffer.size() < length) {
            if (!readMore(fd, buffer, m_Stop)) {
                return;
            }
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            // Recorded before the script runs, so waitForRequests can return while the reply is
            // still to be sent.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(request);
        }
        m_Changed.notify_all();
        Reply reply = m_Script(request);
        size_t piece = reply.pieceSize == 0 ? reply.bytes.size() : reply.pieceSize;
        for (size_t pos = 0; pos < reply.bytes.size();) {
            // With pieceSize 10 and firstPiece 100, 125 bytes go out as 100, 10, 10 and 5.
            size_t n = std::min(pos == 0 && reply.firstPiece != 0 ? reply.firstPiece : piece, reply.bytes.size() - pos);
            // MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE
            // that ends the test program.
            if (send(fd, reply.bytes.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                return;
            }
            pos += n;
            if (reply.pieceSize != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
            }
            if (m_Stop) {
                return;
            }
        }
        if (reply.reset) {
            // Lingering for 0 seconds makes the close in serve send a reset and drop unsent data.
            linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        open = !reply.close;
    }
}

std::string makeReply(const std::string& status, const std::string& headers, const std::string& body)
{
    // Each line in headers must bring its own CR LF, and no Content-Length is added.
    return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

ScriptedServer::Script answerWith(const std::string& bytes, bool close)
{
    // Captured by value, as the script outlives this call.
    return [bytes, close](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = bytes;
        reply.close = close;
        return reply;
    };
}

ScriptedServer::Reply serveRanges(const std::string& content, const ScriptedServer::Request& request)
{
    ScriptedServer::Reply reply;
    unsigned long long first = 0;
    // Stays at the maximum when the request names no end, and is cut to the last byte below.
    unsigned long long last = ULLONG_MAX;
    size_t at = request.head.find("Range: bytes=");
    // "bytes=N-" asks up to the end of the file.
    if (at == std::string::npos || sscanf(request.head.c_str() + at, "Range: bytes=%llu-%llu", &first, &last) < 1) {
        reply.bytes = makeReply("200 OK", "Content-Length: " + std::to_string(content.size()) + "\r\n", content);
        return reply;
    }
    // Also catches empty content, for which size() - 1 below would wrap around.
    if (first >= content.size()) {
        reply.bytes = makeReply("416 Range Not Satisfiable", "Content-Length: 0\r\n", "");
        return reply;
    }
    // For 10 bytes of content, "bytes=4-" gives last 9, a body of 6 bytes and "bytes 4-9/10".
    last = std::min<unsigned long long>(last, content.size() - 1);
    std::string body = content.substr(first, last - first + 1);
    reply.bytes = makeReply("206 Partial Content",
                            "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                                + std::to_string(content.size()) + "\r\nContent-Length: "
                                + std::to_string(body.size()) + "\r\n",
                            body);
    return reply;
}

}}}}
