#include "tools/commgr/TcpClientLink.h"

namespace qrn { namespace tools { namespace commgr {

TcpClientLink::TcpClientLink(Router& router, const std::string& peer, size_t maxBacklogBytes)
    : m_Router(router), m_Peer(peer), m_MaxBacklogBytes(maxBacklogBytes), m_Logger("qrn.commgr.tcp")
{
}

TcpClientLink::~TcpClientLink()
{
    delete m_Connection.load();
}

void TcpClientLink::start(int socket)
{
    auto* connection = new communication::client::TcpConnection(*this, m_Logger, socket);
    bool closeNow;
    {
        std::lock_guard<std::mutex> lock(m_StartMutex);
        m_Connection = connection;
        closeNow = m_CloseOnStart;
        m_Started.notify_all();
    }
    if (closeNow) {
        connection->close();
    }
}

bool TcpClientLink::deliver(const uint8_t* data, uint32_t length)
{
    communication::client::TcpConnection* connection = m_Connection;
    if (!connection) {
        return true;
    }
    if (m_Lost || connection->getQueuedBytes() + length > m_MaxBacklogBytes) {
        return false;
    }
    return connection->send(data, length);
}

bool TcpClientLink::deliverShared(communication::client::Buffer* payload)
{
    communication::client::TcpConnection* connection = m_Connection;
    if (!connection) {
        return true;
    }
    if (m_Lost || connection->getQueuedBytes() + payload->capacity > m_MaxBacklogBytes) {
        return false;
    }
    return connection->sendBuffer(payload);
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
    if (connection) {
        connection->close();
    }
}

void TcpClientLink::receive(const uint8_t* data, uint32_t length)
{
    if (!m_Connection) {
        std::unique_lock<std::mutex> lock(m_StartMutex);
        m_Started.wait(lock, [this] { return m_Connection.load() != nullptr; });
    }
    m_Router.handle(*this, data, length);
}

void TcpClientLink::connectionLost()
{
    m_Lost = true;
    m_Router.detach(getId());
}

}}}
