// The network service's record of one network interface, as its device
// event (0x09200067) carries it: interface kind, two texts and two 16-bit
// values, each number an RpcBuffer integer. The application's network
// handling uses only the interface kind (2 and 3 the wireless interfaces,
// 5 Ethernet); the rest belongs to the network service.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace networking { namespace api {

struct NetworkDevice {
    int32_t interfaceKind = 0;
    std::string text1;
    std::string text2;
    uint16_t value1 = 0;
    uint16_t value2 = 0;

    void serialize(qrn::common::ipc::RpcBuffer& buffer) const
    {
        buffer.storeInt(interfaceKind);
        buffer.storeString(text1);
        buffer.storeString(text2);
        buffer.storeInt(value1);
        buffer.storeInt(value2);
    }
    void deserialize(qrn::common::ipc::RpcBuffer& buffer)
    {
        interfaceKind = buffer.getInt();
        text1 = buffer.getString();
        text2 = buffer.getString();
        value1 = static_cast<uint16_t>(buffer.getInt());
        value2 = static_cast<uint16_t>(buffer.getInt());
    }
};

}}}}
