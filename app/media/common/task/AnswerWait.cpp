/*
 * Moves a wait between idle, pending and failed: start makes it pending, expire turns it into
 * failed at the time limit, and takeFailed reports that once and clears it.
 */
#include "app/media/common/task/AnswerWait.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

void AnswerWait::start(uint32_t now)
{
    m_Pending = true;
    m_Failed = false;
    m_Since = now;
}

namespace {

// The tick counter wraps: a time before the start counts as none waited.
uint32_t waited(uint32_t since, uint32_t now)
{
    // The signed difference survives the wrap: from 0xFFFFFFF0 to 0x00000010 it is 32 ms.
    const int32_t difference = static_cast<int32_t>(now - since);
    return difference > 0 ? static_cast<uint32_t>(difference) : 0;
}

}

bool AnswerWait::expire(uint32_t now)
{
    if (!m_Pending || waited(m_Since, now) < TIMEOUT_MS) {
        return false;
    }
    m_Pending = false;
    m_Failed = true;
    return true;
}

uint32_t AnswerWait::remaining(uint32_t now) const
{
    const uint32_t w = waited(m_Since, now);
    return w >= TIMEOUT_MS ? 0 : TIMEOUT_MS - w;
}

void AnswerWait::foldEnd(uint32_t now, bool& waiting, uint32_t& ms) const
{
    // The pending check belongs here because remaining does not make it.
    if (m_Pending && (!waiting || remaining(now) < ms)) {
        ms = remaining(now);
        waiting = true;
    }
}

bool AnswerWait::takeFailed()
{
    const bool failed = m_Failed;
    m_Failed = false;
    return failed;
}

void AnswerWait::reset()
{
    m_Pending = false;
    m_Failed = false;
}

}}}}
