/*
 * Runs an eight-state machine that combines being the active source, wanting to play and waiting
 * for a track. Commands and track changer reports move the state first, then stop or start the
 * decoder where needed, and report the change to the listener once at the end. A start goes
 * through startTrack, which fetches the location from the changer and hands it to the decoder with
 * the stored speed and resume record. When a track ends by itself, the changer is advanced and its
 * track state decides between searching, starting and stopping. The count of unplayable ends is
 * carried across these calls and can turn a start into a stop.
 */
#include "app/media/network/StreamPlayer.h"

#include <string>

#include "app/media/network/StreamDecoderControl.h"
#include "app/media/network/StreamTrackChanger.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace {

// startTrack picks 3 when stopDecoder left a valid resume record, and 2 otherwise.
const int32_t FLAG_REPLAY_AND_READ_TAG = 3;
const int32_t FLAG_READ_TAG = 2;

const char* trackStateName(int32_t state)
{
    switch (state) {
    case StreamTrackChanger::NoTrack: return "NoTrack";
    case StreamTrackChanger::Transitioning: return "Transitioning";
    case StreamTrackChanger::HasTrack: return "HasTrack";
    default: return "?";
    }
}

}

StreamPlayer::StreamPlayer(StreamDecoderControl& decoder, StreamTrackChanger& changer, StreamPlayerListener& listener)
    : Loggable("qrn.media.upnp.StreamPlayer"), m_Decoder(decoder), m_Changer(changer), m_Listener(listener),
      m_State(InactiveStop), m_ResumeValid(false), m_Speed(NORMAL_SPEED), m_Unplayable(0), m_HaveStoppedEntry(false),
      m_StoppedEntry(0), m_AudioStarted(false), m_Starved(false), m_Failed(false)
{
}

const char* StreamPlayer::stateName(int32_t state)
{
    // Indexed by the state's value, so the order must follow the State enum.
    static const char* const NAMES[] = {"InactiveStop", "InactivePlay", "InactiveStopSearching",
                                        "InactivePlaySearching", "ActiveStop", "ActivePlay",
                                        "ActiveStopSearching", "ActivePlaySearching"};
    return state >= 0 && state <= ActivePlaySearching ? NAMES[state] : "?";
}

void StreamPlayer::trace(const char* operation)
{
    logLevel(1, "%s/%s: %s\n", stateName(m_State), trackStateName(m_Changer.getTrackState()), operation);
}

// Called last in an operation, so the listener sees the final state and steps in between stay
// unreported.
void StreamPlayer::notify(TaskContext& context, State previous)
{
    if (m_State != previous)
        m_Listener.playerStateChanged(context, previous);
}

// Only remembers and reports the speed; a caller that wants a running job to change must also call
// the decoder's setSpeed.
void StreamPlayer::storeSpeed(TaskContext& context, int16_t speed)
{
    if (speed == m_Speed)
        return;
    m_Speed = speed;
    m_Listener.playerSpeedChanged(context, speed);
}

void StreamPlayer::startTrack(TaskContext& context)
{
    std::string url;
    int32_t fileType = 0;
    qrn::media::demux::TrackMetadata tags;
    if (!m_Changer.getTrack(context, url, fileType, tags))
        return;
    // Must come before the start time and audio flag are overwritten below, because they still
    // describe the preceding track here.
    if (trackPlayed(context)) {
        // The track left made sound: the run of unplayable ones is over.
        m_Unplayable = 0;
        m_HaveStoppedEntry = false;
    }
    m_TrackStarted = std::chrono::steady_clock::now();
    m_AudioStarted = false;
    m_Starved = false;
    m_Decoder.play(context, url, fileType, m_ResumeValid ? FLAG_REPLAY_AND_READ_TAG : FLAG_READ_TAG, m_Resume,
                   m_Speed);
}

void StreamPlayer::startOrHold(TaskContext& context)
{
    if (m_Unplayable > 0) {
        uint64_t current = 0;
        const bool same = m_HaveStoppedEntry && m_Changer.getCurrentEntryId(context, current) &&
                          current == m_StoppedEntry;
        const auto run = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              m_UnplayableSince);
        // With a limit of 3, two unplayable ends still let the third track start, and the third
        // end stops the player. Two ends are enough when 60000 ms have passed since the first, and
        // one is enough when the advance came back to the same entry.
        if (same || m_Unplayable >= m_Changer.unplayableLimit() || run.count() >= UNPLAYABLE_RUN_LIMIT_MS) {
            logLevel(4, "%d unplayable tracks in a row: stopped\n", m_Unplayable);
            // The run starts afresh after the hold; m_Failed alone keeps the outcome.
            m_Unplayable = 0;
            m_HaveStoppedEntry = false;
            m_State = ActiveStop;
            m_Failed = true;
            return;
        }
    }
    m_State = ActivePlay;
    startTrack(context);
}

