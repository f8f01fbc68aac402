// A client of the manager stand-in on the named channel. Its receive thread
// keeps receive requests outstanding (up to kMaxHeld; more are refused with
// -EBUSY); the link holds them in the order they came and answers the oldest
// when an event for the client is there, with the event, or with the
// capacity the event needs when that request's buffer is too small (the
// event then stays first in line).
//
// Events wait in a backlog bounded in bytes. Those of clients on the HMI's
// transport wait apart, each charged to its sender while it waits (see
// SentBacklog), and bounded apart: the events of the system services and the
// manager's pings go first, then the HMI's clients take turns, one event
// each, so that a client that floods a system service neither holds up the
// unit's own events nor another HMI client's request for longer than one of
// its events takes. Each sender's events stay in the order it sent them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "tools/commgr/ClientLink.h"

namespace qrn { namespace tools { namespace commgr {

class QnxClientLink : public ClientLink {
public:
    // `channel` is the end on which the client's requests are received;
    // `maxBacklogBytes` bounds the events waiting for the client, and apart
    // from them the events of the HMI's clients.
    QnxClientLink(common::ipc::Object* channel, size_t maxBacklogBytes);
    ~QnxClientLink() override;

    static constexpr size_t kMaxHeld = 256;

    // Keeps the client's receive request (capacity: its reply buffer) and
    // answers it when an event waits.
    void hold(std::unique_ptr<common::ipc::Transfer> request, uint32_t capacity);

    Delivery deliver(const uint8_t* data, uint32_t length) override;
    Delivery deliverShared(communication::client::Buffer* payload,
                           const std::shared_ptr<SentBacklog>& sender) override;
    void discardCharged(const SentBacklog& sender) override;
    size_t getChargedBytes() const override;
    void close() override;
    std::string describe() const override { return "qnx"; }
    size_t getBacklogBytes() const override;

private:
    struct Held {
        std::unique_ptr<common::ipc::Transfer> request;
        uint32_t capacity;
    };
    struct Pending {
        std::vector<uint8_t> event;
        std::shared_ptr<SentBacklog> sender;   // charged while the event waits; null for the unit's own
    };

    Delivery queue(const uint8_t* data, uint32_t length, const std::shared_ptr<SentBacklog>& sender);
    // With the mutex held: the event that goes next, or null.
    const Pending* next() const;
    // With the mutex held: takes the event next() named out of the backlog,
    // its charge settled; the sender's turn passes.
    Pending take();
    // With the mutex held: answers held requests while events wait.
    void pump();
    // With the mutex held: the backlog goes, its charges settled.
    void clearBacklog();
    // Answer the oldest held request: with a status and data, with an event
    // (status 0), or with the reply's bytes.
    bool answer(int32_t status, const uint8_t* data, uint32_t length);
    bool answerWithEvent(const uint8_t* data, uint32_t length);
    bool send(const std::vector<uint8_t>& reply);

    common::ipc::Object* m_Channel;
    size_t m_MaxBacklogBytes;
    mutable std::mutex m_Mutex;
    std::deque<Pending> m_Backlog;                                     // the unit's own events
    std::map<const SentBacklog*, std::deque<Pending>> m_Charged;     // the HMI's clients' events, by sender
    std::deque<const SentBacklog*> m_Turns;   // senders with events waiting, the next first
    size_t m_BacklogBytes = 0;   // all that waits
    size_t m_ChargedBytes = 0;   // of that, the HMI's clients' events
    std::deque<Held> m_Held;
    bool m_Dead = false;
};

}}}
