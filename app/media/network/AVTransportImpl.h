// The transport of the unit's MediaRenderer: carries out the AVTransport:3
// actions that control points send and keeps the service's state variables
// in step with the network source's playback side.
//
// The transport says only what is so. There is one instance, 0 (718 for
// any other). A URI that the unit will not fetch (see StreamUrlGate) is
// refused at once with 716 and changes nothing, and so is a Play right
// after it (the earlier track is not what the control point means to
// play; any other command ends that); a seek target that is
// malformed, negative or past the known end of the track gets 711. The
// transport is PLAYING only once the decoder has started the track's audio
// (TRANSITIONING before), and TransportStatus is ERROR_OCCURRED while the
// player stands stopped because its tracks could not be played, until the
// next Play or chosen track (SetAVTransportURI, a playlist, Next, ...).
//
// Actions arrive on the HTTP server thread. Queries are answered at once
// from the state variables; commands are checked at once (bad arguments
// throw soap::Fault with the UPnP error code) and then posted as SyncTasks
// to the network task, where they act on the stream player and the track
// changer after the answer has gone. The network task forwards its
// listener calls to the operations taking a TaskContext, on its own
// thread. Static playlists are assembled here from their chunks and handed
// to NetworkTask::setPlaylist; a playlist still waiting for the network
// task when the next one is complete is replaced by it, so that pushes in
// quick succession neither pile up nor keep the task merging lists that no
// control point expects any more. The other commands wait in a short queue
// of their own: one of the same kind as the last one waiting replaces it
// (steps add up), and past MAX_WAITING_ACTIONS a command is answered with
// fault 501. A command cuts the network worker's walk through a server
// short instead of waiting behind it. MediaRendererDevice owns the object and
// serves its service under "/avt".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/media/network/PlaylistParser.h"
#include "app/media/network/SyncTask.h"
#include "app/media/network/TaskContext.h"
#include "app/media/network/services/AVTransport.h"
#include "app/media/network/services/AVTransportService.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace demux {
class TrackMetadata;
}}}

namespace qrn { namespace media { namespace upnp { namespace soap {
class Notifier;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTask;
class ServerList;
class StreamDecoderControl;
class StreamPlayer;
class StreamTrackChanger;
class TaskRunner;

class AVTransportImpl : public services::AVTransport, private qrn::media::common::Loggable {
public:
    // What GetPlaylistInfo announces and SetStaticPlaylist enforces.
    static constexpr uint32_t PLAYLIST_CHUNK_MAX = 20480;
    static constexpr uint32_t PLAYLIST_TOTAL_MAX = 102400;
    // Commands that may wait for the network task.
    static constexpr size_t MAX_WAITING_ACTIONS = 8;

    // None of the pointers is owned; the server list is not used.
    AVTransportImpl(TaskRunner* runner, StreamPlayer* player, StreamTrackChanger* changer,
                    StreamDecoderControl* decoder, ServerList* servers, NetworkTask* task);
    ~AVTransportImpl() override;
    AVTransportImpl(const AVTransportImpl&) = delete;
    AVTransportImpl& operator=(const AVTransportImpl&) = delete;

    services::AVTransportService& getService() { return m_Service; }
    // Once, by the device set-up: LastChange events through `notifier`,
    // which owns the observer from then on.
    void attachLastChange(qrn::media::upnp::soap::Notifier* notifier);

    // services::AVTransport, on the HTTP server thread.
    void setAVTransportURI(uint32_t instanceId, const std::string& uri, const std::string& uriMetaData) override;
    void getMediaInfo(uint32_t instanceId, uint32_t& nrTracks, std::string& mediaDuration, std::string& currentUri,
                      std::string& currentUriMetaData, std::string& nextUri, std::string& nextUriMetaData,
                      std::string& playMedium, std::string& recordMedium, std::string& writeStatus) override;
    void getMediaInfoExt(uint32_t instanceId, std::string& currentType, uint32_t& nrTracks,
                         std::string& mediaDuration, std::string& currentUri, std::string& currentUriMetaData,
                         std::string& nextUri, std::string& nextUriMetaData, std::string& playMedium,
                         std::string& recordMedium, std::string& writeStatus) override;
    void getTransportInfo(uint32_t instanceId, std::string& currentTransportState,
                          std::string& currentTransportStatus, std::string& currentSpeed) override;
    void getPositionInfo(uint32_t instanceId, uint32_t& track, std::string& trackDuration,
                         std::string& trackMetaData, std::string& trackUri, std::string& relTime,
                         std::string& absTime, int32_t& relCount, uint32_t& absCount) override;
    void getDeviceCapabilities(uint32_t instanceId, std::string& playMedia, std::string& recMedia,
                               std::string& recQualityModes) override;
    void getTransportSettings(uint32_t instanceId, std::string& playMode, std::string& recQualityMode) override;
    void stop(uint32_t instanceId) override;
    void play(uint32_t instanceId, const std::string& speed) override;
    void pause(uint32_t instanceId) override;
    void seek(uint32_t instanceId, const std::string& unit, const std::string& target) override;
    void next(uint32_t instanceId) override;
    void previous(uint32_t instanceId) override;
    void setStaticPlaylist(uint32_t instanceId, const std::string& data, uint32_t dataLength, uint32_t offset,
                           uint32_t totalLength, const std::string& mimeType, const std::string& extendedType,
                           const std::string& startObj, const std::string& startGroup, uint8_t seamless) override;
    std::string getPlaylistInfo(uint32_t instanceId, const std::string& playlistType) override;

