// The request proxy of the network browser interface: decodes the HMI's
// requests 0x20A0000 | instance and calls the registered DSIUPNPBrowser
// objects (requests 1000 and 1001, refreshes of the attributes 1 and 2);
// failures go back as error replies with 0x20A0800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowser.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPBrowserProxy : public base::DSIInterfaceProxy<DSIUPNPBrowserProxy, DSIUPNPBrowser> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIUPNPBrowserProxy, DSIUPNPBrowser>;
    DSIUPNPBrowserProxy();
};

}}}}}
