// Nestable semaphore (inside of the IPC layer): a lock held by one thread at
// a time. Its holder may take it again (the grant is immediate) and gives it
// back as often; other threads' waits are granted in the order armed once it
// is free. A release by a thread that does not hold it is refused, so a
// client that withdraws a wait and then releases "just in case" cannot free
// another thread's hold. A withdrawn grant that wait() had not returned is
// given back as if it had never been made.
#pragma once

#include "common/ipc/WaitQueue.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class NestableSemaphore : public WaitQueue {
public:
    ObjectKind kind() const override { return ok_NestableSemaphore; }
    void undoFiring(Transfer& t) override;
    bool release(const void* by) override;

private:
    void pump() override;
    void giveBack();

    const void* m_Holder = nullptr;
    unsigned m_Depth = 0;
};

}}}}
