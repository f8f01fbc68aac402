/*
 * Turns a log event into RpcBuffer fields and back. The fields carry no names or tags, so the
 * order of the calls is the format, and both operators must change together.
 */
#include "platform/logging/common/LogEventWire.h"

namespace qrn { namespace common { namespace logging {

ipc::RpcBuffer& operator<<(ipc::RpcBuffer& buffer, const LogEvent& event)
{
    buffer.storeString(event.logger);
    buffer.storeString(event.text);
    buffer.storeInt(event.level);
    buffer.storeString(event.thread);
    buffer.storeInt(static_cast<int32_t>(event.time.seconds));
    buffer.storeInt(static_cast<int32_t>(event.time.microseconds));
    buffer.storeString(event.process);
    return buffer;
}

// Does not look at the buffer's error state; that check is left to the caller.
ipc::RpcBuffer& operator>>(ipc::RpcBuffer& buffer, LogEvent& event)
{
    event.logger = buffer.getString();
    event.text = buffer.getString();
    event.level = buffer.getInt();
    event.thread = buffer.getString();
    event.time.seconds = static_cast<uint32_t>(buffer.getInt());
    event.time.microseconds = static_cast<uint32_t>(buffer.getInt());
    event.process = buffer.getString();
    return buffer;
}

}}}
