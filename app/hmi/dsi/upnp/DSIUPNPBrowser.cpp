/*
 * Connects the network browser's service base to its request proxy; the two constructors differ
 * only in whether they pass registerNow on to DSIService.
 */
#include "app/hmi/dsi/upnp/DSIUPNPBrowser.h"

#include "app/hmi/dsi/upnp/DSIUPNPBrowserProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

namespace {

const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIUPNPBrowserProxy>, "DSIUPNPBrowserProxy"};

}

DSIUPNPBrowser::DSIUPNPBrowser(int32_t instanceId) : DSIService(instanceId, "DSIUPNPBrowser", c_Proxy) {}

DSIUPNPBrowser::DSIUPNPBrowser(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIUPNPBrowser", c_Proxy, registerNow)
{
}

}}}}}
