/*
 * Connects the lifecycle client to a dispatch loop through two semaphores, so that starting the
 * client and noting a stop both happen in consumeEvent on the loop's thread.
 */
#include "platform/system/mcp/client/ServiceControl.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace system { namespace mcp { namespace client {

ServiceControl::ServiceControl(common::ipc::Object*, communication::ICommunicationClient* comClient,
                               communication::QrnEventSerializer* registry)
    : m_StopSemaphore(common::ipc::createCountingSemaphore(0)),
      m_StopSemaphoreEvent(m_StopSemaphore, STOP_EVENT, this),
      m_StartSemaphore(common::ipc::createCountingSemaphore(1)),
      m_StartSemaphoreEvent(m_StartSemaphore, START_EVENT, this),
      m_Client(new MCPClient(&m_StopSemaphoreEvent, comClient, registry))
{
}

ServiceControl::~ServiceControl()
{
    m_Client.reset();
    // Both events use the semaphores, so they are cancelled before these are unlinked.
    m_StopSemaphoreEvent.cancel();
    m_StartSemaphoreEvent.cancel();
    common::ipc::unlinkObject(m_StopSemaphore);
    common::ipc::unlinkObject(m_StartSemaphore);
}

void ServiceControl::start()
{
    m_StopSemaphoreEvent.start();
    m_StartSemaphoreEvent.start();
}

void ServiceControl::consumeEvent(int eventId)
{
    if (eventId == STOP_EVENT) {
        m_StopRequested = true;
    } else if (eventId == START_EVENT) {
        // Returns promptly in the stop event configuration, even when the client is disabled, so
        // the loop is not held up.
        m_Client->start();
    }
}

}}}}
