/*
 * Keeps at most one send outstanding. A post starts it when none is running, and its completion
 * frees the front slot and starts the next. The transfer points into the ring, so the slot stays
 * taken until then.
 */
#include "app/media/common/task/MessageQueue.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

MessageQueue::MessageQueue() : m_Connection(nullptr), m_Sending(false)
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
    if (m_Ring.push(message, m_Sending) && !m_Sending) {
        sendNext();
    }
}

void MessageQueue::postCoalesced(const Message& message)
{
    if (!m_Ring.holdsEqualUnsent(message, m_Sending)) {
        post(message);
    }
}

bool MessageQueue::transmissionDone(const qrn::common::ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer) {
        return false;
    }
    m_Ring.pop();
    sendNext();
    return true;
}

void MessageQueue::sendNext()
{
    m_Sending = false;
    if (m_Connection && m_Ring.getCount() != 0) {
        m_Transfer.init(m_Ring.front(), Message::WIRE_SIZE);
        // When this returns false the record stays at the front, and the next post that takes a
        // slot tries again.
        m_Sending = m_Connection->asynchronousSend(m_Transfer);
    }
}

}}}}
