// What one client on the HMI's transport has sent that still waits in the
// backlogs of the system services it went to. The router charges every event
// of such a client that a system service's link queues; the link settles the
// charge once the event has left its backlog (passed on, or thrown away with
// the link). The client's own link stops reading from it while more than the
// mark is charged, so that a client that sends faster than the unit answers
// is held to the unit's pace instead of filling a system service's backlog.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qrn { namespace tools { namespace commgr {

class SentBacklog {
public:
    explicit SentBacklog(size_t mark) : m_Mark(mark) {}

    void charge(size_t bytes);
    void settle(size_t bytes);
    size_t getBytes() const;
    size_t getMark() const { return m_Mark; }

    // Waits while more than the mark is charged; false when stop() ended
    // the wait (the client's link closes).
    bool waitUntilBelowMark();
    // Ends every wait, now and later.
    void stop();

private:
    const size_t m_Mark;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    size_t m_Bytes = 0;
    bool m_Stopped = false;
    int m_Waiters = 0;
};

}}}
