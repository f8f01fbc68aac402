// A client of the manager stand-in connected over TCP: the accepted socket
// runs the client library's TcpConnection, so both ends frame alike. A
// client whose send queue grows past the limit in bytes is dropped rather
// than letting the manager's memory grow without bound. While more of what
// the client sent waits at system services than its mark (SentBacklog), the
// link reads nothing more from it: the client's own socket fills and holds
// it back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/Logger.h"
#include "communication/client/IReceiveCallback.h"
#include "communication/client/TcpConnection.h"
#include "tools/commgr/ClientLink.h"
#include "tools/commgr/Router.h"

namespace qrn { namespace tools { namespace commgr {

class TcpClientLink : public ClientLink, public communication::client::IReceiveCallback {
public:
    // `sentMark`: bytes of the client's events that may wait at system
    // services before the link stops reading from it.
    TcpClientLink(Router& router, const std::string& peer, size_t maxBacklogBytes, size_t sentMark);
    ~TcpClientLink() override;

    // Takes the connected socket and starts the connection's threads.
    void start(int socket);

    Delivery deliver(const uint8_t* data, uint32_t length) override;
    // Queues the shared buffer itself: one copy of an event serves every
    // TCP subscriber.
    Delivery deliverShared(communication::client::Buffer* payload,
                           const std::shared_ptr<SentBacklog>& sender) override;
    std::shared_ptr<SentBacklog> getSentBacklog() const override { return m_Sent; }
    void close() override;
    // Left when the client ended the stream in order.
    Departure getDeparture() const override;
    std::string describe() const override { return "tcp " + m_Peer; }
    size_t getBacklogBytes() const override;
    bool isHmiTransport() const override { return true; }

    void receive(const uint8_t* data, uint32_t length) override;
    void connectionLost() override;

private:
    // The connection, once start has stored it.
    communication::client::TcpConnection& started();

    Router& m_Router;
    std::string m_Peer;
    size_t m_MaxBacklogBytes;
    std::shared_ptr<SentBacklog> m_Sent;
    common::logging::Logger m_Logger;
    // The connection's threads run from inside its constructor: until start
    // has stored it, the link's own payloads wait and deliveries are skipped.
    std::atomic<communication::client::TcpConnection*> m_Connection{nullptr};
    std::mutex m_StartMutex;
    std::condition_variable m_Started;
    std::atomic<bool> m_Lost{false};
    bool m_HeldBack = false;   // receive thread only: holding back was logged
    bool m_CloseOnStart = false;
};

}}}
