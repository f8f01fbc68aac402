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
    // An interface became active (interfaceAddress: its address with the
    // SSDP port). A listener registered later is told of every interface
    // active then, before its first advanceTime. Listeners that do not send
    // per interface ignore it.
    virtual void interfaceAdded(uint32_t interfaceId, const NetworkAddress& interfaceAddress)
    {
        (void)interfaceId;
        (void)interfaceAddress;
    }
    // The listener is about to be removed or the manager to stop: true when
    // it has farewell messages to send first. The manager then sends what
    // getNextMessage hands out in one turn, up to the first answer that is
    // not Multicast or Unicast, and only then deletes it.
    virtual bool leave() { return false; }

    uint32_t getListenerId() const { return m_ListenerId; }
    void setListenerId(uint32_t id) { m_ListenerId = id; }

private:
    uint32_t m_ListenerId;
};

}}}}
