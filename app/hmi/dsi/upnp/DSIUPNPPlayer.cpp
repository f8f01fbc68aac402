/*
 * Connects the network player's service base to its request proxy, under the interface name that
 * both constructors pass to DSIService.
 */
#include "app/hmi/dsi/upnp/DSIUPNPPlayer.h"

#include "app/hmi/dsi/upnp/DSIUPNPPlayerProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

namespace {

const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIUPNPPlayerProxy>, "DSIUPNPPlayerProxy"};

}

DSIUPNPPlayer::DSIUPNPPlayer(int32_t instanceId) : DSIService(instanceId, "DSIUPNPPlayer", c_Proxy) {}

DSIUPNPPlayer::DSIUPNPPlayer(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIUPNPPlayer", c_Proxy, registerNow)
{
}

}}}}}
