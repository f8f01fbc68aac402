// A client of the manager stand-in on the named channel. Its receive thread
// keeps receive requests outstanding (up to kMaxHeld; more are refused with
// -EBUSY); the link holds them in the order they came and answers the oldest
// when an event for the client is there, with the event, or with the
// capacity the event needs when that request's buffer is too small (the
// event then stays first in line). Events wait in a backlog bounded in bytes.
#pragma once

#include <cstdint>
#include <deque>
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
    // `maxBacklogBytes` bounds the events waiting for the client.
    QnxClientLink(common::ipc::Object* channel, size_t maxBacklogBytes);
    ~QnxClientLink() override;

    static constexpr size_t kMaxHeld = 256;

    // Keeps the client's receive request (capacity: its reply buffer) and
    // answers it when an event waits.
    void hold(std::unique_ptr<common::ipc::Transfer> request, uint32_t capacity);

    bool deliver(const uint8_t* data, uint32_t length) override;
    void close() override;
    std::string describe() const override { return "qnx"; }
    size_t getBacklogBytes() const override;

private:
    struct Held {
        std::unique_ptr<common::ipc::Transfer> request;
        uint32_t capacity;
    };
    // With the mutex held: answers held requests while events wait.
    void pump();
    // Answer the oldest held request: with a status and data, with an event
    // (status 0), or with the reply's bytes.
    bool answer(int32_t status, const uint8_t* data, uint32_t length);
    bool answerWithEvent(const uint8_t* data, uint32_t length);
    bool send(const std::vector<uint8_t>& reply);

    common::ipc::Object* m_Channel;
    size_t m_MaxBacklogBytes;
    mutable std::mutex m_Mutex;
    std::deque<std::vector<uint8_t>> m_Backlog;
    size_t m_BacklogBytes = 0;
    std::deque<Held> m_Held;
    bool m_Dead = false;
};

}}}
