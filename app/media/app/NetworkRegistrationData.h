// The network service's record of one port that an application asks it to
// reserve: the port and whether it is wanted for TCP and for UDP. In an
// RpcBuffer it is three 32-bit integers: port, TCP flag, UDP flag (read
// back, any non-zero flag is true). The network handler requests its ports
// with a list of them.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace networking { namespace api {

struct sNetworkRegistrationData {
    uint16_t port = 0;
    bool udp = false;
    bool tcp = false;

    void serialize(qrn::common::ipc::RpcBuffer& buffer) const
    {
        buffer.storeInt(port);
        buffer.storeInt(tcp ? 1 : 0);
        buffer.storeInt(udp ? 1 : 0);
    }
    void deserialize(qrn::common::ipc::RpcBuffer& buffer)
    {
        port = static_cast<uint16_t>(buffer.getInt());
        tcp = buffer.getInt() != 0;
        udp = buffer.getInt() != 0;
    }
};

}}}}
