// Constants of the media package of the HMI interfaces: its service hash and
// the event bases of its interfaces (requests from the HMI; events to the
// HMI have the direction bit 0x800 set).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/global/Text.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

const int32_t DSI_SERVICE_HASH = static_cast<int32_t>(0xA63FF86Fu);

const uint32_t DSI_MEDIA_BASE_REQUEST_EVENT = 0x2027000;
const uint32_t DSI_MEDIA_BASE_LISTENER_EVENT = 0x2027800;
const uint32_t DSI_MEDIA_BROWSER_REQUEST_EVENT = 0x2028000;
const uint32_t DSI_MEDIA_BROWSER_LISTENER_EVENT = 0x2028800;
const uint32_t DSI_MEDIA_PLAYER_REQUEST_EVENT = 0x2029000;
const uint32_t DSI_MEDIA_PLAYER_LISTENER_EVENT = 0x2029800;
const uint32_t DSI_RADIO_TAGGING_REQUEST_EVENT = 0x202B000;
const uint32_t DSI_RADIO_TAGGING_LISTENER_EVENT = 0x202B800;

using global::Text;

}}}}}
