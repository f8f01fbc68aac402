/*
 * Keeps the table of clients and of the event ids each subscribes, and passes every accepted
 * payload to the subscribers of its id. Payloads enter through handle, which sorts them into
 * administrative events, refused ones and events to route. One mutex guards the tables, and links
 * are delivered to and closed only after it is released, on shared pointers copied out under it. A
 * client that cannot take its events, leaves pings unanswered or passes a limit is dropped: it
 * leaves the tables first and its link is closed after. Removed links collect in m_Gone until reap
 * frees them.
 */
#include "tools/commgr/Router.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <malloc.h>

#include "common/ipc/RpcBuffer.h"
#include "common/logging/LogLevel.h"
#include "communication/client/AdminEvents.h"
#include "communication/client/Buffer.h"
#include "tools/commgr/HmiEvents.h"

namespace qrn { namespace tools { namespace commgr {

using common::ipc::RpcBuffer;
using common::logging::LogLevel;
namespace ae = communication::client;

namespace {
std::string hexId(uint32_t value)
{
    return "0x" + ae::hexText(value);
}
}

Router::Router(const Limits& limits) : m_Limits(limits), m_Logger("qrn.commgr") {}

Router::~Router()
{
    // closeAll() moves the links to m_Gone, from where reap() releases those that nobody else
    // holds.
    closeAll();
    reap();
}

uint32_t Router::attach(const std::shared_ptr<ClientLink>& link)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint32_t id = m_NextId++;
    // The link has its id before the mutex is released, so nobody can find it in the table without
    // one.
    link->setId(id);
    m_Clients[id].link = link;
    m_Logger << LogLevel::NOTABLE << "client " << id << " connected (" << link->describe() << ")";
    return id;
}

// Only takes the client out of the tables; closing the link is left to the caller. An id already
// removed is ignored, so several threads may report the same end.
void Router::detach(uint32_t id, Departure how)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Clients.count(id)) {
        m_Logger << LogLevel::NOTABLE << label(id) << (how == Departure::Left ? " left" : " disconnected");
        removeLocked(id);
    }
}

// Takes the mutex through detach() or drop(), so it must be called without it. A client that is
// gone is only removed, while one whose backlog is full is dropped with a warning.
void Router::undelivered(ClientLink& link, Delivery delivery, const std::string& what)
{
    if (delivery == Delivery::Gone) {
        detach(link.getId(), link.getDeparture());
    } else if (delivery == Delivery::Full) {
        drop(link.getId(), "does not take " + what);
    }
}

// Call with the mutex held. It takes the client out of every subscriber list, which keeps the rule
// that an id in m_Subscribers is also in m_Clients; route() depends on it.
std::shared_ptr<ClientLink> Router::removeLocked(uint32_t id)
{
    auto found = m_Clients.find(id);
    if (found == m_Clients.end()) {
        return nullptr;
    }
    // Ids nobody subscribes any more leave the table.
    for (auto it = m_Subscribers.begin(); it != m_Subscribers.end();) {
        std::vector<uint32_t>& ids = it->second;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        it = ids.empty() ? m_Subscribers.erase(it) : std::next(it);
    }
    std::shared_ptr<ClientLink> link = found->second.link;
    if (link->isHmiTransport()) {
        // The client's whole count goes back to the shared one, so both have to count exactly the
        // ids it is listed under.
        m_HmiSubscriptions -= found->second.subscriptions;
    }
    // This reference keeps the link from being destroyed under the mutex, by the erase below, or
    // by whichever caller lets go of it last.
    m_Gone.push_back(link);
    m_Clients.erase(found);
    return link;
}

std::shared_ptr<ClientLink> Router::find(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Clients.find(id);
    // The shared pointer stays usable after the client is removed; its link may be closed by then.
    return found == m_Clients.end() ? nullptr : found->second.link;
}

size_t Router::getClientCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clients.size();
}

size_t Router::getHmiClientCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<size_t>(std::count_if(m_Clients.begin(), m_Clients.end(), [](const auto& client) {
        return client.second.link->isHmiTransport();
    }));
}

size_t Router::getSubscribedIdCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Subscribers.size();
}

size_t Router::getHmiSubscriptionCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_HmiSubscriptions;
}

