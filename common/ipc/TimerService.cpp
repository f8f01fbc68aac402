/*
 * Completes timers when their deadlines pass. run() checks every scheduled timer, then sleeps on
 * m_Cond until the nearest deadline; schedule() and clock changes wake it to compute the sleep
 * anew. The timer set is guarded by the kernel lock, which the wait releases while asleep.
 */
#include "common/ipc/TimerService.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/system/Clock.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

TimerService& TimerService::instance()
{
    static TimerService* s = new TimerService;
    return *s;
}

void TimerService::schedule(TimerCore* timer)
{
    m_Timers.insert(timer);
    if (!m_ListenerAdded) {
        m_ListenerAdded = true;
        system::Clock::addTimeListener([this] { onClockChange(); });
    }
    if (!m_Started) {
        m_Started = true;
        std::thread([this] { run(); }).detach();
    }
    m_Cond.notify_all();
}

void TimerService::unschedule(TimerCore* timer)
{
    m_Timers.erase(timer);
}

void TimerService::checkAll()
{
    uint32_t now = system::Clock::getTickCounter();
    // check() may unschedule; walk a copy.
    std::vector<TimerCore*> timers(m_Timers.begin(), m_Timers.end());
    for (TimerCore* t : timers) {
        // A timer removed by an earlier check() may no longer exist, so the pointer is looked up
        // before it is used.
        if (m_Timers.count(t)) {
            t->check(now);
        }
    }
}

void TimerService::onClockChange()
{
    Kernel::Guard guard;
    checkAll();
    m_Cond.notify_all();
}

void TimerService::run()
{
    for (;;) {
        {
            // Completions may defer work (socket writes); it runs when the
            // guard ends, before the next sleep.
            Kernel::Guard guard;
            checkAll();
        }
        Kernel::Guard guard;
        // Read anew under this guard, so a timer that fell due since checkAll() yields 0 and the
        // loop goes round without sleeping.
        uint32_t now = system::Clock::getTickCounter();
        uint32_t wait = WAIT_FOREVER;
        if (!system::Clock::isManual()) {
            for (TimerCore* t : m_Timers) {
                wait = std::min(wait, t->remaining(now));
            }
        }
        if (wait == WAIT_FOREVER) {
            m_Cond.wait(guard.lock());
        } else if (wait > 0) {
            m_Cond.wait_for(guard.lock(), std::chrono::milliseconds(wait));
        }
    }
}

}}}}
