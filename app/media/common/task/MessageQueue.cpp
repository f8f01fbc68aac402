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
    const bool mute = message.kind == KIND_MICRO_MUTE;
    if (m_Count >= RING_SIZE && !mute) {
        return;
    }
    if (m_Count >= SLOTS) {
        // Every slot beyond RING_SIZE holds a micro-mute record; the newest
        // one is not in flight and is replaced by the later state.
        uint16_t newest = static_cast<uint16_t>((m_WriteIndex + SLOTS - 1) % SLOTS);
        qrn::common::ipc::RpcBuffer slot(m_Ring[newest], Message::WIRE_SIZE);
        message.store(slot);
        return;
    }
    qrn::common::ipc::RpcBuffer slot(m_Ring[m_WriteIndex], Message::WIRE_SIZE);
    message.store(slot);
    m_WriteIndex = (m_WriteIndex + 1) % SLOTS;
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
    m_ReadIndex = (m_ReadIndex + 1) % SLOTS;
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
