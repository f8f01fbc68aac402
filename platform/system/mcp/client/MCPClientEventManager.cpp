/*
 * Moves events from the pushing thread to the one inside run(). Each push adds a clone to the
 * queue and raises the semaphore once, and each loop step takes one count and at most one event.
 */
#include "platform/system/mcp/client/MCPClientEventManager.h"

namespace qrn { namespace system { namespace mcp { namespace client {

MCPClientEventManager::~MCPClientEventManager()
{
    stop();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.clear();
}

void MCPClientEventManager::run()
{
    m_Running = true;
    do {
        // Sleeps until a push or stop(). A count raised by stop() may find the queue empty, which
        // processNextEvent accepts.
        m_Semaphore.down();
        processNextEvent();
    } while (m_Running);
    m_Running = false;
}

void MCPClientEventManager::stop()
{
    // Cleared before the semaphore is raised, so the woken loop sees it.
    m_Running = false;
    m_Semaphore.up();
}

void MCPClientEventManager::processNextEvent()
{
    communication::event::QrnEventPtr event;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Queue.empty()) {
            return;
        }
        event = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // Called with the mutex released, so a slow handler does not block pushEvent.
    if (m_Handler) {
        m_Handler->handleEvent(event.get());
    }
}

void MCPClientEventManager::pushEvent(const communication::event::QrnEvent& event)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(event.clone());
    }
    m_Semaphore.up();
}

size_t MCPClientEventManager::getQueueSize()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}

}}}}
