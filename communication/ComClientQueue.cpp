/*
 * Carries received buffers from the pushing thread to receivers on the queue's own thread. push
 * takes a reference and counts the buffer as held by the client; run takes it out, notify decodes
 * it, deliver calls the receivers, and then count and reference are given back. The FIFO mutex
 * guards the waiting buffers and the watchdog's state, the observer mutex the registration tables.
 */
#include "communication/ComClientQueue.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/logging/LogLevel.h"
#include "common/system/Clock.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"

namespace qrn { namespace communication {

using client::Buffer;
using common::logging::LogLevel;
using common::system::Clock;
using common::system::MutexGuard;
using event::QrnEventPtr;

ComClientQueue::ComClientQueue(const std::string& name, uint32_t timeoutMs, CommunicationClient& client,
                               QrnEventSerializer& registry)
    : Thread("qrn.communication.queue@" + name), m_Name(name), m_Client(client), m_Registry(registry),
      m_TimeoutMs(timeoutMs)
{
    // Comes last, when the members that run() uses are set.
    start();
}

ComClientQueue::~ComClientQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_FifoMutex);
        m_Running = false;
        // Wakes a thread that waits in down(). run looks at m_Running before the FIFO, so events
        // still waiting are not delivered.
        m_Semaphore.up();
    }
    // The tables and the leftover buffers may be taken apart only when no delivery can be using
    // them.
    join();
    m_Notifying = false;
    // A queue that lost the creation race in getQueue was never entered in the client's map and
    // has no receivers, so it has nothing to take back.
    if (m_Registered) {
        std::vector<uint32_t> ids;
        {
            MutexGuard guard(m_ObserverMutex);
            for (const auto& entry : m_Observers) {
                ids.push_back(entry.first);
            }
            m_Client.unsubscribe(*this, ids);
        }
        m_Client.removeQueue(*this);
    }
    std::lock_guard<std::mutex> lock(m_FifoMutex);
    // Each push took one count and one reference, so an undelivered buffer must give back both,
    // just as run does.
    for (Buffer* buffer : m_Fifo) {
        m_Client.handled(buffer->length);
        releaseBuffer(buffer);
    }
    m_Fifo.clear();
}

void ComClientQueue::push(Buffer* buffer)
{
    addRef(buffer);
    // Counted before the queue's thread can see the buffer; otherwise handled() could run first
    // and take the counters below zero.
    m_Client.held(buffer->length);
    {
        std::lock_guard<std::mutex> lock(m_FifoMutex);
        m_Fifo.push_back(buffer);
        // An idle queue watches this event from now on. While another event is current, that older
        // one stays watched. Start tick 0 stands for a delivery not yet begun.
        if (!m_Current) {
            m_Current = buffer;
            m_StartTick = 0;
        }
    }
    m_Semaphore.up();
}

void ComClientQueue::run()
{
    for (;;) {
        m_Semaphore.down();
        Buffer* buffer;
        {
            std::lock_guard<std::mutex> lock(m_FifoMutex);
            if (!m_Running) {
                return;
            }
            if (m_Fifo.empty()) {
                continue;
            }
            buffer = m_Fifo.front();
            m_Fifo.pop_front();
            m_Current = buffer;
            m_StartTick = Clock::getTickCounter();
            checkWatchdog(m_StartTick);
        }
        // Runs without the FIFO lock, so the transport can go on pushing while receivers work.
        notify(buffer);
        {
            std::lock_guard<std::mutex> lock(m_FifoMutex);
            // Finds a delivery that overran its deadline with no ping in between to notice it.
            checkWatchdog(Clock::getTickCounter());
            m_Current = nullptr;
            // An event pushed meanwhile is watched from its receipt.
            if (!m_Fifo.empty()) {
                m_Current = m_Fifo.front();
                m_StartTick = 0;
            }
        }
        m_Client.handled(buffer->length);
        // Only now, with m_Current no longer pointing at the buffer: a watchdog check on another
        // thread reads it through m_Current.
        releaseBuffer(buffer);
    }
}

void ComClientQueue::notify(Buffer* buffer)
{
    common::ipc::RpcBuffer bytes(buffer->data(), buffer->length, buffer->length);
    QrnEventPtr event;
    // Whatever decoding throws ends this event, never the queue's thread.
    try {
        event = m_Registry.deserialize(bytes);
    } catch (const std::exception& e) {
        m_Client.logger() << LogLevel::ERROR << "ComClientQueue::notify: decoding failed for EventID "
                          << client::hexText(buffer->eventId()) << ": " << e.what();
        return;
    } catch (...) {
        m_Client.logger() << LogLevel::ERROR << "ComClientQueue::notify: decoding failed for EventID "
                          << client::hexText(buffer->eventId());
        return;
    }
    if (!event) {
        m_Client.logger() << LogLevel::ERROR << "ComClientQueue::notify: no deserializer found for EventID "
                          << client::hexText(buffer->eventId());
        return;
    }
    // Read before the delivery, since the last receiver gets the holder itself by reference and
    // may empty it.
    uint32_t eventId = event->getEventId();
    if (!deliver(event)) {
        m_Client.logger() << LogLevel::ERROR << "ComClientQueue::notify: no observer found for EventID "
                          << client::hexText(eventId) << "(" << client::hexText(buffer->eventId()) << ") on queue '"
                          << m_Name << "'";
    }
}

