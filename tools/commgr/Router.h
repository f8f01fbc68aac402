// The routing core of the communication-manager stand-in. It keeps the
// clients, their names and their subscriptions, learnt from the clients'
// administrative events, and passes every other event to each client that
// subscribed its id, in the order the sender sent them. It also pings the
// clients for the watchdog and logs their answers and watchdog reports.
//
// Clients on the HMI's transport (TCP) may send only the HMI's events (see
// HmiEvents.h); anything else from them is dropped with a log line.
//
// Memory is bounded as a whole: besides each link's own limit, the events
// waiting for all clients together may take at most the total backlog limit;
// past it the client with the largest backlog is dropped. A client that has
// not answered a ping by the time the next one is due is dropped too.
//
// Transports call attach when a client connects, handle for every payload a
// client sends (on the transport's thread) and detach when it goes. Links
// that went are destroyed by reap, on the housekeeping thread, never on a
// thread of their own.
#pragma once

#include <cstdint>
#include <cstddef>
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
    // `maxTotalBacklog`: bytes of events that may wait for all clients
    // together.
    explicit Router(size_t maxTotalBacklog = SIZE_MAX);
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
    // Clients on the HMI's transport.
    size_t getHmiClientCount() const;
    // Event ids that have at least one subscriber.
    size_t getSubscribedIdCount() const;

private:
    struct Client {
        std::shared_ptr<ClientLink> link;
        std::string name;
        bool pingUnanswered = false;
        // Ids refused from this client and logged already (a few at most).
        std::vector<uint32_t> refusedIds;
    };

    void handleAdmin(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    void changeSubscriptions(ClientLink& from, bool subscribe, const uint8_t* data, uint32_t length);
    void logWatchdogReport(ClientLink& from, const uint8_t* data, uint32_t length);
    void route(uint32_t eventId, const uint8_t* data, uint32_t length);
    // An event of a client on the HMI's transport that is not the HMI's.
    void refuse(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    // Drops the clients with the largest backlogs while all backlogs
    // together pass the total limit.
    void enforceTotalBacklog();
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
    const size_t m_MaxTotalBacklog;
    common::logging::Logger m_Logger;
};

}}}
