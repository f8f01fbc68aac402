/*
 * Grants waits by thread identity, with every change of m_Depth followed by pump() or made within
 * it.
 */
#include "common/ipc/NestableSemaphore.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
const void* identityOf(Transfer& t)
{
    return Kernel::st(t).sink->identity;
}
}

void NestableSemaphore::undoFiring(Transfer&)
{
    giveBack();
}

bool NestableSemaphore::release(const void* by)
{
    if (m_Depth == 0 || by != m_Holder) {
        Kernel::log(logging::LogLevel::WARNING, "IPC: release of a nestable semaphore by a thread that does not hold it");
        return false;
    }
    giveBack();
    return true;
}

void NestableSemaphore::giveBack()
{
    // The test for zero comes first, so the unsigned depth cannot wrap around.
    if (m_Depth > 0 && --m_Depth == 0) {
        m_Holder = nullptr;
    }
    pump();
}

void NestableSemaphore::pump()
{
    // The holder's own waits never queue behind others: they would wait for
    // themselves.
    for (auto it = m_Waiters.begin(); it != m_Waiters.end();) {
        Transfer* t = *it;
        // A free semaphore goes to the first waiter. With A, B, A queued, both waits of A are
        // granted, the depth becomes 2, and B waits for two releases.
        if (m_Depth == 0) {
            m_Holder = identityOf(*t);
        }
        if (identityOf(*t) != m_Holder) {
            ++it;
            continue;
        }
        ++m_Depth;
        it = m_Waiters.erase(it);
        Kernel::fire(*t, Transfer::Finished);
    }
}

}}}}
