/*
 * Keeps a count between zero and the limit under one mutex: up() raises it and wakes one waiter,
 * and down() takes one or times out.
 */
#include "common/system/LimitedSemaphore.h"

#include <chrono>

namespace qrn { namespace common { namespace system {

// An initial count above the limit is cut to it: 5 with a limit of 3 starts at 3.
LimitedSemaphore::LimitedSemaphore(unsigned initialCount, unsigned limit)
    : m_Count(initialCount < limit ? initialCount : limit), m_Limit(limit)
{
}

bool LimitedSemaphore::up()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Count >= m_Limit) {
            return false;
        }
        ++m_Count;
    }
    m_Cond.notify_one();
    return true;
}

bool LimitedSemaphore::down(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate is tested before waiting, so a timeout of 0 only polls.
    if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_Count > 0; })) {
        return false;
    }
    --m_Count;
    return true;
}

void LimitedSemaphore::drain()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Count = 0;
}

unsigned LimitedSemaphore::getCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Count;
}

}}}
