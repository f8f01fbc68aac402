// The HMI's network player service: the media renderers on the network that
// the unit remote-controls. It keeps no renderer state: every HMI command
// becomes one command to the network task over device connection 8, and
// every report is built from what the task answers at that moment (renderer
// count, renderer info, renderer status). HMI requests arrive from
// DSIUPNPPlayerProxy on the communication queue thread, the task's renderer
// messages (2100, 2101) from the application's message switch on the main
// thread; both hold the application mutex. One instance (0).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/upnp/DSIUPNPPlayer.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayerListener.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace upnp {

class UpnpPlayerImpl : public hmi::dsi::upnp::DSIUPNPPlayer, public qrn::media::common::Loggable {
public:
    typedef hmi::dsi::upnp::Text Text;
    typedef hmi::dsi::upnp::TextList TextList;
    typedef hmi::dsi::upnp::ListEntryList ListEntryList;

    // Bits of the attribute mask of sendAttributes (and of the status reply's
    // valid and changed masks).
    enum Attribute { PLAYBACK_STATE = 1, PLAYBACK_MODE = 2, VOLUME = 4, PLAY_POSITION = 8, DETAIL_INFO = 16 };
    // The renderers asked for at most: the network task keeps far fewer.
    static constexpr int32_t MAX_RENDERERS = 25;

    explicit UpnpPlayerImpl(app::MediaApplication* application);
    ~UpnpPlayerImpl() override;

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

    // The network task's renderer messages; main thread, application mutex held.
    void handleRendererChange();
    void handleRendererStatusChange() { sendAttributes(127, false); }

    app::MediaApplication* getApplication() const { return m_Application; }

    // HMI volume 0..50 to the per mille of command 2104.
    static int32_t volumeToPerMille(int32_t volume);
    // Transport state code of the status reply to the HMI's playback state.
    static int32_t playbackStateOf(int32_t transportState);

private:
    static void checkId(const Text& rendererId);
    void send(qrn::common::ipc::RpcBuffer& command);
    void call(qrn::common::ipc::RpcBuffer& request, qrn::common::ipc::RpcBuffer& reply);
    void sendRendererCommand(int32_t command, const Text& rendererId);
    void sendRendererCommand(int32_t command, const Text& rendererId, int32_t value);
    void sendVolume(const Text& rendererId, int32_t relative, int32_t value);
    void sendAttributes(int32_t mask, bool forced);
    void sendPlaybackModeList();
    bool readRendererInfo(int32_t index, int32_t& code, std::string& id, std::string& name);

    hmi::dsi::upnp::DSIUPNPPlayerListener m_Listener;
    app::MediaApplication* m_Application;
};

}}}}