// The resume record is read after the stop, and only if the caller wants it. When none is kept or
// the decoder gives none, it is cleared, so the next start is not a replay.
void StreamPlayer::stopDecoder(TaskContext& context, bool keepResume, bool suppressMute)
{
    m_Decoder.stop(context, suppressMute);
    m_ResumeValid = keepResume && m_Decoder.getResumeInfo(context, m_Resume);
    if (!m_ResumeValid)
        m_Resume.clear();
}

void StreamPlayer::lookAtTrack(TaskContext& context, State searching, State hasTrack, bool start)
{
    switch (m_Changer.getTrackState()) {
    case StreamTrackChanger::Transitioning:
        m_State = searching;
        break;
    case StreamTrackChanger::HasTrack:
        m_State = hasTrack;
        if (start)
            startTrack(context);
        break;
    default:
        // The state is set before the request, so an onNewTrack raised from within that call would
        // already find the player searching.
        m_State = searching;
        m_Changer.requestLeftmost(context);
        break;
    }
}

void StreamPlayer::activate(TaskContext& context)
{
    trace("activate");
    const State previous = m_State;
    switch (m_State) {
    case InactiveStop: lookAtTrack(context, ActiveStopSearching, ActiveStop, false); break;
    case InactivePlay: lookAtTrack(context, ActivePlaySearching, ActivePlay, true); break;
    // A search begun earlier is still awaited, so only the active side changes and no second
    // request goes out.
    case InactiveStopSearching: m_State = ActiveStopSearching; break;
    case InactivePlaySearching: m_State = ActivePlaySearching; break;
    default: break;
    }
    notify(context, previous);
}

void StreamPlayer::deactivate(TaskContext& context)
{
    trace("deactivate");
    const State previous = m_State;
    switch (m_State) {
    case ActiveStop: m_State = InactiveStop; break;
    case ActivePlay:
        m_State = InactivePlay;
        // Keeps the resume record so that activate can continue the track through lookAtTrack and
        // startTrack.
        stopDecoder(context, true, true);
        break;
    case ActiveStopSearching: m_State = InactiveStopSearching; break;
    case ActivePlaySearching: m_State = InactivePlaySearching; break;
    default: break;
    }
    notify(context, previous);
}

void StreamPlayer::play(TaskContext& context, int16_t speed)
{
    trace("play");
    const State previous = m_State;
    // Stored before the switch because startTrack passes m_Speed to the decoder.
    storeSpeed(context, speed);
    // The user wants to play: unplayable tracks are tried again.
    m_Unplayable = 0;
    m_HaveStoppedEntry = false;
    m_Failed = false;
    switch (m_State) {
    case InactiveStop: m_State = InactivePlay; break;
    case InactiveStopSearching: m_State = InactivePlaySearching; break;
    case ActiveStopSearching: m_State = ActivePlaySearching; break;
    case ActiveStop: lookAtTrack(context, ActivePlaySearching, ActivePlay, true); break;
    case ActivePlay: m_Decoder.setSpeed(context, speed); break;
    default: break;
    }
    notify(context, previous);
}

void StreamPlayer::stop(TaskContext& context, bool suppressMute)
{
    trace("stop");
    const State previous = m_State;
    switch (m_State) {
    case InactivePlay: m_State = InactiveStop; break;
    case InactivePlaySearching: m_State = InactiveStopSearching; break;
    case ActivePlay:
        m_State = ActiveStop;
        stopDecoder(context, true, suppressMute);
        break;
    case ActivePlaySearching: m_State = ActiveStopSearching; break;
    default: break;
    }
    notify(context, previous);
}

