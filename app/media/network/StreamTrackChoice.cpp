/*
 * Works off one merged track request on a State: it changes mode and range, looks up the asked
 * track and steps forwards or backwards. run() takes the request's parts in a fixed order, and
 * each part reads what the one before left in m_State, so track, range, mode and shuffler always
 * belong together. Server tracks are found by walking folders through m_Browser, playlist tracks
 * by their position in the pushed playlist. A track of kind None is the shared sign for "nothing
 * found"; callers test it to choose a fallback. Exceptions from browsing are caught close to the
 * walk and mostly become that sign, or let the walk wrap round.
 */
#include "app/media/network/StreamTrackChoice.h"

#include <cstring>
#include <exception>
#include <strings.h>

#include "app/media/network/EntryIds.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/PlayContainerUri.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::soap::Fault;

namespace {

// Pairs a MIME type or a file extension with a file type number. Both tables use the same numbers,
// so "audio/mpeg" and ".mp3" both give 1; a new format should get one number in both.
struct TypeName {
    const char* name;
    int32_t type;
};

const TypeName MIME_TYPES[] = {
    {"audio/mpeg", 1}, {"audio/x-ms-wma", 6}, {"audio/ms-wma", 6}, {"audio/mp4", 7},
    {"audio/wav", 9},  {"audio/aac", 2},      {"audio/ogg", 5},    {"audio/vorbis", 5},
    {"application/ogg", 5}, {"audio/x-flac", 10}, {"audio/flac", 10},
};

// The entries keep their leading dot, because fileTypeForExtension() compares from the dot
// onwards.
const TypeName EXTENSIONS[] = {
    {".mp3", 1}, {".wma", 6}, {".m4a", 7}, {".m4b", 7}, {".m4p", 7}, {".mp4", 7}, {".m4v", 7}, {".3gp", 7},
    {".wav", 9}, {".aac", 2}, {".ogg", 5}, {".oga", 5}, {".ogx", 5}, {".ogv", 5}, {".ogm", 5}, {".flac", 10},
};

const char* const AUDIO_ITEM_CLASS = "object.item.audioItem";
const char* const HTTP_GET = "http-get";
const char* const HTTP_SCHEME = "http";

}

// Keeps references to what it is given, so these objects, the State above all, must outlive it.
// Results go straight into the State; there is no separate step that hands them over.
StreamTrackChoice::StreamTrackChoice(ServerList& servers, const Playlist& playlist, const StreamUrlGate& gate,
                                     const FailureReporter& reporter, qrn::media::common::Loggable& logger,
                                     qrn::media::playlist::ShuffleRandom& random, State& state)
    : m_Servers(servers), m_Playlist(playlist), m_Gate(gate), m_Reporter(reporter), m_Log(logger), m_Random(random),
      m_State(state), m_Browser(false)
{
}

// The range a walk may spread to when its own folder or list is used up. The four Medium and
// Device modes widen it to Root whatever the range is; the other modes stay within the range's
// kind.
int32_t StreamTrackChoice::scopeOf(int32_t mode, int32_t rangeKind)
{
    switch (mode) {
    case RepeatMedium:
    case RepeatDevice:
    case MixMedium:
    case MixDevice:
        return StreamRange::Root;
    default:
        return rangeKind;
    }
}

// Compares without regard to case. 0 means unknown, and bestResource() still accepts a resource
// with that type.
int32_t StreamTrackChoice::fileTypeForMime(const std::string& mime)
{
    for (const TypeName& entry : MIME_TYPES) {
        if (strcasecmp(entry.name, mime.c_str()) == 0)
            return entry.type;
    }
    return 0;
}

int32_t StreamTrackChoice::fileTypeForExtension(const std::string& url)
{
    const size_t dot = url.rfind('.');
    if (dot == std::string::npos)
        return 0;
    const std::string extension = url.substr(dot);
    for (const TypeName& entry : EXTENSIONS) {
        if (strcasecmp(entry.name, extension.c_str()) == 0)
            return entry.type;
    }
    return 0;
}

// Rates how near a resource's host is to the server by the common prefix of their addresses. 0
// means not usable, so a resource that is not plain HTTP can't win in bestResource().
int StreamTrackChoice::resourceScore(const std::string& protocol, const std::string& url,
                                     const NetworkAddress& server)
{
    if (protocol != HTTP_GET)
        return 0;
    const qrn::media::upnp::URL parsed(url);
    if (parsed.getScheme() != HTTP_SCHEME || url.compare(0, 7, "http://") != 0)
        return 0;
    const NetworkAddress host(parsed.getAuthority());
    return host.getCommonPrefix(server);
}

// Picks the resource with the highest score. Because the comparison is strict, the first of equals
// wins and a score of 0 is not taken: scores 8, 24, 24 choose the second. Without a usable
// resource the outputs become an empty URL and type 0, and the result is false.
bool StreamTrackChoice::bestResource(const DidlObject& item, const NetworkAddress& server, std::string& url,
                                     int32_t& fileType)
{
    int best = 0;
    const DidlResource* chosen = nullptr;
    for (const DidlResource& resource : item.resources) {
        const int score = resourceScore(resource.protocol, resource.url, server);
        if (score > best) {
            best = score;
            chosen = &resource;
        }
    }
    url = chosen != nullptr ? chosen->url : std::string();
    fileType = chosen != nullptr ? fileTypeForMime(chosen->mimeType) : 0;
    return chosen != nullptr;
}

