// What a transport reports to its owner (the communication client, or a
// client link of the manager stand-in): every complete event payload in the
// order received, and the loss of the connection; a transport that connects
// again by itself reports that too, and asks whether its owner still holds
// too many events to take more. All are called on the transport's own
// threads.
#pragma once

#include <cstdint>

namespace qrn { namespace communication { namespace client {

class IReceiveCallback {
public:
    virtual void receive(const uint8_t* data, uint32_t length) = 0;
    virtual void connectionLost() = 0;
    // The connection was lost and is made again: the manager knows nothing
    // of the owner any more (its name, its subscriptions). Called before
    // the first event on the new connection.
    virtual void connectionRestored() {}
    // True while the owner holds so many received events not yet handled
    // that the transport should take no more for now.
    virtual bool isBackedUp() const { return false; }

protected:
    ~IReceiveCallback() = default;
};

}}}
