/*
 * Answers the UPnP AVTransport actions of a control point and keeps the state variables that
 * describe playback. An action that changes playback checks its arguments, throws a Fault for bad
 * ones and otherwise queues a command, so it is answered before the command has run. On the
 * network task thread the command then drives the player, the track changer or the network task.
 * News comes back through the methods that take a TaskContext, which write it into m_Service; the
 * get actions read their answers from there and do not ask the player. The queue, the pushed
 * playlist that waits and its flags are shared between the two sides under m_WaitingMutex.
 */
#include "app/media/network/AVTransportImpl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/media/network/NetworkTask.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/StreamDecoderControl.h"
#include "app/media/network/StreamPlayer.h"
#include "app/media/network/StreamTrackChanger.h"
#include "app/media/network/StreamTrackChoice.h"
#include "app/media/network/TaskRunner.h"
#include "app/media/network/TrackRequest.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/FaultCodes.h"
#include "lib/media/upnp/soap/LastChangeVariableObserver.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::escapeXml;
using qrn::media::upnp::formatTime;
using qrn::media::upnp::parseSigned;
using qrn::media::upnp::parseTime;
using qrn::media::upnp::parseUnsigned;
using qrn::media::upnp::soap::Fault;
using Var = services::AVTransportService;
namespace avt_errors = qrn::media::upnp::mediaserver::avt_errors;

namespace {

const char* const LOGGER_NAME = "qrn.media.upnp.CM";
const char* const LAST_CHANGE_ROOT = "Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"";
const char* const LAST_CHANGE_INSTANCE = "InstanceID val=\"0\"";
// The value the AVTransport standard gives to variables of features a device does not have, here
// recording and a next URI.
const char* const NOT_IMPLEMENTED = "NOT_IMPLEMENTED";

// The two length limits must agree with PLAYLIST_CHUNK_MAX and PLAYLIST_TOTAL_MAX, which
// setStaticPlaylist enforces: a control point splits its playlist by what it reads here. With
// 20480 of 102400 bytes per chunk, the longest playlist takes at least five chunks.
const char* const PLAYLIST_INFO =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<playlistInfo xmlns=\"urn:schemas-upnp-org:av:rendererInfo\">\n"
    "<staticPlaylistInfo>\n"
    "<playlistChunkLengthMax>20480</playlistChunkLengthMax>\n"
    "<playlistTotalLengthMax>102400</playlistTotalLengthMax>\n"
    "<playlistCurrentFormat><contentType MIMEType=\"application/x-mpegurl\" extendedType=\"*\" />"
    "</playlistCurrentFormat>\n"
    "<playlistAllowedFormats><contentType MIMEType=\"application/x-mpegurl\" extendedType=\"*\" />"
    "</playlistAllowedFormats>\n"
    "</staticPlaylistInfo>\n"
    "</playlistInfo>\n";

// "<name>" escaped text "</name>", or nothing for an empty text.
void appendElement(std::string& out, const char* name, const std::string& text)
{
    if (text.empty())
        return;
    out += std::string("<") + name + ">" + escapeXml(text) + "</" + name + ">";
}

}

// Every command of a control point becomes one of these, run once on the
// network task thread. Commands wait in the transport's own queue, where a
// command of the same kind as the last one waiting replaces it.
class AVTransportImpl::BaseForegroundTask : public SyncTask {
public:
    // The kind decides which waiting commands merge in post(). Play and Pause share PlayKind, so
    // the later of the two wins; absolute and relative skips have kinds of their own, because a
    // step must not swallow a jump to a track. PlaylistKind does not meet this queue, as handOver
    // posts its task directly.
    enum Kind { SetUrlKind, PlayKind, StopKind, SeekKind, TrackNumberKind, StepKind, PlaylistKind };

    BaseForegroundTask(AVTransportImpl& owner, Kind kind) : m_Owner(owner), m_Kind(kind) {}
    Kind kind() const { return m_Kind; }
    // Called on the command that replaces `earlier` in the queue.
    virtual void follow(const BaseForegroundTask& earlier) { (void)earlier; }

protected:
    AVTransportImpl& m_Owner;

private:
    const Kind m_Kind;
};

// Runs the oldest waiting command; one is posted per command queued.
class AVTransportImpl::ActionTask : public SyncTask {
public:
    explicit ActionTask(AVTransportImpl& owner) : m_Owner(owner) {}
    void run(TaskContext& context) override
    {
        // Declared outside the locked block so that the command outlives the lock and runs without
        // it.
        std::unique_ptr<BaseForegroundTask> action;
        {
            std::lock_guard<std::mutex> lock(m_Owner.m_WaitingMutex);
            // Nothing waits, so there is nothing to run; front() on an empty queue would be
            // undefined.
            if (m_Owner.m_WaitingActions.empty())
                return;
            action = std::move(m_Owner.m_WaitingActions.front());
            m_Owner.m_WaitingActions.pop_front();
        }
        // Runs with the mutex released: a command may take long, and post() needs the same mutex
        // to accept the next action.
        action->run(context);
    }

private:
    AVTransportImpl& m_Owner;
};

