// Sends a network player service's attribute updates to the HMI as events
// 0x20A1800 | instance. Owned by the service as a member; each call sends
// one event through the process's communication client (and throws
// NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/upnp/IDSIUPNPPlayerListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

class DSIUPNPPlayerListener : public IDSIUPNPPlayerListener, public base::DSIInterfaceListener {
public:
    explicit DSIUPNPPlayerListener(int32_t instanceId);

    void updateDetailInfo(const Text& rendererId, const EntryInfoPtr& info, const global::ResourceLocatorPtr& cover,
                          int32_t state) override;
    void updateDeviceList(const DeviceInfoList& renderers, int32_t state) override;
    void updatePlaybackMode(const Text& rendererId, int32_t mode, int32_t state) override;
    void updatePlaybackModeList(const Text& rendererId, const PlaybackModeList& modes, int32_t state) override;
    void updatePlaybackState(const Text& rendererId, int32_t playState, int32_t state) override;
    void updatePlayPosition(const Text& rendererId, const Text& entryId, int32_t value1, int32_t value2,
                            int32_t state) override;
    void updateVolume(const Text& rendererId, int32_t volume, int32_t state) override;
};

}}}}}