// Accepts the audio class itself and classes derived from it. The character after the prefix must
// be a dot, so "object.item.audioItem.musicTrack" passes and "object.item.audioItemX" does not. A
// shorter string fails the comparison first, which keeps the index in bounds.
bool StreamTrackChoice::isAudioItem(const DidlObject& object)
{
    const size_t length = std::strlen(AUDIO_ITEM_CLASS);
    return object.upnpClass.compare(0, length, AUDIO_ITEM_CLASS) == 0 &&
           (object.upnpClass.size() == length || object.upnpClass[length] == '.');
}

ServerInstance* StreamTrackChoice::server(TaskContext& context, uint32_t key)
{
    return m_Servers.findByKey(context, key);
}

// The path length handed to the container walks as their lower limit. The folder modes use the
// current track's folder, the tree modes the range's folder. 0 sets no limit, and wrapForward()
// and wrapBackward() also read it as "search the server from its top".
uint32_t StreamTrackChoice::minimumDepth() const
{
    if (m_State.range.kind != StreamRange::ServerFolder)
        return 0;
    switch (m_State.mode) {
    case RepeatFolder:
    case MixFolder:
        return static_cast<uint32_t>(m_State.track.path.size());
    case RepeatTree:
    case MixTree:
        return static_cast<uint32_t>(m_State.range.path.size());
    default:
        return 0;
    }
}

// Splits SOAP faults from other exceptions: a fault goes to the failure reporter together with the
// server's key and generation, anything else is just logged. The pointer form of dynamic_cast
// gives null for another type instead of throwing.
void StreamTrackChoice::reportFault(const ServerInstance& server, const std::exception& error, const char* step)
{
    const Fault* fault = dynamic_cast<const Fault*>(&error);
    if (fault != nullptr) {
        m_Log.logLevel(5, "fault: %s in %s\n", fault->what(), step);
        m_Reporter.reportFault(server.getKey(), server.getGeneration(), *fault);
    } else {
        m_Log.logLevel(5, "exception in %s\n", step);
    }
}

// The order matters: the first mode change sets the range and shuffler that the location,
// first-track and step parts work with, while the second takes effect after the step, so the step
// still runs under the earlier mode.
void StreamTrackChoice::run(TaskContext& context, const TrackRequest& request)
{
    m_Browser.getBudget().restart();
    if (request.code & TrackRequest::FirstChange)
        processMode(context, request.first);
    if (request.code & TrackRequest::Location) {
        // A copy, not a reference, since processAbsolute() clears the track while it works. If the
        // new location ends as None, the earlier one is looked up again from this copy.
        const StreamLocation before = m_State.track;
        processAbsolute(context, request);
        if (m_State.track.kind == StreamLocation::None)
            processLocation(context, before);
    }
    if (request.code & TrackRequest::Leftmost) {
        processLeftmost(context, m_State.range.kind, "request");
        // An empty range falls back to the root search just in modes whose scope is Root. In the
        // others the track stays None. A range that is Root already has had that search and is not
        // tried twice.
        if (m_State.track.kind == StreamLocation::None && m_State.range.kind != StreamRange::Root &&
            scopeOf(m_State.mode, m_State.range.kind) == StreamRange::Root)
            processLeftmost(context, StreamRange::Root, "failure");
    }
    if (request.code & TrackRequest::Advance) {
        switch (request.advanceKind) {
        case TrackRequest::Absolute:
            processAdvance(context, request.advanceCount, true);
            break;
        case TrackRequest::Automatic:
            // Count 0 is the normal end of a track: RepeatTrack steps by 0 and so stays, other
            // modes step by 1. Any other count means the track was not playable; then the step
            // goes on in the direction last used, even in RepeatTrack, which would otherwise stay
            // on the same track.
            if (request.advanceCount == 0)
                processAdvance(context, m_State.mode == RepeatTrack ? 0 : 1, false);
            else
                processAdvance(context, m_State.backwards ? -1 : 1, false);
            break;
        default:
            processAdvance(context, request.advanceCount, false);
            break;
        }
    }
    if (request.code & TrackRequest::SecondChange)
        processMode(context, request.second);
}

// ---- play mode and range -------------------------------------------------

void StreamTrackChoice::processMode(TaskContext& context, const ModeRangeChange& change)
{
    m_Log.logLevel(2, "Worker::processMode()\n");
    if (change.modeGiven)
        m_State.mode = change.mode;
    if (change.rangeGiven)
        applyRange(context, change.rangeIds);
    // Without a change the shuffler is kept, and with it the record of what was played.
    if (!change.given())
        return;
    // Must come after mode and range are set, since the new shuffler's size depends on both.
    dropShuffler();
    if (isShuffleMode(m_State.mode))
        createNewShuffler(context);
}

