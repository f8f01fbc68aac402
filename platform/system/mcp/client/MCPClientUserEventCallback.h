// Base of an application's callback for the lifecycle manager's user events:
// it names the event id it wants (0x14000004 for "ServiceStateInfo", or
// 0x14000000 for none) and overrides handleEvent, which runs on the thread
// that runs the lifecycle client's start.
#pragma once

#include <cstdint>

#include "platform/system/mcp/client/MCPClientEventHandler.h"

namespace qrn { namespace system { namespace mcp { namespace client {

class MCPClientUserEventCallback : public MCPClientEventHandler {
public:
    explicit MCPClientUserEventCallback(uint32_t eventId) : m_EventId(eventId) {}
    void handleEvent(communication::event::QrnEvent*) override {}
    uint32_t getEventId() const { return m_EventId; }

private:
    uint32_t m_EventId;
};

}}}}
