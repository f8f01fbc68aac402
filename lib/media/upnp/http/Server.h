// The stack's HTTP/1.1 server: one thread that listens on one TCP socket per
// network interface, reads requests, has each answered by the instance its
// request handlers make and writes the answers back in order on persistent
// connections. The network task owns one: it adds handlers and interfaces
// (from any thread, also while it runs), starts the thread and ends it with
// stop() before destroying it.
//
// Limits against the hosts of the network: at most MAX_CONNECTIONS
// connections at once, and at most MAX_CONNECTIONS_PER_HOST from one peer
// address, so that another host always finds a place; a connection whose
// request head has not come whole within HEAD_LIMIT_MS (from its accept, or
// from the first byte of a later request) is closed; a connection idle for
// more than IDLE_LIMIT_MS is closed, one whose peer has not taken its answers
// within WRITE_LIMIT_MS is closed, and so is one that has not finished its
// exchange within BUSY_LIMIT_MS (a peer trickling its request). The write and
// busy times run on while the peer keeps requests pipelined ahead of their
// answers: they start again only once every answer is out and the peer has
// sent nothing more. At the limit, a new peer takes the place of the
// connection that has waited longest for its peer's request (a half-sent head
// or body, an idle persistent connection): peers that stop sending cannot
// keep others out. When none waits, the host that holds the most gives way
// (its connection longest in its exchange) to a peer whose host holds at
// least two fewer: another host always gets a place. A peer that cannot be
// placed so waits in the listen backlog while every host holds one place,
// and is refused at once otherwise. A host at its own limit is refused at
// once unless one of its connections waits for its request and gives its
// place, or its peer has closed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/http/RequestStream.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Server : public RequestInstanceFactory, public qrn::common::system::Thread {
public:
    static constexpr uint32_t MAX_CONNECTIONS = 32;
    static constexpr uint32_t MAX_CONNECTIONS_PER_HOST = 8;
    static constexpr uint32_t IDLE_LIMIT_MS = 10000;
    static constexpr uint32_t BUSY_LIMIT_MS = 30000;
    static constexpr uint32_t HEAD_LIMIT_MS = 5000;
    // Our answers are descriptions and SOAP answers of a few to some 20 KB:
    // a peer on the car's network takes a full pipeline of them within a
    // second or two even over a poor link. Ten seconds, as long as a peer
    // may stay idle, leaves room for a peer's hiccups without letting one
    // that reads a few KB a second hold its place.
    static constexpr uint32_t WRITE_LIMIT_MS = 10000;
    // Connections accepted per listening socket and pass: at most half the
    // limit, so that a peer accepted in one pass is read in the next before
    // later ones can take its place.
    static constexpr uint32_t ACCEPTS_PER_PASS = 16;
    static constexpr int LISTEN_BACKLOG = 128;
    // How long a connection whose answer ended it waits for the peer to
    // close (see lingerAfterAnswer).
    static constexpr uint32_t LINGER_LIMIT_MS = 2000;
    static constexpr uint32_t POLL_TIMEOUT_MS = 5000;
    // At the connection limit a connection gives its place to a new peer
    // only once it has waited this long for its peer: a busy client's
    // persistent connections, idle for a moment between two requests, keep
    // theirs, while half-sent requests and idle ones give way.
    static constexpr uint32_t YIELD_AFTER_MS = 500;

    Server();
    ~Server() override;

    // Returns the interface's number; the socket is opened by the thread.
    uint32_t addInterface(const NetworkAddress& local);
    void removeInterface(uint32_t number);
    void addRequestHandler(RequestHandler* handler);
    // Any thread but the server's own; returns when the thread has ended.
    void stop();

    RequestInstance* createInstance(std::unique_ptr<Request>& request) override;
    void run() override;

    // Shorter limits for tests; call before start.
    void setTimeLimits(uint32_t idleMs, uint32_t busyMs, uint32_t pollMs, uint32_t headMs = HEAD_LIMIT_MS,
                       uint32_t writeMs = WRITE_LIMIT_MS)
    {
        m_IdleLimitMs = idleMs;
        m_BusyLimitMs = busyMs;
        m_PollTimeoutMs = pollMs;
        m_HeadLimitMs = headMs;
        m_WriteLimitMs = writeMs;
    }
    // Open connections (server thread, or after stop).
    size_t getConnectionCount() const { return m_Connections.size(); }