// Call with the mutex held, as labelOf() too. For a client already removed only the number is left
// to show.
std::string Router::label(uint32_t id) const
{
    auto found = m_Clients.find(id);
    if (found == m_Clients.end()) {
        return "client " + std::to_string(id);
    }
    return "client " + std::to_string(id) + " '" + found->second.name + "' (" + found->second.link->describe() + ")";
}

std::string Router::labelOf(const ClientLink& link) const
{
    return label(link.getId());
}

void Router::handle(ClientLink& from, const uint8_t* data, uint32_t length)
{
    if (length < 4) {
        m_Logger << LogLevel::WARNING << "dropping a payload of " << length << " bytes from client " << from.getId()
                 << ": it holds no event id";
        return;
    }
    {
        // What a dropped client still sends before its link ends goes
        // nowhere.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Clients.count(from.getId())) {
            return;
        }
    }
    // The id is the first four bytes, lowest first: 01 00 00 80 reads as 0x80000001.
    // Administrative events are sorted out first, so clients on the HMI's transport may send them
    // too; only the remaining ids are held against the list of requests.
    uint32_t eventId = ae::readLe32(data);
    if (ae::isAdminEvent(eventId)) {
        handleAdmin(from, eventId, data, length);
    } else if (from.isHmiTransport() && !isHmiRequest(eventId)) {
        refuse(from, eventId, data, length);
    } else {
        route(from, eventId, data, length);
    }
}

void Router::refuse(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length)
{
    // Decided under the mutex but acted on after it is released, since undelivered() may need to
    // take it.
    bool toSender = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (isProbeId(eventId)) {
            // A probe goes back only if its sender has subscribed that very id; otherwise it is
            // dropped without a log line.
            auto found = m_Subscribers.find(eventId);
            toSender = found != m_Subscribers.end() &&
                       std::find(found->second.begin(), found->second.end(), from.getId()) != found->second.end();
        } else {
            // One line per client and id, for the first few ids: a flood of
            // refused events does not flood the log.
            const size_t c_RefusalsLogged = 16;
            // Once 16 different ids are noted, further new ones are dropped without a line, which
            // also bounds the list kept for the client.
            auto client = m_Clients.find(from.getId());
            if (client != m_Clients.end() && client->second.refusedIds.size() < c_RefusalsLogged &&
                std::find(client->second.refusedIds.begin(), client->second.refusedIds.end(), eventId) ==
                    client->second.refusedIds.end()) {
                client->second.refusedIds.push_back(eventId);
                m_Logger << LogLevel::WARNING << "dropping event " << hexId(eventId) << " from " << labelOf(from)
                         << ": the HMI's transport carries only the HMI's requests";
            }
        }
    }
    if (toSender) {
        undelivered(from, from.deliver(data, length), "events");
    }
}

void Router::handleAdmin(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length)
{
    // The cast only serves the reader's signature; the payload is read, not written. The first
    // getInt() steps over the event id.
    RpcBuffer message(const_cast<uint8_t*>(data), length, length);
    message.getInt();
    switch (eventId) {
    case ae::ae_Subscribe:
    case ae::ae_Unsubscribe:
        changeSubscriptions(from, eventId == ae::ae_Subscribe, data, length);
        return;
    case ae::ae_RegisterName: {
        std::string name = message.getString();
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Clients.find(from.getId());
        if (found != m_Clients.end()) {
            found->second.name = name;
            m_Logger << LogLevel::NOTABLE << label(from.getId()) << " registered its name";
        }
        return;
    }
    case ae::ae_PingAnswer: {
        int32_t counter = message.getInt();
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Clients.find(from.getId());
        if (found != m_Clients.end()) {
            // Clears the mark that pingAll() checks in its next round. The counter goes to the log
            // only.
            found->second.pingUnanswered = false;
        }
        m_Logger << LogLevel::NOTE << "ping answer from " << labelOf(from) << ": " << counter;
        return;
    }
    case ae::ae_WatchdogReport:
        logWatchdogReport(from, data, length);
        return;
    default: {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Logger << LogLevel::NOTABLE << "ignoring administrative event " << hexId(eventId) << " from "
                 << labelOf(from);
        return;
    }
    }
}

