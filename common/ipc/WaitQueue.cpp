/*
 * Queues armed receives in order and leaves it to the derived pump() which complete, so arming a
 * receive may finish it at once.
 */
#include "common/ipc/WaitQueue.h"

#include <algorithm>

namespace qrn { namespace common { namespace ipc { namespace detail {

bool WaitQueue::armReceive(Transfer& t)
{
    m_Waiters.push_back(&t);
    pump();
    return true;
}

void WaitQueue::removeArmed(Transfer& t)
{
    m_Waiters.erase(std::find(m_Waiters.begin(), m_Waiters.end(), &t));
}

// The queue must not be empty here.
void WaitQueue::grantFirst()
{
    Transfer* t = m_Waiters.front();
    m_Waiters.pop_front();
    Kernel::fire(*t, Transfer::Finished);
}

}}}}
