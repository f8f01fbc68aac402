// Service base of the network player interface: the HMI hands an item of a
// media server to one or more renderers on the home network, pauses,
// resumes, skips, seeks, sets the play mode and the volume, and follows the
// renderers' state as the attributes 1 to 7. Every request but setEntry
// names its renderer by its renderer id (DeviceInfo::id). The network player
// service derives from it; DSIUPNPPlayerProxy calls the operations for the
// HMI's requests, and the service answers through its DSIUPNPPlayerListener.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/upnp/ListEntry.h"
#include "app/hmi/dsi/upnp/UpnpPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPPlayer : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIUPNPPlayer(int32_t instanceId);
    DSIUPNPPlayer(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1008.
    virtual void pause(const Text& rendererId) = 0;
    virtual void resume(const Text& rendererId) = 0;
    // The renderers to play on, the item, its browse path from the media
    // server's root, the start position in milliseconds.
    virtual void setEntry(const TextList& rendererIds, const Text& entryId, const ListEntryList& path,
                          int32_t position) = 0;
    virtual void setPlaybackMode(const Text& rendererId, int32_t mode) = 0;
    virtual void skip(const Text& rendererId, int32_t direction, int32_t count) = 0;
    virtual void seek(const Text& rendererId, int32_t direction, int32_t speed) = 0;
    virtual void setVolume(const Text& rendererId, int32_t volume) = 0;
    virtual void increaseVolume(const Text& rendererId) = 0;
    virtual void decreaseVolume(const Text& rendererId) = 0;

    // Refreshes of the attributes 1 to 7.
    virtual void updateDetailInfo() = 0;
    virtual void updateDeviceList() = 0;
    virtual void updatePlaybackMode() = 0;
    virtual void updatePlaybackModeList() = 0;
    virtual void updatePlaybackState() = 0;
    virtual void updatePlayPosition() = 0;
    virtual void updateVolume() = 0;
};

}}}}}
