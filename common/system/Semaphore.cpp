#include "common/system/Semaphore.h"

#include <chrono>

namespace qrn { namespace common { namespace system {

// Notifies under the lock: a waiter may destroy the semaphore as soon as its
// down() returns, so up() must not touch the object after releasing it.
void Semaphore::up()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Count;
    m_Cond.notify_one();
}

void Semaphore::down()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cond.wait(lock, [this] { return m_Count > 0; });
    --m_Count;
}

bool Semaphore::down(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_Count > 0; })) {
        return false;
    }
    --m_Count;
    return true;
}

unsigned Semaphore::getCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Count;
}

}}}
