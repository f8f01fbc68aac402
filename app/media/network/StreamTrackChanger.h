// Knows what the network source plays: the current track (a pushed-playlist
// entry, a media server's audio item or a direct URL), the current range
// (everything, one server folder with its sub-folders, or the pushed
// playlist) and the play mode. The network task, the stream player and the
// renderer ask it for changes; finding a track means browsing servers, so
// requests merge into one pending request that a Worker task works off on
// the network worker (StreamTrackChoice) and hands back on the task
// thread. Both tasks are interruptible walks: a new location or first-track
// request, or a later command of the application or of a control point,
// cuts the walk in progress short instead of waiting behind it. A cut-short
// request is worked off again after the command, merged with what was asked
// meanwhile, and the time its runs took counts against its work limit, so
// that it stays bounded in all. An Updater task refreshes the track and
// range after the track's server reported changed content. When the
// track's server goes away the changer falls back to the root range and
// its first track.
//
// Used on the network task's thread only; between tasks its state changes
// only in a task's finish, and only one of its tasks exists at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/StreamLocation.h"
#include "app/media/network/StreamShuffler.h"
#include "app/media/network/StreamTrackChoice.h"
#include "app/media/network/StreamTrackChangerListener.h"
#include "app/media/network/StreamUrlGate.h"
#include "app/media/network/TaskContext.h"
#include "app/media/network/TrackRequest.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/ShuffleRandom.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class Playlist;
class ServerInstance;
class ServerList;
class TaskRunner;

class StreamTrackChanger : public qrn::media::common::Loggable {
public:
    enum TrackState { NoTrack = 0, Transitioning = 1, HasTrack = 2 };

    // The gate is the decoder's: a direct URL it refuses becomes the track
    // unresolved, for the decoder control to refuse when it is played.
    StreamTrackChanger(const std::string& loggerName, ServerList& servers, const Playlist& playlist,
                       TaskRunner& runner, StreamTrackChangerListener& listener, const FailureReporter& reporter,
                       const StreamUrlGate& gate);
    ~StreamTrackChanger() override;
    StreamTrackChanger(const StreamTrackChanger&) = delete;
    StreamTrackChanger& operator=(const StreamTrackChanger&) = delete;

    // kind: TrackRequest::AdvanceKind; automatic count 1: not playable.
    void advance(TaskContext& context, int32_t kind, int32_t count);
    void requestLeftmost(TaskContext& context);
    void setLocationUrl(TaskContext& context, const std::string& url);
    void setPlaylistIndex(TaskContext& context, int32_t entryId);
    void setPlaylistPosition(TaskContext& context, int32_t position);
    void setServerLocation(TaskContext& context, uint32_t serverKey, const BrowserPath& path, uint32_t index);
    void setMode(TaskContext& context, int32_t mode);
    void setRange(TaskContext& context, const std::vector<uint64_t>& ids);

    void playlistChanged(TaskContext& context);
    void serverContentChanged(TaskContext& context, ServerInstance& server);
    void serverRemoved(TaskContext& context, ServerInstance& server);

    bool getTrack(TaskContext& context, std::string& url, int32_t& fileType,
                  qrn::media::demux::TrackMetadata& tags) const;
    TrackState getTrackState() const;
    bool getCurrentEntryId(TaskContext& context, uint64_t& id) const;
    void writeCurrentPath(TaskContext& context, qrn::common::ipc::RpcBuffer& out) const;
    bool getPlayContainer(TaskContext& context, std::string& containerId, std::string& objectId,
                          std::string& trackUrl, std::string& transportUri, int32_t& trackIndex,
                          int32_t& trackCount) const;

    // The not-playable ends in a row after which the player stops: the
    // pushed playlist's size for its entries, else 100.
    int32_t unplayableLimit() const;

    const StreamLocation& getLocation() const { return m_Track; }
    // The decoder's gate; safe on any thread.
    const StreamUrlGate& getGate() const { return m_Gate; }
    const StreamRange& getRange() const { return m_Range; }
    int32_t getMode() const { return m_AppliedMode; }
    int32_t getRequestedMode() const { return m_RequestedMode; }

private:
    class Worker;
    class Updater;

    void startWork(TaskContext& context);
    void supersedeWork();
    void finishWorker(TaskContext& context, const TrackRequest& request, StreamTrackChoice::State& result);
    void finishCancelledWorker(TaskContext& context, std::unique_ptr<TrackRequest> request, uint32_t spentMs);
    void finishUpdater(TaskContext& context, StreamRange& range, StreamLocation& track);
    void logPosition();

    ServerList& m_Servers;
    const Playlist& m_Playlist;
    TaskRunner& m_Runner;
    StreamTrackChangerListener& m_Listener;
    const FailureReporter& m_Reporter;
    const StreamUrlGate& m_Gate;
    StreamLocation m_Track;
    StreamRange m_Range;
    int32_t m_AppliedMode;
    int32_t m_RequestedMode;
    int32_t m_Backwards;
    qrn::media::playlist::ShuffleRandom m_Random;
    std::unique_ptr<StreamShuffler> m_Shuffler;
    std::unique_ptr<TrackRequest> m_Request;
    bool m_UpdateRequested;
    bool m_TaskRunning;
    // A Worker is between its start and finish.
    bool m_WorkerActive;
    // What the cut-short runs of the pending request and of the requested
    // update have taken so far.
    uint32_t m_RequestSpentMs;
    uint32_t m_UpdateSpentMs;
    bool m_ServerLost;
};

}}}}
