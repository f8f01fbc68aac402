// A counting semaphore between threads whose count never exceeds a limit:
// releases beyond it are dropped. down() waits at most the given time. The
// USB task's Apple-device link waits for replies with it (100 ms at a time,
// serving its own commands in between) while the delivery thread releases;
// up to `limit` early releases are remembered, drain() forgets them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/props/Uncopyable.h"

namespace qrn { namespace common { namespace system {

class LimitedSemaphore : private props::Uncopyable {
public:
    LimitedSemaphore(unsigned initialCount, unsigned limit);

    // Adds one count unless the limit is reached; false when dropped.
    bool up();
    // Takes a count, waiting at most `timeoutMs`; false on time-out.
    bool down(uint32_t timeoutMs);
    bool tryDown() { return down(0); }
    // Takes every count without waiting.
    void drain();
    unsigned getCount() const;

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    unsigned m_Count;
    unsigned m_Limit;
};

}}}
