/*
 * Carries event fields as one opaque block: the serializer reads the event id, and the event takes
 * whatever the buffer still holds and writes the same bytes back.
 */
#include "tools/comtool/RawEvent.h"

namespace qrn { namespace tools { namespace comtool {

using communication::event::QrnEventPtr;

void RawEvent::serialize(common::ipc::RpcBuffer& buffer) const
{
    if (!m_Fields.empty()) {
        buffer.storeBlob(m_Fields.data(), static_cast<uint32_t>(m_Fields.size()));
    }
}

void RawEvent::deserialize(common::ipc::RpcBuffer& buffer)
{
    uint32_t remaining = buffer.getRemaining();
    const uint8_t* bytes = buffer.skip(remaining);
    m_Fields.assign(bytes, bytes + (bytes ? remaining : 0));
}

QrnEventPtr RawEvent::clone() const
{
    return QrnEventPtr(new RawEvent(*this));
}

QrnEventPtr RawEventSerializer::deserialize(common::ipc::RpcBuffer& buffer)
{
    // The id has to be read first, because the event then takes all that remains.
    QrnEventPtr event(new RawEvent(static_cast<uint32_t>(buffer.getInt())));
    buffer >> *event;
    return event;
}

}}}
