// What an SSDP listener asks the manager to send next: nothing, a wait, or
// one message to the group address of every interface or to one receiver
// through one interface. The manager adds the start line selected by `kind`,
// the HOST header (except for search responses) and the empty line that
// ends the head.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

struct Message {
    enum Action { Nothing = 0, Wait = 1, Multicast = 2, Unicast = 3 };
    enum Kind { Notify = 0, MSearch = 1, SearchResponse = 2 };

    Message() : action(Nothing), delay(0), interfaceId(0), kind(Notify) {}

    int action;
    // Milliseconds, with Wait.
    int32_t delay;
    // With Unicast.
    NetworkAddress destination;
    uint32_t interfaceId;
    int kind;
    // Header lines, each ending in "\r\n"; no start line, no HOST.
    std::string headers;
};

}}}}