    // The playback side's reports, on the network task thread.
    void updateTransportState(TaskContext& context, int32_t previousState);
    // `speed` in 1/256 of normal speed.
    void setPlaySpeed(TaskContext& context, int16_t speed);
    void updateTransportStatus(TaskContext& context, int32_t stopFlag);
    void setPosition(TaskContext& context, uint32_t seconds);
    void setTrackDuration(TaskContext& context, uint32_t seconds);
    void onTagRead(TaskContext& context);
    void onNewTrack(TaskContext& context, bool locationChanged);
    // The pushed playlist changed: the current track's number and the
    // track count follow it, the rest of the track stays.
    void playlistChanged(TaskContext& context);

    // The speed the player is asked for: whole multiples of normal speed in
    // 1/256, limited to the signed 16-bit range.
    static int16_t playerSpeed(int32_t speed);
    // The DIDL-Lite item of a track: the object and container ids of a
    // server track (empty for pushed content) and the decoder's tags.
    static std::string trackMetaData(const std::string& objectId, const std::string& containerId,
                                     const qrn::media::demux::TrackMetadata& tags);

private:
    class BaseForegroundTask;
    class PlayTask;
    class StopTask;
    class SeekTask;
    class SkipTask;
    class SetURL;
    class PlaylistTask;
    class ActionTask;

    // What the track changer tells of its current track.
    struct PlayContainer {
        std::string containerId;
        std::string objectId;
        std::string trackUrl;
        std::string transportUri;
        int32_t index = 0;
        int32_t count = 0;
    };

    static void checkInstance(uint32_t instanceId);
    // A seek target of the time units, in seconds; false when malformed.
    static bool readTimeTarget(const std::string& text, uint32_t& seconds);
    bool beyondTrack(uint32_t seconds);
    void setInitialValues();
    bool currentTrack(TaskContext& context, PlayContainer& track) const;
    // HTTP server thread; fault 501 when too many commands wait.
    void post(BaseForegroundTask* task);
    // HTTP server thread: a finished playlist goes to the network task.
    void handOver(std::unique_ptr<Playlist> playlist, bool seamless);
    void setTrack(const std::string& trackUri, const std::string& transportUri, uint32_t track, uint32_t count);
    void takeTrack(TaskContext& context);
    std::string playModeText() const;

    services::AVTransportService m_Service;
    TaskRunner* m_Runner;
    StreamPlayer* m_Player;
    StreamTrackChanger* m_Changer;
    StreamDecoderControl* m_Decoder;
    NetworkTask* m_Task;
    // The chunks of SetStaticPlaylist; HTTP server thread only.
    PlaylistParser m_Parser;
    uint32_t m_NextPlaylistOffset;
    // The last SetAVTransportURI was refused and no other command has come
    // since: a Play would start the earlier track, which the control point
    // no longer means, and is refused as well. HTTP server thread only.
    bool m_CastRefused;
    // The finished playlist waiting for its task on the network task; set
    // on the HTTP server thread, taken on the network task thread.
    std::mutex m_WaitingMutex;
    std::unique_ptr<Playlist> m_WaitingPlaylist;
    bool m_WaitingSeamless;
    // The commands waiting for the network task, oldest first (guarded by
    // the same mutex).
    std::deque<std::unique_ptr<BaseForegroundTask>> m_WaitingActions;
    bool m_PlaylistTaskPosted;
};

}}}}
