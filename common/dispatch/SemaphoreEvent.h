// Turns the releases of a counting semaphore into consumeEvent(id) calls on
// the thread that started the event, one call per release, from its dispatch
// loop. Other threads wake an object of the main thread this way: they
// release the semaphore (release() or ipc::releaseSemaphore). The semaphore
// stays the caller's (not unlinked here).
#pragma once

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/IEventConsumer.h"
#include "common/ipc/Object.h"

namespace qrn { namespace common { namespace dispatch {

class SemaphoreEvent : public ITransmissionCallback, private props::Uncopyable {
public:
    SemaphoreEvent(ipc::Object* semaphore, int eventId, IEventConsumer* consumer);
    ~SemaphoreEvent() override;

    // Arms the wait on the calling thread.
    void start();
    void cancel();
    bool release();
    ipc::Object* getObject() const { return m_Semaphore; }
    int getId() const { return m_Id; }

    bool transmissionSignaled(ipc::Transfer& transfer) override;

private:
    ipc::Object* m_Semaphore;
    int m_Id;
    IEventConsumer* m_Consumer;
    ipc::Transfer m_Transfer;
    BaseAsyncTransmission m_Transmission;
};

}}}
