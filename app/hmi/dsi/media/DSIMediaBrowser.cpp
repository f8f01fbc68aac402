/*
 * Constructs the browser service base by passing its interface name and proxy accessor to
 * DSIService.
 */
#include "app/hmi/dsi/media/DSIMediaBrowser.h"

#include "app/hmi/dsi/media/DSIMediaBrowserProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

namespace {

// Names the accessor function without calling it here; both constructors share this constant.
const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIMediaBrowserProxy>, "DSIMediaBrowserProxy"};

}

DSIMediaBrowser::DSIMediaBrowser(int32_t instanceId) : DSIService(instanceId, "DSIMediaBrowser", c_Proxy) {}

DSIMediaBrowser::DSIMediaBrowser(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIMediaBrowser", c_Proxy, registerNow)
{
}

}}}}}
