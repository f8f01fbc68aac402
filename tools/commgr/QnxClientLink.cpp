/*
 * Matches the events for one client with the receive requests that client has outstanding, under
 * one mutex. A new request or a new event is paired off at once, the oldest request with the next
 * event, until one side runs out; so between calls requests may wait or events may wait, but not
 * both. Closing the link or failing to reply marks it dead and empties the backlog, and from then
 * on deliveries report Gone and new requests are refused.
 */
#include "tools/commgr/QnxClientLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "communication/client/Buffer.h"
#include "communication/client/QnxChannel.h"

namespace qrn { namespace tools { namespace commgr {

namespace client = communication::client;

QnxClientLink::QnxClientLink(common::ipc::Object* channel, size_t maxBacklogBytes)
    : m_Channel(channel), m_MaxBacklogBytes(maxBacklogBytes)
{
}

QnxClientLink::~QnxClientLink()
{
    // Requests still held are answered here, so the channel object must outlive the link.
    close();
}

void QnxClientLink::hold(std::unique_ptr<common::ipc::Transfer> request, uint32_t capacity)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A refused request is answered at once; left alone it would wait for an event that no longer
    // comes to it.
    if (m_Dead || m_Held.size() >= kMaxHeld) {
        uint8_t status[4];
        client::writeLe32(status, static_cast<uint32_t>(m_Dead ? -EBADF : -EBUSY));
        m_Channel->reply(*request, status, sizeof status);
        return;
    }
    m_Held.push_back(Held{std::move(request), capacity});
    pump();
}

Delivery QnxClientLink::deliver(const uint8_t* data, uint32_t length)
{
    return queue(data, length, nullptr);
}

Delivery QnxClientLink::deliverShared(client::Buffer* payload, const std::shared_ptr<SentBacklog>& sender)
{
    return queue(payload->data(), payload->capacity, sender);
}

Delivery QnxClientLink::queue(const uint8_t* data, uint32_t length, const std::shared_ptr<SentBacklog>& sender)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead) {
        return Delivery::Gone;
    }
    // The events charged to HMI's clients count apart, so that they never
    // take the room of the others (nor make the router drop this client).
    const size_t counted = sender ? m_ChargedBytes : m_BacklogBytes - m_ChargedBytes;
    // With a limit of 1000 and 900 bytes waiting, 300 of them charged, the unit's own events count
    // 600 and may add 400, while charged ones may add 700. The two kinds together can so reach
    // twice the limit.
    if (counted + length > m_MaxBacklogBytes) {
        return Delivery::Full;
    }
    // The unit's own events pass charged ones anyway, so an empty m_Backlog is enough for them; a
    // charged event may go straight out only when nothing at all waits. The 4 bytes are the length
    // field in front of the event.
    const bool first = sender ? m_BacklogBytes == 0 : m_Backlog.empty();
    if (first && !m_Held.empty() && length + 4 <= m_Held.front().capacity) {
        // A request waits: the event goes out without a stop in the backlog.
        answerWithEvent(data, length);
        return m_Dead ? Delivery::Gone : Delivery::Queued;
    }
    Pending pending{std::vector<uint8_t>(data, data + length), sender};
    m_BacklogBytes += length;
    if (sender) {
        sender->charge(length);
        m_ChargedBytes += length;
        std::deque<Pending>& events = m_Charged[sender.get()];
        // A sender stands in m_Turns once, and only while its queue in m_Charged holds an event;
        // next() and take() rely on that.
        if (events.empty()) {
            m_Turns.push_back(sender.get());
        }
        events.push_back(std::move(pending));
    } else {
        m_Backlog.push_back(std::move(pending));
    }
    pump();
    return m_Dead ? Delivery::Gone : Delivery::Queued;
}

const QnxClientLink::Pending* QnxClientLink::next() const
{
    if (!m_Backlog.empty()) {
        return &m_Backlog.front();
    }
    return m_Turns.empty() ? nullptr : &m_Charged.at(m_Turns.front()).front();
}