// Counts come from the peer: one that the remaining bytes cannot hold makes
// the whole message void. A subscription that would pass a limit is refused
// whole, and the client dropped.
void Router::changeSubscriptions(ClientLink& from, bool subscribe, const uint8_t* data, uint32_t length)
{
    RpcBuffer message(const_cast<uint8_t*>(data), length, length);
    message.getInt();
    message.getString();
    uint32_t count = static_cast<uint32_t>(message.getInt());
    uint32_t id = from.getId();
    std::string excess;
    {
        // Taken before the error check because labelOf() needs it for the warning.
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Multiplied in 64 bits: a count of 0x40000001 would give 4 in 32 bits and pass as a
        // single id. The check comes before the vector is sized, so its size is bounded by the
        // message's.
        if (message.hasError() || static_cast<uint64_t>(count) * 4 > message.getRemaining()) {
            m_Logger << LogLevel::WARNING << "ignoring a malformed subscription message from " << labelOf(from);
            return;
        }
        auto client = m_Clients.find(id);
        if (client == m_Clients.end()) {
            return;
        }
        std::vector<uint32_t> ids(count);
        for (uint32_t& eventId : ids) {
            eventId = static_cast<uint32_t>(message.getInt());
        }
        if (subscribe) {
            excess = subscriptionExcess(id, client->second, ids);
        }
        // No reason against it means that the whole list is applied; the check and the change
        // happen under one lock, so no other client can use up the room in between.
        if (excess.empty()) {
            applySubscriptions(id, client->second, subscribe, ids);
            return;
        }
        m_Logger << LogLevel::WARNING << "refusing the subscription of " << count << " ids from " << label(id) << ": "
                 << excess;
    }
    // Outside the block above because drop() takes the mutex itself.
    drop(id, "its subscriptions pass a limit");
}

std::string Router::subscriptionExcess(uint32_t id, const Client& client, const std::vector<uint32_t>& ids) const
{
    const size_t perClient = m_Limits.subscriptionsPerClient;
    const bool hmi = client.link->isHmiTransport();
    // The smaller of two remainders: with limits of 100 per client and 200 for the HMI's clients
    // together, a client at 90 while they hold 195 has room for min(10, 5) = 5. The inner min
    // keeps the unsigned subtraction from wrapping when a count is at or past its limit.
    const size_t room = std::min(perClient - std::min(perClient, client.subscriptions),
                                 hmi ? m_Limits.hmiSubscriptions - std::min(m_Limits.hmiSubscriptions,
                                                                             m_HmiSubscriptions)
                                     : SIZE_MAX);
    // The ids new to the client; a message may name one twice, so past the
    // room they are counted again without repeats.
    std::vector<uint32_t> fresh;
    for (uint32_t eventId : ids) {
        auto found = m_Subscribers.find(eventId);
        if (found != m_Subscribers.end() &&
            std::find(found->second.begin(), found->second.end(), id) != found->second.end()) {
            continue;
        }
        fresh.push_back(eventId);
        if (fresh.size() > room) {
            // With room for 5, the list 1 1 2 3 4 5 reaches six entries, shrinks to five here and
            // passes. Sorting loses the message's order, which does not matter as only the number
            // of entries is used.
            std::sort(fresh.begin(), fresh.end());
            fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
            if (fresh.size() > room) {
                break;
            }
        }
    }
    if (fresh.size() <= room) {
        return "";
    }
    // Finds which limit was the tighter one. In the case of 90 held and room for 5, a sixth new id
    // makes 96 of 100, so the common limit is named; with room for 10, the eleventh makes 101 and
    // the client's own is.
    if (client.subscriptions + fresh.size() > perClient) {
        return "it would subscribe more than " + std::to_string(perClient) + " ids, the limit of a client";
    }
    return "the HMI's clients would subscribe more than " + std::to_string(m_Limits.hmiSubscriptions) +
           " ids together, their limit";
}

