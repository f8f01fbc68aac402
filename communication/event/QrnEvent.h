// Base of every event exchanged with the communication manager: a 32-bit
// event id plus the fields that a concrete event adds. On the wire an event is
// its id followed by its fields; the id is written and read by the serializer
// registry, the fields by the event's own serialize/deserialize.
//
// Events travel in an owning holder (QrnEventPtr): a sender builds one and
// hands the holder to the client's send, a deserializer returns one and the
// delivery queue hands it to each receiver.
#pragma once

#include <cstdint>
#include <memory>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace communication { namespace event {

class QrnEvent;
typedef std::unique_ptr<QrnEvent> QrnEventPtr;

class QrnEvent {
public:
    // Sets no id; concrete events set theirs in their own constructor.
    QrnEvent() = default;
    explicit QrnEvent(uint32_t eventId) : m_EventId(eventId) {}
    virtual ~QrnEvent() = default;

    // Writes the fields (not the id); the base has none.
    virtual void serialize(common::ipc::RpcBuffer& buffer) const;
    // Reads the fields (not the id) in the order serialize writes them.
    virtual void deserialize(common::ipc::RpcBuffer& buffer);
    // A new event of the same concrete type, id and field values.
    virtual QrnEventPtr clone() const;

    uint32_t getEventId() const { return m_EventId; }

protected:
    QrnEvent(const QrnEvent&) = default;
    QrnEvent& operator=(const QrnEvent&) = default;

private:
    uint32_t m_EventId = 0;
};

// Write and read an event's fields; neither touches the id.
common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const QrnEvent& event);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, QrnEvent& event);

}}}
