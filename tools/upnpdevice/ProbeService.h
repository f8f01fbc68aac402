// The small service of the test device that upnpdevice runs: Add (Sum = A +
// B, unsigned 32-bit) and SetLabel / GetLabel on the evented variable
// Label, so that control, its faults and a changing state can be tried on a
// real network.
#pragma once

#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace tools { namespace upnpdevice {

class ProbeService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    ProbeService();
};

}}}