// Turns a list of entry ids into a range. A leading root id is optional, and a list with nothing
// else gives the default range. For example root, server, a, b starts at index 1 with the server
// and makes a path of two items from a and b. An id of another kind or an unknown server leaves
// the range as it was.
void StreamTrackChoice::applyRange(TaskContext& context, const std::vector<uint64_t>& ids)
{
    size_t next = !ids.empty() && ids[0] == ROOT_ENTRY_ID ? 1 : 0;
    if (next == ids.size()) {
        m_State.range = StreamRange();
        return;
    }
    if (ids[next] == QUEUE_ENTRY_ID) {
        m_State.range = StreamRange();
        m_State.range.kind = StreamRange::Pushed;
        return;
    }
    if (entryIdTag(ids[next]) != TagServer) {
        m_Log.logLevel(5, "invalid mode in processMode\n");
        return;
    }
    ServerInstance* found = server(context, entryIdValue(ids[next]));
    if (found == nullptr)
        return;
    StreamRange range;
    range.kind = StreamRange::ServerFolder;
    range.value = found->getKey();
    // Ids beyond MAX_ITEMS are dropped, so a long list gives a folder higher up instead of
    // overflowing the path.
    for (++next; next < ids.size() && range.path.size() < BrowserPath::MAX_ITEMS; ++next) {
        PathItem item;
        item.index = entryIdIndex(ids[next]);
        // Marks that just the index of this item is known yet; completePath() has to run before
        // the path's container id can be used for browsing.
        item.m_Availability = BrowserPath::HaveIndex;
        range.path.append(item);
    }
    try {
        m_Browser.completePath(context, found->getContentDirectory(), range.path);
        // Assigned after completePath() has succeeded, so a half-resolved path does not get into
        // the state. If it throws, the range becomes the default one and the earlier range is not
        // kept.
        m_State.range = range;
        m_Reporter.reportSuccess(found->getKey());
    } catch (const std::exception& error) {
        reportFault(*found, error, "processMode");
        m_State.range = StreamRange();
    }
}

// m_State.shuffler is a plain pointer that may point into newShuffler, so both are cleared
// together or it would dangle. The flag records that the shuffler the run began with is no longer
// in use, and it stays set when a new one is made.
void StreamTrackChoice::dropShuffler()
{
    m_State.shuffler = nullptr;
    m_State.newShuffler.reset();
    m_State.shufflerDropped = true;
}

void StreamTrackChoice::createNewShuffler(TaskContext& context)
{
    uint32_t n = 0;
    switch (scopeOf(m_State.mode, m_State.range.kind)) {
    case StreamRange::ServerFolder: {
        ServerInstance* found = server(context, m_State.range.value);
        if (found == nullptr)
            return;
        try {
            DidlObjectList none;
            m_Browser.setContainer(context, found->getContentDirectory(),
                                   m_State.range.path.getCurrentContainerId());
            // Just the total in n is wanted here. It counts the folder's direct children of every
            // class, which is why pickNext() has to pass over those that are not audio items.
            m_Browser.browse(context, 0, 0, none, n);
            m_Reporter.reportSuccess(found->getKey());
        } catch (const std::exception& error) {
            reportFault(*found, error, "createNewShuffler");
            return;
        }
        break;
    }
    case StreamRange::Pushed:
        n = static_cast<uint32_t>(m_Playlist.size());
        break;
    default:
        m_Log.logLevel(5, "unsupported createNewShuffler on root\n");
        return;
    }
    if (n > 0) {
        m_State.newShuffler.reset(new StreamShuffler(m_Random, n));
        m_State.shuffler = m_State.newShuffler.get();
    }
}

// ---- locations -----------------------------------------------------------

void StreamTrackChoice::processAbsolute(TaskContext& context, const TrackRequest& request)
{
    m_Log.logLevel(2, "Worker::processAbsolute()\n");
    switch (request.locationKind) {
    case TrackRequest::ServerItem: {
        ServerInstance* found = server(context, request.serverKey);
        if (found == nullptr) {
            m_State.track.clear();
            m_Log.logLevel(2, "server not found\n");
        } else {
            setAbsolute(context, *found, request.path, static_cast<uint32_t>(request.indexOrId));
        }
        break;
    }
    case TrackRequest::PlaylistEntryId:
        playlistEntryById(context, request.indexOrId);
        break;
    default: {
        const PlayContainerUri uri(request.url);
        // Tested before the gate, because acceptsUri() also says yes to a play-container URI,
        // which must be resolved on its server and can't be played as a direct URL.
        if (uri.kind == PlayContainerUri::PlayContainer) {
            processPlayContainer(context, request.url);
        } else if (acceptsUri(request.url, m_Gate)) {
            setDirectUrl(request.url);
        } else {
            m_Log.logLevel(5, "bad URL: %s\n", request.url.c_str());
            setUnresolvedUrl(request.url);
        }
        break;
    }
    }
}

