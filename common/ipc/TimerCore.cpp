/*
 * Keeps a one-shot or periodic deadline and completes waiting transfers when it passes. setTimer()
 * registers with TimerService, which calls check() as time moves on; check() marks the expiry, and
 * pump() hands it to the first waiter. The methods rely on the kernel lock being held.
 */
#include "common/ipc/TimerCore.h"

#include "common/ipc/TimerService.h"
#include "common/system/Clock.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

bool TimerCore::setTimer(uint32_t ms, bool periodic)
{
    // The tick counter wraps after 2^32 ms; differences are taken signed.
    if (ms > kMaxMs) {
        Kernel::log(logging::LogLevel::WARNING, "IPC: timer of " + std::to_string(ms) + " ms shortened");
        ms = kMaxMs;
    }
    if (periodic && ms == 0) {
        Kernel::log(logging::LogLevel::WARNING, "IPC: periodic timer of 0 ms runs once");
        periodic = false;
    }
    m_Running = true;
    m_Expired = false;
    uint32_t now = system::Clock::getTickCounter();
    m_Deadline = now + ms;
    m_Period = periodic ? ms : 0;
    TimerService::instance().schedule(this);
    // Fires a timer of 0 ms at once.
    check(now);
    return true;
}

bool TimerCore::stopTimer()
{
    m_Running = false;
    m_Expired = false;
    TimerService::instance().unschedule(this);
    return true;
}

void TimerCore::shutdown()
{
    stopTimer();
}

uint32_t TimerCore::remaining(uint32_t now) const
{
    // Right across a wrap: deadline 5 and now 4294967290 give 11 ms.
    int32_t left = static_cast<int32_t>(m_Deadline - now);
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void TimerCore::check(uint32_t now)
{
    if (!m_Running || static_cast<int32_t>(now - m_Deadline) < 0) {
        return;
    }
    if (m_Period) {
        // Expiries missed while nobody looked fold into one.
        uint32_t late = now - m_Deadline;
        // Moves to the first period end after now: deadline 1000, period 100 and now 1250 give 250
        // / 100 + 1 = 3 periods, so 1300.
        m_Deadline += (late / m_Period + 1) * m_Period;
    } else {
        m_Running = false;
        TimerService::instance().unschedule(this);
    }
    m_Expired = true;
    pump();
}

void TimerCore::pump()
{
    if (m_Expired && !m_Waiters.empty()) {
        m_Expired = false;
        grantFirst();
    }
}

}}}}
