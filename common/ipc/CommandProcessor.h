// Executes one command RpcBuffer and writes its answer into the reply buffer.
// The dispatch framework's CommandReceiver hands each received command to its
// current processor; the answer goes back when the sender made a call.
#pragma once

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace common { namespace ipc {

class CommandProcessor {
public:
    virtual ~CommandProcessor() = default;
    // True when the command was handled (and the reply of a call filled in);
    // false leaves the reply empty.
    virtual bool processCommand(RpcBuffer& command, RpcBuffer& reply) = 0;
};

}}}
