/*
 * Turns a status record into four integers and back; both directions must keep the same field
 * order, because the bytes carry no tags.
 */
#include "app/media/common/task/Message.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

void Message::store(qrn::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(kind);
    buffer.storeInt(index);
    buffer.storeInt(value);
    buffer.storeInt(value2);
}

Message Message::load(qrn::common::ipc::RpcBuffer& buffer)
{
    Message m;
    m.kind = buffer.getInt();
    m.index = buffer.getInt();
    m.value = buffer.getInt();
    m.value2 = buffer.getInt();
    return m;
}

}}}}