QnxClientLink::Pending QnxClientLink::take()
{
    Pending taken;
    if (!m_Backlog.empty()) {
        taken = std::move(m_Backlog.front());
        m_Backlog.pop_front();
    } else {
        const SentBacklog* sender = m_Turns.front();
        m_Turns.pop_front();
        auto events = m_Charged.find(sender);
        taken = std::move(events->second.front());
        events->second.pop_front();
        // With two events of A and one of B waiting, A's turn first, they leave in the order A, B,
        // A.
        if (events->second.empty()) {
            m_Charged.erase(events);
        } else {
            m_Turns.push_back(sender);
        }
        m_ChargedBytes -= taken.event.size();
        taken.sender->settle(taken.event.size());
    }
    m_BacklogBytes -= taken.event.size();
    return taken;
}

void QnxClientLink::discardCharged(const SentBacklog& sender)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto events = m_Charged.find(&sender);
    if (events == m_Charged.end()) {
        return;
    }
    for (const Pending& pending : events->second) {
        m_BacklogBytes -= pending.event.size();
        m_ChargedBytes -= pending.event.size();
        pending.sender->settle(pending.event.size());
    }
    m_Charged.erase(events);
    // The turn must go together with the queue, or next() would look up a sender that m_Charged no
    // longer has.
    m_Turns.erase(std::remove(m_Turns.begin(), m_Turns.end(), &sender), m_Turns.end());
}

size_t QnxClientLink::getChargedBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ChargedBytes;
}

void QnxClientLink::clearBacklog()
{
    for (const auto& events : m_Charged) {
        for (const Pending& pending : events.second) {
            pending.sender->settle(pending.event.size());
        }
    }
    m_Backlog.clear();
    m_Charged.clear();
    m_Turns.clear();
    m_BacklogBytes = 0;
    m_ChargedBytes = 0;
}

size_t QnxClientLink::getBacklogBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_BacklogBytes;
}

void QnxClientLink::close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Dead = true;
    clearBacklog();
    // Each answer takes one request out of m_Held even when the reply fails, so the loop ends.
    while (!m_Held.empty()) {
        answer(-EBADF, nullptr, 0);
    }
}

void QnxClientLink::pump()
{
    while (!m_Held.empty() && !m_Dead) {
        const Pending* event = next();
        if (!event) {
            return;
        }
        // An event of 100 bytes needs a capacity of 104. A request with room for 64 is answered
        // with status 104 and no data, and the next held request is tried.
        uint32_t needed = static_cast<uint32_t>(event->event.size()) + 4;
        if (needed > m_Held.front().capacity) {
            // The client grows its buffer and asks again; the event stays
            // first for a request that can take it.
            answer(static_cast<int32_t>(needed), nullptr, 0);
            continue;
        }
        // Taken out and settled before the reply: if that fails, clearBacklog() must not settle
        // this event a second time.
        Pending taken = take();
        answerWithEvent(taken.event.data(), static_cast<uint32_t>(taken.event.size()));
    }
}

bool QnxClientLink::answerWithEvent(const uint8_t* data, uint32_t length)
{
    // Status 0, the event's length, the event.
    std::vector<uint8_t> reply(client::c_QnxStatusSize + 4 + static_cast<size_t>(length));
    client::writeLe32(reply.data(), 0);
    client::writeLe32(reply.data() + client::c_QnxStatusSize, length);
    if (length) {
        std::memcpy(reply.data() + client::c_QnxStatusSize + 4, data, length);
    }
    return send(reply);
}

bool QnxClientLink::answer(int32_t status, const uint8_t* data, uint32_t length)
{
    std::vector<uint8_t> reply(client::c_QnxStatusSize);
    client::writeLe32(reply.data(), static_cast<uint32_t>(status));
    if (length) {
        reply.insert(reply.end(), data, data + length);
    }
    return send(reply);
}

bool QnxClientLink::send(const std::vector<uint8_t>& reply)
{
    // The request is used up whether or not the reply succeeds. After a failure the other requests
    // stay held until close() answers them.
    std::unique_ptr<common::ipc::Transfer> request = std::move(m_Held.front().request);
    m_Held.pop_front();
    if (!m_Channel->reply(*request, reply.data(), static_cast<uint32_t>(reply.size()))) {
        // The client went away without closing.
        m_Dead = true;
        clearBacklog();
        return false;
    }
    return true;
}

}}}