void Router::applySubscriptions(uint32_t id, Client& client, bool subscribe, const std::vector<uint32_t>& ids)
{
    const bool hmi = client.link->isHmiTransport();
    // Up to this many ids get a line each; a longer list one line in all.
    const size_t c_IdsLoggedOneByOne = 8;
    const char* verb = subscribe ? " subscribes " : " unsubscribes ";
    // Repeats are harmless: subscribing an id twice or unsubscribing one not held changes neither
    // the lists nor the counts. If they counted, removeLocked() would later take the wrong number
    // off the common count.
    for (uint32_t eventId : ids) {
        bool changed = false;
        if (subscribe) {
            // The lookup creates the entry when the id is new; the client is then added at once,
            // so no empty list stays behind.
            std::vector<uint32_t>& clients = m_Subscribers[eventId];
            if (std::find(clients.begin(), clients.end(), id) == clients.end()) {
                clients.push_back(id);
                changed = true;
            }
        } else {
            auto found = m_Subscribers.find(eventId);
            if (found != m_Subscribers.end()) {
                std::vector<uint32_t>& clients = found->second;
                auto at = std::find(clients.begin(), clients.end(), id);
                if (at != clients.end()) {
                    clients.erase(at);
                    changed = true;
                }
                if (clients.empty()) {
                    m_Subscribers.erase(found);
                }
            }
        }
        if (changed && subscribe) {
            ++client.subscriptions;
            m_HmiSubscriptions += hmi ? 1 : 0;
        } else if (changed) {
            --client.subscriptions;
            m_HmiSubscriptions -= hmi ? 1 : 0;
        }
        if (ids.size() <= c_IdsLoggedOneByOne) {
            m_Logger << LogLevel::NOTABLE << label(id) << verb << hexId(eventId);
        }
    }
    // An empty list does not get here, so front() and back() have an element.
    if (ids.size() > c_IdsLoggedOneByOne) {
        m_Logger << LogLevel::NOTABLE << label(id) << verb << ids.size() << " ids, " << hexId(ids.front()) << " ... "
                 << hexId(ids.back());
    }
}

void Router::logWatchdogReport(ClientLink& from, const uint8_t* data, uint32_t length)
{
    RpcBuffer message(const_cast<uint8_t*>(data), length, length);
    message.getInt();
    std::string queue = message.getString();
    uint32_t values[5];
    // All five values are read before the single error check below, and nothing is logged from a
    // message that fails it.
    for (uint32_t& value : values) {
        value = static_cast<uint32_t>(message.getInt());
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (message.hasError()) {
        m_Logger << LogLevel::WARNING << "ignoring a malformed watchdog report from " << labelOf(from);
        return;
    }
    m_Logger << LogLevel::WARNING << "watchdog report from " << labelOf(from) << ": queue '" << queue << "' event "
             << hexId(values[0]) << " entered " << values[1] << " started " << values[2] << " deadline " << values[3]
             << " now " << values[4];
}

void Router::route(ClientLink& from, uint32_t eventId, const uint8_t* data, uint32_t length)
{
    // The links are copied so that the mutex is free during delivery: a failed delivery removes a
    // client, which takes the mutex and changes the list being walked here.
    std::vector<std::shared_ptr<ClientLink>> targets;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Subscribers.find(eventId);
        if (found == m_Subscribers.end()) {
            return;
        }
        for (uint32_t id : found->second) {
            // Relies on each subscriber being in m_Clients; for a missing id the lookup would add
            // an entry without a link.
            targets.push_back(m_Clients[id].link);
        }
    }
    // What an HMI's client sends waits at a system service on its account.
    std::shared_ptr<SentBacklog> sender = from.isHmiTransport() ? from.getSentBacklog() : nullptr;
    // One copy of the event for all subscribers; each link that keeps it
    // holds a reference.
    ae::Buffer* payload = ae::allocBuffer(length);
    payload->length = length;
    std::memcpy(payload->data(), data, length);
    for (const auto& link : targets) {
        const bool charged = sender && !link->isHmiTransport();
        Delivery delivery = link->deliverShared(payload, charged ? sender : nullptr);
        // When charged events fill their part of a system service's backlog, the sender pays for
        // it and not the service. The remaining subscribers do not get this event. In the other
        // cases undelivered() acts on the receiver.
        if (delivery == Delivery::Full && charged) {
            std::string receiver;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                receiver = labelOf(*link);
            }
            drop(from.getId(), "it sends more than " + receiver + " takes");
            break;
        }
        undelivered(*link, delivery, "events");
    }
    // Gives up this function's own reference, after the early break as well; links that kept the
    // payload hold theirs.
    ae::releaseBuffer(payload);
    enforceTotalBacklog();
}

