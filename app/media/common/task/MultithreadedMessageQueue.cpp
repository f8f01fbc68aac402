#include "app/media/common/task/MultithreadedMessageQueue.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;
using qrn::common::system::MutexGuard;

MultithreadedMessageQueue::MultithreadedMessageQueue() : m_Connection(nullptr),
    m_Semaphore(ipc::createCountingSemaphore(0)), m_Ring(), m_WriteIndex(0), m_ReadIndex(0), m_QueueCount(0)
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
    if (m_QueueCount > RING_SIZE - 1) {
        return;
    }
    ipc::RpcBuffer slot(m_Ring[m_WriteIndex], Message::WIRE_SIZE);
    message.store(slot);
    m_WriteIndex = (m_WriteIndex + 1) % RING_SIZE;
    ++m_QueueCount;
    // Inside the lock: a count never precedes its record.
    ipc::releaseSemaphore(m_Semaphore);
}

bool MultithreadedMessageQueue::transmissionSignaled(const ipc::Transfer* transfer)
{
    if (transfer == &m_WaitTransfer) {
        sendMessage();
        return true;
    }
    if (transfer == &m_SendTransfer) {
        {
            MutexGuard guard(m_Mutex);
            m_ReadIndex = (m_ReadIndex + 1) % RING_SIZE;
            --m_QueueCount;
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
    QRN_ASSERT_FATAL(m_QueueCount != 0);
    m_SendTransfer.init(m_Ring[m_ReadIndex], Message::WIRE_SIZE);
    m_Connection->asynchronousSend(m_SendTransfer);
}

}}}}
