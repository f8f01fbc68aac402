/*
 * Binds the file browser service base to its proxy: both constructors hand DSIService the same
 * accessor and name, and only the second can register the object during construction.
 */
#include "app/hmi/dsi/filebrowser/DSIFileBrowser.h"

#include "app/hmi/dsi/filebrowser/DSIFileBrowserProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

namespace {

const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIFileBrowserProxy>, "DSIFileBrowserProxy"};

}

DSIFileBrowser::DSIFileBrowser(int32_t instanceId) : DSIService(instanceId, "DSIFileBrowser", c_Proxy) {}

DSIFileBrowser::DSIFileBrowser(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIFileBrowser", c_Proxy, registerNow)
{
}

}}}}}
