// Which events a client on the HMI's transport (TCP) may send through the
// manager stand-in. The HMI sends only the requests of its interfaces (the
// request event base of an interface or'ed with an instance number up to
// 0xFF) and the administrative events; the system services (volume manager,
// USB service, network service, ...) reach the manager through the local
// channel. Every other event from TCP is dropped, so that a peer on the
// network cannot act as a system service.
//
// Probe ids (top byte 0x7E) are the ids a test client sends to itself to
// learn that its subscriptions are in force: from TCP they go back to the
// sender alone, never to another client.
#pragma once

#include <cstdint>

namespace qrn { namespace tools { namespace commgr {

bool isHmiRequest(uint32_t eventId);

inline bool isProbeId(uint32_t eventId)
{
    return (eventId >> 24) == 0x7E;
}

}}}
