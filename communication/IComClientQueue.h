// A named delivery queue of the communication client, as its users see it:
// receivers register on it for event ids and are then called on the queue's
// own thread. The client's queue "default" takes every registration made
// through the client; a component that must not share that thread asks the
// client for a queue of its own (ICommunicationClient::getQueue).
#pragma once

#include <cstdint>
#include <vector>

#include "communication/IComReceive.h"

namespace qrn { namespace communication {

class IComClientQueue {
public:
    virtual ~IComClientQueue() = default;
    virtual bool registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds) = 0;
    virtual bool registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count) = 0;
    virtual bool unregisterObserver(IComReceive* receiver) = 0;
};

}}
