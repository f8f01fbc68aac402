// The events of the engineering menu: read requests {request id, key} and
// write requests (TWKEventStore) at a client's base id + 3 and + 4, the
// answer to a read {request id, key, status, value} and the result of a
// write {request id, key, status}, whose ids do not depend on the base.
#pragma once

#include <cstdint>

#include "communication/event/QrnTemplateEvent.h"
#include "persistence/common/RawBuffer.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

typedef communication::event::QrnTemplateEvent2<uint32_t, uint32_t> TWKReadRequestEvent;
typedef communication::event::QrnTemplateEvent4<uint32_t, uint32_t, int32_t, RawBuffer> TWKReadAnswerEvent;
typedef communication::event::QrnTemplateEvent3<uint32_t, uint32_t, int32_t> TWKWriteResultEvent;

struct TWKIds {
    static constexpr uint32_t READ_OFFSET = 3;
    static constexpr uint32_t WRITE_OFFSET = 4;
    static constexpr uint32_t READ_ANSWER = 0x07010006;
    static constexpr uint32_t WRITE_RESULT = 0x07010007;
    // The engineering-menu notifier's base.
    static constexpr uint32_t MEDIA_BASE = 0x07010200;
};

}}}}
