// Builds events from received bytes for the event ids it was registered for
// in the QrnEventSerializer registry. deserialize gets the buffer positioned at
// the event id, reads the id itself, constructs the event that belongs to it
// and reads its fields; it returns an empty holder for an id it does not
// handle. It runs under the registry's lock, so it must not block.
//
// Objects are never deleted through this interface; an implementation
// unregisters itself from the registry before it is destroyed.
#pragma once

#include "common/ipc/RpcBuffer.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication {

class IEventSerializer {
public:
    virtual event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) = 0;

protected:
    ~IEventSerializer() = default;
};

}}
