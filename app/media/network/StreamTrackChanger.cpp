/*
 * Merges what is asked of the track changer into one pending request and works it off with one
 * task at a time. A call merges into m_Request and then calls startWork, which posts an Updater or
 * a Worker unless a task is running. A task copies what it needs in start, searches on its copies
 * in work and hands the result over in finish, where the members are replaced, startWork is called
 * again and the listener is told of the track. m_TaskRunning covers the time from posting to
 * finish, m_WorkerActive only that from a Worker's start to its finish.
 */
#include "app/media/network/StreamTrackChanger.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "app/media/network/EntryIds.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/StreamPlayer.h"
#include "app/media/network/Task.h"
#include "app/media/network/TaskRunner.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::media::upnp::percentEncode;
using qrn::media::upnp::soap::Fault;

namespace {

// The raw count of the steady clock, in whatever unit the clock has. It seeds m_Random, where the
// unit does not matter.
uint64_t tickCount()
{
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}

// Works off the pending request on the worker, on copies of the changer's
// range, mode, track and shuffler, and hands the result back in finish.
// The request is taken when the task starts, so that what was asked while
// the task waited in the runner's queue merges into it.
class StreamTrackChanger::Worker : public Task {
public:
    explicit Worker(StreamTrackChanger& owner) : m_Owner(owner), m_Gate(owner.m_Gate) {}

    void start(TaskContext&) override
    {
        // The request moves to the task and an empty one takes its place at once: the changer's
        // methods merge through m_Request without a null check, also while this task runs.
        m_Request = std::move(m_Owner.m_Request);
        m_Owner.m_Request.reset(new TrackRequest);
        m_State.backwards = m_Owner.m_Backwards;
        m_State.range = m_Owner.m_Range;
        m_State.mode = m_Owner.m_AppliedMode;
        m_State.track = m_Owner.m_Track;
        // The shuffler is lent as a pointer, so the changer must keep its own in place until the
        // task has finished. It is replaced or dropped in finishWorker only.
        m_State.shuffler = m_Owner.m_Shuffler.get();
        // The time is taken over and set to zero so that it counts once. If this run is cut short
        // as well, finishCancelledWorker stores a new value for the next one.
        m_EarlierMs = m_Owner.m_RequestSpentMs;
        m_Owner.m_RequestSpentMs = 0;
        m_Owner.m_WorkerActive = true;
    }

    bool isInterruptible() const override { return true; }

    void work(TaskContext& context) override
    {
        // Charged before the search begins, so that a request which is interrupted again and again
        // still comes to the end of its work limit.
        m_Owner.m_Runner.chargeWork(m_EarlierMs);
        StreamTrackChoice choice(m_Owner.m_Servers, m_Owner.m_Playlist, m_Gate, m_Owner.m_Reporter, m_Owner,
                                 m_Owner.m_Random, m_State);
        // An exception ends the search but not the task: finish still runs and hands over m_State
        // as the search left it.
        try {
            choice.run(context, *m_Request);
        } catch (const std::exception& error) {
            m_Owner.logLevel(5, "error: %s in Worker\n", error.what());
        }
    }

    void finish(TaskContext& context) override
    {
        // Cleared before the result is handled, as finishWorker may call requestLeftmost.
        // supersedeWork would otherwise take this Worker for a running one and cancel work that is
        // already over.
        m_Owner.m_WorkerActive = false;
        if (m_Owner.m_Runner.wasWorkCancelled())
            m_Owner.finishCancelledWorker(context, std::move(m_Request), m_Owner.m_Runner.getWorkTimeMs());
        else
            m_Owner.finishWorker(context, *m_Request, m_State);
    }

private:
    StreamTrackChanger& m_Owner;
    std::unique_ptr<TrackRequest> m_Request;
    // The gate's own addresses as they were when the task was made; the
    // task thread may change the changer's meanwhile.
    const StreamUrlGate m_Gate;
    StreamTrackChoice::State m_State;
    // What earlier, cut-short runs of the request took.
    uint32_t m_EarlierMs = 0;
};

// Finds the current track and range again after their server's content
// changed: folders by their ids, the item by its object id.
class StreamTrackChanger::Updater : public Task {
public:
    explicit Updater(StreamTrackChanger& owner) : m_Owner(owner), m_Browser(false) {}

