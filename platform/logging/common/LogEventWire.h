// The RpcBuffer form of a log event as the log server reads it: logger,
// text, level, thread, time (seconds, microseconds), process. The sequence
// number stays in the process: it is not written, and a read event keeps 0.
#pragma once

#include "common/ipc/RpcBuffer.h"
#include "common/logging/LogEvent.h"

namespace qrn { namespace common { namespace logging {

ipc::RpcBuffer& operator<<(ipc::RpcBuffer& buffer, const LogEvent& event);
ipc::RpcBuffer& operator>>(ipc::RpcBuffer& buffer, LogEvent& event);

}}}
