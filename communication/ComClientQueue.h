// A named FIFO of received events with a thread of its own. The client pushes
// every received buffer to the queues that subscribed its id (transport
// thread); the queue's thread deserialises each in arrival order and calls
// every receiver registered on this queue for the id: clones to all but the
// last, the event itself to the last. Receivers may register and unregister
// from inside receiveEvent.
//
// A watchdog per queue reports to the manager, once per queue lifetime, when
// an event has not been delivered within the queue's timeout after the
// transport received it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "communication/IComClientQueue.h"
#include "communication/client/Buffer.h"

namespace qrn { namespace communication {

class CommunicationClient;
class QrnEventSerializer;

class ComClientQueue : public IComClientQueue, public common::system::Thread {
public:
    // Starts the thread "qrn.communication.queue@" + name.
    ComClientQueue(const std::string& name, uint32_t timeoutMs, CommunicationClient& client,
                   QrnEventSerializer& registry);
    // Ends the thread after the delivery in progress; unsubscribes the
    // queue's ids and drops the events not delivered.
    ~ComClientQueue() override;

    bool registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds) override;
    bool registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count) override;
    bool unregisterObserver(IComReceive* receiver) override;

    // Transport thread: queues the buffer (taking a reference).
    void push(client::Buffer* buffer);
    // Reports the current event when it is overdue at `now`; takes the FIFO lock.
    void checkWatchdogLocked(uint32_t now);

    const std::string& getQueueName() const { return m_Name; }
    uint32_t getTimeout() const { return m_TimeoutMs; }
    void setRegistered() { m_Registered = true; }

    void run() override;

private:
    struct Entry {
        uint32_t liveCount = 0;
        std::vector<IComReceive*> receivers;   // a slot is null after a removal during delivery
    };

    void notify(client::Buffer* buffer);
    // Calls the receivers of the event's id; false when there were none.
    bool deliver(event::QrnEventPtr& event);
    void callReceiver(IComReceive* receiver, event::QrnEventPtr& holder, uint32_t eventId);
    // Drops the slots emptied during the delivery just ended.
    void sweep();
    // With the FIFO lock held.
    void checkWatchdog(uint32_t now);

    std::string m_Name;
    CommunicationClient& m_Client;
    QrnEventSerializer& m_Registry;
    std::map<uint32_t, Entry> m_Observers;
    std::map<IComReceive*, std::set<uint32_t>> m_Registrations;
    std::set<uint32_t> m_Touched;            // ids with slots emptied during a delivery
    bool m_Notifying = false;
    bool m_Modified = false;
    common::system::Mutex m_ObserverMutex;   // re-entrant, held for a whole delivery
    bool m_Running = true;                   // guarded by the FIFO mutex
    std::deque<client::Buffer*> m_Fifo;
    std::mutex m_FifoMutex;
    common::system::Semaphore m_Semaphore;
    bool m_Reported = false;
    const uint32_t m_TimeoutMs;
    client::Buffer* m_Current = nullptr;
    uint32_t m_StartTick = 0;
    std::atomic<bool> m_Registered{false};
};

}}
