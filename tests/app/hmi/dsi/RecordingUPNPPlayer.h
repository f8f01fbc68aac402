// A network player service for tests: every request and refresh is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/upnp/DSIUPNPPlayer.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

class RecordingUPNPPlayer : public halden2::hmi::dsi::upnp::DSIUPNPPlayer, public ServiceRecorder {
public:
    typedef halden2::hmi::dsi::upnp::Text Text;
    typedef halden2::hmi::dsi::upnp::TextList TextList;
    typedef halden2::hmi::dsi::upnp::ListEntryList ListEntryList;

    RecordingUPNPPlayer(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingUPNPPlayer() override;

    void pause(const Text& rendererId) override;
    void resume(const Text& rendererId) override;
    void setEntry(const TextList& rendererIds, const Text& entryId, const ListEntryList& path,
                  int32_t position) override;
    void setPlaybackMode(const Text& rendererId, int32_t mode) override;
    void skip(const Text& rendererId, int32_t direction, int32_t count) override;
    void seek(const Text& rendererId, int32_t direction, int32_t speed) override;
    void setVolume(const Text& rendererId, int32_t volume) override;
    void increaseVolume(const Text& rendererId) override;
    void decreaseVolume(const Text& rendererId) override;
    void updateDetailInfo() override;
    void updateDeviceList() override;
    void updatePlaybackMode() override;
    void updatePlaybackModeList() override;
    void updatePlaybackState() override;
    void updatePlayPosition() override;
    void updateVolume() override;
};

}}
