// The state of one error-memory entry as the application reports it
// (events 0x08030840 and 0x08030846); one 32-bit integer on the wire.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace errorMemory {
namespace enums {

enum errorState : int32_t {
    ERROR_STATE_PASSED = 1,
    ERROR_STATE_FAILED = 3,
};

inline common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, errorState state)
{
    buffer.storeInt(state);
    return buffer;
}

inline common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, errorState& state)
{
    state = static_cast<errorState>(buffer.getInt());
    return buffer;
}

}}}}}}
