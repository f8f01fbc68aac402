// What a network player service can send to the HMI: the updates of the
// attributes 1 to 7 (the interface has no responses and no indications).
// Every update but updateDeviceList names its renderer; the last argument is
// the attribute's state (the service sends 1).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/upnp/DeviceInfo.h"
#include "app/hmi/dsi/upnp/EntryInfo.h"
#include "app/hmi/dsi/upnp/PlaybackMode.h"
#include "app/hmi/dsi/upnp/UpnpPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class IDSIUPNPPlayerListener {
public:
    virtual ~IDSIUPNPPlayerListener() = default;

    virtual void updateDetailInfo(const Text& rendererId, const EntryInfoPtr& info,
                                  const global::ResourceLocatorPtr& cover, int32_t state) = 0;
    virtual void updateDeviceList(const DeviceInfoList& renderers, int32_t state) = 0;
    virtual void updatePlaybackMode(const Text& rendererId, int32_t mode, int32_t state) = 0;
    virtual void updatePlaybackModeList(const Text& rendererId, const PlaybackModeList& modes, int32_t state) = 0;
    virtual void updatePlaybackState(const Text& rendererId, int32_t playState, int32_t state) = 0;
    virtual void updatePlayPosition(const Text& rendererId, const Text& entryId, int32_t value1, int32_t value2,
                                    int32_t state) = 0;
    virtual void updateVolume(const Text& rendererId, int32_t volume, int32_t state) = 0;
};

}}}}}
