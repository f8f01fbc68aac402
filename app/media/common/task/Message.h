// The status record that a device task sends to the application: what
// happened (kind), which medium or partition it concerns, and two values
// (together a 64-bit id where a kind needs one). On the wire four 32-bit
// integers in this order, 16 bytes.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

struct Message {
    int32_t kind;
    int32_t index;
    int32_t value;
    int32_t value2;

    static constexpr uint32_t WIRE_SIZE = 16;

    void store(qrn::common::ipc::RpcBuffer& buffer) const;
    static Message load(qrn::common::ipc::RpcBuffer& buffer);
};

}}}}
