// Constants of the picturestore package of the HMI interfaces: its service
// hash and the event bases of the picture store interface (requests from the
// HMI; events to the HMI have the direction bit 0x800).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/global/Text.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

const int32_t DSI_SERVICE_HASH = static_cast<int32_t>(0xA63FF7F2u);

const uint32_t DSI_PICTURE_STORE_REQUEST_EVENT = 0x203E000;
const uint32_t DSI_PICTURE_STORE_LISTENER_EVENT = 0x203E800;

using global::IntList;
using global::ResourceLocatorList;
using global::ResourceLocatorPtr;
using global::Text;
using global::TextList;

}}}}}
