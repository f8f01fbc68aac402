// A provider of engineering-menu values: the engineering-menu client calls
// read and write on its own thread, one request at a time. A read is
// answered by building the value with TWKValueWriter and calling the
// client's sendReply with the request id and key; nothing answers for the
// provider.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

class ITWK {
public:
    // `value` holds the request's bytes from position 0; it is the request's
    // own and lives for the call.
    virtual void write(uint32_t requestId, uint32_t key, qrn::common::ipc::RpcBuffer& value) = 0;
    virtual void read(uint32_t requestId, uint32_t key) = 0;
    virtual ~ITWK() = default;
};

}}}}