class AVTransportImpl::PlayTask : public BaseForegroundTask {
public:
    PlayTask(AVTransportImpl& owner, int32_t speed) : BaseForegroundTask(owner, PlayKind), m_Speed(speed) {}
    // Speed 0 is how Pause arrives here; the conversion to the player's scale happens only now, so
    // the task keeps the control point's own number.
    void run(TaskContext& context) override { m_Owner.m_Player->play(context, playerSpeed(m_Speed)); }

private:
    int32_t m_Speed;
};

class AVTransportImpl::StopTask : public BaseForegroundTask {
public:
    explicit StopTask(AVTransportImpl& owner) : BaseForegroundTask(owner, StopKind) {}
    void run(TaskContext& context) override { m_Owner.m_Player->stop(context, false); }
};

class AVTransportImpl::SeekTask : public BaseForegroundTask {
public:
    SeekTask(AVTransportImpl& owner, uint32_t seconds) : BaseForegroundTask(owner, SeekKind), m_Seconds(seconds) {}
    void run(TaskContext& context) override
    {
        m_Owner.m_Player->seek(context, static_cast<int32_t>(m_Seconds), 0);
    }

private:
    uint32_t m_Seconds;
};

// Absolute: the pushed playlist's entry at that position (from 0), when
// there is one; relative: that many tracks on.
class AVTransportImpl::SkipTask : public BaseForegroundTask {
public:
    static constexpr uint32_t RELATIVE = 0;
    static constexpr uint32_t ABSOLUTE = 1;

    // The kind follows from the mode, so that post() merges steps only with steps and track
    // numbers only with track numbers.
    SkipTask(AVTransportImpl& owner, uint32_t mode, int32_t value)
        : BaseForegroundTask(owner, mode == ABSOLUTE ? TrackNumberKind : StepKind), m_Mode(mode), m_Value(value)
    {
    }
    // Steps in a row add up, as the track changer's own steps do.
    void follow(const BaseForegroundTask& earlier) override
    {
        // A track number names its goal by itself, so the later one simply wins and nothing is
        // carried over.
        if (m_Mode == ABSOLUTE)
            return;
        // The cast holds because post() calls follow only for commands of equal kind, and only
        // SkipTask uses StepKind. Next, Next and Previous waiting in a row give 1 + 1 - 1 = 1, a
        // single step forward.
        const int64_t sum = static_cast<int64_t>(static_cast<const SkipTask&>(earlier).m_Value) + m_Value;
        // The sum is formed in 64 bits and clamped, so a long run of steps stops at the int32_t
        // limits instead of overflowing.
        m_Value = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(sum, INT32_MIN), INT32_MAX));
    }
    void run(TaskContext& context) override
    {
        if (m_Mode != ABSOLUTE) {
            // A sum of 0, as from Next followed by Previous, is handed on like any other step
            // count.
            m_Owner.m_Changer->advance(context, TrackRequest::Relative, m_Value);
            return;
        }
        // The playlist is looked up when the command runs, so the position counts in the list that
        // is current then, not in the one at the time of the request.
        const PlaylistEntry* entry = m_Owner.m_Task->getPlaylist(context).entryAt(m_Value);
        // The Seek action has long been answered by now, so a position without an entry can only
        // be logged; the current track goes on.
        if (entry == nullptr) {
            m_Owner.logLevel(4, "SkipTask: no playlist entry %d", m_Value);
            return;
        }
        // The track changer is given the entry's id, not its position in the list.
        m_Owner.m_Changer->setPlaylistIndex(context, entry->getId());
    }

private:
    uint32_t m_Mode;
    int32_t m_Value;
};

class AVTransportImpl::SetURL : public BaseForegroundTask {
public:
    SetURL(AVTransportImpl& owner, const std::string& url) : BaseForegroundTask(owner, SetUrlKind), m_Url(url) {}
    void run(TaskContext& context) override { m_Owner.m_Changer->setLocationUrl(context, m_Url); }

private:
    // A copy of its own, since the command runs after the action that brought the text has
    // returned.
    std::string m_Url;
};

// Takes whichever playlist waits when it runs: the latest one pushed.
class AVTransportImpl::PlaylistTask : public BaseForegroundTask {
public:
    explicit PlaylistTask(AVTransportImpl& owner) : BaseForegroundTask(owner, PlaylistKind) {}
    void run(TaskContext& context) override
    {
        // Taken out under the lock but applied after it, so that a push from a control point need
        // not wait while the network task takes over the list.
        std::unique_ptr<Playlist> playlist;
        bool seamless = false;
        {
            std::lock_guard<std::mutex> lock(m_Owner.m_WaitingMutex);
            playlist = std::move(m_Owner.m_WaitingPlaylist);
            seamless = m_Owner.m_WaitingSeamless;
            // Cleared in the same locked step that takes the playlist. A push before this point is
            // picked up here, a push after it finds the flag down and posts a new task; clearing
            // it later could leave a playlist waiting with no task to fetch it.
            m_Owner.m_PlaylistTaskPosted = false;
        }
        if (playlist)
            m_Owner.m_Task->setPlaylist(context, std::move(playlist), seamless);
    }
};

