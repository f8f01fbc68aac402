/*
 * Opens or adopts a socket and runs a receive thread and a send thread on it. Outgoing payloads
 * pass through send() or sendBuffer() into the send thread's queue, and incoming ones go from the
 * receive thread straight to the owner's callback. The owner or either thread may end the
 * connection through close(), where m_Closed, guarded by m_CloseMutex, picks the one call that
 * shuts the socket down and reports the loss.
 */
#include "communication/client/TcpConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/errors/SystemException.h"
#include "communication/client/TcpRecvThread.h"
#include "communication/client/TcpSendThread.h"

namespace qrn { namespace communication { namespace client {

using common::errors::SystemException;

sockaddr_in TcpConnection::parseAddress(const std::string& hostAndPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::string host = "127.0.0.1";
    long port = c_DefaultPort;
    if (!hostAndPort.empty()) {
        size_t colon = hostAndPort.find(':');
        host = hostAndPort.substr(0, colon);
        if (colon != std::string::npos) {
            port = std::atol(hostAndPort.c_str() + colon + 1);
        }
    }
    // inet_aton takes numeric addresses alone, so a host name is not looked up but throws.
    if (::inet_aton(host.c_str(), &address.sin_addr) == 0) {
        throw SystemException("Invalid host address: " + host);
    }
    // A port out of range would silently wrap to another service.
    if (port < 0 || port > 65535) {
        throw SystemException("Invalid port: " + hostAndPort.substr(hostAndPort.find(':') + 1));
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

TcpConnection::TcpConnection(IReceiveCallback& callback, const common::logging::Logger& logger,
                             const std::string& hostAndPort)
    : Connection(callback, logger)
{
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        throw SystemException("socket failed");
    }
    // The destructor does not run for a constructor that throws, so the descriptor has to be
    // closed here before the error travels on.
    try {
        sockaddr_in address = parseAddress(hostAndPort);
        int rc;
        do {
            rc = ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            throw SystemException(std::string("connect failed: ") + std::strerror(errno));
        }
    } catch (...) {
        ::close(m_Socket);
        throw;
    }
    startThreads();
}

TcpConnection::TcpConnection(IReceiveCallback& callback, const common::logging::Logger& logger, int socket)
    : Connection(callback, logger), m_Socket(socket)
{
    startThreads();
}

void TcpConnection::startThreads()
{
    // Turns off Nagle's algorithm, so that a small frame need not wait until earlier data is
    // acknowledged.
    int on = 1;
    ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_SendThread.reset(new TcpSendThread(*this, m_Socket, m_Logger));
    m_SendThread->start();
    // Created after the send thread, because from its start it may call close(), which uses
    // m_SendThread.
    m_RecvThread.reset(new TcpRecvThread(*this, m_Socket));
    m_RecvThread->start();
}

TcpConnection::~TcpConnection()
{
    {
        // The owner hears of no loss while it destroys the connection.
        std::lock_guard<std::mutex> lock(m_CloseMutex);
        m_Closed = true;
    }
    // Joined first: until then a callback may still call send(), which needs the send thread.
    m_RecvThread.reset();
    m_SendThread.reset();
    ::close(m_Socket);
}

bool TcpConnection::send(const uint8_t* data, uint32_t length)
{
    Buffer* buffer = allocBuffer(length);
    std::memcpy(buffer->data(), data, length);
    buffer->length = length;
    bool queued = m_SendThread->queue(buffer);
    // The queue holds a reference of its own, so this one goes whether or not the buffer was
    // accepted.
    releaseBuffer(buffer);
    return queued;
}

bool TcpConnection::sendBuffer(Buffer* buffer)
{
    return m_SendThread->queue(buffer);
}

// The shutdown wakes a read or write blocked in either thread. The callback runs after the mutex
// is released, so an owner that calls close() again from it returns at once instead of
// deadlocking.
void TcpConnection::close()
{
    {
        std::lock_guard<std::mutex> lock(m_CloseMutex);
        if (m_Closed) {
            return;
        }
        m_Closed = true;
        ::shutdown(m_Socket, SHUT_RDWR);
    }
    m_SendThread->stop();
    m_Callback.connectionLost();
}

void TcpConnection::closeAtEndOfStream()
{
    {
        // A stream that ends because it was shut down here is no close of
        // the peer's.
        std::lock_guard<std::mutex> lock(m_CloseMutex);
        m_ClosedByPeer = !m_Closed;
    }
    close();
}

void TcpConnection::reset()
{
    // Lingering on with zero seconds makes the final ::close discard unsent data and send a reset.
    linger abort = {1, 0};
    ::setsockopt(m_Socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

uint32_t TcpConnection::getReceiveCapacity() const
{
    return m_RecvThread->getCapacity();
}

bool TcpConnection::flush(uint32_t timeoutMs)
{
    // Polled: a flush comes once, at the end of the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the deadline, so a timeout of 0 still returns true when nothing is queued.
    while (m_SendThread->getQueuedBytes() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t TcpConnection::getQueuedCount() const
{
    return m_SendThread->getQueuedCount();
}

size_t TcpConnection::getQueuedBytes() const
{
    return m_SendThread->getQueuedBytes();
}

}}}
