#include "app/media/common/task/MessageQueue.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

MessageQueue::MessageQueue() : m_Connection(nullptr), m_Sending(false), m_Ring(), m_WriteIndex(0), m_ReadIndex(0),
    m_Count(0)
{
}

void MessageQueue::setConnection(qrn::common::ipc::Object* connection)
{
    m_Connection = connection;
    if (!m_Sending) {
        sendNext();
    }
}

void MessageQueue::post(const Message& message)
{
    if (m_Count >= RING_SIZE) {
        return;
    }
    qrn::common::ipc::RpcBuffer slot(m_Ring[m_WriteIndex], Message::WIRE_SIZE);
    message.store(slot);
    m_WriteIndex = (m_WriteIndex + 1) % RING_SIZE;
    ++m_Count;
    if (!m_Sending) {
        sendNext();
    }
}

bool MessageQueue::transmissionDone(const qrn::common::ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer) {
        return false;
    }
    m_ReadIndex = (m_ReadIndex + 1) % RING_SIZE;
    --m_Count;
    sendNext();
    return true;
}

void MessageQueue::sendNext()
{
    m_Sending = false;
    if (m_Connection && m_Count != 0) {
        m_Transfer.init(m_Ring[m_ReadIndex], Message::WIRE_SIZE);
        m_Sending = m_Connection->asynchronousSend(m_Transfer);
    }
}

}}}}