AVTransportImpl::AVTransportImpl(TaskRunner* runner, StreamPlayer* player, StreamTrackChanger* changer,
                                 StreamDecoderControl* decoder, ServerList*, NetworkTask* task)
    : Loggable(LOGGER_NAME), m_Service(this), m_Runner(runner), m_Player(player), m_Changer(changer),
      m_Decoder(decoder), m_Task(task), m_NextPlaylistOffset(0), m_CastRefused(false), m_WaitingSeamless(false),
      m_PlaylistTaskPosted(false)
{
    // Gives the variables defined values before the first action or track, so that an early query
    // does not meet unset ones.
    setInitialValues();
}

AVTransportImpl::~AVTransportImpl() {}

// Describes the track as a DIDL-Lite document with one item. Texts from tags and ids are
// XML-escaped, and whatever is empty is left out, so a track without tags gives an item with just
// its class and the ids it has.
std::string AVTransportImpl::trackMetaData(const std::string& objectId, const std::string& containerId,
                                           const qrn::media::demux::TrackMetadata& tags)
{
    std::string didl;
    didl.reserve(1024);
    // The item tag stays open at the end of this text so that the id attributes can be added; the
    // text with "restricted" closes it.
    didl += "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item";
    if (!objectId.empty())
        didl += " id=\"" + escapeXml(objectId) + "\"";
    if (!containerId.empty())
        didl += " parentID=\"" + escapeXml(containerId) + "\"";
    didl += " restricted=\"1\"><upnp:class>object.item.audioItem</upnp:class>";
    appendElement(didl, "dc:title", tags.getTitle());
    appendElement(didl, "upnp:album", tags.getAlbum());
    appendElement(didl, "upnp:artist", tags.getArtist());
    appendElement(didl, "upnp:genre", tags.getGenre());
    // The track number has a marker value for "none", which must not be printed as if it were a
    // number.
    if (tags.getTrackNumber() != qrn::media::demux::TrackMetadata::NO_TRACK_NUMBER)
        didl += "<upnp:originalTrackNumber>" + std::to_string(tags.getTrackNumber()) + "</upnp:originalTrackNumber>";
    didl += "</item></DIDL-Lite>";
    return didl;
}

void AVTransportImpl::setInitialValues()
{
    m_Service.set(Var::TransportState, "NO_MEDIA_PRESENT");
    m_Service.set(Var::TransportStatus, "OK");
    m_Service.set(Var::CurrentMediaCategory, "TRACK_AWARE");
    m_Service.set(Var::PlaybackStorageMedium, "NONE");
    m_Service.set(Var::RecordStorageMedium, NOT_IMPLEMENTED);
    // These are the two values updateTransportState chooses between for PlaybackStorageMedium, so
    // the lists must change together.
    m_Service.set(Var::PossiblePlaybackStorageMedia, "NONE,NETWORK");
    m_Service.set(Var::PossibleRecordStorageMedia, NOT_IMPLEMENTED);
    // NORMAL stands for no track, as in onNewTrack; with a track the mode comes from playModeText.
    m_Service.set(Var::CurrentPlayMode, "NORMAL");
    m_Service.set(Var::TransportPlaySpeed, "1");
    m_Service.set(Var::RecordMediumWriteStatus, NOT_IMPLEMENTED);
    m_Service.set(Var::CurrentRecordQualityMode, NOT_IMPLEMENTED);
    m_Service.set(Var::PossibleRecordQualityModes, NOT_IMPLEMENTED);
    m_Service.set(Var::CurrentMediaDuration, NOT_IMPLEMENTED);
    m_Service.set(Var::NextAVTransportURI, NOT_IMPLEMENTED);
    m_Service.set(Var::NextAVTransportURIMetaData, NOT_IMPLEMENTED);
    // Covers the track, its URIs, counts and positions, so that the start looks the same as the
    // loss of a track later.
    setTrack("", "", 0, 0);
}

// A track's URIs and counts, its metadata not yet read and its positions
// at zero; empty texts and zero counts for no track.
void AVTransportImpl::setTrack(const std::string& trackUri, const std::string& transportUri, uint32_t track,
                               uint32_t count)
{
    m_Service.set(Var::CurrentTrackURI, trackUri);
    m_Service.set(Var::AVTransportURI, transportUri);
    m_Service.setNumber(Var::CurrentTrack, track);
    m_Service.setNumber(Var::NumberOfTracks, count);
    // Tags of the former track must not stay beside the new URI; onTagRead fills both metadata
    // variables once the new tags are read.
    m_Service.set(Var::CurrentTrackMetaData, "");
    m_Service.set(Var::AVTransportURIMetaData, "");
    m_Service.set(Var::RelativeTimePosition, formatTime(0));
    m_Service.set(Var::AbsoluteTimePosition, formatTime(0));
    // A zero duration means "not known yet" to beyondTrack, so seeks are not measured against the
    // former track's length until setTrackDuration reports the new one.
    m_Service.set(Var::CurrentTrackDuration, formatTime(0));
    m_Service.setSignedNumber(Var::RelativeCounterPosition, 0);
    m_Service.setNumber(Var::AbsoluteCounterPosition, 0);
}

