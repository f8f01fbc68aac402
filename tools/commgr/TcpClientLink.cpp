/*
 * Joins one accepted socket to the router: received payloads go into Router::handle, and
 * deliveries go into the connection's send queue. Until start stores m_Connection, deliveries
 * report Queued without queuing anything, while receive and connectionLost wait for the pointer.
 * Close, loss and destruction all stop m_Sent, so that a receive held at the mark can return.
 */
#include "tools/commgr/TcpClientLink.h"

#include "common/logging/LogLevel.h"

namespace qrn { namespace tools { namespace commgr {

TcpClientLink::TcpClientLink(Router& router, const std::string& peer, size_t maxBacklogBytes, size_t sentMark)
    : m_Router(router), m_Peer(peer), m_MaxBacklogBytes(maxBacklogBytes), m_Sent(std::make_shared<SentBacklog>(sentMark)),
      m_Logger("qrn.commgr.tcp")
{
}

TcpClientLink::~TcpClientLink()
{
    m_Sent->stop();
    delete m_Connection.load();
}

void TcpClientLink::start(int socket)
{
    auto* connection = new communication::client::TcpConnection(*this, m_Logger, socket);
    bool closeNow;
    {
        std::lock_guard<std::mutex> lock(m_StartMutex);
        // The pointer is stored and m_CloseOnStart read under one lock: a concurrent close either
        // finds the connection or leaves the flag for start to act on, so no close is lost.
        m_Connection = connection;
        closeNow = m_CloseOnStart;
        m_Started.notify_all();
    }
    if (closeNow) {
        connection->reset();
    }
}

Delivery TcpClientLink::deliver(const uint8_t* data, uint32_t length)
{
    communication::client::TcpConnection* connection = m_Connection;
    if (!connection) {
        return Delivery::Queued;
    }
    if (m_Lost) {
        return Delivery::Gone;
    }
    // The limit itself is still allowed: with a limit of 1000 and 900 queued, 100 more bytes go
    // out and 101 give Full.
    if (connection->getQueuedBytes() + length > m_MaxBacklogBytes) {
        return Delivery::Full;
    }
    return connection->send(data, length) ? Delivery::Queued : Delivery::Gone;
}

// The sender's backlog is not used: this link neither charges nor settles it.
Delivery TcpClientLink::deliverShared(communication::client::Buffer* payload, const std::shared_ptr<SentBacklog>&)
{
    communication::client::TcpConnection* connection = m_Connection;
    if (!connection) {
        return Delivery::Queued;
    }
    if (m_Lost) {
        return Delivery::Gone;
    }
    if (connection->getQueuedBytes() + payload->capacity > m_MaxBacklogBytes) {
        return Delivery::Full;
    }
    return connection->sendBuffer(payload) ? Delivery::Queued : Delivery::Gone;
}

Departure TcpClientLink::getDeparture() const
{
    communication::client::TcpConnection* connection = m_Connection;
    return connection && connection->isClosedByPeer() ? Departure::Left : Departure::Lost;
}

size_t TcpClientLink::getBacklogBytes() const
{
    communication::client::TcpConnection* connection = m_Connection;
    return connection ? connection->getQueuedBytes() : 0;
}

void TcpClientLink::close()
{
    communication::client::TcpConnection* connection;
    {
        std::lock_guard<std::mutex> lock(m_StartMutex);
        connection = m_Connection;
        m_CloseOnStart = true;
    }
    // A receive thread held back for the client's backlog at system
    // services ends its wait.
    m_Sent->stop();
    // Reset is called after the lock is released, because started takes the same mutex on the
    // connection's threads.
    if (connection) {
        connection->reset();
    }
}

communication::client::TcpConnection& TcpClientLink::started()
{
    // Nothing sets the pointer back to null, so once it is seen the lock can be skipped.
    if (!m_Connection) {
        std::unique_lock<std::mutex> lock(m_StartMutex);
        m_Started.wait(lock, [this] { return m_Connection.load() != nullptr; });
    }
    return *m_Connection;
}

void TcpClientLink::receive(const uint8_t* data, uint32_t length)
{
    started();
    m_Router.handle(*this, data, length);
    // Nothing more is read from the client while its events wait at system
    // services beyond the mark. The first time is logged.
    if (!m_HeldBack && m_Sent->getBytes() > m_Sent->getMark()) {
        m_HeldBack = true;
        m_Logger << common::logging::LogLevel::NOTABLE << "holding client " << getId() << " (" << describe()
                 << ") back: more than " << m_Sent->getMark() << " bytes of what it sent wait at system services";
    }
    // The payload that passed the mark is already routed; only the return to the connection is
    // delayed. With a mark of 1000 and 1200 charged, the wait ends once 200 are settled.
    m_Sent->waitUntilBelowMark();
}

void TcpClientLink::connectionLost()
{
    // Set before anything that may wait, so that other threads' deliveries over a stored
    // connection already get Gone before detach has run.
    m_Lost = true;
    m_Sent->stop();
    // The connection's threads may report before start has stored it.
    started();
    m_Router.detach(getId(), getDeparture());
}

}}}
