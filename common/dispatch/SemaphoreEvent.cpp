/*
 * start() arms a receive on the semaphore, and its completion arms the next one before the
 * consumer is called, so a single transfer serves release after release until cancel().
 */
#include "common/dispatch/SemaphoreEvent.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace common { namespace dispatch {

SemaphoreEvent::SemaphoreEvent(ipc::Object* semaphore, int eventId, IEventConsumer* consumer)
    : m_Semaphore(semaphore), m_Id(eventId), m_Consumer(consumer), m_Transmission(this)
{
}

SemaphoreEvent::~SemaphoreEvent()
{
    cancel();
}

void SemaphoreEvent::start()
{
    // The armed wait is still using m_Transfer, so it must not be initialised again.
    if (m_Transmission.isBusy()) {
        return;
    }
    m_Transfer.init(nullptr, 0, static_cast<uint32_t>(m_Id));
    m_Transmission.asynchronousReceive(m_Semaphore, m_Transfer);
}

void SemaphoreEvent::cancel()
{
    m_Transmission.cancel();
}

bool SemaphoreEvent::release()
{
    return ipc::releaseSemaphore(m_Semaphore);
}

bool SemaphoreEvent::transmissionSignaled(ipc::Transfer&)
{
    // Armed again first: the consumer may release the semaphore itself.
    start();
    // With the wait armed already, a cancel() made by the consumer is not undone afterwards.
    if (m_Consumer) {
        m_Consumer->consumeEvent(m_Id);
    }
    return true;
}

}}}