// Resolves the URI's container to a full path and its first item to a position, then takes that
// item like a server location. If a step fails, the track becomes the unresolved URL and not None,
// so run() does not return to the earlier track.
void StreamTrackChoice::processPlayContainer(TaskContext& context, const std::string& url)
{
    const PlayContainerUri uri(url);
    ServerInstance* found = m_Servers.findByUdn(context, uri.serverUdn);
    if (found == nullptr) {
        m_Log.logLevel(5, "server not found: %s\n", url.c_str());
        setUnresolvedUrl(url);
        return;
    }
    try {
        BrowserPath path;
        m_Browser.completePath(context, found->getContentDirectory(), path, uri.containerId);
        m_Browser.setContainer(context, found->getContentDirectory(), path.getCurrentContainerId());
        const uint32_t position = m_Browser.findIndex(context, uri.firstItemId, uri.firstItemIndex);
        setAbsolute(context, *found, path, position);
    } catch (const std::exception& error) {
        reportFault(*found, error, "processAbsolute");
        m_State.track.clear();
    }
    if (m_State.track.kind == StreamLocation::None)
        setUnresolvedUrl(url);
}

// Looks the earlier track up again after a new location failed. Server items are found by path and
// index and playlist entries by id, so either can end as None if it is gone by now. An earlier
// None stays None.
void StreamTrackChoice::processLocation(TaskContext& context, const StreamLocation& before)
{
    m_Log.logLevel(2, "Worker::processLocation()\n");
    switch (before.kind) {
    case StreamLocation::ServerItem: {
        ServerInstance* found = server(context, before.serverKey);
        if (found == nullptr) {
            m_State.track.clear();
            m_Log.logLevel(2, "server not found\n");
        } else {
            setAbsolute(context, *found, before.path, before.index);
        }
        break;
    }
    case StreamLocation::DirectUrl:
        setDirectUrl(before.url);
        break;
    case StreamLocation::PlaylistEntry:
        playlistEntryById(context, before.entryId);
        break;
    default:
        break;
    }
}

// The entry's id, not its position, is the key, since positions shift when the playlist is edited.
// An unknown id clears the track.
void StreamTrackChoice::playlistEntryById(TaskContext& context, int32_t id)
{
    const int32_t position = m_Playlist.indexOf(id);
    const PlaylistEntry* entry = position >= 0 ? m_Playlist.entryAt(position) : nullptr;
    if (entry == nullptr) {
        m_State.track.clear();
        m_Log.logLevel(2, "PLE not found, index = %d\n", id);
        return;
    }
    m_Log.logLevel(2, "PLE found, index = %d\n", id);
    setPlaylist(context, *entry);
}

void StreamTrackChoice::setDirectUrl(const std::string& url)
{
    m_Log.logLevel(2, "use HTTP URI\n");
    StreamLocation& track = m_State.track;
    track.clear();
    track.kind = StreamLocation::DirectUrl;
    track.url = url;
    track.fileType = fileTypeForExtension(url);
}

// A cast that names nothing playable stays the track, as the control point
// gave it: the decoder's gate refuses it when it is played, so the transport
// shows the failure of this cast instead of playing the earlier one.
void StreamTrackChoice::setUnresolvedUrl(const std::string& url)
{
    StreamLocation& track = m_State.track;
    track.clear();
    track.kind = StreamLocation::DirectUrl;
    track.url = url;
}

// The gate is asked about plain HTTP URLs; a play-container URI is accepted by its form alone,
// without checking that its server is known.
bool StreamTrackChoice::acceptsUri(const std::string& uri, const StreamUrlGate& gate)
{
    const PlayContainerUri parsed(uri);
    return parsed.kind == PlayContainerUri::PlayContainer ||
           (parsed.kind == PlayContainerUri::HttpUrl && gate.accepts(uri));
}

// The path is taken by value on purpose: it is completed in place, and advanceServerItem() passes
// the current track's own path, which takeServerItem() clears before it stores the new one.
void StreamTrackChoice::setAbsolute(TaskContext& context, ServerInstance& found, BrowserPath path, uint32_t position)
{
    try {
        m_Browser.completePath(context, found.getContentDirectory(), path);
        m_Browser.setContainer(context, found.getContentDirectory(), path.getCurrentContainerId());
        DidlObjectList one;
        uint32_t total = 0;
        // Asks for the single entry at the position; total receives the folder's size, which
        // becomes the track's count.
        m_Browser.browse(context, position, 1, one, total);
        if (one.empty()) {
            m_Log.logLevel(2, "path entry not found\n");
            m_State.track.clear();
        } else {
            m_Log.logLevel(2, "path entry found\n");
            takeServerItem(found, one[0], position, total, path);
        }
        // Reached for a missing entry too: the server did answer, so it counts as working.
        m_Reporter.reportSuccess(found.getKey());
    } catch (const std::exception& error) {
        reportFault(found, error, "setAbsolute");
        m_State.track.clear();
    }
}

// Fills the track from a browsed item. The item and path must not refer into m_State.track,
// because it is cleared before they are copied. An item without a usable resource still becomes
// the track, with an empty URL, so that later steps have a position to start from.
void StreamTrackChoice::takeServerItem(const ServerInstance& server, const DidlObject& item, uint32_t index,
                                       uint32_t count, const BrowserPath& path)
{
    StreamLocation& track = m_State.track;
    track.clear();
    track.kind = StreamLocation::ServerItem;
    bestResource(item, server.address, track.url, track.fileType);
    track.tags = item.metadata;
    track.serverKey = server.getKey();
    track.index = index;
    track.count = count;
    track.path = path;
    track.objectId = item.id;
}

