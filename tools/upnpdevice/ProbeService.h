// The small service of the test device that upnpdevice runs: Add (Sum = A +
// B, unsigned 32-bit) and SetLabel / GetLabel on the variable Label, which
// the evented variable LastChange carries, so that control, its faults and
// events of a changing state can be tried on a real network.
#pragma once

#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace tools { namespace upnpdevice {

class ProbeService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    ProbeService();
    // Label changes are published through the notifier as LastChange events.
    void publishWith(qrn::media::upnp::soap::Notifier* notifier);
};

}}}