void AVTransportImpl::attachLastChange(qrn::media::upnp::soap::Notifier* notifier)
{
    auto* observer = qrn::media::upnp::soap::LastChangeVariableObserver::create(
        m_Service.variable(Var::LastChange), notifier, &m_Service, LAST_CHANGE_ROOT);
    // Relies on the variables reported through LastChange being the first LAST_CHANGE_VARIABLES
    // values of the enum, numbered from 0 without gaps. A variable inserted among them shifts what
    // is reported.
    for (int n = 0; n < Var::LAST_CHANGE_VARIABLES; ++n) {
        const auto which = static_cast<Var::StateVariable>(n);
        observer->addVariable(LAST_CHANGE_INSTANCE, Var::nameOf(which), "val", m_Service.variable(which));
    }
}

// A command of the same kind as the last one waiting replaces it; past
// MAX_WAITING_ACTIONS waiting commands a command is refused, so that a
// control point cannot pile up commands while the network task is busy.
// A command does not wait behind the network worker's walk through a
// server: the walk is cut short, and the track changer works off what it
// was looking for again after the command unless the command replaced it.
void AVTransportImpl::post(BaseForegroundTask* task)
{
    // Ownership is taken first, so the command is freed on every way out, also when it is refused.
    // Whether it still holds the command after the locked block tells if it was queued.
    std::unique_ptr<BaseForegroundTask> action(task);
    // A command other than play or pause gives the control point a new aim, so the refused cast is
    // forgotten. Pause leaves the mark standing, since it shares PlayKind: a refused URI, then
    // Pause, then Play is still refused.
    if (action->kind() != BaseForegroundTask::PlayKind)
        m_CastRefused = false;
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_WaitingMutex);
        waiting = m_WaitingActions.size();
        // Only the last waiting command is compared, which keeps the order between kinds: Play,
        // Stop, Play stay three commands, while Seek, Seek become one. This comes before the
        // limit, so a full queue still takes a command that replaces its last one.
        if (waiting > 0 && m_WaitingActions.back()->kind() == action->kind()) {
            // Must precede the replacement, because it reads the earlier command, which the next
            // line destroys.
            action->follow(*m_WaitingActions.back());
            m_WaitingActions.back() = std::move(action);
            // No further task is posted: the one posted for the replaced command is still to come
            // and will run this one instead.
            return;
        }
        if (waiting < MAX_WAITING_ACTIONS)
            m_WaitingActions.push_back(std::move(action));
    }
    // Still held here means the queue was full. The fault is thrown outside the locked block, with
    // the count taken inside it.
    if (action) {
        logLevel(4, "command refused: %u commands wait for the network task", static_cast<unsigned>(waiting));
        throw Fault(Fault::ACTION_FAILED);
    }
    // The command is in the queue before its task is posted, so the task finds it; the walk is cut
    // short only after that, when the command is ready to be run next.
    m_Runner->postNewTask(new ActionTask(*this));
    m_Runner->cancelWork();
}

// The unit has one transport, instance 0; ConnectionManager makes no
// other.
void AVTransportImpl::checkInstance(uint32_t instanceId)
{
    if (instanceId != 0)
        throw Fault(avt_errors::INVALID_INSTANCEID);
}

// "H+:MM:SS" with an optional fraction of a second ("." and digits, or
// digits "/" digits) and an optional "+"; minutes and seconds below 60.
bool AVTransportImpl::readTimeTarget(const std::string& text, uint32_t& seconds)
{
    // Reads the three fields with one loop and writes the result only on success. "1:02:03.5"
    // gives the fields 1, 2 and 3, so 3600 + 120 + 3 = 3723 seconds; the fraction is checked but
    // dropped.
    size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
    uint32_t fields[3] = {0, 0, 0};
    for (int n = 0; n < 3; ++n) {
        const size_t begin = at;
        // Stops after six digits, one more than the hours may have, so that a number too long is
        // noticed below while the sum stays far from overflowing.
        while (at < text.size() && at - begin < 6 && text[at] >= '0' && text[at] <= '9')
            fields[n] = fields[n] * 10 + static_cast<uint32_t>(text[at++] - '0');
        const size_t digits = at - begin;
        // Hours take one to five digits, minutes and seconds one or two. The largest time,
        // 99999:59:59, is 359999999 seconds and fits both uint32_t and int32_t.
        if (digits == 0 || (n > 0 && (digits > 2 || fields[n] > 59)) || (n == 0 && digits > 5))
            return false;
        // The size is tested before the character is read, and reading it also steps over the
        // colon. After the seconds no colon is expected.
        if (n < 2 && (at >= text.size() || text[at++] != ':'))
            return false;
    }
    // What follows the seconds must be a "." with at least one character of digits or "/" behind
    // it: "0:01:00." and "0:01:00x" are refused.
    if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size() ||
            text.find_first_not_of("0123456789/", at + 1) != std::string::npos)
            return false;
    }
    seconds = fields[0] * 3600 + fields[1] * 60 + fields[2];
    return true;
}

// Past the end of a track whose duration is known.
bool AVTransportImpl::beyondTrack(uint32_t seconds)
{
    const uint32_t duration = parseTime(m_Service.get(Var::CurrentTrackDuration));
    // The very end still counts as inside: with a duration of 200 seconds, 200 passes and 201 does
    // not. A duration of 0 is unknown and lets every target through.
    return duration > 0 && seconds > duration;
}

