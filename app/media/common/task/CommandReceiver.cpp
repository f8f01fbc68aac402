/*
 * Uses one buffer for both directions of a command. The receive fills it from the start,
 * getCommand splits it at the received length, and reply sends the rear part back. Arming the next
 * receive reclaims the whole buffer, so a command's `in` and `out` must not be used after reply()
 * or withdraw().
 */
#include "app/media/common/task/CommandReceiver.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;

CommandReceiver::CommandReceiver() : m_Connection(nullptr), m_Buffer() {}

void CommandReceiver::setConnection(ipc::Object* connection)
{
    m_Connection = connection;
}

void CommandReceiver::receiveNext()
{
    if (!m_Connection) {
        return;
    }
    m_Transfer.init(m_Buffer, BUFFER_SIZE);
    m_Connection->asynchronousReceive(m_Transfer);
}

bool CommandReceiver::getCommand(const ipc::Transfer* transfer, ipc::RpcBuffer& in, ipc::RpcBuffer& out)
{
    if (transfer != &m_Transfer) {
        return false;
    }
    uint32_t length = m_Transfer.getLength();
    in.init(m_Buffer, length, length);
    // A 100-byte command leaves 3996 bytes for the reply.
    out.init(m_Buffer + length, BUFFER_SIZE - length);
    return true;
}

bool CommandReceiver::reply(ipc::RpcBuffer& out)
{
    if (!m_Connection) {
        return true;
    }
    const bool fits = out.fits();
    if (m_Transfer.getStatus() == ipc::Transfer::WantReply) {
        m_Connection->reply(m_Transfer, out.getData(), fits ? out.getSize() : 0);
    }
    // A transfer still open here is ended first, because receiveNext initialises the same object
    // again.
    if (m_Transfer.getStatus() != ipc::Transfer::Finished) {
        m_Connection->cancel(m_Transfer);
    }
    receiveNext();
    return fits;
}

void CommandReceiver::withdraw()
{
    if (!m_Connection) {
        return;
    }
    m_Connection->cancel(m_Transfer);
    receiveNext();
}

}}}}