    void start(TaskContext&) override
    {
        m_Range = m_Owner.m_Range;
        m_Track = m_Owner.m_Track;
        m_EarlierMs = m_Owner.m_UpdateSpentMs;
        m_Owner.m_UpdateSpentMs = 0;
    }

    bool isInterruptible() const override { return true; }

    void work(TaskContext& context) override
    {
        m_Owner.m_Runner.chargeWork(m_EarlierMs);
        m_Browser.getBudget().restart();
        // Range and track are looked up separately, each with its own server key and path, since
        // the track need not come from the range's server.
        if (m_Range.kind == StreamRange::ServerFolder)
            updateRoot(context);
        if (m_Track.kind == StreamLocation::ServerItem)
            updateLocation(context);
    }

    void finish(TaskContext& context) override
    {
        if (m_Owner.m_Runner.wasWorkCancelled()) {
            // Done again after the command that cut it short.
            m_Owner.logLevel(3, "Updater: cut short\n");
            m_Owner.m_UpdateRequested = true;
            m_Owner.m_UpdateSpentMs = m_Owner.m_Runner.getWorkTimeMs();
            // The copies of this run are dropped. The flag must be cleared before startWork, which
            // returns at once while it is set.
            m_Owner.m_TaskRunning = false;
            m_Owner.startWork(context);
            return;
        }
        m_Owner.finishUpdater(context, m_Range, m_Track);
    }

private:
    // No failure here clears the range. It is the track that decides in finishUpdater whether to
    // start over, and updateLocation clears it when its server, folder or object cannot be found.
    void updateRoot(TaskContext& context)
    {
        ServerInstance* server = m_Owner.m_Servers.findByKey(context, m_Range.value);
        if (server == nullptr) {
            m_Owner.logLevel(3, "lost server in updateRoot\n");
            return;
        }
        m_Owner.logLevel(3, "Updater::updateRoot()\n");
        try {
            // The indexes date from before the change of content, so they are dropped and
            // completePath works from the folder ids.
            m_Range.path.forgetIndexes();
            m_Browser.completePath(context, server->getContentDirectory(), m_Range.path);
        } catch (const Fault& fault) {
            m_Owner.logLevel(5, "fault: %s in updateRoot\n", fault.what());
            m_Owner.m_Reporter.reportFault(server->getKey(), server->getGeneration(), fault);
        } catch (const std::exception& error) {
            m_Owner.logLevel(5, "error: %s in updateRoot", error.what());
        }
    }

    void updateLocation(TaskContext& context)
    {
        ServerInstance* server = m_Owner.m_Servers.findByKey(context, m_Track.serverKey);
        if (server == nullptr) {
            m_Owner.logLevel(3, "lost server in updateLocation\n");
            m_Track.clear();
            return;
        }
        m_Owner.logLevel(3, "Updater::updateLocation()\n");
        try {
            BrowserPath path = m_Track.path;
            path.forgetIndexes();
            m_Browser.completePath(context, server->getContentDirectory(), path);
            m_Browser.setContainer(context, server->getContentDirectory(), path.getCurrentContainerId());
            bool found = false;
            // The old index goes along with the object id. The returned index is used only when
            // found is set; otherwise the list stays empty and the track is cleared below.
            const uint32_t index = m_Browser.findIndex(context, m_Track.objectId, m_Track.index, &found);
            DidlObjectList one;
            uint32_t total = 0;
            if (found)
                m_Browser.browse(context, index, 1, one, total);
            // Only the track's own object keeps it; whatever else now
            // stands at the position would be another track.
            if (one.empty() || one[0].id != m_Track.objectId || !StreamTrackChoice::isAudioItem(one[0])) {
                m_Track.clear();
                return;
            }
            // An empty state serves just to have takeServerItem fill in a track. finishUpdater
            // then compares the url, path and index of that track with those of the present one.
            StreamTrackChoice::State state;
            StreamTrackChoice choice(m_Owner.m_Servers, m_Owner.m_Playlist, m_Owner.m_Gate, m_Owner.m_Reporter,
                                     m_Owner, m_Owner.m_Random, state);
            choice.takeServerItem(*server, one[0], index, total, path);
            m_Track = state.track;
        } catch (const Fault& fault) {
            m_Owner.logLevel(5, "fault: %s in updateLocation\n", fault.what());
            m_Owner.m_Reporter.reportFault(server->getKey(), server->getGeneration(), fault);
            m_Track.clear();
        } catch (const std::exception& error) {
            m_Owner.logLevel(5, "error: %s in updateLocation", error.what());
            m_Track.clear();
        }
    }