// The player counts speed in 1/256 of normal: 1 becomes 256, -1 becomes -256 and 0 stays 0 for
// pause. The product is formed in 64 bits and clamped, so 128 gives 32767 rather than wrapping to
// a negative speed. setPlaySpeed converts back.
int16_t AVTransportImpl::playerSpeed(int32_t speed)
{
    const int64_t scaled = static_cast<int64_t>(speed) * 256;
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(scaled, -32768), 32767));
}

void AVTransportImpl::setAVTransportURI(uint32_t instanceId, const std::string& uri, const std::string& uriMetaData)
{
    checkInstance(instanceId);
    log("SetAVTransportURI: \"%s\"", uri.c_str());
    // Asked before anything is changed, so after a refusal the variables still describe what the
    // transport held before.
    if (!StreamTrackChoice::acceptsUri(uri, m_Changer->getGate())) {
        logLevel(4, "SetAVTransportURI: refused, the unit does not fetch \"%s\"", uri.c_str());
        // Remembered because control points commonly send Play right after the URI; without the
        // mark that Play would start the former track.
        m_CastRefused = true;
        throw Fault(avt_errors::RESOURCE_NOT_FOUND);
    }
    // Set at once rather than when the command runs, so that a GetMediaInfo right after this
    // action already shows the new URI. takeTrack overwrites it when the track changer reports the
    // track.
    m_Service.set(Var::AVTransportURI, uri);
    m_Service.set(Var::AVTransportURIMetaData, uriMetaData);
    // Queuing this command also lifts the mark of an earlier refused cast, as its kind is not
    // PlayKind.
    post(new SetURL(*this, uri));
}

void AVTransportImpl::getMediaInfo(uint32_t instanceId, uint32_t& nrTracks, std::string& mediaDuration,
                                   std::string& currentUri, std::string& currentUriMetaData, std::string& nextUri,
                                   std::string& nextUriMetaData, std::string& playMedium, std::string& recordMedium,
                                   std::string& writeStatus)
{
    checkInstance(instanceId);
    nrTracks = m_Service.getNumber(Var::NumberOfTracks);
    mediaDuration = m_Service.get(Var::CurrentMediaDuration);
    currentUri = m_Service.get(Var::AVTransportURI);
    currentUriMetaData = m_Service.get(Var::AVTransportURIMetaData);
    nextUri = m_Service.get(Var::NextAVTransportURI);
    nextUriMetaData = m_Service.get(Var::NextAVTransportURIMetaData);
    playMedium = m_Service.get(Var::PlaybackStorageMedium);
    recordMedium = m_Service.get(Var::RecordStorageMedium);
    writeStatus = m_Service.get(Var::RecordMediumWriteStatus);
}

void AVTransportImpl::getMediaInfoExt(uint32_t instanceId, std::string& currentType, uint32_t& nrTracks,
                                      std::string& mediaDuration, std::string& currentUri,
                                      std::string& currentUriMetaData, std::string& nextUri,
                                      std::string& nextUriMetaData, std::string& playMedium,
                                      std::string& recordMedium, std::string& writeStatus)
{
    currentType = m_Service.get(Var::CurrentMediaCategory);
    // The instance is checked in here; a wrong one throws and so fails this action as well.
    getMediaInfo(instanceId, nrTracks, mediaDuration, currentUri, currentUriMetaData, nextUri, nextUriMetaData,
                 playMedium, recordMedium, writeStatus);
}

void AVTransportImpl::getTransportInfo(uint32_t instanceId, std::string& currentTransportState,
                                       std::string& currentTransportStatus, std::string& currentSpeed)
{
    checkInstance(instanceId);
    currentTransportState = m_Service.get(Var::TransportState);
    currentTransportStatus = m_Service.get(Var::TransportStatus);
    currentSpeed = m_Service.get(Var::TransportPlaySpeed);
}

void AVTransportImpl::getPositionInfo(uint32_t instanceId, uint32_t& track, std::string& trackDuration,
                                      std::string& trackMetaData, std::string& trackUri, std::string& relTime,
                                      std::string& absTime, int32_t& relCount, uint32_t& absCount)
{
    checkInstance(instanceId);
    track = m_Service.getNumber(Var::CurrentTrack);
    trackDuration = m_Service.get(Var::CurrentTrackDuration);
    trackMetaData = m_Service.get(Var::CurrentTrackMetaData);
    trackUri = m_Service.get(Var::CurrentTrackURI);
    // The times are formatted texts and the counters plain seconds of the same position, all
    // written together by setPosition.
    relTime = m_Service.get(Var::RelativeTimePosition);
    absTime = m_Service.get(Var::AbsoluteTimePosition);
    relCount = m_Service.getSignedNumber(Var::RelativeCounterPosition);
    absCount = m_Service.getNumber(Var::AbsoluteCounterPosition);
}

void AVTransportImpl::getDeviceCapabilities(uint32_t instanceId, std::string& playMedia, std::string& recMedia,
                                            std::string& recQualityModes)
{
    checkInstance(instanceId);
    playMedia = m_Service.get(Var::PossiblePlaybackStorageMedia);
    recMedia = m_Service.get(Var::PossibleRecordStorageMedia);
    recQualityModes = m_Service.get(Var::PossibleRecordQualityModes);
}

