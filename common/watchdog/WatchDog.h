// A watchdog of one thread or loop: its owner refreshes it regularly. Late
// after `periodMs` without refresh, expired after `timeoutMs`; the
// WatchDogManager reports an expired watchdog with the time passed and the
// thread that refreshed it last. The main thread's "qrn.media.MainThread"
// (5000 / 10000 ms) is one.
#pragma once

#include <cstdint>
#include <string>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace watchdog {

class WatchDog : private props::Uncopyable {
public:
    // Registers with the manager; counts as refreshed now by the calling thread.
    WatchDog(const std::string& name, uint32_t periodMs, uint32_t timeoutMs);
    ~WatchDog();

    void refresh();
    const std::string& getName() const { return m_Name; }
    uint32_t getPeriod() const { return m_PeriodMs; }
    uint32_t getTimeout() const { return m_TimeoutMs; }

private:
    friend class WatchDogManager;

    std::string m_Name;
    uint32_t m_PeriodMs;
    uint32_t m_TimeoutMs;
    // Guarded by the manager's mutex.
    uint32_t m_LastRefresh = 0;
    std::string m_Thread;
    bool m_LateReported = false;
    bool m_ExpiryReported = false;
};

}}}
