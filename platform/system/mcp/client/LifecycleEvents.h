// The events between the lifecycle manager and a service: the manager's
// requests {target service, kind, value}, the service's replies {service,
// kind, value, text}, and the user event "ServiceStateInfo" {target service,
// value, two texts}. Request and reply ids carry the service's root bits.
#pragma once

#include <cstdint>
#include <string>

#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace system { namespace mcp { namespace client {

typedef communication::event::QrnTemplateEvent3<uint32_t, uint32_t, uint32_t> MCPRequestEvent;
typedef communication::event::QrnTemplateEvent4<uint32_t, uint32_t, uint32_t, std::string> MCPReplyEvent;
typedef communication::event::QrnTemplateEvent4<uint32_t, uint32_t, std::string, std::string> ServiceStateInfoEvent;

struct LifecycleIds {
    // An id not formed yet, or no user event.
    static constexpr uint32_t NONE = 0x14000000;
    static constexpr uint32_t REQUEST = 0x14010001;
    static constexpr uint32_t REPLY = 0x14010002;
    static constexpr uint32_t SERVICE_STATE_INFO = 0x14000004;
    // Target service id that addresses every service.
    static constexpr uint32_t ALL_SERVICES = 0xFFFFFFF0;

    static uint32_t requestId(uint32_t root) { return root | REQUEST; }
    static uint32_t replyId(uint32_t root) { return root | REPLY; }
};

// Request kinds and values; reply kinds are the request kinds 1 to 3.
enum MCPRequestKind {
    rk_Null = 0,
    rk_Alive = 1,
    rk_Terminate = 2,
    rk_Watchdog = 3,
};

enum MCPTerminateValue {
    tv_Soft = 1,
    tv_HardSuccess = 2,
    tv_HardFailure = 3,
};

enum MCPWatchdogValue {
    wv_Poll = 1,
    wv_HealthCheck = 2,
};

}}}}