void Router::enforceTotalBacklog()
{
    // SIZE_MAX stands for no limit and saves the walk over all clients after each event.
    if (m_Limits.totalBacklog == SIZE_MAX) {
        return;
    }
    // One client goes per round and everything is measured anew, because dropping a sender also
    // frees what it had waiting at others.
    for (;;) {
        std::vector<std::shared_ptr<ClientLink>> links;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const auto& client : m_Clients) {
                links.push_back(client.second.link);
            }
        }
        // A client's share: its own backlog, less what waits in it on the
        // account of HMI's clients, plus what waits elsewhere on its own.
        size_t total = 0, largest = 0;
        std::shared_ptr<ClientLink> worst;
        for (const auto& link : links) {
            size_t backlog = link->getBacklogBytes();
            total += backlog;
            std::shared_ptr<SentBacklog> sent = link->getSentBacklog();
            // Suppose a service has 900 bytes waiting, 700 of them charged to an HMI client with
            // 100 of its own. The service's share is 200 and the client's 800, so the client goes.
            // The min is needed because the two sizes are read one after the other and the charged
            // part may have grown meanwhile.
            size_t share = backlog - std::min(backlog, link->getChargedBytes()) + (sent ? sent->getBytes() : 0);
            if (share > largest) {
                largest = share;
                worst = link;
            }
        }
        if (total <= m_Limits.totalBacklog || !worst) {
            return;
        }
        drop(worst->getId(), "its backlog of " + std::to_string(largest) + " bytes is the largest while all "
                             "clients' backlogs together (" + std::to_string(total) + " bytes) pass the limit of " +
                             std::to_string(m_Limits.totalBacklog) + " bytes");
    }
}

void Router::drop(uint32_t id, const std::string& reason)
{
    std::shared_ptr<ClientLink> link;
    std::vector<std::shared_ptr<ClientLink>> others;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Clients.count(id)) {
            return;   // dropped or gone already
        }
        m_Logger << LogLevel::WARNING << "dropping " << label(id) << ": " << reason;
        // Removed before the link is closed, so that new events no longer pick it as a target and
        // a second drop() of the same id returns above. The list gathered next therefore holds
        // only other clients.
        link = removeLocked(id);
        for (const auto& client : m_Clients) {
            others.push_back(client.second.link);
        }
    }
    link->close();
    // The requests of a client that was dropped are not worth serving.
    if (std::shared_ptr<SentBacklog> sent = link->getSentBacklog()) {
        for (const auto& other : others) {
            other->discardCharged(*sent);
        }
    }
}

void Router::pingAll()
{
    std::vector<std::shared_ptr<ClientLink>> targets;
    std::vector<uint32_t> deaf;
    uint8_t ping[8];
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& client : m_Clients) {
            // A client still marked from the previous round had a whole ping period to answer.
            if (client.second.pingUnanswered) {
                deaf.push_back(client.first);
            } else {
                // Set before the ping is sent: set afterwards, it could overwrite a quick answer
                // and get a healthy client dropped in the next round.
                client.second.pingUnanswered = true;
                targets.push_back(client.second.link);
            }
        }
        // Built under the mutex, which also guards the counter. The event id comes first, then the
        // counter: the seventh ping after zero ends in 07 00 00 00.
        ae::writeLe32(ping, ae::ae_Ping);
        ae::writeLe32(ping + 4, static_cast<uint32_t>(++m_PingCounter));
    }
    for (uint32_t id : deaf) {
        drop(id, "it did not answer the last ping within the ping period");
    }
    for (const auto& link : targets) {
        undelivered(*link, link->deliver(ping, sizeof ping), "the ping");
    }
}

void Router::reap()
{
    std::vector<std::shared_ptr<ClientLink>> gone;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A count of 1 means that only m_Gone still holds the link. As it is out of m_Clients,
        // nobody can get a new reference, so it is free to go; links still in use stay in front
        // for a later call.
        auto unused = std::stable_partition(m_Gone.begin(), m_Gone.end(),
                                            [](const std::shared_ptr<ClientLink>& l) { return l.use_count() > 1; });
        gone.assign(std::make_move_iterator(unused), std::make_move_iterator(m_Gone.end()));
        m_Gone.erase(unused, m_Gone.end());
    }
    if (gone.empty()) {
        return;
    }
    // The links end their threads and free their backlogs here, outside the
    // lock; the memory then goes back to the system, so that a client that
    // left costs nothing.
    gone.clear();
    ::malloc_trim(0);
}

void Router::closeAll()
{
    // The ids are copied first because detach() takes the mutex and erases from the table.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& client : m_Clients) {
            ids.push_back(client.first);
        }
    }
    for (uint32_t id : ids) {
        if (std::shared_ptr<ClientLink> link = find(id)) {
            // Closing also answers the requests a channel client has outstanding, so the channel
            // must still be there.
            link->close();
        }
        detach(id, Departure::Lost);
    }
}

}}}
