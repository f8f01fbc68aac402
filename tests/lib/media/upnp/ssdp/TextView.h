// The bytes of a string as the view the SSDP classes take, for the tests of
// this folder.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/upnp/DataConsumer.h"

namespace qrn { namespace test {

inline media::upnp::ConstCharView view(const std::string& text)
{
    return media::upnp::ConstCharView(text.data(), static_cast<uint32_t>(text.size()));
}

}}
