#include "tools/commgr/TcpClientLink.h"

namespace qrn { namespace tools { namespace commgr {

TcpClientLink::TcpClientLink(Router& router, const std::string& peer, size_t maxBacklog)
    : m_Router(router), m_Peer(peer), m_MaxBacklog(maxBacklog), m_Logger("qrn.commgr.tcp")
{
}

TcpClientLink::~TcpClientLink()
{
    m_Connection.reset();
}

void TcpClientLink::start(int socket)
{
    m_Connection.reset(new communication::client::TcpConnection(*this, m_Logger, socket));
}

bool TcpClientLink::deliver(const uint8_t* data, uint32_t length)
{
    if (m_Lost || m_Connection->getQueuedCount() >= m_MaxBacklog) {
        return false;
    }
    return m_Connection->send(data, length);
}

void TcpClientLink::close()
{
    m_Connection->close();
}

void TcpClientLink::receive(const uint8_t* data, uint32_t length)
{
    m_Router.handle(*this, data, length);
}

void TcpClientLink::connectionLost()
{
    m_Lost = true;
    m_Router.detach(getId());
}

}}}
