// Method ids every HMI interface shares, and the error codes of the
// interface layer itself.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

// The HMI asks for a refresh of a list of attributes.
const int32_t HMI_UPDATE_DATA = 0;
// The HMI asks for a refresh of one attribute.
const int32_t HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE = 3839;
// Error reply to the HMI.
const int32_t DSI_ASYNC_EXCEPTION = 4095;
// Direction bit of events sent to the HMI.
const uint32_t DSI_TO_HMI = 0x800;

// Code of an error reply for anything but an AsyncException.
const int32_t ASYNC_ERROR_UNHANDLED_EXCEPTION = 8012;

}}}}}
