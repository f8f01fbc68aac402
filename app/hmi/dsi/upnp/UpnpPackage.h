// Constants of the upnp package of the HMI interfaces (network browser and
// network player): the service hash they share and their event bases
// (requests from the HMI; events to the HMI have the direction bit 0x800).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/global/Text.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

const int32_t DSI_SERVICE_HASH = 0x57F18C20;

const uint32_t DSI_UPNP_BROWSER_REQUEST_EVENT = 0x20A0000;
const uint32_t DSI_UPNP_BROWSER_LISTENER_EVENT = 0x20A0800;
const uint32_t DSI_UPNP_PLAYER_REQUEST_EVENT = 0x20A1000;
const uint32_t DSI_UPNP_PLAYER_LISTENER_EVENT = 0x20A1800;

using global::Text;
using global::TextList;

}}}}}
