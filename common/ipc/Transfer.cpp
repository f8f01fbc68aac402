/*
 * Sets up a transfer's memory and, on destruction, withdraws an operation that is not yet free or
 * still has a partner.
 */
#include "common/ipc/Transfer.h"

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc {

using detail::Kernel;

Transfer::Transfer() = default;

Transfer::~Transfer()
{
    // Free and unlinked: no other thread can reach it any more.
    if (m_K.phase.load(std::memory_order_acquire) == detail::ph_Free && !m_K.partner.load(std::memory_order_acquire)) {
        return;
    }
    Kernel::Guard guard;
    // Checked again, as the state may have changed before the lock was obtained.
    if (m_K.phase != detail::ph_Free || m_K.partner) {
        Kernel::withdraw(*this);
    }
}

void Transfer::init(void* data, uint32_t size, uint32_t value)
{
    m_Data = data;
    m_Size = data ? size : 0;
    m_Value = value;
    m_Length = 0;
    m_Total = 0;
}

}}}
