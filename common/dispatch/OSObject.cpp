/*
 * Passes the wrapped object to the ipc layer for unlinking and for semaphore releases.
 */
#include "common/dispatch/OSObject.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace common { namespace dispatch {

OSObject::~OSObject()
{
    ipc::unlinkObject(m_Object);
}

bool OSObject::release()
{
    return ipc::releaseSemaphore(m_Object);
}

}}}
