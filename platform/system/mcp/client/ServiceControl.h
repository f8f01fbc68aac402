// The process's owner of the lifecycle client: start-up builds it when the
// command line names the lifecycle manager, starts it, and runs the main
// loop until isStopRequested. Two semaphore events tie the client to the
// main thread's dispatch loop: the start event (count 1) fires at once and
// starts the client there (first alive reply); the stop event, released by
// a soft terminate on the delivery thread, sets the stop flag there.
#pragma once

#include <memory>

#include "common/dispatch/IEventConsumer.h"
#include "common/dispatch/SemaphoreEvent.h"
#include "common/ipc/Object.h"
#include "platform/system/mcp/client/MCPClient.h"

namespace qrn { namespace system { namespace mcp { namespace client {

class ServiceControl : public common::dispatch::IEventConsumer {
public:
    static constexpr int STOP_EVENT = 0;
    static constexpr int START_EVENT = 1;

    // The lifecycle manager's object is not used. The communication client
    // and registry default to the process's.
    explicit ServiceControl(common::ipc::Object* manager, communication::ICommunicationClient* comClient = nullptr,
                            communication::QrnEventSerializer* registry = nullptr);
    ~ServiceControl() override;

    // Arms both events on the calling thread (the one that runs the loop).
    void start();
    // Main thread only.
    bool isStopRequested() const { return m_StopRequested; }
    void consumeEvent(int eventId) override;

    MCPClient& getClient() { return *m_Client; }

private:
    bool m_StopRequested = false;
    common::ipc::Object* m_StopSemaphore;
    common::dispatch::SemaphoreEvent m_StopSemaphoreEvent;
    common::ipc::Object* m_StartSemaphore;
    common::dispatch::SemaphoreEvent m_StartSemaphoreEvent;
    // Destroyed first, so no request reaches the events while they go.
    std::unique_ptr<MCPClient> m_Client;
};

}}}}
