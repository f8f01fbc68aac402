// What a transport reports to its owner (the communication client, or a
// client link of the manager stand-in): every complete event payload in the
// order received, and the loss of the connection. Both are called on the
// transport's own threads.
#pragma once

#include <cstdint>

namespace qrn { namespace communication { namespace client {

class IReceiveCallback {
public:
    virtual void receive(const uint8_t* data, uint32_t length) = 0;
    virtual void connectionLost() = 0;

protected:
    ~IReceiveCallback() = default;
};

}}}
