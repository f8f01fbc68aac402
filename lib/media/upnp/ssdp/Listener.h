// A participant of SSDP: the manager hands it every received datagram, the
// time that passed, and the removal of interfaces, and asks it what to send
// (Message). The control point and the device announcer are listeners. All
// calls come on the manager thread under the manager's listener mutex; the
// manager owns a registered listener.
#pragma once

#include <cstdint>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/ssdp/Message.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class Listener {
public:
    Listener() : m_ListenerId(0) {}
    virtual ~Listener() {}

    // The datagram is valid only during the call.
    virtual void handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender) = 0;
    // Once per cycle, before getNextMessage, with the milliseconds since the
    // previous cycle.
    virtual void advanceTime(uint32_t elapsedMs) = 0;
    // The interface is gone and its sockets are closed.
    virtual void interfaceRemoved(uint32_t interfaceId) = 0;
    // Fills in what to send next; every field the action uses must be set.
    virtual void getNextMessage(Message& message) = 0;

    uint32_t getListenerId() const { return m_ListenerId; }
    void setListenerId(uint32_t id) { m_ListenerId = id; }

private:
    uint32_t m_ListenerId;
};

}}}}
