// Timer object (inside of the IPC layer). Once set it expires after the given
// milliseconds of the platform clock (once, or every period); an expiry
// completes the first transfer armed on it. An expiry that finds nothing
// armed is kept and completes the next arm; later expiries fold into it.
// Stopping drops a kept expiry; a withdrawn expiry is gone.
#pragma once

#include <cstdint>

#include "common/ipc/WaitQueue.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class TimerCore : public WaitQueue {
public:
    // Longest time a timer can be set to.
    static constexpr uint32_t kMaxMs = 0x7FFFFFFF;

    ObjectKind kind() const override { return ok_Timer; }
    bool setTimer(uint32_t ms, bool periodic) override;
    bool stopTimer() override;
    void shutdown() override;

    // Called by the timer service with the current tick; fires when due.
    void check(uint32_t now);
    bool isRunning() const { return m_Running; }
    // Milliseconds until the next expiry (0 when due).
    uint32_t remaining(uint32_t now) const;

private:
    void pump() override;

    bool m_Running = false;
    bool m_Expired = false;
    uint32_t m_Deadline = 0;
    uint32_t m_Period = 0;
};

}}}}
