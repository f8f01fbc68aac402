// The connection to a communication manager reachable over TCP. Each payload
// travels as a frame: a 4-byte little-endian length, then the payload. Sends
// are queued for a send thread, so a sender never waits for the network; a
// receive thread cuts the byte stream back into payloads. The first failed
// write, failed read or end of stream closes the connection and reports
// connectionLost to the owner, once.
//
// The manager stand-in uses the same class on its accepted sockets.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>

#include "communication/client/Connection.h"

namespace qrn { namespace communication { namespace client {

class TcpSendThread;
class TcpRecvThread;

class TcpConnection : public Connection {
public:
    static constexpr uint16_t c_DefaultPort = 8911;

    // Connects to "HOST[:PORT]" (empty: 127.0.0.1:8911); throws
    // SystemException when the address is unusable or the connect fails.
    TcpConnection(IReceiveCallback& callback, const common::logging::Logger& logger, const std::string& hostAndPort);
    // Adopts an already connected socket.
    TcpConnection(IReceiveCallback& callback, const common::logging::Logger& logger, int socket);
    ~TcpConnection() override;

    bool send(const uint8_t* data, uint32_t length) override;
    bool sendBuffer(Buffer* buffer) override;
    // Done when the send thread has written every queued frame to the
    // socket (the kernel delivers it even after the process ended).
    bool flush(uint32_t timeoutMs) override;

    // Ends the connection: the socket is shut down in both directions, which
    // ends both threads; the owner hears connectionLost once, from the first
    // call. The descriptor itself is closed on destruction, after the threads
    // that use it have ended, so that it is never reused under them.
    void close();
    // close() with a reset at the end: once the descriptor is closed the
    // peer's sends fail at once, instead of waiting on a window that never
    // opens again (for a manager that drops a client that floods it).
    void reset();

    // The address that "HOST[:PORT]" names; throws SystemException.
    static sockaddr_in parseAddress(const std::string& hostAndPort);
    // Bytes of the receive buffer (it grows for large frames).
    uint32_t getReceiveCapacity() const;
    // Buffers queued and not yet written.
    size_t getQueuedCount() const;
    size_t getQueuedBytes() const;
    // Whether the connection ended because the peer closed it in order (its
    // stream ended before anything closed it here).
    bool isClosedByPeer() const { return m_ClosedByPeer; }

private:
    friend class TcpRecvThread;
    void startThreads();
    // close() at the end of the peer's stream.
    void closeAtEndOfStream();
    IReceiveCallback& callback() { return m_Callback; }
    const common::logging::Logger& logger() const { return m_Logger; }

    int m_Socket;
    bool m_Closed = false;
    std::atomic<bool> m_ClosedByPeer{false};
    std::unique_ptr<TcpRecvThread> m_RecvThread;
    std::unique_ptr<TcpSendThread> m_SendThread;
    std::mutex m_CloseMutex;
};

}}}
