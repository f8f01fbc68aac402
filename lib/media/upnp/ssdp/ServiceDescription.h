// One service entry of a remote device's description: its type and id and
// the absolute URLs of its service description, control and eventing. The
// control point's records hold them; lookups hand out independent copies
// that the network source uses without holding any lock.
#pragma once

#include <string>

#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

struct ServiceDescription {
    std::string serviceId;
    std::string serviceType;
    URL SCPDURL;
    URL controlURL;
    URL eventSubURL;
};

}}}}
