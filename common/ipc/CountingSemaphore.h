// Counting semaphore (inside of the IPC layer). A release adds one count; an
// armed wait takes one, in the order the waits were armed. A release made
// before the wait still counts, and a withdrawn grant gives its count back,
// so no release is ever lost.
#pragma once

#include "common/ipc/WaitQueue.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class CountingSemaphore : public WaitQueue {
public:
    explicit CountingSemaphore(unsigned count) : m_Count(count) {}
    ObjectKind kind() const override { return ok_CountingSemaphore; }
    void undoFiring(Transfer& t) override;
    bool release(const void* by) override;

private:
    void pump() override;

    unsigned m_Count;
};

}}}}
