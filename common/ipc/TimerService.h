// Drives the timer objects of the process (inside of the IPC layer): one
// thread sleeps until the earliest deadline of the running timers. With the
// platform clock in manual time the thread sleeps without limit and every
// Clock::advance fires the due timers on the advancing thread, so a test sees
// the expiry completed as soon as advance() returns.
#pragma once

#include <condition_variable>
#include <set>

#include "common/ipc/TimerCore.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class TimerService {
public:
    static TimerService& instance();

    // Lock held.
    void schedule(TimerCore* timer);
    void unschedule(TimerCore* timer);
    // After fork: the child has no service thread.
    void forgetThread() { m_Started = false; }

private:
    TimerService() = default;
    void run();
    void checkAll();
    void onClockChange();

    std::set<TimerCore*> m_Timers;
    std::condition_variable m_Cond;
    bool m_Started = false;
    bool m_ListenerAdded = false;
};

}}}}
