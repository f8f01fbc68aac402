// Base of the platform's serializers: turns objects of type T into the bytes
// of an RpcBuffer and back. The event registry of the communication client is
// one; the dispatch framework's receivers take any of them.
#pragma once

#include <memory>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace common { namespace dispatch {

template <class T>
class Serializer {
public:
    virtual ~Serializer() = default;
    // Appends the object to the buffer.
    virtual void serialize(ipc::RpcBuffer& buffer, const T& object) = 0;
    // Builds a new object from the buffer, or returns an empty holder.
    virtual std::unique_ptr<T> deserialize(ipc::RpcBuffer& buffer) = 0;
};

}}}
