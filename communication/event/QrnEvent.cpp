/*
 * Supplies the fieldless defaults of the event base; the stream operators dispatch virtually, so a
 * concrete event's own field code runs, while the id stays untouched.
 */
#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication { namespace event {

using common::ipc::RpcBuffer;

void QrnEvent::serialize(RpcBuffer&) const {}

void QrnEvent::deserialize(RpcBuffer&) {}

QrnEventPtr QrnEvent::clone() const
{
    return QrnEventPtr(new QrnEvent(*this));
}

RpcBuffer& operator<<(RpcBuffer& buffer, const QrnEvent& event)
{
    event.serialize(buffer);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, QrnEvent& event)
{
    event.deserialize(buffer);
    return buffer;
}

}}}
