// The request proxy of the network player interface: decodes the HMI's
// requests 0x20A1000 | instance and calls the registered DSIUPNPPlayer
// objects (requests 1000 to 1008, refreshes of the attributes 1 to 7);
// failures go back as error replies with 0x20A1800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayer.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPPlayerProxy : public base::DSIInterfaceProxy<DSIUPNPPlayerProxy, DSIUPNPPlayer> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIUPNPPlayerProxy, DSIUPNPPlayer>;
    DSIUPNPPlayerProxy();
};

}}}}}