void AVTransportImpl::getTransportSettings(uint32_t instanceId, std::string& playMode, std::string& recQualityMode)
{
    checkInstance(instanceId);
    playMode = m_Service.get(Var::CurrentPlayMode);
    recQualityMode = m_Service.get(Var::CurrentRecordQualityMode);
}

void AVTransportImpl::stop(uint32_t instanceId)
{
    checkInstance(instanceId);
    log("Stop");
    post(new StopTask(*this));
}

void AVTransportImpl::play(uint32_t instanceId, const std::string& speed)
{
    checkInstance(instanceId);
    int32_t value = 0;
    if (!parseSigned(speed, value, 10)) {
        log("Play(fail: %s)", speed.c_str());
        throw Fault(Fault::ARGUMENT_VALUE_INVALID);
    }
    log("Play(%s, %d)", speed.c_str(), value);
    // Speed 0 passes, since it only pauses what is playing and starts nothing the control point
    // did not mean.
    if (m_CastRefused && value != 0) {
        // The control point asks to play the cast it was refused; what the
        // transport holds is not what it meant.
        logLevel(4, "Play refused: the last URI was refused");
        throw Fault(avt_errors::RESOURCE_NOT_FOUND);
    }
    post(new PlayTask(*this, value));
}

void AVTransportImpl::pause(uint32_t instanceId)
{
    checkInstance(instanceId);
    log("Pause");
    // Pause is play at speed 0, so it replaces a Play that still waits last in the queue, and a
    // later Play replaces it in turn.
    post(new PlayTask(*this, 0));
}

// Absolute and relative units alike give a position from the start of
// the current track.
void AVTransportImpl::seek(uint32_t instanceId, const std::string& unit, const std::string& target)
{
    checkInstance(instanceId);
    log("Seek(%s, %s)", unit.c_str(), target.c_str());
    uint32_t number = 0;
    if (unit == "TRACK_NR") {
        // Signs are refused before parsing: a track number is a position, not a step, and gets the
        // fault for an illegal target instead of the one for a bad argument.
        if (target.find_first_of("+-") != std::string::npos)
            throw Fault(avt_errors::ILLEGAL_SEEK_TARGET);
        if (!parseUnsigned(target, number, 10) || number == 0)
            throw Fault(Fault::ARGUMENT_VALUE_INVALID);
        // The control point counts tracks from 1 and the playlist from 0: "3" asks for the entry
        // at position 2.
        post(new SkipTask(*this, SkipTask::ABSOLUTE, static_cast<int32_t>(number - 1)));
    } else if (unit == "ABS_TIME" || unit == "REL_TIME") {
        // The order matters: beyondTrack may only look at the number once readTimeTarget has
        // filled it in.
        if (!readTimeTarget(target, number) || beyondTrack(number))
            throw Fault(avt_errors::ILLEGAL_SEEK_TARGET);
        post(new SeekTask(*this, number));
    } else if (unit == "ABS_COUNT" || unit == "REL_COUNT") {
        if (target.find('-') != std::string::npos)
            throw Fault(avt_errors::ILLEGAL_SEEK_TARGET);
        if (!parseUnsigned(target, number, 10))
            throw Fault(Fault::ARGUMENT_VALUE_INVALID);
        // Counters are seconds here, as in setPosition, so they are measured against the duration
        // just like times.
        if (beyondTrack(number))
            throw Fault(avt_errors::ILLEGAL_SEEK_TARGET);
        post(new SeekTask(*this, number));
    } else {
        throw Fault(avt_errors::SEEK_MODE_NOT_SUPPORTED);
    }
}

void AVTransportImpl::next(uint32_t instanceId)
{
    checkInstance(instanceId);
    log("Next");
    post(new SkipTask(*this, SkipTask::RELATIVE, 1));
}

void AVTransportImpl::previous(uint32_t instanceId)
{
    checkInstance(instanceId);
    log("Previous");
    // Steps back by one; if Next is the last command waiting, the two merge into a step of 0.
    post(new SkipTask(*this, SkipTask::RELATIVE, -1));
}