// Makes a playlist entry the track. An HTTP URI is used as it is, and a play-container URI is
// resolved to the item at its first index and that item's best resource.
void StreamTrackChoice::setPlaylist(TaskContext& context, const PlaylistEntry& entry)
{
    const std::string uriText = entry.getUri();
    const PlayContainerUri uri(uriText);
    StreamLocation& track = m_State.track;
    if (uri.kind == PlayContainerUri::HttpUrl) {
        track.clear();
        track.kind = StreamLocation::PlaylistEntry;
        track.url = uriText;
        track.fileType = fileTypeForExtension(uriText);
        track.tags.setTitle(entry.getDisplayTitle());
        track.entryId = entry.getId();
        return;
    }
    if (uri.kind == PlayContainerUri::PlayContainer) {
        ServerInstance* found = m_Servers.findByUdn(context, uri.serverUdn);
        if (found == nullptr) {
            m_Log.logLevel(5, "server not found: %s\n", uriText.c_str());
        } else {
            try {
                m_Browser.setContainer(context, found->getContentDirectory(), uri.containerId);
                DidlObjectList one;
                uint32_t total = 0;
                m_Browser.browse(context, uri.firstItemIndex, 1, one, total);
                std::string url;
                int32_t fileType = 0;
                if (!one.empty() && bestResource(one[0], found->address, url, fileType)) {
                    track.clear();
                    track.kind = StreamLocation::PlaylistEntry;
                    track.url = url;
                    track.fileType = fileType;
                    track.tags = one[0].metadata;
                    track.entryId = entry.getId();
                    m_Log.logLevel(3, "resolved to %s\n", url.c_str());
                    return;
                }
                m_Log.logLevel(4, "path entry not found\n");
            } catch (const std::exception& error) {
                reportFault(*found, error, "setPlaylist");
            }
        }
    } else {
        m_Log.logLevel(5, "invalid url scheme: %s\n", uriText.c_str());
    }
    // Reached when the entry could not be resolved. It still becomes the track, with its raw URI,
    // because advancePlaylist() needs the entry id to step on from here; None would lose the place
    // in the playlist.
    track.clear();
    track.kind = StreamLocation::PlaylistEntry;
    track.url = uriText;
    track.entryId = entry.getId();
}

// ---- the first track of the range ------------------------------------------

void StreamTrackChoice::processLeftmost(TaskContext& context, int32_t rangeKind, const char* reason)
{
    m_Log.logLevel(2, "Worker::processLeftmost('%s')\n", reason);
    if (rangeKind == StreamRange::ServerFolder) {
        ServerInstance* found = server(context, m_State.range.value);
        if (found == nullptr) {
            m_State.track.clear();
            return;
        }
        // A fresh shuffler starts a new round, so tracks played earlier can be drawn again. If
        // none can be made, the search goes on in folder order.
        if (m_State.shuffler != nullptr) {
            dropShuffler();
            createNewShuffler(context);
            if (m_State.shuffler != nullptr) {
                pickNext(context, *found, 1);
                return;
            }
        }
        findLeftmost(context, true, *found);
        return;
    }
    if (rangeKind == StreamRange::Pushed) {
        int32_t start = 0;
        if (m_State.shuffler != nullptr) {
            dropShuffler();
            createNewShuffler(context);
            // With no shuffler or nothing to draw, the start falls back to position 0.
            const int32_t picked = m_State.shuffler != nullptr ? m_State.shuffler->pick() : -1;
            start = picked < 0 ? 0 : picked;
            if (m_State.shuffler != nullptr && picked >= 0)
                m_State.shuffler->markPlayed(static_cast<uint32_t>(picked));
        }
        playlistAt(context, m_Playlist.nextIndex(start));
        return;
    }
    const int32_t first = m_Playlist.nextIndex(0);
    if (first >= 0)
        playlistAt(context, first);
    else
        firstInServers(context, 0, false);
}

void StreamTrackChoice::playlistAt(TaskContext& context, int32_t position)
{
    const PlaylistEntry* entry = position >= 0 ? m_Playlist.entryAt(position) : nullptr;
    if (entry == nullptr)
        m_State.track.clear();
    else
        setPlaylist(context, *entry);
}

// Walks forward from the range's folder, or from the server's top, to the first audio item. The
// start path's length is the lower limit for nextContainer(), which keeps the walk within that
// subtree. RepeatFolder looks into the first folder alone. Nothing found and a failed browse both
// leave None.
void StreamTrackChoice::findLeftmost(TaskContext& context, bool fromRange, ServerInstance& found)
{
    BrowserPath path = fromRange ? m_State.range.path : BrowserPath();
    const uint32_t minDepth = static_cast<uint32_t>(path.size());
    NetworkBrowser::ContentDirectory* cd = found.getContentDirectory();
    try {
        for (;;) {
            m_Browser.setContainer(context, cd, path.getCurrentContainerId());
            uint32_t skip = 0;
            uint32_t index = 0;
            uint32_t total = 0;
            std::unique_ptr<DidlObject> item;
            if (m_Browser.findAudioItem(context, 0, skip, index, total, item)) {
                takeServerItem(found, *item, index, total, path);
                m_Reporter.reportSuccess(found.getKey());
                return;
            }
            if (m_State.mode == RepeatFolder || !m_Browser.nextContainer(context, cd, path, minDepth))
                break;
        }
        m_State.track.clear();
        m_Reporter.reportSuccess(found.getKey());
    } catch (const std::exception& error) {
        reportFault(found, error, "findLeftmost");
        m_State.track.clear();
    }
}

