// One asynchronous transmission at a time (send, receive or call) on an IPC
// object, whose completion the dispatch loop hands to the registered
// callback. Components that live on a dispatch thread (decoder events, the
// worker's completion, receivers of status messages) own one each.
#pragma once

#include "common/dispatch/ITransmissionCallback.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace dispatch {

class BaseAsyncTransmission : private props::Uncopyable {
public:
    explicit BaseAsyncTransmission(ITransmissionCallback* callback = nullptr);
    // Withdraws an outstanding transfer.
    ~BaseAsyncTransmission();

    void registerCallback(ITransmissionCallback* callback) { m_Callback = callback; }
    void unregisterCallback() { m_Callback = nullptr; }
    ITransmissionCallback* getCallback() const { return m_Callback; }

    // Each starts the transfer on the object; false when it could not start
    // or a transfer is still outstanding.
    bool asynchronousSend(ipc::Object* target, ipc::Transfer& transfer);
    bool asynchronousReceive(ipc::Object* source, ipc::Transfer& transfer);
    bool asynchronousCall(ipc::Object* target, ipc::Transfer& request, ipc::Transfer& reply);
    // Withdraws the outstanding transfer, including a completion not yet
    // dispatched. True when there was one.
    bool cancel();
    // Puts a completed transfer back on the thread's dispatch queue; it is
    // dispatched again to the callback.
    bool repost(ipc::Transfer& transfer);

    bool isBusy() const { return m_Busy; }
    ipc::Object* getObject() const { return m_Object; }

    // The dispatch loop: the transfer of this transmission completed.
    bool signal(ipc::Transfer& transfer);

private:
    bool start(ipc::Object* object, ipc::Transfer& transfer);

    ITransmissionCallback* m_Callback;
    ipc::Object* m_Object = nullptr;
    ipc::Transfer* m_Transfer = nullptr;
    bool m_Busy = false;
};

}}}