// A chunk with offset 0 starts a new playlist; any other must continue
// where the last one ended. The sizes GetPlaylistInfo announces are
// enforced, so that no control point grows the playlist without bound.
void AVTransportImpl::setStaticPlaylist(uint32_t instanceId, const std::string& data, uint32_t dataLength,
                                        uint32_t offset, uint32_t totalLength, const std::string&, const std::string&,
                                        const std::string&, const std::string&, uint8_t seamless)
{
    checkInstance(instanceId);
    log("SetStaticPlaylist(length: %u, offset: %u, total: %u, seamless: %hhu)", dataLength, offset, totalLength,
        seamless);
    // Offset 0 drops the chunks of an unfinished push, so a control point can start over at any
    // time. A wrong offset leaves the collected chunks alone, and the right chunk can still
    // follow.
    if (offset == 0) {
        m_Parser.clear();
        m_NextPlaylistOffset = 0;
    } else if (offset != m_NextPlaylistOffset) {
        throw Fault(avt_errors::ILLEGAL_PLAYLISTOFFSET);
    }
    // The total is compared with the offset before it is subtracted, as the unsigned difference
    // would wrap to a huge number. At offset 20480 of 30000 bytes, 9520 are left, so a chunk of
    // 9521 is refused. The stated length must also match the bytes that really arrived.
    if (dataLength != data.size() || totalLength < offset || dataLength > totalLength - offset ||
        dataLength > PLAYLIST_CHUNK_MAX || totalLength > PLAYLIST_TOTAL_MAX) {
        logLevel(4, "SetStaticPlaylist: chunk of %zu bytes refused", data.size());
        throw Fault(avt_errors::INCORRECT_PLAYLIST_LENGTH);
    }
    if (dataLength != 0) {
        m_Parser.append(data.data(), dataLength);
        m_NextPlaylistOffset += dataLength;
    }
    // Complete when the collected bytes reach the total: 20480 and then 9520 make 30000. An empty
    // push, with offset, length and total all 0, completes at once as well.
    if (m_NextPlaylistOffset >= totalLength) {
        // Cleared here because a playlist does not go through post(), which does this for the
        // other commands.
        m_CastRefused = false;
        handOver(m_Parser.finish(), seamless != 0);
    }
}

// A playlist that still waits is replaced. Its restart at the first entry
// (a push without the seamless flag) is kept: the control point that asked
// for it sees the new list start from its first entry instead.
void AVTransportImpl::handOver(std::unique_ptr<Playlist> playlist, bool seamless)
{
    bool postTask = false;
    std::unique_ptr<Playlist> replaced;
    {
        std::lock_guard<std::mutex> lock(m_WaitingMutex);
        // The old flag counts only while its playlist still waits; otherwise it belongs to a push
        // already taken. A waiting push without the flag followed by one with it gives false, so
        // the restart is kept.
        if (m_WaitingPlaylist)
            seamless = seamless && m_WaitingSeamless;
        // Moved out so that the replaced list is logged and freed after the lock is released.
        replaced = std::move(m_WaitingPlaylist);
        m_WaitingPlaylist = std::move(playlist);
        m_WaitingSeamless = seamless;
        // While a posted task has not run yet it will take this newer playlist too, so a second
        // one would find nothing to do.
        postTask = !m_PlaylistTaskPosted;
        m_PlaylistTaskPosted = true;
    }
    if (replaced)
        logLevel(3, "SetStaticPlaylist: replaces a playlist of %u entries not yet taken",
                 static_cast<unsigned>(replaced->size()));
    if (postTask) {
        // One playlist task waits at most: it is not refused.
        m_Runner->postNewTask(new PlaylistTask(*this));
    }
    // Also needed when no task was posted, since the one already waiting should not sit behind a
    // long walk either.
    m_Runner->cancelWork();
}

std::string AVTransportImpl::getPlaylistInfo(uint32_t instanceId, const std::string& playlistType)
{
    checkInstance(instanceId);
    if (playlistType != "Static")
        throw Fault(avt_errors::ILLEGAL_MIME_TYPE);
    return PLAYLIST_INFO;
}

// Playing needs ActivePlay and audio that flows: before the track's audio
// started, and while it has run dry waiting for the stream's data, the
// transport is TRANSITIONING (buffering). Otherwise the track changer tells
// whether a track is known.
void AVTransportImpl::updateTransportState(TaskContext&, int32_t)
{
    const char* state = "NO_MEDIA_PRESENT";
    // The player is asked before the track changer, so a track that is playing is reported as such
    // even while the changer is looking for another. Speed 0 is tested before the audio flow,
    // otherwise a pause could be shown as buffering.
    if (m_Player->getState() == StreamPlayer::ActivePlay) {
        if (m_Player->getSpeed() == 0)
            state = "PAUSED_PLAYBACK";
        else
            state = m_Player->isAudioFlowing() ? "PLAYING" : "TRANSITIONING";
    } else if (m_Changer->getTrackState() == StreamTrackChanger::Transitioning) {
        state = "TRANSITIONING";
    } else if (m_Changer->getTrackState() == StreamTrackChanger::HasTrack) {
        state = "STOPPED";
    }
    log("TransportState: %s", state);
    m_Service.set(Var::TransportState, state);
    // Compared as a std::string because comparing the two pointers would not compare the texts.
    m_Service.set(Var::PlaybackStorageMedium, std::string(state) == "NO_MEDIA_PRESENT" ? "NONE" : "NETWORK");
    const char* status = m_Player->hasFailed() ? "ERROR_OCCURRED" : "OK";
    // Compared before the variable is set, so that only a change of status is logged.
    if (m_Service.get(Var::TransportStatus) != status)
        log("TransportStatus: %s", status);
    m_Service.set(Var::TransportStatus, status);
}

void AVTransportImpl::setPlaySpeed(TaskContext& context, int16_t speed)
{
    // Undoes the scaling of playerSpeed: 256 becomes "1" and -512 becomes "-2".
    m_Service.set(Var::TransportPlaySpeed, std::to_string(speed / 256));
    // The state depends on the speed too: PAUSED_PLAYBACK against PLAYING or TRANSITIONING.
    updateTransportState(context, m_Player->getState());
}

