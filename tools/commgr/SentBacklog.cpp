/*
 * Keeps a byte count under one mutex: charge raises it, settle lowers it and wakes waiters, and
 * stop sets a flag that nothing clears.
 */
#include "tools/commgr/SentBacklog.h"

namespace qrn { namespace tools { namespace commgr {

void SentBacklog::charge(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Bytes += bytes;
}

void SentBacklog::settle(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Held at zero, since the unsigned count would wrap: settling 50 when 30 are charged leaves 0.
    m_Bytes = bytes < m_Bytes ? m_Bytes - bytes : 0;
    // The sender waits for the mark alone: no wake-up for every event.
    if (m_Waiters > 0 && m_Bytes <= m_Mark) {
        m_Changed.notify_all();
    }
}

size_t SentBacklog::getBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Bytes;
}

bool SentBacklog::waitUntilBelowMark()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    ++m_Waiters;
    // The condition is tested before sleeping, so after an earlier stop this returns at once.
    m_Changed.wait(lock, [this] { return m_Stopped || m_Bytes <= m_Mark; });
    --m_Waiters;
    return !m_Stopped;
}

void SentBacklog::stop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
    m_Changed.notify_all();
}

}}}
