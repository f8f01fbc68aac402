// Ids and limits of the dialogue between a communication client and the
// communication manager. Ids whose top byte is 0x01 are administrative: they
// manage subscriptions, names and the watchdog and never reach a delivery
// queue.
#pragma once

#include <cstdint>

namespace qrn { namespace communication { namespace client {

const uint32_t ae_Subscribe = 0x01000001;       // text "foo", count, ids
const uint32_t ae_Unsubscribe = 0x01000002;     // text "foo", count, ids
const uint32_t ae_RegisterName = 0x01000005;    // text: client name
const uint32_t ae_AdminRequest1 = 0x01000007;   // number, text
const uint32_t ae_AdminRequest2 = 0x01000008;   // number, text
const uint32_t ae_Ping = 0x01000009;            // counter (manager to client)
const uint32_t ae_PingAnswer = 0x0100000A;      // counter + 1
const uint32_t ae_WatchdogReport = 0x0100000C;  // queue, id, entered, started, deadline, now

inline bool isAdminEvent(uint32_t eventId)
{
    return (eventId >> 24) == 0x01;
}

// Largest event payload a transport takes from or gives to its peer. A peer
// that announces a larger one is broken or hostile; its connection is closed
// rather than a buffer of that size allocated.
const uint32_t c_MaxEventSize = 2u * 1024 * 1024;

}}}
