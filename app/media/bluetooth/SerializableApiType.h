// Base of every record of the Bluetooth service's interface that travels
// inside an event: the record writes and reads its own fields in a fixed
// order. It has no data of its own.
#pragma once

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace bluetooth { namespace api { namespace commclient {

class SerializableApiType {
public:
    virtual ~SerializableApiType() = default;
    virtual void serialize(common::ipc::RpcBuffer& buffer) const = 0;
    virtual void deserialize(common::ipc::RpcBuffer& buffer) = 0;

protected:
    SerializableApiType() = default;
    SerializableApiType(const SerializableApiType&) = default;
    SerializableApiType& operator=(const SerializableApiType&) = default;
};

}}}}
