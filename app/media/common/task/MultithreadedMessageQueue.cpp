/*
 * Alternates between two transfers on the owning thread. A completed wait on the semaphore sends
 * the front record; the completed send frees its slot and arms the wait again, so one record is in
 * flight at a time. Posters touch only the ring and the semaphore, under the mutex.
 */
#include "app/media/common/task/MultithreadedMessageQueue.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;
using qrn::common::system::MutexGuard;

MultithreadedMessageQueue::MultithreadedMessageQueue() : m_Connection(nullptr),
    m_Semaphore(ipc::createCountingSemaphore(0)), m_Sending(false)
{
}

MultithreadedMessageQueue::~MultithreadedMessageQueue()
{
    ipc::unlinkObject(m_Semaphore);
}

void MultithreadedMessageQueue::setConnection(ipc::Object* connection)
{
    m_Connection = connection;
}

void MultithreadedMessageQueue::messageStart()
{
    QRN_ASSERT_FATAL(m_Connection != 0);
    waitForMessage();
}

void MultithreadedMessageQueue::post(const Message& message)
{
    MutexGuard guard(m_Mutex);
    if (m_Ring.push(message, m_Sending)) {
        // Inside the lock: a count never precedes its record.
        ipc::releaseSemaphore(m_Semaphore);
    }
}

bool MultithreadedMessageQueue::transmissionSignaled(const ipc::Transfer* transfer)
{
    if (transfer == &m_WaitTransfer) {
        sendMessage();
        return true;
    }
    if (transfer == &m_SendTransfer) {
        {
            // Both changes share one lock: a poster that saw m_Sending false before the pop could
            // merge its record into the slot about to be freed, and lose it.
            MutexGuard guard(m_Mutex);
            m_Ring.pop();
            m_Sending = false;
        }
        waitForMessage();
        return true;
    }
    return false;
}

void MultithreadedMessageQueue::cancel()
{
    if (m_Connection) {
        m_Connection->cancel(m_SendTransfer);
    }
    if (m_Semaphore) {
        m_Semaphore->cancel(m_WaitTransfer);
    }
}

void MultithreadedMessageQueue::waitForMessage()
{
    m_WaitTransfer.init(nullptr, 0);
    m_Semaphore->asynchronousReceive(m_WaitTransfer);
}

void MultithreadedMessageQueue::sendMessage()
{
    MutexGuard guard(m_Mutex);
    QRN_ASSERT_FATAL(m_Connection != 0);
    QRN_ASSERT_FATAL(m_Ring.getCount() != 0);
    // Set under the lock that posters take, so that none merges into these bytes during the send.
    m_Sending = true;
    m_SendTransfer.init(m_Ring.front(), Message::WIRE_SIZE);
    m_Connection->asynchronousSend(m_SendTransfer);
}

}}}}
