/*
 * Listens on an IPv4 address and turns accepted sockets into links attached to the router. The
 * constructor binds, reads back the bound address and starts the thread. There run polls the
 * listening socket together with a wake pipe and calls accept, whose false result switches the
 * loop to timed retries. The destructor wakes the thread through the pipe and joins it before
 * closing the descriptors.
 */
#include "tools/commgr/TcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/errors/SystemException.h"
#include "common/logging/LogLevel.h"
#include "communication/client/TcpConnection.h"
#include "tools/commgr/TcpClientLink.h"

namespace qrn { namespace tools { namespace commgr {

using common::errors::SystemException;
using common::logging::LogLevel;

TcpServer::TcpServer(Router& router, const std::string& hostAndPort, size_t maxBacklogBytes, size_t sentMark,
                     size_t maxClients)
    : Thread("qrn.commgr.tcp.accept"), m_Router(router), m_MaxBacklogBytes(maxBacklogBytes), m_SentMark(sentMark),
      m_MaxClients(maxClients), m_Logger("qrn.commgr.tcp")
{
    sockaddr_in address = communication::client::TcpConnection::parseAddress(hostAndPort);
    // Non-blocking: a connection may be gone again before it is accepted
    // (the accepted sockets themselves block).
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_Socket < 0 || ::pipe2(m_Wake, O_CLOEXEC) < 0) {
        throw SystemException(std::string("socket failed: ") + std::strerror(errno));
    }
    int on = 1;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t size = sizeof address;
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(m_Socket, 64) < 0 ||
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &size) < 0) {
        // The text is taken first, because the close calls may change errno.
        std::string error = std::strerror(errno);
        ::close(m_Socket);
        ::close(m_Wake[0]);
        ::close(m_Wake[1]);
        throw SystemException("cannot listen on " + hostAndPort + ": " + error);
    }
    // getsockname has overwritten address with what was really bound, so for port 0 this is the
    // port the system chose.
    m_Host = address.sin_addr.s_addr;
    m_Port = ntohs(address.sin_port);
    // Started last, since run uses the socket and the pipe at once.
    start();
}

TcpServer::~TcpServer()
{
    // One byte makes the pipe readable and ends even a poll without a timeout.
    char stop = 1;
    (void)!::write(m_Wake[1], &stop, 1);
    join();
    ::close(m_Socket);
    ::close(m_Wake[0]);
    ::close(m_Wake[1]);
}

std::string TcpServer::getAddress() const
{
    in_addr host;
    host.s_addr = m_Host;
    return std::string(::inet_ntoa(host)) + ":" + std::to_string(m_Port);
}

namespace {
// The pause after a failed accept (no descriptors or memory left): the
// pending connection stays, so trying again at once would only spin.
const int c_AcceptBackOffMs = 200;
}

void TcpServer::run()
{
    bool backOff = false;
    for (;;) {
        // During a back-off the socket's event mask is 0, or the connection still pending would
        // end the poll at once. The pipe stays watched, so stopping need not wait for the pause to
        // end.
        pollfd fds[2] = {{m_Socket, static_cast<short>(backOff ? 0 : POLLIN), 0}, {m_Wake[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, backOff ? c_AcceptBackOffMs : -1);
        if (ready < 0 && errno != EINTR) {
            m_Logger << LogLevel::ERROR << "poll failed: " << std::strerror(errno);
            return;
        }
        if (fds[1].revents) {
            return;
        }
        // In a back-off the timeout itself leads to the next try, as the socket is not being
        // watched for connections.
        if (backOff || fds[0].revents) {
            backOff = !accept();
        }
    }
}

bool TcpServer::accept()
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int socket = ::accept4(m_Socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (socket < 0) {
        // In these cases there was no connection to take, it vanished, or a signal came: ordinary
        // polling resumes and no failure is counted.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            return true;
        }
        // Five failures in a row give one warning, and the next success reports 5 failed tries.
        if (m_Failures++ == 0) {
            m_Logger << LogLevel::WARNING << "accept failed: " << std::strerror(errno) << "; trying again every "
                     << c_AcceptBackOffMs << " ms";
        }
        return false;
    }
    if (m_Failures > 0) {
        m_Logger << LogLevel::NOTABLE << "accepting again after " << m_Failures << " failed tries";
        m_Failures = 0;
    }
    std::string name = std::string(::inet_ntoa(peer.sin_addr)) + ":" + std::to_string(ntohs(peer.sin_port));
    // Links are attached before accept returns, so the count includes the previous connection:
    // with a limit of 4, a fifth is closed while four remain.
    if (m_Router.getHmiClientCount() >= m_MaxClients) {
        // Each client costs two threads and its buffers: at the limit a
        // peer is turned away rather than the manager's resources. The first
        // refusal of a run is logged, the rest counted.
        if (m_Refused++ == 0) {
            m_Logger << LogLevel::WARNING << "refusing the connection from " << name << ": " << m_MaxClients
                     << " TCP clients are connected, the limit";
        }
        ::close(socket);
        // True although refused: the connection has left the queue, so no pause is needed.
        return true;
    }
    if (m_Refused > 0) {
        m_Logger << LogLevel::NOTABLE << "accepting connections again after refusing " << m_Refused;
        m_Refused = 0;
    }
    auto link = std::make_shared<TcpClientLink>(m_Router, name, m_MaxBacklogBytes, m_SentMark);
    // Attached before start, because the connection's threads may report at once and
    // connectionLost detaches by the link's id.
    m_Router.attach(link);
    link->start(socket);
    return true;
}

}}}
