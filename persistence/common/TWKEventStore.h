// A write request of the engineering menu: request id, key, and the value
// bytes, which run to the end of the event. Each event keeps its own copy of
// the value, so a second write that arrives before the first is handled
// cannot change the first one's bytes.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

template <class RequestId, class Key>
class TWKEventStore : public communication::event::QrnEvent {
public:
    explicit TWKEventStore(uint32_t eventId, RequestId requestId = 0, Key key = 0)
        : QrnEvent(eventId), m_RequestId(requestId), m_Key(key)
    {
    }
    TWKEventStore(uint32_t eventId, RequestId requestId, Key key, const qrn::common::ipc::RpcBuffer& value)
        : QrnEvent(eventId), m_RequestId(requestId), m_Key(key), m_Value(value)
    {
        m_Value.setPos(0);
    }

    void serialize(qrn::common::ipc::RpcBuffer& buffer) const override
    {
        buffer.storeInt(static_cast<int32_t>(m_RequestId));
        buffer.storeInt(static_cast<int32_t>(m_Key));
        uint32_t size = m_Value.getSize() < m_Value.getCapacity() ? m_Value.getSize() : m_Value.getCapacity();
        if (size) {
            buffer.storeBlob(m_Value.getData(), size);
        }
    }

    // The two integers, then every byte left becomes the value (position 0).
    void deserialize(qrn::common::ipc::RpcBuffer& buffer) override
    {
        m_RequestId = static_cast<RequestId>(buffer.getInt());
        m_Key = static_cast<Key>(buffer.getInt());
        m_Value.reset();
        uint32_t left = buffer.getRemaining();
        if (left) {
            m_Value.storeBlob(buffer.skip(left), left);
        }
        m_Value.setPos(0);
    }

    communication::event::QrnEventPtr clone() const override
    {
        return communication::event::QrnEventPtr(new TWKEventStore(*this));
    }

    RequestId getRequestId() const { return m_RequestId; }
    Key getKey() const { return m_Key; }
    qrn::common::ipc::RpcBuffer& getValue() { return m_Value; }
    const qrn::common::ipc::RpcBuffer& getValue() const { return m_Value; }

private:
    TWKEventStore(const TWKEventStore&) = default;

    RequestId m_RequestId;
    Key m_Key;
    qrn::common::ipc::RpcBuffer m_Value;
};

typedef TWKEventStore<uint32_t, uint32_t> TWKWriteRequestEvent;

}}}}
