/*
 * Constructs the player service base by passing its interface name and proxy accessor to
 * DSIService.
 */
#include "app/hmi/dsi/media/DSIMediaPlayer.h"

#include "app/hmi/dsi/media/DSIMediaPlayerProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

namespace {

// Refers to the accessor by address; both constructors pass this same constant.
const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIMediaPlayerProxy>, "DSIMediaPlayerProxy"};

}

DSIMediaPlayer::DSIMediaPlayer(int32_t instanceId) : DSIService(instanceId, "DSIMediaPlayer", c_Proxy) {}

DSIMediaPlayer::DSIMediaPlayer(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIMediaPlayer", c_Proxy, registerNow)
{
}

}}}}}
