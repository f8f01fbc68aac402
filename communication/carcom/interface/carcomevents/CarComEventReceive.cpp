/*
 * Registers for vehicle messages, rebuilds their events from the wire and passes each body on to
 * onResponse. subscribe turns message ids into wire ids and registers this object twice, as
 * builder and as observer. deserialize then checks the body count before an event is built, and
 * receiveEvent unpacks a delivered event for the derived class. Client and registry may both be
 * absent, in which case the registration concerned is skipped.
 */
#include "communication/carcom/interface/carcomevents/CarComEventReceive.h"

#include <cstdio>

#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/carcom/interface/carcomevents/CarComEvent.h"

namespace qrn { namespace carcom { namespace interface { namespace carcomevents {

using communication::event::QrnEventPtr;

namespace {
std::string hex(uint32_t value, bool prefix)
{
    // Room for "0x", eight hex digits and the terminator, 11 characters at most.
    char text[16];
    std::snprintf(text, sizeof text, prefix ? "0x%x" : "%x", value);
    return text;
}
}

CarComEventReceive::CarComEventReceive(communication::ICommunicationClient* client,
                                       communication::QrnEventSerializer* registry)
    : m_Client(client), m_Registry(registry), m_Logger("cce.response")
{
}

CarComEventReceive::~CarComEventReceive()
{
    // Deliveries stop before the builder is removed, the reverse of the order in subscribe. This
    // also covers a derived class that has not called withdraw itself.
    withdraw();
    if (communication::QrnEventSerializer* r = registry()) {
        r->unregisterSerializer(this);
    }
}

void CarComEventReceive::withdraw()
{
    if (communication::ICommunicationClient* c = client()) {
        c->unregisterObserver(this);
    }
}

// Looked up at each call, so a null constructor argument follows whichever instance exists then;
// callers must test the result for null.
communication::ICommunicationClient* CarComEventReceive::client() const
{
    return m_Client ? m_Client : communication::ICommunicationClient::getInstance();
}

communication::QrnEventSerializer* CarComEventReceive::registry() const
{
    return m_Registry ? m_Registry : communication::QrnEventSerializer::getInstance();
}

void CarComEventReceive::subscribe(const uint32_t* messageIds, uint32_t count)
{
    m_WireIds.clear();
    m_WireIds.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        m_WireIds.push_back(toWireId(messageIds[i]));
    }
    // Only a warning: 150 or more ids are still registered.
    if (count >= SUBSCRIPTION_WARN) {
        m_Logger.at(5) << "!!! To many Events !!!";
    }
    if (count == 0) {
        return;
    }
    // The builder goes in before the observer, so events can be built by the time deliveries
    // begin.
    if (communication::QrnEventSerializer* r = registry()) {
        r->registerSerializer(this, m_WireIds);
    }
    if (communication::ICommunicationClient* c = client()) {
        c->registerObserver(this, m_WireIds);
    }
}

QrnEventPtr CarComEventReceive::deserialize(common::ipc::RpcBuffer& buffer)
{
    uint32_t id = static_cast<uint32_t>(buffer.getInt());
    // The count is checked here, before the event reads it, so that the
    // refusal names the event.
    uint32_t start = buffer.getPos();
    // A zero char marks an absent body, which has no count to check.
    if (buffer.getChar() != 0) {
        uint32_t count = static_cast<uint32_t>(buffer.getInt());
        // Four bytes per body byte plus eight for the two tags, so 3 body bytes need 20. The
        // 64-bit sum matters: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
        uint64_t needed = static_cast<uint64_t>(count) * 4 + 8;
        if (buffer.hasError() || count > BODY_MAX || needed > buffer.getRemaining()) {
            m_Logger.at(5) << "CarComEventResponse: refusing body of " << count << " bytes with "
                           << buffer.getRemaining() << " bytes left, EventID: " << hex(id, true);
            buffer.setError();
            return QrnEventPtr();
        }
    }
    // The event reads the presence char and count itself, so go back to just after the id.
    buffer.setPos(start);
    QrnEventPtr event(new CarComEvent(id));
    event->deserialize(buffer);
    return event;
}

void CarComEventReceive::receiveEvent(QrnEventPtr& event)
{
    // The cast gives null both for an empty pointer and for another event type; the log line below
    // tells them apart by the id.
    auto* carcom = dynamic_cast<CarComEvent*>(event.get());
    if (carcom == nullptr) {
        m_Logger.at(5) << "CarComEventResponse: pEvent == NULL EventID: "
                       << (event ? hex(event->getEventId(), false) : std::string());
        return;
    }
    uint32_t id = carcom->getEventId();
    m_Logger.at(1) << "CarComEventResponse: " << hex(id, false);
    const CarComBody& body = carcom->getData1();
    if (body.isNull()) {
        m_Logger.at(5) << "CarComEventResponse: pEvent->getData1() == NULL EventID: " << hex(id, true);
        return;
    }
    // Checked here as well because the length is narrowed to 16 bits below: 65536 would arrive as
    // 0.
    if (body->size() > BODY_MAX) {
        m_Logger.at(5) << "CarComEventResponse: refusing body of " << body->size()
                       << " bytes, EventID: " << hex(id, true);
        return;
    }
    // The pointer refers into the event's shared body, so a receiver that needs the bytes later
    // must copy them.
    const uint8_t* bytes = body->empty() ? nullptr : body->data();
    onResponse(carcom->getData3(), carcom->getData2(), toMessageId(id), static_cast<uint16_t>(body->size()), bytes);
}

}}}}