// The status is the player's: ERROR_OCCURRED once it stopped because its
// tracks could not be played (a cast the decoder refused or failed on, a
// host that does not answer, a playlist of such entries, a track without
// sound), until play or the next chosen track.
void AVTransportImpl::updateTransportStatus(TaskContext& context, int32_t stopFlag)
{
    // The flag is only logged; whether the stop was a failure comes from the player's hasFailed.
    log("decoder stopped (%d)", stopFlag);
    updateTransportState(context, m_Player->getState());
}

void AVTransportImpl::setPosition(TaskContext&, uint32_t seconds)
{
    // Relative and absolute positions are the same here, both counted from the start of the
    // current track, which is why seek treats their units alike.
    m_Service.set(Var::RelativeTimePosition, formatTime(seconds));
    m_Service.set(Var::AbsoluteTimePosition, formatTime(seconds));
    m_Service.setSignedNumber(Var::RelativeCounterPosition, static_cast<int32_t>(seconds));
    m_Service.setNumber(Var::AbsoluteCounterPosition, seconds);
}

void AVTransportImpl::setTrackDuration(TaskContext&, uint32_t seconds)
{
    // From now on beyondTrack refuses seek targets past this length.
    m_Service.set(Var::CurrentTrackDuration, formatTime(seconds));
}

// Fills the track from the track changer; on false the callers leave the state variables as they
// are.
bool AVTransportImpl::currentTrack(TaskContext& context, PlayContainer& track) const
{
    return m_Changer->getPlayContainer(context, track.containerId, track.objectId, track.trackUrl,
                                       track.transportUri, track.index, track.count);
}

void AVTransportImpl::onTagRead(TaskContext& context)
{
    PlayContainer track;
    if (!currentTrack(context, track))
        return;
    qrn::media::demux::TrackMetadata tags;
    m_Decoder->getTags(context, tags);
    const std::string didl = trackMetaData(track.objectId, track.containerId, tags);
    m_Service.set(Var::CurrentTrackMetaData, didl);
    // The same text goes to both metadata variables, so what the tags say takes the place of the
    // metadata the control point sent with its URI.
    m_Service.set(Var::AVTransportURIMetaData, didl);
    log("onTagRead(id: %s, parentid: %s, title: %s, album: %s, artist: %s, genre: %s, tracknr: %u)",
        track.objectId.c_str(), track.containerId.c_str(), tags.getTitle().c_str(), tags.getAlbum().c_str(),
        tags.getArtist().c_str(), tags.getGenre().c_str(), static_cast<unsigned>(tags.getTrackNumber()));
}

void AVTransportImpl::takeTrack(TaskContext& context)
{
    PlayContainer track;
    // The index counts from 0 and CurrentTrack from 1: index 0 of 12 is shown as track 1 of 12.
    // setTrack also clears metadata, duration and positions, so this must come before the new
    // track's tags are reported.
    if (currentTrack(context, track))
        setTrack(track.trackUrl, track.transportUri, static_cast<uint32_t>(track.index + 1),
                 static_cast<uint32_t>(track.count));
}

void AVTransportImpl::playlistChanged(TaskContext& context)
{
    PlayContainer track;
    if (m_Changer->getTrackState() != StreamTrackChanger::HasTrack || !currentTrack(context, track))
        return;
    // Only number and count are renewed, because the track itself plays on: going through
    // takeTrack would wipe its metadata, duration and position.
    m_Service.setNumber(Var::CurrentTrack, static_cast<uint32_t>(track.index + 1));
    m_Service.setNumber(Var::NumberOfTracks, static_cast<uint32_t>(track.count));
}

std::string AVTransportImpl::playModeText() const
{
    switch (m_Changer->getMode()) {
    case StreamTrackChoice::RepeatTrack: return "REPEAT_ONE";
    case StreamTrackChoice::MixFolder: return "SHUFFLE";
    // Any mode other than repeating a track or mixing a folder is reported as REPEAT_ALL.
    default: return "REPEAT_ALL";
    }
}

void AVTransportImpl::onNewTrack(TaskContext& context, bool locationChanged)
{
    switch (m_Changer->getTrackState()) {
    case StreamTrackChanger::NoTrack:
        setTrack("", "", 0, 0);
        m_Service.set(Var::CurrentPlayMode, "NORMAL");
        break;
    case StreamTrackChanger::HasTrack:
        // With the location unchanged only the play mode is renewed, so the metadata and positions
        // of the running track survive.
        if (locationChanged)
            takeTrack(context);
        m_Service.set(Var::CurrentPlayMode, playModeText());
        break;
    // While the changer is still looking for a track, the former track's values stay until the
    // outcome is known.
    default:
        break;
    }
    log("onNewTrack(track: %u/%u, mode: %s, uri: %s)", m_Service.getNumber(Var::CurrentTrack),
        m_Service.getNumber(Var::NumberOfTracks), m_Service.get(Var::CurrentPlayMode).c_str(),
        m_Service.get(Var::AVTransportURI).c_str());
    // Comes last, so that the state is worked out after the track's variables have been brought up
    // to date.
    updateTransportState(context, m_Player->getState());
}

}}}}
