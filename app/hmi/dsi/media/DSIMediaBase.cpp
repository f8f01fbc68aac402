/*
 * Ties the media service base to DSIMediaBaseProxy; the one-argument constructor leaves
 * registration to the derived class, the other registers at once if registerNow is true.
 */
#include "app/hmi/dsi/media/DSIMediaBase.h"

#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

namespace {

const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIMediaBaseProxy>, "DSIMediaBaseProxy"};

}

DSIMediaBase::DSIMediaBase(int32_t instanceId) : DSIService(instanceId, "DSIMediaBase", c_Proxy) {}

DSIMediaBase::DSIMediaBase(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIMediaBase", c_Proxy, registerNow)
{
}

}}}}}
