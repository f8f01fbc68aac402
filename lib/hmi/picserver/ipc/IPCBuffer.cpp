/*
 * Manages the array's growth and the readable length after a receive.
 */
#include "lib/hmi/picserver/ipc/IPCBuffer.h"

#include <new>

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

bool IPCBuffer::resize(int32_t n)
{
    if (n > m_Capacity) {
        // A failed allocation returns false before anything changes, so the old array stays
        // usable.
        uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
        if (data == nullptr) {
            return false;
        }
        m_Data.reset(data);
        m_Capacity = n;
    }
    reset();
    return true;
}

void IPCBuffer::setReceived(uint32_t length)
{
    const uint32_t capacity = static_cast<uint32_t>(m_Capacity);
    // A length above the capacity is cut, keeping reads inside the array.
    m_Rpc.init(m_Data.get(), capacity, length < capacity ? length : capacity);
}

}}}}
