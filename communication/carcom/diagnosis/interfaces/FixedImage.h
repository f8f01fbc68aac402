// Reading of the records' fixed-length images: all of the image, or nothing.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces {

// The next `length` bytes, or null with the buffer's error set (nothing is
// consumed) when fewer are left.
inline const uint8_t* takeFixed(common::ipc::RpcBuffer& buffer, uint32_t length)
{
    if (buffer.hasError() || buffer.getRemaining() < length) {
        buffer.setError();
        return nullptr;
    }
    return buffer.skip(length);
}

}}}}
