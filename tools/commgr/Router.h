// The routing core of the communication-manager stand-in. It keeps the
// clients, their names and their subscriptions, learnt from the clients'
// administrative events, and passes every other event to each client that
// subscribed its id, in the order the sender sent them. It also pings the
// clients for the watchdog and logs their answers and watchdog reports.
//
// Transports call attach when a client connects, handle for every payload a
// client sends (on the transport's thread) and detach when it goes. Links
// that went are destroyed by reap, on the housekeeping thread, never on a
// thread of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "tools/commgr/ClientLink.h"

namespace qrn { namespace tools { namespace commgr {

class Router {
public:
    Router();
    ~Router();

    // Enters the link under a new id (> 0), which it returns.
    uint32_t attach(const std::shared_ptr<ClientLink>& link);
    // Forgets the client's subscriptions; the link is destroyed by reap.
    void detach(uint32_t id);
    std::shared_ptr<ClientLink> find(uint32_t id) const;

    void handle(ClientLink& from, const uint8_t* data, uint32_t length);
    // Sends the watchdog ping with the next counter to every client.
    void pingAll();
    // Destroys the links that went and that no thread uses any more.
    void reap();
    // Detaches and closes every client.
    void closeAll();

    size_t getClientCount() const;
    // Event ids that have at least one subscriber.
    size_t getSubscribedIdCount() const;

private:
    struct Client {
        std::shared_ptr<ClientLink> link;
        std::string name;
    };

    void handleAdmin(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    void changeSubscriptions(ClientLink& from, bool subscribe, const uint8_t* data, uint32_t length);
    void logWatchdogReport(ClientLink& from, const uint8_t* data, uint32_t length);
    void route(uint32_t eventId, const uint8_t* data, uint32_t length);
    // "client 3 'MEDIA' (tcp 127.0.0.1:40000)", with the mutex held.
    std::string label(uint32_t id) const;
    std::string labelOf(const ClientLink& link) const;
    // Drops the client once, however many threads find it failing.
    void drop(uint32_t id, const char* reason);
    // With the mutex held: forgets the client and its subscriptions; the
    // link is destroyed by reap.
    std::shared_ptr<ClientLink> removeLocked(uint32_t id);

    mutable std::mutex m_Mutex;
    std::map<uint32_t, Client> m_Clients;
    std::map<uint32_t, std::vector<uint32_t>> m_Subscribers;   // event id -> client ids in subscription order
    std::vector<std::shared_ptr<ClientLink>> m_Gone;
    uint32_t m_NextId = 1;
    int32_t m_PingCounter = 0;
    common::logging::Logger m_Logger;
};

}}}