bool ComClientQueue::deliver(QrnEventPtr& event)
{
    // Held to the end of the delivery: another thread that unregisters a receiver waits here, and
    // once it returns the receiver is not called again. That thread must not hold a lock the
    // receiver needs.
    MutexGuard guard(m_ObserverMutex);
    uint32_t eventId = event->getEventId();
    auto found = m_Observers.find(eventId);
    if (found == m_Observers.end()) {
        return false;
    }
    m_Notifying = true;
    m_Modified = false;
    bool called = false;
    // Fixed before the first call. A receiver registered for this id during the delivery is
    // appended behind n and gets only later events.
    size_t n = found->second.receivers.size();
    for (size_t i = 0; i < n; ++i) {
        // Entries stay in place during a delivery; the list may grow.
        IComReceive* receiver = m_Observers[eventId].receivers[i];
        // Unregistered by a receiver called earlier in this delivery.
        if (!receiver) {
            continue;
        }
        called = true;
        // With three receivers, slots 0 and 1 get clones and slot 2 the original. If slot 2 was
        // emptied meanwhile, the original goes to nobody.
        if (i + 1 < n) {
            QrnEventPtr copy = event->clone();
            callReceiver(receiver, copy, eventId);
        } else {
            callReceiver(receiver, event, eventId);
        }
    }
    if (m_Modified) {
        sweep();
    }
    m_Notifying = false;
    return called;
}

// A receiver's exception must not end the queue's thread (and with it the
// process): it is logged and the other receivers still get the event.
void ComClientQueue::callReceiver(IComReceive* receiver, QrnEventPtr& holder, uint32_t eventId)
{
    std::string reason;
    try {
        receiver->receiveEvent(holder);
        return;
    } catch (const std::exception& e) {
        reason = std::string(": ") + e.what();
    } catch (...) {
    }
    m_Client.logger() << LogLevel::ERROR << "ComClientQueue::notify: receiver failed on EventID "
                      << client::hexText(eventId) << " on queue '" << m_Name << "'" << reason;
}

void ComClientQueue::sweep()
{
    for (uint32_t id : m_Touched) {
        auto found = m_Observers.find(id);
        if (found == m_Observers.end()) {
            continue;
        }
        std::vector<IComReceive*>& list = found->second.receivers;
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        // Counted anew, so that receivers added during the delivery are included.
        found->second.liveCount = static_cast<uint32_t>(list.size());
        if (list.empty()) {
            m_Observers.erase(found);
        }
    }
    m_Touched.clear();
}

bool ComClientQueue::registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds)
{
    if (eventIds.empty()) {
        return true;
    }
    return registerObserver(receiver, eventIds.data(), static_cast<int32_t>(eventIds.size()));
}

bool ComClientQueue::registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count)
{
    MutexGuard guard(m_ObserverMutex);
    std::vector<uint32_t> wanted;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = eventIds[i];
        // A receiver already registered for the id is not listed twice and so gets each event
        // once.
        if (!m_Registrations[receiver].insert(id).second) {
            continue;
        }
        Entry& entry = m_Observers[id];
        // Tests the live count, not the list: when the sole receiver unregisters during its own
        // call, the list still holds a null slot though the id was given up. A new receiver must
        // then subscribe it again.
        if (entry.liveCount == 0) {
            wanted.push_back(id);
        }
        entry.receivers.push_back(receiver);
        ++entry.liveCount;
    }
    return m_Client.subscribe(*this, wanted);
}

bool ComClientQueue::unregisterObserver(IComReceive* receiver)
{
    MutexGuard guard(m_ObserverMutex);
    std::vector<uint32_t> unwanted;
    auto registration = m_Registrations.find(receiver);
    if (registration != m_Registrations.end()) {
        for (uint32_t id : registration->second) {
            auto found = m_Observers.find(id);
            if (found == m_Observers.end()) {
                continue;
            }
            std::vector<IComReceive*>& list = found->second.receivers;
            // True only on the queue's own thread, inside a receiver's call, as other threads wait
            // for the mutex. deliver walks the list by index, so slots are emptied but not moved.
            if (m_Notifying) {
                std::replace(list.begin(), list.end(), receiver, static_cast<IComReceive*>(nullptr));
                m_Modified = true;
                m_Touched.insert(id);
                found->second.liveCount =
                    static_cast<uint32_t>(list.size() - std::count(list.begin(), list.end(), nullptr));
            } else {
                list.erase(std::remove(list.begin(), list.end(), receiver), list.end());
                found->second.liveCount = static_cast<uint32_t>(list.size());
            }
            if (found->second.liveCount == 0) {
                unwanted.push_back(id);
                // With null slots left the entry must stay, because deliver still indexes it;
                // sweep erases it afterwards.
                if (list.empty()) {
                    m_Observers.erase(found);
                }
            }
        }
        m_Registrations.erase(registration);
    }
    return m_Client.unsubscribe(*this, unwanted);
}

// Used when a ping is answered. It finds a queue whose receiver does not return, which that
// queue's own thread cannot do.
void ComClientQueue::checkWatchdogLocked(uint32_t now)
{
    std::lock_guard<std::mutex> lock(m_FifoMutex);
    checkWatchdog(now);
}

void ComClientQueue::checkWatchdog(uint32_t now)
{
    if (m_Reported || !m_Current) {
        return;
    }
    uint32_t deadline = m_Current->receiveTick + m_TimeoutMs;
    // The signed difference stays right when the tick counter wraps. Received at 0xFFFFFF00 with
    // 2000 ms, the deadline is 1744; at 0xFFFFFFF0 there are 1760 ms left, at 1745 the difference
    // is -1 and the event is reported.
    if (static_cast<int32_t>(deadline - now) < 0) {
        m_Client.reportWatchdog(m_Name, m_Current->eventId(), m_Current->receiveTick, m_StartTick, deadline, now);
        m_Reported = true;
    }
}

}}
