#include "tools/commgr/QnxClientLink.h"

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
    close();
}

void QnxClientLink::hold(std::unique_ptr<common::ipc::Transfer> request, uint32_t capacity)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead || m_Held.size() >= kMaxHeld) {
        uint8_t status[4];
        client::writeLe32(status, static_cast<uint32_t>(m_Dead ? -EBADF : -EBUSY));
        m_Channel->reply(*request, status, sizeof status);
        return;
    }
    m_Held.push_back(Held{std::move(request), capacity});
    pump();
}

bool QnxClientLink::deliver(const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead || m_BacklogBytes + length > m_MaxBacklogBytes) {
        return false;
    }
    if (m_Backlog.empty() && !m_Held.empty() && length + 4 <= m_Held.front().capacity) {
        // A request waits: the event goes out without a stop in the backlog.
        answerWithEvent(data, length);
        return !m_Dead;
    }
    m_Backlog.emplace_back(data, data + length);
    m_BacklogBytes += length;
    pump();
    return !m_Dead;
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
    m_Backlog.clear();
    m_BacklogBytes = 0;
    while (!m_Held.empty()) {
        answer(-EBADF, nullptr, 0);
    }
}

void QnxClientLink::pump()
{
    while (!m_Held.empty() && !m_Backlog.empty() && !m_Dead) {
        const std::vector<uint8_t>& event = m_Backlog.front();
        uint32_t needed = static_cast<uint32_t>(event.size()) + 4;
        if (needed > m_Held.front().capacity) {
            // The client grows its buffer and asks again; the event stays
            // first for a request that can take it.
            answer(static_cast<int32_t>(needed), nullptr, 0);
            continue;
        }
        std::vector<uint8_t> taken = std::move(m_Backlog.front());
        m_BacklogBytes -= taken.size();
        m_Backlog.pop_front();
        answerWithEvent(taken.data(), static_cast<uint32_t>(taken.size()));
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
    std::unique_ptr<common::ipc::Transfer> request = std::move(m_Held.front().request);
    m_Held.pop_front();
    if (!m_Channel->reply(*request, reply.data(), static_cast<uint32_t>(reply.size()))) {
        // The client went away without closing.
        m_Dead = true;
        m_Backlog.clear();
        m_BacklogBytes = 0;
        return false;
    }
    return true;
}

}}}
