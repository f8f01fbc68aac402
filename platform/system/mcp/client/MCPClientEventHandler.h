// Receives the events of the lifecycle client's user-callback configuration,
// on the thread that runs the client's event loop.
#pragma once

#include "communication/event/QrnEvent.h"

namespace qrn { namespace system { namespace mcp { namespace client {

class MCPClientEventHandler {
public:
    virtual ~MCPClientEventHandler() = default;
    virtual void handleEvent(communication::event::QrnEvent* event) = 0;
};

}}}}
