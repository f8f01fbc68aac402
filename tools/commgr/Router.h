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
// not answered a ping by the time the next one is due is dropped too. So are
// the subscriptions: a client may hold a limited number of distinct event
// ids, and the HMI's clients together a limited number; a client whose
// subscription message would pass either is refused and dropped.
//
// A system service is never dropped for what a client on the HMI's
// transport sent it: such events are charged to their sender while they
// wait (SentBacklog), the sender's link stops reading past its mark, and
// where a system service's backlog has no room left for one of them, or the
// total limit is passed, the sender is dropped instead and its events that
// still wait are thrown away.
//
// Transports call attach when a client connects, handle for every payload a
// client sends (on the transport's thread) and detach when it goes; a
// delivery that finds the client gone detaches it too. Either logs once
// that the client left (it closed its connection in order) or that it
// disconnected, never that it was dropped: a client is dropped only for
// what it did. Links that went are destroyed by reap, on the housekeeping
// thread, never on a thread of their own.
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
    struct Limits {
        // Bytes of events that may wait for all clients together.
        size_t totalBacklog = SIZE_MAX;
        // Distinct event ids one client may subscribe.
        size_t subscriptionsPerClient = SIZE_MAX;
        // Subscriptions (an id of a client) of the HMI's clients together.
        size_t hmiSubscriptions = SIZE_MAX;
    };

    Router() : Router(Limits()) {}
    explicit Router(const Limits& limits);
    ~Router();

    // Enters the link under a new id (> 0), which it returns.
    uint32_t attach(const std::shared_ptr<ClientLink>& link);
    // Forgets the client, whose connection ended as `how` says, and its
    // subscriptions; the link is destroyed by reap.
    void detach(uint32_t id, Departure how);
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
    // Subscriptions of the HMI's clients together.
    size_t getHmiSubscriptionCount() const;

private:
    struct Client {
        std::shared_ptr<ClientLink> link;
        std::string name;
        bool pingUnanswered = false;
        // Distinct event ids it subscribes.
        size_t subscriptions = 0;
        // Ids refused from this client and logged already (a few at most).
        std::vector<uint32_t> refusedIds;
    };

    void handleAdmin(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    void changeSubscriptions(ClientLink& from, bool subscribe, const uint8_t* data, uint32_t length);
    // With the mutex held: why the ids would pass a limit of subscriptions
    // of the client, or empty when they fit.
    std::string subscriptionExcess(uint32_t id, const Client& client, const std::vector<uint32_t>& ids) const;
    // With the mutex held: enters or removes the client's ids.
    void applySubscriptions(uint32_t id, Client& client, bool subscribe, const std::vector<uint32_t>& ids);
    void logWatchdogReport(ClientLink& from, const uint8_t* data, uint32_t length);
    void route(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    // An event of a client on the HMI's transport that is not the HMI's.
    void refuse(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length);
    // Drops the clients with the largest backlogs while all backlogs
    // together pass the total limit. What waits at a system service charged
    // to a client of the HMI's transport counts as that client's.
    void enforceTotalBacklog();
    // Handles a delivery to the link that did not go out: a client that is
    // gone is detached, one that has no room left is dropped.
    void undelivered(ClientLink& link, Delivery delivery, const std::string& what);
    // "client 3 'MEDIA' (tcp 127.0.0.1:40000)", with the mutex held.
    std::string label(uint32_t id) const;
    std::string labelOf(const ClientLink& link) const;
    // Drops the client once, however many threads find it failing; what it
    // sent that still waits at system services is thrown away.
    void drop(uint32_t id, const std::string& reason);
    // With the mutex held: forgets the client and its subscriptions; the
    // link is destroyed by reap.
    std::shared_ptr<ClientLink> removeLocked(uint32_t id);

    mutable std::mutex m_Mutex;
    std::map<uint32_t, Client> m_Clients;
    std::map<uint32_t, std::vector<uint32_t>> m_Subscribers;   // event id -> client ids in subscription order
    std::vector<std::shared_ptr<ClientLink>> m_Gone;
    uint32_t m_NextId = 1;
    int32_t m_PingCounter = 0;
    size_t m_HmiSubscriptions = 0;
    const Limits m_Limits;
    common::logging::Logger m_Logger;
};

}}}
