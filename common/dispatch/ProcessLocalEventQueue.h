// A queue of events (runnables, results) between threads of the process,
// over a counting semaphore: postEvent appends one event and releases the
// semaphore once, so that a wait armed on the queue (asynchronousReceive)
// completes once per event; the woken side then takes the event with
// getEvent. Posting and taking may happen on any thread.
#pragma once

#include <deque>
#include <mutex>

#include "common/dispatch/OSObject.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace common { namespace dispatch {

template <class T>
class ProcessLocalEventQueue : public OSObject {
public:
    ProcessLocalEventQueue() : OSObject(ipc::createCountingSemaphore(0)) {}

    void postEvent(const T& event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(event);
        release();   // inside the lock: a count never precedes its event
    }

    // Takes the oldest event; false when there is none.
    bool getEvent(T& event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Events.empty()) {
            return false;
        }
        event = m_Events.front();
        m_Events.pop_front();
        return true;
    }

    // Offers the newest event to `merge` under the queue's lock, so that the
    // taking side cannot take it meanwhile; what `merge` returns (true: it
    // took the new work into that event, nothing is posted), false when the
    // queue is empty.
    template <class F>
    bool mergeIntoNewest(F merge)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return !m_Events.empty() && merge(m_Events.back());
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::deque<T> m_Events;
};

}}}
