// An IPC object owned by a dispatch component (a worker's done semaphore, an
// event queue's semaphore) with the asynchronous operations that report to a
// BaseAsyncTransmission. The object is unlinked with the OSObject.
#pragma once

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/ipc/Object.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace dispatch {

class OSObject : private props::Uncopyable {
public:
    explicit OSObject(ipc::Object* object) : m_Object(object) {}
    virtual ~OSObject();

    ipc::Object* getObject() const { return m_Object; }
    bool asynchronousReceive(BaseAsyncTransmission& transmission, ipc::Transfer& transfer)
    {
        return transmission.asynchronousReceive(m_Object, transfer);
    }
    bool asynchronousSend(BaseAsyncTransmission& transmission, ipc::Transfer& transfer)
    {
        return transmission.asynchronousSend(m_Object, transfer);
    }
    // Releases the object when it is a semaphore.
    bool release();

private:
    ipc::Object* m_Object;
};

}}}
