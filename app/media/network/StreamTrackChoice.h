// The work of the stream track changer's Worker task: on the network worker
// it turns one pending request into a new current track, range and play
// mode. It browses media servers through its network browser, walks the
// pushed playlist, applies the repeat and shuffle modes at folder, tree and
// device level, keeps the shuffle order, and picks the resource of a server
// item that the decoder is given, with the decoder's file type from the
// MIME type or the URL's extension.
//
// Only http content is played: a resource needs protocol "http-get", an
// "http://" URL and a host that is a dotted IPv4 address with a port; a
// direct URL must also pass the decoder's URL gate. A cast that names
// nothing playable (refused by the gate, a play container that cannot be
// resolved) becomes the track unresolved, for the gate to refuse when it is
// played: the earlier track never stands in for it.
//
// Everything works on the task's own copies (range, mode, track, shuffler)
// and reads the server list and the pushed playlist, which do not change
// while a task is between its start and finish.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/StreamLocation.h"
#include "app/media/network/StreamShuffler.h"
#include "app/media/network/StreamUrlGate.h"
#include "app/media/network/TaskContext.h"
#include "app/media/network/TrackRequest.h"
#include "lib/media/playlist/ShuffleRandom.h"

namespace qrn { namespace media {
namespace common {
class Loggable;
}
namespace upnp {
class NetworkAddress;
}
}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class DidlObject;
class FailureReporter;
class Playlist;
class PlaylistEntry;
class ServerInstance;
class ServerList;

class StreamTrackChoice {
public:
    // Play modes.
    static constexpr int32_t RepeatMedium = 0;
    static constexpr int32_t RepeatDevice = 1;
    static constexpr int32_t RepeatFolder = 2;
    static constexpr int32_t RepeatTree = 3;
    static constexpr int32_t RepeatTrack = 4;
    static constexpr int32_t MixMedium = 16;
    static constexpr int32_t MixDevice = 17;
    static constexpr int32_t MixFolder = 18;
    static constexpr int32_t MixTree = 19;

    // The task's state; the worker's copy of the changer's.
    struct State {
        StreamRange range;
        int32_t mode = 0;
        StreamLocation track;
        int32_t backwards = 0;
        // The changer's shuffler, not owned; or the new one.
        StreamShuffler* shuffler = nullptr;
        std::unique_ptr<StreamShuffler> newShuffler;
        // The changer's shuffler is to go.
        bool shufflerDropped = false;
    };

    StreamTrackChoice(ServerList& servers, const Playlist& playlist, const StreamUrlGate& gate,
                      const FailureReporter& reporter, qrn::media::common::Loggable& logger,
                      qrn::media::playlist::ShuffleRandom& random, State& state);

    // The request's steps in the order of its code's bits.
    void run(TaskContext& context, const TrackRequest& request);

    // Reads the entry as the track: an http URL as it is, a play-container
    // URI resolved through its server; anything else stays unresolved
    // (file type 0), for the decoder's gate to refuse.
    void setPlaylist(TaskContext& context, const PlaylistEntry& entry);
    // Takes a server item as the track.
    void takeServerItem(const ServerInstance& server, const DidlObject& item, uint32_t index, uint32_t count,
                        const BrowserPath& path);

    // Whether a cast URI can become a playable track: an http URL that the
    // gate accepts, or a play container (its server is looked up later).
    // Any thread: the gate takes its lock.
    static bool acceptsUri(const std::string& uri, const StreamUrlGate& gate);

    static bool isShuffleMode(int32_t mode) { return mode >= 16 && mode <= 21; }
    // The kind of range the mode works on (StreamRange::Kind).
    static int32_t scopeOf(int32_t mode, int32_t rangeKind);
    static int32_t fileTypeForMime(const std::string& mime);
    static int32_t fileTypeForExtension(const std::string& url);
    // The score of a resource URL against the server's address: 0 when it
    // cannot be played, else 1 + the number of equal leading octets.
    static int resourceScore(const std::string& protocol, const std::string& url,
                             const qrn::media::upnp::NetworkAddress& server);
    // The URL and file type of the item's best resource; false (empty URL,
    // type 0) when none can be played.
    static bool bestResource(const DidlObject& item, const qrn::media::upnp::NetworkAddress& server,
                             std::string& url, int32_t& fileType);
    static bool isAudioItem(const DidlObject& object);

private:
    ServerInstance* server(TaskContext& context, uint32_t key);
    uint32_t minimumDepth() const;

    void processMode(TaskContext& context, const ModeRangeChange& change);
    void applyRange(TaskContext& context, const std::vector<uint64_t>& ids);
    void dropShuffler();
    void createNewShuffler(TaskContext& context);
    void processAbsolute(TaskContext& context, const TrackRequest& request);
    void processPlayContainer(TaskContext& context, const std::string& url);
    void processLocation(TaskContext& context, const StreamLocation& before);
    void playlistEntryById(TaskContext& context, int32_t id);
    void setDirectUrl(const std::string& url);
    void setUnresolvedUrl(const std::string& url);
    void setAbsolute(TaskContext& context, ServerInstance& server, BrowserPath path, uint32_t position);
    void processLeftmost(TaskContext& context, int32_t rangeKind, const char* reason);
    void processAdvance(TaskContext& context, int32_t count, bool absolute);
    void advanceServerItem(TaskContext& context, int32_t count, bool absolute);
    void advancePlaylist(TaskContext& context, int32_t count, bool absolute);
    void playlistAt(TaskContext& context, int32_t position);
    void findLeftmost(TaskContext& context, bool fromRange, ServerInstance& server);
    void findRightmost(TaskContext& context, bool fromRange, ServerInstance& server);
    void firstInServers(TaskContext& context, uint32_t start, bool skipStart);
    void lastInServers(TaskContext& context, uint32_t start);
    void findNext(TaskContext& context, ServerInstance& server, uint32_t minDepth, uint32_t n);
    void findPrevious(TaskContext& context, ServerInstance& server, uint32_t minDepth, uint32_t n);
    void wrapForward(TaskContext& context, ServerInstance& server, uint32_t minDepth);
    void wrapBackward(TaskContext& context, ServerInstance& server, uint32_t minDepth);
    void pickNext(TaskContext& context, ServerInstance& server, uint32_t n);
    void pickPrevious(TaskContext& context, ServerInstance& server, uint32_t n);
    // One child of the range folder at the position; null when none.
    // `unreachable` tells that the Browse failed in a way that no further
    // Browse of this request can mend: the server did not answer (faults
    // 9000 to 9002) or the request's Browse budget is spent (600).
    std::unique_ptr<DidlObject> childAt(TaskContext& context, ServerInstance& server, const BrowserPath& folder,
                                        uint32_t position, uint32_t& count, const char* step, bool& unreachable);
    void reportFault(const ServerInstance& server, const std::exception& fault, const char* step);

    ServerList& m_Servers;
    const Playlist& m_Playlist;
    const StreamUrlGate& m_Gate;
    const FailureReporter& m_Reporter;
    qrn::media::common::Loggable& m_Log;
    qrn::media::playlist::ShuffleRandom& m_Random;
    State& m_State;
    NetworkBrowser m_Browser;
};

}}}}
