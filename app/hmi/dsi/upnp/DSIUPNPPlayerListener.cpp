/*
 * Sends the network player's attribute updates to the HMI under the numbers 1 to 7; there are no
 * responses or indications here. Each update ends with its state, and all but the device list
 * begin with the renderer's id, so one listener can report on several renderers.
 */
#include "app/hmi/dsi/upnp/DSIUPNPPlayerListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

DSIUPNPPlayerListener::DSIUPNPPlayerListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_UPNP_PLAYER_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPPlayerListener")
{
}

void DSIUPNPPlayerListener::updateDetailInfo(const Text& rendererId, const EntryInfoPtr& info,
                                             const global::ResourceLocatorPtr& cover, int32_t state)
{
    send("updateDetailInfo", 1, rendererId, info, cover, state);
}

// The one update without a renderer id, since it carries the whole list of renderers.
void DSIUPNPPlayerListener::updateDeviceList(const DeviceInfoList& renderers, int32_t state)
{
    send("updateDeviceList", 2, renderers, state);
}

void DSIUPNPPlayerListener::updatePlaybackMode(const Text& rendererId, int32_t mode, int32_t state)
{
    send("updatePlaybackMode", 3, rendererId, mode, state);
}

void DSIUPNPPlayerListener::updatePlaybackModeList(const Text& rendererId, const PlaybackModeList& modes,
                                                   int32_t state)
{
    send("updatePlaybackModeList", 4, rendererId, modes, state);
}

// playState and state are both integers and stand side by side, so exchanging them would compile;
// the attribute's own value goes first.
void DSIUPNPPlayerListener::updatePlaybackState(const Text& rendererId, int32_t playState, int32_t state)
{
    send("updatePlaybackState", 5, rendererId, playState, state);
}

// Names the entry as well as the renderer, so a position can be matched to the item it belongs to.
void DSIUPNPPlayerListener::updatePlayPosition(const Text& rendererId, const Text& entryId, int32_t value1,
                                               int32_t value2, int32_t state)
{
    send("updatePlayPosition", 6, rendererId, entryId, value1, value2, state);
}

void DSIUPNPPlayerListener::updateVolume(const Text& rendererId, int32_t volume, int32_t state)
{
    send("updateVolume", 7, rendererId, volume, state);
}

}}}}}
