/*
 * Connects the picture store service base to its request proxy: both constructors give DSIService
 * the same interface name and proxy access, so only this source file needs the proxy's header.
 */
#include "app/hmi/dsi/picturestore/DSIPictureStore.h"

#include "app/hmi/dsi/picturestore/DSIPictureStoreProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

namespace {

const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIPictureStoreProxy>, "DSIPictureStoreProxy"};

}

DSIPictureStore::DSIPictureStore(int32_t instanceId) : DSIService(instanceId, "DSIPictureStore", c_Proxy) {}

DSIPictureStore::DSIPictureStore(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIPictureStore", c_Proxy, registerNow)
{
}

}}}}}