// The mirror of findLeftmost(): it goes down to the last container first and then walks backwards,
// so the first hit is the last audio item of the subtree. RepeatFolder skips the descent and
// begins in the start folder itself.
void StreamTrackChoice::findRightmost(TaskContext& context, bool fromRange, ServerInstance& found)
{
    BrowserPath path = fromRange ? m_State.range.path : BrowserPath();
    const uint32_t minDepth = static_cast<uint32_t>(path.size());
    NetworkBrowser::ContentDirectory* cd = found.getContentDirectory();
    try {
        if (m_State.mode != RepeatFolder)
            m_Browser.descendToLastContainer(context, cd, path);
        for (;;) {
            m_Browser.setContainer(context, cd, path.getCurrentContainerId());
            uint32_t skip = 0;
            uint32_t index = 0;
            uint32_t total = 0;
            std::unique_ptr<DidlObject> item;
            if (m_Browser.findAudioItemBackwards(context, 0, skip, index, total, item)) {
                takeServerItem(found, *item, index, total, path);
                m_Reporter.reportSuccess(found.getKey());
                return;
            }
            if (!m_Browser.previousContainer(context, cd, path, minDepth))
                break;
        }
        m_State.track.clear();
    } catch (const std::exception& error) {
        reportFault(found, error, "findRightmost");
        m_State.track.clear();
    }
}

// Tries each server once, going round the list. With skipStart the start server comes last: 3
// servers and start 1 give 2, 0, 1. This way a lone server wraps to its own first track.
void StreamTrackChoice::firstInServers(TaskContext& context, uint32_t start, bool skipStart)
{
    m_State.track.clear();
    const uint32_t n = static_cast<uint32_t>(m_Servers.size());
    if (n == 0)
        return;
    uint32_t position = start % n;
    if (skipStart)
        position = (position + 1) % n;
    for (uint32_t tried = 0; tried < n; ++tried) {
        ServerInstance* found = m_Servers.get(context, position);
        if (found != nullptr) {
            findLeftmost(context, false, *found);
            if (m_State.track.kind != StreamLocation::None)
                return;
        }
        position = (position + 1) % n;
    }
}

// Goes round the list downwards, beginning just below start, so the start server comes last: 3
// servers and start 1 give 0, 2, 1. Start 0 begins at the last server, as does a start beyond the
// list.
void StreamTrackChoice::lastInServers(TaskContext& context, uint32_t start)
{
    m_State.track.clear();
    const uint32_t n = static_cast<uint32_t>(m_Servers.size());
    if (n == 0)
        return;
    uint32_t position = start == 0 || start > n ? n - 1 : start - 1;
    for (uint32_t tried = 0; tried < n; ++tried) {
        ServerInstance* found = m_Servers.get(context, position);
        if (found != nullptr) {
            findRightmost(context, false, *found);
            if (m_State.track.kind != StreamLocation::None)
                return;
        }
        position = position == 0 ? n - 1 : position - 1;
    }
}

// ---- steps ---------------------------------------------------------------

void StreamTrackChoice::processAdvance(TaskContext& context, int32_t count, bool absolute)
{
    m_Log.logLevel(2, "Worker::processAdvance(%d,%d)\n", count, absolute ? 1 : 0);
    switch (m_State.track.kind) {
    case StreamLocation::ServerItem:
        advanceServerItem(context, count, absolute);
        break;
    // A direct URL has no neighbours, so a step leaves it as it is.
    case StreamLocation::DirectUrl:
        break;
    case StreamLocation::PlaylistEntry:
        advancePlaylist(context, count, absolute);
        break;
    default:
        // With no current track there is nothing to count from, so the count is ignored and the
        // first track of the root range is taken.
        processLeftmost(context, StreamRange::Root, "advance");
        break;
    }
}

// Steps from the current server item: to a fixed position in its folder if absolute, else by the
// shuffler if there is one, else in folder order. A relative count of 0 matches no branch and
// keeps the track.
void StreamTrackChoice::advanceServerItem(TaskContext& context, int32_t count, bool absolute)
{
    ServerInstance* found = server(context, m_State.track.serverKey);
    if (found == nullptr) {
        m_State.track.clear();
    } else {
        const uint32_t minDepth = minimumDepth();
        if (absolute) {
            if (count < 0)
                m_State.track.clear();
            else
                setAbsolute(context, *found, m_State.track.path, static_cast<uint32_t>(count));
        } else if (count > 0) {
            if (m_State.shuffler != nullptr)
                pickNext(context, *found, static_cast<uint32_t>(count));
            else
                findNext(context, *found, minDepth, static_cast<uint32_t>(count));
        } else if (count < 0) {
            // Widened before the sign change, because the lowest int32 value has no positive
            // counterpart in 32 bits; -2147483648 becomes 2147483648, which fits uint32.
            const uint32_t back = static_cast<uint32_t>(-static_cast<int64_t>(count));
            if (m_State.shuffler != nullptr)
                pickPrevious(context, *found, back);
            else
                findPrevious(context, *found, minDepth, back);
        }
    }
    // In the Root scope the playlist and the servers form one ring: when the servers yield
    // nothing, the playlist's first entry is next. advancePlaylist() does the reverse.
    if (m_State.track.kind == StreamLocation::None && scopeOf(m_State.mode, m_State.range.kind) == StreamRange::Root)
        playlistAt(context, m_Playlist.nextIndex(0));
}

