// A client of the manager stand-in on the named channel. Its receive thread
// keeps one receive request outstanding; the link holds that request until
// an event for the client is there and answers it with the event, or with
// the capacity the event needs when the client's buffer is too small (the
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

    // Keeps the client's receive request (capacity: its reply buffer) and
    // answers it when an event waits.
    void hold(std::unique_ptr<common::ipc::Transfer> request, uint32_t capacity);

    bool deliver(const uint8_t* data, uint32_t length) override;
    void close() override;
    std::string describe() const override { return "qnx"; }

private:
    // With the mutex held: answers the held request when an event waits.
    void pump();
    bool answer(int32_t status, const uint8_t* data, uint32_t length);

    common::ipc::Object* m_Channel;
    size_t m_MaxBacklogBytes;
    std::mutex m_Mutex;
    std::deque<std::vector<uint8_t>> m_Backlog;
    size_t m_BacklogBytes = 0;
    std::unique_ptr<common::ipc::Transfer> m_Held;
    uint32_t m_HeldCapacity = 0;
    bool m_Dead = false;
};

}}}
