// The events exchanged with the unit's log server.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/LogEvent.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/logging/common/LogEventWire.h"
#include "platform/logging/common/RpcLogConfiguration.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

struct LogSrvIds {
    // Log server to process: a new configuration file (text 2 is its path).
    static constexpr uint32_t CONFIG_FILE = 0x070a0067;
    // Log server to process: a new configuration in the event.
    static constexpr uint32_t CONFIG = 0x070a0068;
    // Process to log server: request for the current configuration (no fields).
    static constexpr uint32_t CONFIG_REQUEST = 0x070a0069;
    // Process to log server: one whole log event (back ends on channel 999).
    static constexpr uint32_t LOG_EVENT = 0x070a0065;
    // Process to log server: one frame of a formatted line.
    static constexpr uint32_t LOG_TEXT = 0x070a0066;
};

typedef communication::event::QrnTemplateEvent2<std::string, std::string> LogSrvConfigFileEvent;
typedef communication::event::QrnTemplateEvent1<RpcLogConfiguration> LogSrvConfigEvent;
typedef communication::event::QrnTemplateEvent1<qrn::common::logging::LogEvent> LogSrvLogEvent;
typedef communication::event::QrnTemplateEvent1<std::string> LogSrvTextEvent;

}}}}
