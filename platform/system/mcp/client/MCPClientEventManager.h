// The event loop of the lifecycle client's user-callback configuration:
// events pushed on the communication client's delivery thread are queued
// (as clones) and handed, one at a time and in arrival order, to the handler
// on the thread that runs run(). stop() ends the loop after its current
// step; events still queued are deleted with the manager.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "common/system/Runnable.h"
#include "common/system/Semaphore.h"
#include "communication/event/QrnEvent.h"
#include "platform/system/mcp/client/MCPClientEventHandler.h"

namespace qrn { namespace system { namespace mcp { namespace client {

class MCPClientEventManager : public common::system::Runnable {
public:
    explicit MCPClientEventManager(MCPClientEventHandler* handler) : m_Handler(handler) {}
    ~MCPClientEventManager() override;

    void run() override;
    virtual void stop();
    // Takes the oldest event, hands it to the handler and deletes it.
    virtual void processNextEvent();

    void pushEvent(const communication::event::QrnEvent& event);
    size_t getQueueSize();
    bool isRunning() const { return m_Running; }

private:
    std::deque<communication::event::QrnEventPtr> m_Queue;
    common::system::Semaphore m_Semaphore;
    std::mutex m_Mutex;
    std::atomic<bool> m_Running{false};
    MCPClientEventHandler* m_Handler;
};

}}}}
