/*
 * Turns events into bytes and back, choosing the reader by the id at the front of the buffer.
 * Registration and unregistration change the three tables together under m_Mutex, and deserialize
 * holds that mutex through the call into the chosen deserializer. An unregistration from another
 * thread therefore waits for a running read, and once it returns the registry no longer calls that
 * object. Unreadable input ends as an empty holder and a log entry, not as an exception.
 */
#include "communication/QrnEventSerializer.h"

#include <cstdio>
#include <exception>

#include "common/logging/LogLevel.h"

namespace qrn { namespace communication {

using common::ipc::RpcBuffer;
using common::logging::LogLevel;
using common::system::MutexGuard;
using event::QrnEvent;
using event::QrnEventPtr;

std::atomic<QrnEventSerializer*> QrnEventSerializer::m_spInstance{nullptr};
std::mutex QrnEventSerializer::m_sMutex;

namespace {
std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}
}

QrnEventSerializer* QrnEventSerializer::getInstance()
{
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object, without taking the mutex.
    QrnEventSerializer* instance = m_spInstance.load(std::memory_order_acquire);
    if (instance) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(m_sMutex);
    // Looks again under the lock, since another thread may have made the instance meanwhile; the
    // mutex already gives the ordering, so relaxed is enough.
    instance = m_spInstance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new QrnEventSerializer();
        m_spInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

QrnEventSerializer::QrnEventSerializer() : m_Logger("qrn.communication.serializer") {}

QrnEventSerializer::~QrnEventSerializer() = default;

void QrnEventSerializer::serialize(RpcBuffer& buffer, const QrnEvent& event)
{
    // The id has to go first, because deserialize peeks at it to pick the reader.
    buffer.storeInt(static_cast<int32_t>(event.getEventId()));
    buffer << event;
}

QrnEventPtr QrnEventSerializer::deserialize(RpcBuffer& buffer)
{
    if (buffer.getRemaining() < 4) {
        m_Logger << LogLevel::WARNING << "Dropping malformed event: " << buffer.getRemaining()
                 << " bytes hold no event id";
        buffer.setError();
        return QrnEventPtr();
    }
    uint32_t id = static_cast<uint32_t>(buffer.peekInt());
    MutexGuard guard(m_Mutex);
    auto it = m_Current.find(id);
    if (it == m_Current.end()) {
        // Unlike the malformed cases, an unknown id leaves the buffer's error unset.
        m_Logger << LogLevel::WARNING << "No deserializer found for event 0x" << hex(id);
        return QrnEventPtr();
    }
    QrnEventPtr event;
    // Received bytes are outside input: a deserializer that throws on them
    // must not end the delivery queue's thread.
    try {
        event = it->second->deserialize(buffer);
    } catch (const std::exception& e) {
        m_Logger << LogLevel::WARNING << "Dropping event 0x" << hex(id) << ": deserializer failed: " << e.what();
        buffer.setError();
        return QrnEventPtr();
    } catch (...) {
        m_Logger << LogLevel::WARNING << "Dropping event 0x" << hex(id) << ": deserializer failed";
        buffer.setError();
        return QrnEventPtr();
    }
    // A deserializer can return an event although the bytes ran out partway through its fields;
    // such a half-filled event is discarded here.
    if (event && buffer.hasError()) {
        m_Logger << LogLevel::WARNING << "Dropping malformed event 0x" << hex(id);
        return QrnEventPtr();
    }
    return event;
}

void QrnEventSerializer::registerSerializer(IEventSerializer* serializer, const std::vector<uint32_t>& eventIds)
{
    if (eventIds.empty()) {
        return;
    }
    registerSerializer(serializer, eventIds.data(), static_cast<uint32_t>(eventIds.size()));
}

void QrnEventSerializer::registerSerializer(IEventSerializer* serializer, const uint32_t* eventIds, uint32_t count)
{
    if (!serializer) {
        return;
    }
    MutexGuard guard(m_Mutex);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = eventIds[i];
        // A duplicate is logged but still takes effect. If A and then B register id 7,
        // m_Current[7] is B and m_Registrants[7] holds both, so A serves 7 again once B leaves.
        if (m_Current.count(id)) {
            m_Logger << LogLevel::ERROR << "Serializer already registered for event 0x" << hex(id);
        }
        m_Current[id] = serializer;
        m_Registrants[id].insert(serializer);
        m_Registrations[serializer].insert(id);
    }
}

// Only an id whose deserializer in force leaves falls back to another
// registrant (the lowest address); an id served by a remaining registrant keeps
// it, so the latest registration stays in force.
void QrnEventSerializer::unregisterSerializer(IEventSerializer* serializer)
{
    MutexGuard guard(m_Mutex);
    auto reg = m_Registrations.find(serializer);
    if (reg == m_Registrations.end()) {
        return;
    }
    for (uint32_t id : reg->second) {
        std::set<IEventSerializer*>& registrants = m_Registrants[id];
        registrants.erase(serializer);
        if (registrants.empty()) {
            // This erase ends the life of the set that `registrants` refers to, so the reference
            // must not be used after it.
            m_Registrants.erase(id);
            m_Current.erase(id);
        } else if (m_Current[id] == serializer) {
            m_Current[id] = *registrants.begin();
        }
    }
    // Erased only after the loop, which walks the id set stored in this entry.
    m_Registrations.erase(reg);
}

IEventSerializer* QrnEventSerializer::getCurrent(uint32_t eventId) const
{
    MutexGuard guard(m_Mutex);
    auto it = m_Current.find(eventId);
    return it == m_Current.end() ? nullptr : it->second;
}

}}