void StreamTrackChoice::advancePlaylist(TaskContext& context, int32_t count, bool absolute)
{
    if (m_Playlist.size() == 0) {
        m_State.track.clear();
    } else {
        int32_t i = m_Playlist.indexOf(m_State.track.entryId);
        // An entry that has left the playlist counts as position 0, so stepping goes on from the
        // top.
        if (i < 0)
            i = 0;
        StreamShuffler* shuffler = m_State.shuffler;
        int32_t p = -1;
        if (absolute) {
            p = m_Playlist.nextIndex(count);
        } else if (shuffler != nullptr) {
            p = i;
            if (count > 0) {
                for (int32_t n = 0; n < count && p >= 0; ++n)
                    p = shuffler->pick();
            } else {
                for (int32_t n = 0; n < -static_cast<int64_t>(count); ++n) {
                    const int32_t back = shuffler->previous();
                    if (back < 0) {
                        // The shuffler's history ran out, so the steps still open are made in list
                        // order. With count -3 and one step made, n is 1 and step() gets -2.
                        p = m_Playlist.step(p, count + n);
                        break;
                    }
                    p = back;
                }
            }
        } else {
            p = m_Playlist.step(i, count);
        }
        if (p >= 0 && shuffler != nullptr)
            shuffler->markPlayed(static_cast<uint32_t>(p));
        playlistAt(context, p);
    }
    if (m_State.track.kind == StreamLocation::None && scopeOf(m_State.mode, m_State.range.kind) == StreamRange::Root)
        firstInServers(context, 0, false);
}

// Finds the n-th audio item after the current one; n must be at least 1, since skip is n - 1. The
// search begins behind the current index and goes on at 0 in the following folders. If the walk
// ends or fails it wraps to a first track, however many steps were still open.
void StreamTrackChoice::findNext(TaskContext& context, ServerInstance& found, uint32_t minDepth, uint32_t n)
{
    NetworkBrowser::ContentDirectory* cd = found.getContentDirectory();
    BrowserPath path = m_State.track.path;
    uint32_t skip = n - 1;
    try {
        m_Browser.setContainer(context, cd, path.getCurrentContainerId());
        uint32_t index = 0;
        uint32_t total = 0;
        std::unique_ptr<DidlObject> item;
        bool hit = m_Browser.findAudioItem(context, m_State.track.index + 1, skip, index, total, item);
        while (!hit) {
            if (m_State.mode == RepeatFolder || !m_Browser.nextContainer(context, cd, path, minDepth))
                break;
            m_Browser.setContainer(context, cd, path.getCurrentContainerId());
            hit = m_Browser.findAudioItem(context, 0, skip, index, total, item);
        }
        if (hit) {
            takeServerItem(found, *item, index, total, path);
            m_Reporter.reportSuccess(found.getKey());
            return;
        }
    } catch (const std::exception& error) {
        reportFault(found, error, "findNext");
    }
    wrapForward(context, found, minDepth);
}

// Goes on at the start of the scope. In Root that is the next server, with this one tried last; in
// a server range it is the range's folder, or the server's top when minDepth is 0. Another scope
// leaves the current track in place.
void StreamTrackChoice::wrapForward(TaskContext& context, ServerInstance& found, uint32_t minDepth)
{
    switch (scopeOf(m_State.mode, m_State.range.kind)) {
    case StreamRange::Root:
        firstInServers(context, m_Servers.indexOfKey(context, found.getKey(), 0), true);
        break;
    case StreamRange::ServerFolder:
        findLeftmost(context, minDepth != 0, found);
        break;
    default:
        break;
    }
}

void StreamTrackChoice::findPrevious(TaskContext& context, ServerInstance& found, uint32_t minDepth, uint32_t n)
{
    NetworkBrowser::ContentDirectory* cd = found.getContentDirectory();
    BrowserPath path = m_State.track.path;
    uint32_t skip = n - 1;
    try {
        m_Browser.setContainer(context, cd, path.getCurrentContainerId());
        uint32_t index = 0;
        uint32_t total = 0;
        std::unique_ptr<DidlObject> item;
        // Index 0 has nothing before it and must not be passed on: the walk uses 0 as the start
        // value for folders it enters from behind.
        bool hit = m_State.track.index > 0 &&
                   m_Browser.findAudioItemBackwards(context, m_State.track.index, skip, index, total, item);
        while (!hit) {
            if (m_State.mode == RepeatFolder || !m_Browser.previousContainer(context, cd, path, minDepth))
                break;
            m_Browser.setContainer(context, cd, path.getCurrentContainerId());
            hit = m_Browser.findAudioItemBackwards(context, 0, skip, index, total, item);
        }
        if (hit) {
            takeServerItem(found, *item, index, total, path);
            m_Reporter.reportSuccess(found.getKey());
            return;
        }
    } catch (const std::exception& error) {
        reportFault(found, error, "findPrevious");
    }
    wrapBackward(context, found, minDepth);
}