private:
    struct Interface {
        Interface(uint32_t number, const NetworkAddress& address);
        ~Interface();
        void setup();
        int m_Socket;
        uint32_t m_Number;
        bool m_Remove;
        NetworkAddress m_Address;
    };
    struct Connection {
        Connection(int socket, RequestInstanceFactory& factory, const std::string& peer, uint32_t now);
        ~Connection();
        // Waits for the peer's request (its head or its body) and may give
        // its place to a new peer.
        bool isWaitingForPeer() const;
        // Lingering, ended in this pass, or waiting for its peer for
        // YIELD_AFTER_MS or longer.
        bool givesPlace(uint32_t now) const;
        // Its peer has closed it: read already, or waiting unread (a client
        // that checks the address with a connection it closes at once, as
        // wrk does, and then opens its own).
        bool peerHasLeft() const;
        // Waiting for its peer for YIELD_AFTER_MS or longer.
        bool hasWaitedLong(uint32_t now) const;
        // An answer run has ended: unless the peer has already sent more
        // (pipelining), its exchange is over and the write and busy times
        // start again.
        void endAnswers(uint32_t now);
        int m_Socket;
        // The peer's address without its port: the host.
        std::string m_Peer;
        bool m_Changed;
        RequestStream::IoState m_IoState;
        ConstCharView m_Pending;
        RequestStream m_Stream;
        uint32_t m_IdleMs;
        uint32_t m_BusyMs;
        // Time spent waiting for the peer to take our answers.
        uint32_t m_WriteMs = 0;
        // The head being read must be whole by m_HeadStart + the head limit.
        bool m_HeadTimed = true;
        uint32_t m_HeadStart;
        // When the connection began to wait for its current request.
        uint32_t m_WaitStart;
        // After an answer that ends the connection: our side is shut, and
        // what the peer still sends is read and dropped until it closes.
        bool m_Lingering = false;
        bool m_LingerDone = false;
        uint32_t m_LingerMs = 0;
    };

    void wake();
    void upkeepConnections(uint32_t now);
    void serviceConnection(Connection& connection, short revents, uint32_t elapsed, uint32_t now);
    // The poll time-out: the regular one, or less when a head limit ends first.
    int pollTimeout(uint32_t now) const;
    // Below the connection limit, or a connection can give its place to a
    // new peer (see admit).
    bool hasRoom() const;
    // Whether a new connection from the host may be kept; closes another
    // connection when the new one takes its place.
    bool admit(const std::string& host);
    // Closes the connection that has waited longest for its peer's request
    // (a lingering one first), of the host if one is given; false when none
    // gives its place.
    bool makeRoom(const std::string* host = nullptr);
    // The host that holds the most connections, and how many.
    std::pair<std::string, size_t> busiestHost() const;
    size_t countOf(const std::string& host) const;
    // Closing at once while the peer still sends (the body of a request
    // answered with 413, say) resets the connection, and the peer may lose
    // the answer: our side is shut instead, and the connection is dropped
    // once the peer closes or after LINGER_LIMIT_MS.
    void lingerAfterAnswer(Connection& connection);
    // Runs handler code for the connection; a throw closes the connection.
    void guarded(Connection& connection, const std::function<void()>& work);
    void passInterfaces(size_t& listening, const std::vector<short>& listenEvents);

    int m_Pipe[2];
    qrn::common::logging::Logger m_Logger;
    qrn::common::system::Mutex m_Mutex;
    std::vector<std::unique_ptr<Interface>> m_Interfaces;
    uint32_t m_Counter;
    bool m_Stop;
    std::vector<std::unique_ptr<Connection>> m_Connections;
    RequestProcessor m_Processor;
    uint32_t m_IdleLimitMs = IDLE_LIMIT_MS;
    uint32_t m_BusyLimitMs = BUSY_LIMIT_MS;
    uint32_t m_PollTimeoutMs = POLL_TIMEOUT_MS;
    uint32_t m_HeadLimitMs = HEAD_LIMIT_MS;
    uint32_t m_WriteLimitMs = WRITE_LIMIT_MS;
};

}}}}
