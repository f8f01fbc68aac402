// Base of the objects on which a receive is a wait (inside of the IPC
// layer): semaphores and timers. Waits queue in the order armed; the kind
// decides in pump() which of them complete.
#pragma once

#include <deque>

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class WaitQueue : public Core {
public:
    bool armReceive(Transfer& t) override;
    void removeArmed(Transfer& t) override;

protected:
    // Completes the waits that may complete now.
    virtual void pump() = 0;
    // Completes the oldest wait.
    void grantFirst();

    std::deque<Transfer*> m_Waiters;
};

}}}}