// The mirror of wrapForward(): the last track of the scope, with the servers taken in falling
// order from the one before this.
void StreamTrackChoice::wrapBackward(TaskContext& context, ServerInstance& found, uint32_t minDepth)
{
    switch (scopeOf(m_State.mode, m_State.range.kind)) {
    case StreamRange::Root:
        lastInServers(context, m_Servers.indexOfKey(context, found.getKey(), 0));
        break;
    case StreamRange::ServerFolder:
        findRightmost(context, minDepth != 0, found);
        break;
    default:
        break;
    }
}

// Fetches one child of the folder and hands its ownership to the caller. Null alone means this
// position gave nothing and the caller may try another; null with unreachable set means further
// positions are pointless and the caller should stop.
std::unique_ptr<DidlObject> StreamTrackChoice::childAt(TaskContext& context, ServerInstance& found,
                                                       const BrowserPath& folder, uint32_t position,
                                                       uint32_t& count, const char* step, bool& unreachable)
{
    unreachable = false;
    try {
        m_Browser.setContainer(context, found.getContentDirectory(), folder.getCurrentContainerId());
        DidlObjectList one;
        m_Browser.browse(context, position, 1, one, count);
        if (!one.empty())
            return one.take(0);
    } catch (const Fault& fault) {
        reportFault(found, fault, step);
        const int32_t code = fault.getErrorCode();
        // These four fault codes end the drawing. Without this, pickNext() would go on through the
        // remaining positions, with a browse that fails for each.
        unreachable = code == Fault::ARGUMENT_VALUE_INVALID.code || code == Fault::NETWORK_ERROR.code ||
                      code == Fault::LOCAL_ERROR.code || code == Fault::BAD_ADDRESS.code;
    } catch (const std::exception& error) {
        m_Log.logLevel(5, "error: %s in %s\n", error.what(), step);
    }
    return nullptr;
}

// Draws positions until n audio items were found; the last one stays the track. With n 2, drawing
// a folder, a song and a song marks the folder skipped and ends on the second song. The shuffler
// covers the range folder's direct children, so sub-folders are not entered. If the draws run out
// or the server can't be reached, the track is cleared, even after an earlier hit.
void StreamTrackChoice::pickNext(TaskContext& context, ServerInstance& found, uint32_t n)
{
    QRN_ASSERT_FATAL(m_State.shuffler != NULL);
    StreamShuffler& shuffler = *m_State.shuffler;
    const BrowserPath folder = m_State.range.path;
    while (n > 0) {
        const int32_t position = shuffler.pick();
        if (position < 0) {
            m_State.track.clear();
            return;
        }
        uint32_t count = 0;
        bool unreachable = false;
        std::unique_ptr<DidlObject> child = childAt(context, found, folder, static_cast<uint32_t>(position), count,
                                                    "pickNext", unreachable);
        if (unreachable) {
            m_State.track.clear();
            return;
        }
        if (child != nullptr && isAudioItem(*child)) {
            takeServerItem(found, *child, static_cast<uint32_t>(position), count, folder);
            shuffler.markPlayed(static_cast<uint32_t>(position));
            --n;
        } else {
            // Marked so that the shuffler knows this position was dealt with; n stays as it is,
            // since a child that can't be played is no step.
            shuffler.markSkipped(static_cast<uint32_t>(position));
        }
    }
}

// Goes back through the shuffler's history; it needs a shuffler, which advanceServerItem() checks
// first. Entries that are no longer audio items are passed over without counting as a step.
void StreamTrackChoice::pickPrevious(TaskContext& context, ServerInstance& found, uint32_t n)
{
    StreamShuffler& shuffler = *m_State.shuffler;
    const BrowserPath folder = m_State.range.path;
    while (n > 0) {
        const int32_t position = shuffler.previous();
        if (position < 0) {
            // The history is used up, so the n steps still open are made in folder order from the
            // current track. The result is marked as played, because it did not come from the
            // shuffler.
            findPrevious(context, found, minimumDepth(), n);
            if (m_State.track.kind == StreamLocation::ServerItem)
                shuffler.markPlayed(m_State.track.index);
            return;
        }
        uint32_t count = 0;
        bool unreachable = false;
        std::unique_ptr<DidlObject> child = childAt(context, found, folder, static_cast<uint32_t>(position), count,
                                                    "pickPrevious", unreachable);
        if (unreachable) {
            m_State.track.clear();
            return;
        }
        if (child != nullptr && isAudioItem(*child)) {
            takeServerItem(found, *child, static_cast<uint32_t>(position), count, folder);
            --n;
        }
    }
}

}}}}
