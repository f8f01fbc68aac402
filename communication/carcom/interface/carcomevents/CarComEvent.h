// The one event that carries a raw message of the vehicle-communication
// services in both directions: a shared byte body (absent or present, maybe
// empty) and two tags set by the sender. On the wire its id is the message
// id OR-ed with CARCOM_EVENT_ID_BASE; each body byte travels as one 32-bit
// integer 0..255. A copy shares the body with the original.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types/SmartPtr.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace carcom { namespace interface { namespace carcomevents {

constexpr uint32_t CARCOM_EVENT_ID_BASE = 0x08FF0000;

typedef common::types::SmartPtr<std::vector<uint8_t>> CarComBody;
typedef communication::event::QrnTemplateEvent3<CarComBody, uint32_t, uint32_t> CarComEvent;

// The wire id of a message id, and the message id of a received event id.
inline uint32_t toWireId(uint32_t messageId) { return messageId | CARCOM_EVENT_ID_BASE; }
inline uint32_t toMessageId(uint32_t eventId) { return eventId & ~CARCOM_EVENT_ID_BASE; }

}}}}