void StreamPlayer::onNewTrack(TaskContext& context, bool trackChosen)
{
    trace("onNewTrack");
    const State previous = m_State;
    // The record belongs to the track being left; kept, it would make the new one start as a
    // replay.
    m_ResumeValid = false;
    m_Resume.clear();
    if (trackChosen)
        m_Failed = false;
    const StreamTrackChanger::TrackState track = m_Changer.getTrackState();
    switch (m_State) {
    // While inactive, the search ends without checking the track; activate looks at the track
    // state again.
    case InactiveStopSearching: m_State = InactiveStop; break;
    case InactivePlaySearching: m_State = InactivePlay; break;
    case ActivePlay:
        // A change that nobody chose does not interrupt the playing track.
        if (!trackChosen)
            break;
        stopDecoder(context, false, false);
        if (track == StreamTrackChanger::Transitioning)
            m_State = ActivePlaySearching;
        else if (track == StreamTrackChanger::HasTrack)
            startTrack(context);
        else
            m_State = ActiveStop;
        break;
    case ActiveStopSearching:
        // A chosen track ends the search whatever its state, since nothing is to be started.
        if (trackChosen) {
            m_State = ActiveStop;
        } else if (track != StreamTrackChanger::Transitioning) {
            m_Changer.requestLeftmost(context);
        }
        break;
    case ActivePlaySearching:
        if (track == StreamTrackChanger::HasTrack) {
            startOrHold(context);
        } else if (track == StreamTrackChanger::NoTrack) {
            if (trackChosen) {
                // Nothing left after tracks that could not be played.
                m_Failed = m_Unplayable > 0;
                m_State = ActiveStop;
            } else
                m_Changer.requestLeftmost(context);
        }
        break;
    default:
        break;
    }
    notify(context, previous);
}

void StreamPlayer::decoderStopped(TaskContext& context, int32_t stopFlag)
{
    // Winding speeds end with the track, for example 512 returns to 256, while a pause (0) is left
    // alone here.
    if (m_Speed != 0 && m_Speed != NORMAL_SPEED)
        storeSpeed(context, NORMAL_SPEED);
    if (m_State != ActivePlay)
        return;
    // Flags 1 to 3 count as unplayable and advance; another non-zero flag, such as 4, does
    // neither.
    const bool failed = stopFlag >= 1 && stopFlag <= 3;
    if (trackPlayed(context)) {
        m_Unplayable = 0;
        m_HaveStoppedEntry = false;
    }
    if (stopFlag == 0) {
        if (!trackPlayed(context)) {
            logLevel(4, "track ended without sound: counted as unplayable\n");
            // Counted before the advance, because the entry recorded must be the one that failed,
            // not its successor.
            countUnplayable(context);
        }
        m_Changer.advance(context, TrackRequest::Automatic, 0);
    } else if (failed) {
        countUnplayable(context);
        m_Changer.advance(context, TrackRequest::Automatic, 1);
    }
    switch (m_Changer.getTrackState()) {
    case StreamTrackChanger::Transitioning:
        m_State = ActivePlaySearching;
        break;
    case StreamTrackChanger::HasTrack:
        storeSpeed(context, NORMAL_SPEED);
        startOrHold(context);
        break;
    default:
        m_State = ActiveStop;
        m_Failed = failed;
        break;
    }
    // The guard above ensures ActivePlay was the previous state, so going straight on to another
    // track notifies nobody.
    notify(context, ActivePlay);
}

void StreamPlayer::countUnplayable(TaskContext& context)
{
    // Only the first end of a run sets the clock, so the time limit covers the whole run.
    if (m_Unplayable++ == 0)
        m_UnplayableSince = std::chrono::steady_clock::now();
    // Without an entry id the flag is false, and startOrHold then cannot take the next track for
    // the same one.
    m_HaveStoppedEntry = m_Changer.getCurrentEntryId(context, m_StoppedEntry);
}

// Time counts from the hand-over to the decoder. Audio that started but ended at position 0 after
// 400 ms is no play; after 1200 ms it is.
bool StreamPlayer::trackPlayed(TaskContext& context) const
{
    if (!m_AudioStarted)
        return false;
    uint32_t position = 0;
    uint32_t playTime = 0;
    m_Decoder.getPosition(context, position, playTime);
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          m_TrackStarted);
    return position > 0 || ran.count() >= EMPTY_TRACK_MS;
}

void StreamPlayer::playingStarted(TaskContext&)
{
    m_AudioStarted = true;
}

void StreamPlayer::audioStarved(TaskContext&, bool starved)
{
    if (starved)
        logLevel(4, "the stream's audio ran dry waiting for data\n");
    else
        logLevel(2, "the stream's audio flows again\n");
    m_Starved = starved;
}

bool StreamPlayer::seek(TaskContext& context, int32_t position, int32_t secondWord)
{
    // Outside ActivePlay the decoder is not asked, and a refused seek leaves the stored speed as
    // it was.
    if (m_State != ActivePlay || !m_Decoder.seek(context, position, secondWord))
        return false;
    storeSpeed(context, NORMAL_SPEED);
    return true;
}

void StreamPlayer::setSpeed(TaskContext& context, int16_t speed)
{
    // In other states the value waits in m_Speed for the next startTrack.
    storeSpeed(context, speed);
    if (m_State == ActivePlay)
        m_Decoder.setSpeed(context, speed);
}

}}}}
