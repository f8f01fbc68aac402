/*
 * Links a caller's thread to the communication client through a locked queue. Incoming bytes pass
 * through deserialize, which builds an event, and receiveEvent, which either queues it for next or
 * counts it as a sync answer. The mutex guards the queue and the sync count, and one condition
 * variable wakes waiters for both. connect must succeed before send will pass anything on.
 */
#include "tools/peer/PeerClient.h"

#include <unistd.h>

#include "common/errors/BaseException.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"

namespace qrn { namespace tools { namespace peer {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

// The low 24 bits of the process id keep clients in different processes apart: pid 0x1234 gives
// 0x7E001234.
PeerClient::PeerClient(std::vector<uint32_t> eventIds, Builder builder)
    : m_EventIds(std::move(eventIds)), m_Builder(std::move(builder)),
      // An id of the client's own, from a range no service uses.
      m_SyncId(0x7E000000u | (static_cast<uint32_t>(::getpid()) & 0xFFFFFFu))
{
    std::vector<uint32_t> ids = m_EventIds;
    ids.push_back(m_SyncId);
    // Registering before connect means the builder is in place when the first subscribed event
    // arrives.
    communication::QrnEventSerializer::getInstance()->registerSerializer(this, ids);
}

PeerClient::~PeerClient()
{
    // The client and its queue threads go before this receiver.
    communication::CommunicationClient::destroyInstance();
    communication::QrnEventSerializer::getInstance()->unregisterSerializer(this);
}

bool PeerClient::connect(const std::string& name, const char* address, int timeoutMs, std::string& error)
{
    auto* client = communication::CommunicationClient::getInstance();
    try {
        client->connect(name.c_str(), address, false);
    } catch (const common::errors::BaseException& e) {
        error = std::string("cannot connect: ") + e.what();
        return false;
    }
    std::vector<uint32_t> ids = m_EventIds;
    ids.push_back(m_SyncId);
    // sync sends through the client directly, because send refuses until m_Connected is set below.
    if (!client->registerObserver(this, ids) || !sync(timeoutMs)) {
        error = "the manager does not answer";
        return false;
    }
    m_Connected = true;
    return true;
}

bool PeerClient::sync(int timeoutMs)
{
    unsigned wanted = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The target is taken before sending, as the answer may be counted before the wait starts.
        // With 2 syncs seen, the wait ends at 3 or more.
        wanted = m_Syncs + 1;
    }
    QrnEventPtr event(new QrnEvent(m_SyncId));
    if (!communication::CommunicationClient::getInstance()->send(event)) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Syncs >= wanted; });
}

bool PeerClient::send(const QrnEventPtr& event)
{
    return m_Connected && communication::CommunicationClient::getInstance()->send(event);
}

QrnEventPtr PeerClient::next(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_Received.empty(); })) {
        return nullptr;
    }
    QrnEventPtr event = std::move(m_Received.front());
    m_Received.pop_front();
    return event;
}

void PeerClient::receiveEvent(QrnEventPtr& event)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Sync events are only counted, so next never hands one to the caller.
    if (event->getEventId() == m_SyncId) {
        ++m_Syncs;
    } else {
        m_Received.push_back(std::move(event));
    }
    m_Changed.notify_all();
}

QrnEventPtr PeerClient::deserialize(common::ipc::RpcBuffer& buffer)
{
    // Reading the id advances the buffer, so the builder starts at the bytes after it.
    uint32_t id = static_cast<uint32_t>(buffer.getInt());
    if (id == m_SyncId) {
        return QrnEventPtr(new QrnEvent(id));
    }
    return m_Builder(id, buffer);
}

}}}