    StreamTrackChanger& m_Owner;
    NetworkBrowser m_Browser;
    StreamRange m_Range;
    StreamLocation m_Track;
    uint32_t m_EarlierMs = 0;
};

StreamTrackChanger::StreamTrackChanger(const std::string& loggerName, ServerList& servers, const Playlist& playlist,
                                       TaskRunner& runner, StreamTrackChangerListener& listener,
                                       const FailureReporter& reporter, const StreamUrlGate& gate)
    : Loggable(loggerName), m_Servers(servers), m_Playlist(playlist), m_Runner(runner), m_Listener(listener),
      m_Reporter(reporter), m_Gate(gate), m_AppliedMode(0), m_RequestedMode(0), m_Backwards(0),
      m_Random(tickCount()), m_Request(new TrackRequest), m_UpdateRequested(false), m_TaskRunning(false),
      m_WorkerActive(false), m_RequestSpentMs(0), m_UpdateSpentMs(0), m_ServerLost(false)
{
}

StreamTrackChanger::~StreamTrackChanger() = default;

void StreamTrackChanger::advance(TaskContext& context, int32_t kind, int32_t count)
{
    // A step does not cut a running walk short. It merges into the pending request, which is
    // worked off when the walk has finished.
    m_Request->mergeAdvance(kind, count, m_Backwards);
    startWork(context);
}

void StreamTrackChanger::requestLeftmost(TaskContext& context)
{
    m_Request->mergeLeftmost();
    m_Backwards = 0;
    // Called ahead of startWork, so that the time of earlier runs is already zero when a new
    // Worker reads it.
    supersedeWork();
    startWork(context);
}

void StreamTrackChanger::setLocationUrl(TaskContext& context, const std::string& url)
{
    m_Request->mergeLocation();
    // locationKind tells which fields count: url for UrlText, indexOrId for PlaylistEntryId, and
    // serverKey, path and indexOrId for ServerItem. Values left in the other fields do no harm as
    // long as the kind is set along with them.
    m_Request->locationKind = TrackRequest::UrlText;
    m_Request->url = url;
    m_Backwards = 0;
    supersedeWork();
    startWork(context);
}

void StreamTrackChanger::setPlaylistIndex(TaskContext& context, int32_t entryId)
{
    m_Request->mergeLocation();
    m_Request->locationKind = TrackRequest::PlaylistEntryId;
    m_Request->indexOrId = entryId;
    m_Backwards = 0;
    supersedeWork();
    startWork(context);
}

void StreamTrackChanger::setPlaylistPosition(TaskContext& context, int32_t position)
{
    // The position is turned into an entry id at once, so that a change of the playlist before the
    // Worker runs does not make it mean another entry. A position without an entry is ignored.
    const PlaylistEntry* entry = m_Playlist.entryAt(position);
    if (entry != nullptr)
        setPlaylistIndex(context, entry->getId());
}

void StreamTrackChanger::setServerLocation(TaskContext& context, uint32_t serverKey, const BrowserPath& path,
                                           uint32_t index)
{
    m_Request->mergeLocation();
    m_Request->locationKind = TrackRequest::ServerItem;
    m_Request->serverKey = serverKey;
    m_Request->path = path;
    m_Request->indexOrId = static_cast<int32_t>(index);
    m_Backwards = 0;
    supersedeWork();
    startWork(context);
}

void StreamTrackChanger::setMode(TaskContext& context, int32_t mode)
{
    ModeRangeChange& change = m_Request->mergeChange();
    change.modeGiven = true;
    change.mode = mode;
    // Runs ahead of m_AppliedMode until a Worker has applied the change. playlistChanged reads it
    // so as not to bring back a mode that is about to be replaced.
    m_RequestedMode = mode;
    startWork(context);
}

void StreamTrackChanger::setRange(TaskContext& context, const std::vector<uint64_t>& ids)
{
    ModeRangeChange& change = m_Request->mergeChange();
    change.rangeGiven = true;
    change.rangeIds = ids;
    startWork(context);
}

void StreamTrackChanger::startWork(TaskContext&)
{
    // Nothing is lost by returning here: the request or the update flag stays set, and each finish
    // path clears m_TaskRunning and calls startWork again.
    if (m_TaskRunning)
        return;
    // The update goes first, so that a pending request, such as a step to the next track, starts
    // from the place the track has now.
    if (m_UpdateRequested) {
        m_TaskRunning = true;
        m_UpdateRequested = false;
        m_Runner.postNewTask(new Updater(*this));
        return;
    }
    if (m_Request->code != 0) {
        m_TaskRunning = true;
        m_Runner.postNewTask(new Worker(*this));
        return;
    }
    // With no task running and nothing pending, no mode change is under way any more, so the
    // requested mode falls back to the one in force.
    m_RequestedMode = m_AppliedMode;
}

// A location or the first track of the range replaces whatever the
// running Worker is looking for: its walk, which may take long on a slow
// or hostile server, is cut short rather than waited for, and the new
// place is looked for with the whole work limit.
void StreamTrackChanger::supersedeWork()
{
    m_RequestSpentMs = 0;
    // A Worker still waiting in the queue needs no cancelling, as it takes the merged request when
    // it starts. A running Updater is left to finish.
    if (m_WorkerActive)
        m_Runner.cancelWork();
}

// Nothing of a cut-short walk's result is taken: its request becomes the
// pending one again, with what was asked meanwhile merged into it as if it
// had come after it. It keeps the time its runs took, unless a later
// location or first-track request replaced what it looked for.
void StreamTrackChanger::finishCancelledWorker(TaskContext& context, std::unique_ptr<TrackRequest> request,
                                               uint32_t spentMs)
{
    std::unique_ptr<TrackRequest> later(std::move(m_Request));
    m_Request = std::move(request);
    m_Request->mergeLater(*later);
    // Say a run is cut short after 400 ms. With neither bit in the later request, 400 is kept and
    // charged to the next run; with either of them, the next run starts from 0.
    const bool replaced = (later->code & (TrackRequest::Location | TrackRequest::Leftmost)) != 0;
    m_RequestSpentMs = replaced ? 0 : spentMs;
    logLevel(3, "Worker: cut short after %u ms, request %s\n", spentMs, replaced ? "replaced" : "kept");
    m_TaskRunning = false;
    startWork(context);
}

void StreamTrackChanger::finishWorker(TaskContext& context, const TrackRequest& request,
                                      StreamTrackChoice::State& result)
{
    m_Range = result.range;
    m_AppliedMode = result.mode;
    m_Track = result.track;
    // A new shuffler wins over the dropped flag. When neither is given, the present shuffler goes
    // on with its marks and history.
    if (result.newShuffler != nullptr)
        m_Shuffler = std::move(result.newShuffler);
    else if (result.shufflerDropped)
        m_Shuffler.reset();
    m_TaskRunning = false;
    // The next task is posted before the listener hears of this result, so a listener that asks
    // getTrackState meanwhile gets Transitioning if more is to be done.
    startWork(context);
    // Recovery waits until no further task follows, because a request still pending may itself
    // lead to a track.
    if (m_ServerLost && !m_TaskRunning) {
        if (m_Track.kind != StreamLocation::None) {
            logLevel(2, "Server loss recovery not needed\n");
        } else {
            // setRange already posts a Worker. The call for the first track then joins the same
            // request or, if that Worker has started, cuts it short, so both are worked off
            // together either way.
            setRange(context, std::vector<uint64_t>());
            requestLeftmost(context);
            logLevel(2, "Server loss recovery\n");
        }
        m_ServerLost = false;
    }
    // Tells a request for a track from a mere change of mode or range. The listener is called in
    // both cases and gets the difference as its argument.
    const bool chosen =
        (request.code & (TrackRequest::Location | TrackRequest::Leftmost | TrackRequest::Advance)) != 0;
    if (chosen)
        logPosition();
    m_Listener.trackChanged(context, chosen);
}

void StreamTrackChanger::logPosition()
{
    switch (m_Track.kind) {
    case StreamLocation::ServerItem:
        logLevel(3, "location: index=%u/%u, folder='%s'\n", m_Track.index, m_Track.count,
                 m_Track.path.getCurrentContainerId().c_str());
        break;
    case StreamLocation::DirectUrl:
        logLevel(3, "location: direct\n");
        break;
    case StreamLocation::PlaylistEntry:
        logLevel(3, "location: playlistId=%d\n", m_Track.entryId);
        break;
    default:
        logLevel(3, "location: no track\n");
        break;
    }
}

void StreamTrackChanger::finishUpdater(TaskContext& context, StreamRange& range, StreamLocation& track)
{
    m_TaskRunning = false;
    startWork(context);
    // The range and track found by the Updater are not taken over here. An empty range and its
    // first track are asked for instead, and the listener hears of the outcome from finishWorker.
    if (track.kind == StreamLocation::None) {
        logLevel(3, "Updater: track lost\n");
        setRange(context, std::vector<uint64_t>());
        requestLeftmost(context);
        return;
    }
    // 1 stands for another url, 2 for the same url at another place, 0 for no difference. A track
    // that moved from index 4 to 6 with its url unchanged gives 2, and the listener is called with
    // false.
    int result = 0;
    if (track.url != m_Track.url) {
        result = 1;
        logLevel(3, "Updater: track change\n");
    } else if ((range.kind == StreamRange::ServerFolder && range.path != m_Range.path) ||
               (track.kind == StreamLocation::ServerItem &&
                (track.path != m_Track.path || track.index != m_Track.index))) {
        result = 2;
        logLevel(3, "Updater: ID change\n");
    } else {
        logLevel(3, "Updater: no change\n");
    }
    // Stored even when nothing is reported, since the count or the tags may differ while url, path
    // and index agree.
    m_Range = range;
    m_Track = track;
    if (result != 0)
        m_Listener.trackChanged(context, result == 1);
}

void StreamTrackChanger::playlistChanged(TaskContext& context)
{
    if (m_Track.kind != StreamLocation::PlaylistEntry)
        return;
    int32_t position = m_Playlist.indexOf(m_Track.entryId);
    // The current entry is gone, so the first one takes its place. In an empty playlist there is
    // none at 0 either, which leads to the request for the first track below.
    if (position < 0)
        position = 0;
    const PlaylistEntry* entry = m_Playlist.entryAt(position);
    if (entry == nullptr) {
        requestLeftmost(context);
        return;
    }
    if (entry->getId() != m_Track.entryId)
        setPlaylistIndex(context, entry->getId());
    // A shuffler's number of positions is fixed when it is made, so after a change of the list the
    // shuffle mode is asked for again and the Worker handles it anew.
    if (StreamTrackChoice::isShuffleMode(m_RequestedMode))
        setMode(context, m_RequestedMode);
}

void StreamTrackChanger::serverContentChanged(TaskContext& context, ServerInstance& server)
{
    if (m_Track.kind != StreamLocation::ServerItem || m_Track.serverKey != server.getKey())
        return;
    // A flag is enough: several changes during one task end in a single update. startWork clears
    // it on posting, so a change that comes while an Updater runs leads to another one.
    m_UpdateRequested = true;
    startWork(context);
}

void StreamTrackChanger::serverRemoved(TaskContext& context, ServerInstance& server)
{
    if (m_Track.kind != StreamLocation::ServerItem || m_Track.serverKey != server.getKey())
        return;
    // The running task may be leaving this server already, so the loss is just noted. finishWorker
    // looks at the note once no further task is left.
    if (m_TaskRunning) {
        m_ServerLost = true;
        return;
    }
    setRange(context, std::vector<uint64_t>());
    requestLeftmost(context);
}

bool StreamTrackChanger::getTrack(TaskContext&, std::string& url, int32_t& fileType,
                                  qrn::media::demux::TrackMetadata& tags) const
{
    // Unlike getCurrentEntryId, this answers during a running task too, with the track held until
    // then. On false the output arguments are left as they were.
    if (m_Track.kind == StreamLocation::None)
        return false;
    url = m_Track.url;
    fileType = m_Track.fileType;
    tags = m_Track.tags;
    return true;
}

int32_t StreamTrackChanger::unplayableLimit() const
{
    // One pass over the whole list: every entry had its chance.
    if (m_Track.kind == StreamLocation::PlaylistEntry && m_Playlist.size() > 0)
        return static_cast<int32_t>(std::min<size_t>(m_Playlist.size(), std::numeric_limits<int32_t>::max()));
    return StreamPlayer::SERVER_SPIN_LIMIT;
}

StreamTrackChanger::TrackState StreamTrackChanger::getTrackState() const
{
    // Comes before the look at the track: during a task m_Track still holds the previous one,
    // which may be about to go. This covers Updaters and queued tasks as well.
    if (m_TaskRunning)
        return Transitioning;
    return m_Track.kind != StreamLocation::None ? HasTrack : NoTrack;
}

bool StreamTrackChanger::getCurrentEntryId(TaskContext&, uint64_t& id) const
{
    if (m_TaskRunning)
        return false;
    switch (m_Track.kind) {
    case StreamLocation::PlaylistEntry:
        id = makeEntryId(TagPlaylistEntry, static_cast<uint32_t>(m_Track.entryId));
        return true;
    case StreamLocation::ServerItem:
        // Made from the depth of the folder path and the index: the eighth item of a folder three
        // levels down gives 3 and 7. The folders above it are written by writeCurrentPath with the
        // levels 0 to 2.
        id = makeEntryId(TagItem, static_cast<uint32_t>(m_Track.path.size()), m_Track.index);
        return true;
    case StreamLocation::DirectUrl:
        id = DIRECT_URL_ENTRY_ID;
        return true;
    default:
        return false;
    }
}

void StreamTrackChanger::writeCurrentPath(TaskContext& context, RpcBuffer& out) const
{
    if (m_Track.kind == StreamLocation::PlaylistEntry) {
        out.storeInt(2);
        writeRootEntry(out);
        writeQueueEntry(out);
        return;
    }
    if (m_Track.kind == StreamLocation::ServerItem) {
        const ServerInstance* server = m_Servers.findByKey(context, m_Track.serverKey);
        if (server == nullptr)
            return;
        // The count goes first and must match the entries that follow: root, server and one for
        // each folder, so 5 for a path of three folders.
        out.storeInt(static_cast<int32_t>(2 + m_Track.path.size()));
        writeRootEntry(out);
        writeServerEntry(out, *server);
        for (size_t i = 0; i < m_Track.path.size(); ++i)
            writePathEntry(out, static_cast<uint32_t>(i), m_Track.path[i]);
        return;
    }
    // A direct url has no place in the tree, so like no track at all it gives the root alone.
    out.storeInt(1);
    writeRootEntry(out);
}

bool StreamTrackChanger::getPlayContainer(TaskContext& context, std::string& containerId, std::string& objectId,
                                          std::string& trackUrl, std::string& transportUri, int32_t& trackIndex,
                                          int32_t& trackCount) const
{
    // The track's url stands in both until something better is found below: a container URI for a
    // known server, the entry's own URI for a playlist entry.
    trackUrl = m_Track.url;
    transportUri = m_Track.url;
    containerId.clear();
    objectId.clear();
    switch (m_Track.kind) {
    case StreamLocation::ServerItem: {
        containerId = m_Track.path.getCurrentContainerId();
        objectId = m_Track.objectId;
        trackIndex = static_cast<int32_t>(m_Track.index);
        trackCount = static_cast<int32_t>(m_Track.count);
        const ServerInstance* server = m_Servers.findByKey(context, m_Track.serverKey);
        if (server != nullptr) {
            // The ids are text from the server and may hold characters such as & or =, which would
            // split the query, so each is encoded by itself. The index is a plain number and needs
            // no encoding.
            transportUri = "dlna-playcontainer://" + percentEncode(server->getUdn()) + "?sid=" +
                           percentEncode(server->getContentDirectoryId()) + "&cid=" + percentEncode(containerId) +
                           "&fid=" + percentEncode(objectId) + "&fii=" + std::to_string(m_Track.index);
        }
        return true;
    }
    case StreamLocation::DirectUrl:
        trackIndex = 0;
        trackCount = 1;
        return true;
    case StreamLocation::PlaylistEntry: {
        // Negative when the entry has left the playlist. The caller then gets that index along
        // with true, and the transport URI stays the track's url.
        trackIndex = m_Playlist.indexOf(m_Track.entryId);
        trackCount = static_cast<int32_t>(m_Playlist.size());
        const PlaylistEntry* entry = trackIndex >= 0 ? m_Playlist.entryAt(trackIndex) : nullptr;
        if (entry != nullptr)
            transportUri = entry->getUri();
        return true;
    }
    default:
        return false;
    }
}

}}}}
