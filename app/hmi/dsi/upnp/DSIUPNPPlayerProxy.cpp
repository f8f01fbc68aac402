/*
 * Ties the network player's numeric request and attribute ids to the DSIUPNPPlayer methods that
 * serve them, and passes that table to the generic proxy base on construction. Requests and
 * attributes stand in two separate lists, so their numbers cannot clash with each other.
 */
#include "app/hmi/dsi/upnp/DSIUPNPPlayerProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

using base::dsiAttribute;
using base::dsiRequest;

const base::DSIInterface& DSIUPNPPlayerProxy::interfaceDescription()
{
    // Built on the first call and shared by later ones. As a function-local static it exists
    // before the base constructor needs it, whatever the initialisation order of other static
    // objects, and the returned reference outlives the proxy.
    static const base::DSIInterface description{
        "DSIUPNPPlayer",
        "upnp",
        DSI_UPNP_PLAYER_REQUEST_EVENT,
        DSI_UPNP_PLAYER_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIUPNPPlayer::pause>(1000, "pause"),
            dsiRequest<&DSIUPNPPlayer::resume>(1001, "resume"),
            dsiRequest<&DSIUPNPPlayer::setEntry>(1002, "setEntry"),
            dsiRequest<&DSIUPNPPlayer::setPlaybackMode>(1003, "setPlaybackMode"),
            dsiRequest<&DSIUPNPPlayer::skip>(1004, "skip"),
            dsiRequest<&DSIUPNPPlayer::seek>(1005, "seek"),
            dsiRequest<&DSIUPNPPlayer::setVolume>(1006, "setVolume"),
            dsiRequest<&DSIUPNPPlayer::increaseVolume>(1007, "increaseVolume"),
            dsiRequest<&DSIUPNPPlayer::decreaseVolume>(1008, "decreaseVolume"),
        },
        {
            dsiAttribute<&DSIUPNPPlayer::updateDetailInfo>(1),
            dsiAttribute<&DSIUPNPPlayer::updateDeviceList>(2),
            dsiAttribute<&DSIUPNPPlayer::updatePlaybackMode>(3),
            dsiAttribute<&DSIUPNPPlayer::updatePlaybackModeList>(4),
            dsiAttribute<&DSIUPNPPlayer::updatePlaybackState>(5),
            dsiAttribute<&DSIUPNPPlayer::updatePlayPosition>(6),
            dsiAttribute<&DSIUPNPPlayer::updateVolume>(7),
        },
    };
    return description;
}

DSIUPNPPlayerProxy::DSIUPNPPlayerProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
