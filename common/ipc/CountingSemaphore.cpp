/*
 * Holds a count that release and a withdrawn grant raise, and lets pump spend one count for each
 * waiter served.
 */
#include "common/ipc/CountingSemaphore.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

void CountingSemaphore::undoFiring(Transfer&)
{
    ++m_Count;
    pump();
}

bool CountingSemaphore::release(const void*)
{
    ++m_Count;
    pump();
    return true;
}

void CountingSemaphore::pump()
{
    while (m_Count > 0 && !m_Waiters.empty()) {
        --m_Count;
        grantFirst();
    }
}

}}}}
