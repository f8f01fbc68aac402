// The SSDP transport: one thread that owns two UDP sockets per network
// interface (one joined to the group 239.255.255.250:1900, one unicast
// socket from which everything is sent), hands every received datagram to
// all registered listeners and sends what they ask for. It knows nothing of
// SSDP beyond the start lines and the HOST header; the control point and
// the device announcer decide what to send, to whom and when.
//
// The network source adds its interfaces and listeners, starts the thread,
// removes them when the network changes and ends it with stop(). Changes
// asked from outside are handed over through queues and a wake-up pipe, so
// the active interfaces and their sockets belong to the thread alone.
//
// Listeners learn each interface when it becomes active (interfaceAdded), so
// that a device announcer can keep to its own interface. A listener with
// something to say before it goes (a device's byebye) says it when it is
// removed and when the thread stops: removal then completes on the thread's
// next turn, after its farewell has been sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/ssdp/Listener.h"
#include "lib/media/upnp/ssdp/Message.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class Manager : public qrn::common::system::Thread {
public:
    // One added network interface; deleting it closes its sockets.
    struct Interface {
        Interface() : id(0), multicastSocket(-1), unicastSocket(-1) {}
        ~Interface();
        uint32_t id;
        int multicastSocket;
        int unicastSocket;
        NetworkAddress groupAddress;
        NetworkAddress interfaceAddress;
    };

    // Throws SystemException when the wake-up pipe cannot be made.
    Manager();
    // After stop(): deletes the listeners and the interfaces.
    ~Manager() override;

    // Opens and configures both sockets on the calling thread (throws
    // SystemException naming the failed step, leaving nothing open); the
    // thread takes the interface over on its next cycle.
    uint32_t addInterface(const NetworkAddress& localAddress, const NetworkAddress& interfaceAddress,
                          const NetworkAddress& groupAddress);
    void removeInterface(uint32_t interfaceId);
    // The manager owns the listener from now on.
    uint32_t addNewListener(Listener* listener);
    // A listener whose leave() answers true is deleted by the thread once
    // its farewell is sent (or by the destructor); any other at once.
    void removeListener(uint32_t listenerId);
    // Lets every listener send its farewell, then ends the thread and joins
    // it; not to be called on the manager thread.
    void stop();

    void run() override;

    static const char* getStartLine(int kind);
    // Advances the buffer past the prefix when it begins with exactly it.
    static bool consumePrefix(ConstCharView& buffer, const char* prefix);
    // Reads one of the three start lines; kind 0, 1 or 2 (Message::Kind).
    static bool parseStartLine(ConstCharView& buffer, int& kind);

    // The interface a datagram from `sender` belongs to: the one whose
    // address shares the longest prefix with the sender (the earlier on a
    // tie), else the interface whose socket received it.
    static Interface* attribute(const std::vector<Interface*>& interfaces, Interface* receiving,
                                const NetworkAddress& sender);

private:
    void wakeUp();
    void takePendingInterfaces();
    void removeInterfaces();
    // Returns the poll time-out in milliseconds, -1 for none.
    int sendPendingMessages();
    // Sends what the listener hands out until it answers neither Multicast
    // nor Unicast; that last answer stays in `message`.
    void sendMessagesOf(Listener* listener, Message& message);
    // Sends the farewells of removed listeners and deletes them.
    void dismissLeavingListeners(Message& message);
    // On stop: every listener's farewell, and those of leaving listeners.
    void sendFarewells();
    void send(int socket, const NetworkAddress& destination, int kind, const std::string& headers);
    void receive(Interface* receiving, int socket);
    // False when the stop flag was found set.
    bool drainPipe();

    int m_PipeRead;
    int m_PipeWrite;
    std::vector<Interface*> m_Interfaces;
    qrn::common::logging::Logger m_Logger;
    uint32_t m_LastTick;

    qrn::common::system::Mutex m_InterfaceMutex;
    std::vector<Interface*> m_PendingInterfaces;
    std::vector<uint32_t> m_InterfacesToRemove;
    bool m_StopFlag;
    uint32_t m_InterfaceCounter;

    qrn::common::system::Mutex m_ListenerMutex;
    std::vector<Listener*> m_Listeners;
    uint32_t m_ListenerCounter;
    // Registered but not yet told of the active interfaces.
    std::vector<Listener*> m_NewListeners;
    // Removed, with a farewell still to send.
    std::vector<Listener*> m_LeavingListeners;
};

}}}}
