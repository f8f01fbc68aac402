// "Disc.Audio": the CD task's state for an audio disc, which the drive
// manager plays. The task reads the track table, picks tracks by mode with
// the shuffle history, follows the drive's position and track events,
// recovers from read errors and silent tracks, and saves and restores its
// play state.
#include <cstring>

#include "app/media/cd/CdTask.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/system/itr/ItrDrive.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

using qrn::common::ipc::RpcBuffer;

namespace {

const int32_t MODE_REPEAT_TRACK = 4;
const int32_t MODE_MIX = 16;
// One bit for each mode number: 1<<0, 1<<4 and 1<<16 add up to 0x10011, the answer to command 106.
const int32_t SUPPORTED_MODES = 0x10011;
const int32_t STATUS_READ_ERROR = 17;
const int32_t MAX_RETRIES = 2;


// A CD second has 75 frames; the remainder is cut off, so 449 frames give 5.
int32_t seconds(uint32_t frames) { return static_cast<int32_t>(frames / 75); }

bool isScanningStatus(int32_t status) { return status == 15 || status == 16; }

}

// Watches for a drive that goes silent after a play or change request. audioPosition stops it on
// the first position event; if none comes within the timeout, stateDiscAudio calls
// audioCorruption.
void CdTask::startCorruptionTimer() { m_CorruptionTimer.start(CORRUPTION_TIMEOUT_MS); }

void CdTask::stopCorruptionTimer() { m_CorruptionTimer.stop(); }

void CdTask::reportTrack(int track)
{
    postMessage(msg_Track, 0, track);
    postMessage(msg_Length, 0, seconds(m_Toc.trackLength(track)));
}

// Runs one audio disc until command 1. The track table is read first, because the start track,
// later track choices and reported lengths come from it. The loop then handles one input at a time
// on the shared AudioState.
int CdTask::stateDiscAudio()
{
    enter("Disc.Audio");
    AudioState s;
    postMessage(msg_Inserted, 0, m_NewMedium, 1);
    audioControl({5});
    audioControl({3, 16});
    uint8_t raw[TocInfo::SIZE];
    uint32_t length = 0;
    callDrive(10, 0, raw, sizeof raw, &length);
    m_Toc.assign(raw, length, true);
    // The low 24 bits are taken as a frame count: 200000 is logged as 44:26.50, the last part
    // being frames.
    const uint32_t end = static_cast<uint32_t>(m_Toc.leadOut()) & 0xFFFFFFu;
    logLevel(3, "total play time is %d:%02d.%d\n", end / 75 / 60, end / 75 % 60, end % 75);
    s.current = static_cast<int8_t>(m_Toc.firstAudioTrack());
    s.history.reset();
    s.blob.clearIncoming();
    s.blob.clearOutgoing();
    s.discId = discIdentity();
    // These three belong to the task, not to AudioState, so a change left open on an earlier disc
    // would carry over. -1 means no pending track.
    m_TrackChangePending = false;
    m_PendingTrack = -1;
    m_SkipDirection = 0;
    for (bool leave = false; !leave;) {
        Input input;
        next(input);
        if (input.kind == Input::Cmd) {
            if (!audioCommand(s, input.command, leave)) {
                handleTaskCommand(input.command);
            }
            finish(input.command);
        } else if (input.kind == Input::DriveEvent) {
            audioDriveEvent(s, input.event, input.value);
        } else if (input.kind == Input::CorruptionTimer) {
            audioCorruption(s);
        }
    }
    // The timer belongs to the task and would keep running into the next state.
    stopCorruptionTimer();
    return 0;
}

// A change the application asked for: a micro-mute first, the change
// itself when the application answers with command 16.
void CdTask::requestChange(AudioState& s, int pending)
{
    // -1 is allowed here and means that changeTrack picks the track from m_SkipDirection.
    // s.current keeps the old track until then.
    m_PendingTrack = static_cast<int8_t>(pending);
    // The index carries the switch: 1 mutes, and audioPosition sends 0 once the new track runs.
    postMessage(msg_MicroMute, 1, 0);
    m_TrackChangePending = true;
    s.playing = true;
    s.scan = 0;
}

// A pending track wins; otherwise the skip direction picks one. The target becomes s.current,
// which audioTrackEvent compares with the drive's track to end the pending change.
void CdTask::changeTrack(AudioState& s)
{
    int target;
    if (m_PendingTrack >= 0) {
        target = m_PendingTrack;
        m_PendingTrack = -1;
    } else {
        if (s.mode == MODE_MIX) {
            // Mix uses just the sign of the skip, so +3 moves one entry. The other modes hand the
            // whole number to step.
            target = m_SkipDirection < 0 ? s.history.previous(m_Toc, s.current)
                     : m_SkipDirection > 0 ? s.history.next(m_Toc, s.current)
                                           : s.current;
        } else {
            target = m_Toc.step(s.current, m_SkipDirection);
        }
        m_SkipDirection = 0;
    }
    if (s.playing) {
        request(1, target);
    } else {
        request(37, static_cast<int32_t>(m_Toc.start(target)));
    }
    reportTrack(target);
    audioControl({3, 16});
    startCorruptionTimer();
    s.scan = 0;
    s.current = static_cast<int8_t>(target);
}

void CdTask::writeEntry(AudioState&, int track, RpcBuffer& out, bool detailed)
{
    out.storeInt(0x801);
    out.storeInt64(track);
    out.storeString("");
    out.storeString(cdText(21, track));
    // Length in milliseconds: a frame is 1000/75 = 40/3 ms, so 4500 frames give 60000. Multiplying
    // first keeps the fraction.
    out.storeInt(static_cast<int32_t>(m_Toc.trackLength(track) * 40 / 3));
    out.storeString(cdText(20, 0));
    out.storeInt(0);
    out.storeString(cdText(35, track));
    out.storeInt(0);
    out.storeString("");
    if (detailed) {
        out.storeInt(m_Toc.indexOfTrack(track) + 1);
        out.storeInt(m_Toc.audioTrackCount());
        out.storeString("");
        out.storeInt(0);
        out.storeString("");
        out.storeString("");
        out.storeInt(0);
        // 44100 samples x 2 channels x 16 bits = 1411200 bits per second.
        out.storeInt(1411200);
        out.storeInt(44100);
    }
}

// Returns false for an unknown id, so that stateDiscAudio tries the common handler. Arguments come
// in a fixed order; the getInt calls whose result is dropped are needed to reach those behind
// them.
bool CdTask::audioCommand(AudioState& s, Command& c, bool& leave)
{
    RpcBuffer& in = c.in;
    RpcBuffer& out = c.out;
    switch (c.id) {
    case 1:
        leave = true;
        return true;
    case 2:
        startCorruptionTimer();
        if (!s.playing) {
            audioControl({3, 16});
        }
        request(3, 0);
        s.playing = true;
        s.scan = 0;
        return true;
    case 3:
        // Without positions from a paused drive, a running timer would start another track by
        // itself.
        stopCorruptionTimer();
        request(4, 0);
        audioControl({3, 16});
        s.playing = false;
        s.scan = 0;
        return true;
    case 4: {
        in.getInt();
        const int32_t n = in.getInt();
        // 0 keeps the direction set before. A second skip before command 16 replaces the first
        // instead of adding to it.
        if (n != 0) {
            m_SkipDirection = n;
        }
        requestChange(s, m_PendingTrack);
        return true;
    }
    case 5: {
        in.getInt();
        const int32_t mode = in.getInt();
        // A new mode starts a new shuffle with the current track marked as played. Sending the
        // same mode again leaves the history as it is.
        if (mode != s.mode) {
            s.history.reset();
            s.history.markPlayed(s.current);
            s.mode = mode;
        }
        return true;
    }
    case 6:
    case 101:
    case 102:
    case 200:
        return true;
    case 7:
    case 8: {
        in.getInt();
        const int32_t n = in.getInt();
        if (n != 0) {
            request(38, n);
            request(c.id == 7 ? 6 : 7, 0);
            s.playing = true;
            s.scan = c.id == 7 ? 1 : -1;
        }
        return true;
    }
    case 11: {
        in.getInt();
        const int32_t secs = in.getInt();
        const int64_t id = in.getInt64();
        // Seeking works within the current track only. Second 10 becomes 750 frames past its
        // start.
        if (id == s.current) {
            request(2, static_cast<int32_t>(m_Toc.start(s.current)) + secs * 75);
            postMessage(msg_Position, 0, secs);
            s.scan = 0;
            out.storeInt(1);
        } else {
            out.storeInt(0);
        }
        return true;
    }
    case 14:
        restoreState(s, c);
        return true;
    case 15: {
        in.getInt();
        const int first = m_Toc.firstAudioTrack();
        requestChange(s, s.mode == MODE_MIX ? s.history.next(m_Toc, first) : first);
        return true;
    }
    case 16:
        changeTrack(s);
        return true;
    case 24: {
        in.getInt();
        const int32_t keep = in.getInt();
        m_SkipDirection = 0;
        s.mode = 0;
        s.scan = 0;
        // A non-zero value clears just the mode, scan and skip. With 0 a pending track is dropped
        // too, or command 16 would still jump to it.
        if (keep == 0) {
            s.current = static_cast<int8_t>(m_Toc.firstAudioTrack());
            request(4, 0);
            request(37, static_cast<int32_t>(m_Toc.start(s.current)));
            m_PendingTrack = -1;
            stopCorruptionTimer();
            reportTrack(s.current);
            s.playing = false;
        }
        return true;
    }
    case 100:
        // While playing, the entry is held back until text has arrived, and in any case while a
        // different track is pending. audioTrackEvent drops textState 1 back to 0, but 2 stays for
        // the rest of the disc.
        if ((s.textState != 0 || !s.playing) && (m_PendingTrack == -1 || m_PendingTrack == s.current)) {
            writeEntry(s, s.current, out, true);
        } else {
            out.storeInt(0);
        }
        return true;
    case 103:
        out.storeString(s.discId);
        return true;
    case 104:
        out.storeString(cdText(20, 0));
        return true;
    case 105:
        out.storeInt64(s.current);
        out.storeInt(s.position);
        out.storeInt(seconds(m_Toc.trackLength(s.current)));
        return true;
    case 106:
        out.storeInt(SUPPORTED_MODES);
        return true;
    case 107:
        saveState(s, c);
        return true;
    case 109:
        out.storeInt(s.mode);
        return true;
    case 111:
        out.storeInt(1411200);
        out.storeInt(2);
        out.storeInt(44100);
        out.storeString("CDDA (PCM)");
        return true;
    case 250:
        out.storeInt(m_Toc.audioTrackCount());
        return true;
    case 251: {
        in.getInt();
        const int64_t id = in.getInt64();
        out.storeInt(0);
        out.storeInt(m_Toc.indexOfTrack(static_cast<int>(id & 0xFF)));
        return true;
    }
    case 252: {
        in.getInt();
        const int track = m_Toc.trackByIndex(in.getInt());
        if (track != 0) {
            writeEntry(s, track, out, false);
        }
        return true;
    }
    case 253: {
        in.getInt();
        in.getInt();
        const int64_t id = in.getInt64();
        requestChange(s, static_cast<int>(id & 0xFF));
        return true;
    }
    default:
        return false;
    }
}

// Takes back what saveState wrote. Variant 3 brings the shuffle history in pieces, variant 0 the
// track, second and mode with a marker and the disc id, variant 2 the same without those two. An
// answer of 1 is a refusal.
void CdTask::restoreState(AudioState& s, Command& c)
{
    RpcBuffer& in = c.in;
    RpcBuffer& out = c.out;
    in.getInt();
    const int32_t variant = in.getInt();
    if (variant == 3) {
        // Bounded while gathering: past the limit the pieces are dropped
        // and every further piece of that block is answered 1.
        const bool wasOverflow = s.blob.isIncomingOverflow();
        const bool complete = s.blob.appendChunk(in, MAX_HISTORY_BLOB);
        if (s.blob.isIncomingOverflow()) {
            if (!wasOverflow) {
                logLevel(5, "shuffle history above %u bytes dropped", MAX_HISTORY_BLOB);
            }
            // Clearing on the last piece ends the overflow, so the next block is gathered afresh.
            if (complete) {
                s.blob.clearIncoming();
            }
            out.storeInt(1);
            return;
        }
        if (!complete) {
            out.storeInt(0);
            return;
        }
        const bool taken = s.history.read(s.blob.getIncoming());
        s.blob.clearIncoming();
        out.storeInt(taken ? 0 : 1);
        return;
    }
    if (variant != 0 && variant != 2) {
        return;
    }
    if (variant == 0 && in.getChar() != 'A') {
        return;
    }
    const int track = static_cast<uint8_t>(in.getChar());
    const int32_t secs = in.getInt();
    const int32_t mode = in.getInt();
    if (variant == 0) {
        const std::string id = in.getString();
        if (in.hasError() || id != s.discId) {
            out.storeInt(1);
            return;
        }
    }
    // The input is checked before the first request, so a refused state changes neither the drive
    // nor s.
    if (in.hasError() || !m_Toc.isAudioTrack(track)) {
        out.storeInt(1);
        return;
    }
    request(37, static_cast<int32_t>(m_Toc.start(track)) + secs * 75);
    reportTrack(track);
    out.storeInt(0);
    s.current = static_cast<int8_t>(track);
    // Unlike command 5 this doesn't reset the shuffle, so a history restored through variant 3
    // survives.
    s.mode = mode;
    s.scan = 0;
}

// Fields are stored in the order restoreState reads them; changing one side alone breaks
// restoring.
void CdTask::saveState(AudioState& s, Command& c)
{
    RpcBuffer& in = c.in;
    RpcBuffer& out = c.out;
    in.getInt();
    const int32_t variant = in.getInt();
    if (variant == 0 || variant == 2) {
        if (variant == 0) {
            out.storeChar('A');
        }
        out.storeChar(static_cast<char>(s.current));
        out.storeInt(s.position);
        out.storeInt(s.mode);
        if (variant == 0) {
            out.storeString(s.discId);
        }
    } else if (variant == 3) {
        if (s.blob.beginRead(in)) {
            s.history.write(s.blob.getOutgoing());
        }
        s.blob.readChunk(in, out);
    }
}

void CdTask::audioDriveEvent(AudioState& s, int32_t event, int32_t value)
{
    switch (event) {
    case 2:
        audioStatus(s, value);
        break;
    case 3:
        audioPosition(s, value);
        break;
    case 4:
        audioTrackEvent(s, value);
        break;
    case 6:
        if (value == 0) {
            postMessage(msg_DiscEvent, 0);
        }
        break;
    case 7:
        s.textState = s.textState == 2 ? 2 : 1;
        postMessage(msg_TrackText, 0);
        break;
    case 8:
        postMessage(msg_DiscText, 0);
        postMessage(msg_TrackList, 0);
        s.textState = 2;
        break;
    default:
        break;
    }
}

void CdTask::audioStatus(AudioState& s, int32_t status)
{
    const bool scanning = isScanningStatus(status);
    if (scanning != isScanningStatus(s.previousStatus)) {
        postMessage(msg_Scan, 0, scanning ? 1 : 0);
    }
    if (scanning) {
        // A scan the drive reports without a command 7 or 8 before it counts as forward.
        s.scan = s.scan == 0 ? 1 : s.scan;
    } else {
        s.scan = 0;
    }
    if (status == STATUS_READ_ERROR) {
        readError(s);
    }
    s.previousStatus = status;
}

// Sends the drive's diagnosis as an event, then moves on to another track or gives up. Errors 1
// and 2 move on, the third stops; audioPosition clears the count once a non-zero second is
// reached.
void CdTask::readError(AudioState& s)
{
    uint8_t diag[18];
    callDrive(27, 0, diag, sizeof diag);
    qrn::halden2::system::itr::ItrDrive record;
    record.setValue1(diag[0]);
    record.setValue2(static_cast<int8_t>(diag[13]));
    record.setValue3(static_cast<int8_t>(diag[8]));
    record.setValue4(diag[4]);
    qrn::communication::event::QrnEventPtr report(
        new qrn::communication::event::QrnTemplateEvent1<qrn::halden2::system::itr::ItrDrive>(
            qrn::halden2::system::itr::ItrDrive::EVENT_ID, record));
    if (qrn::communication::ICommunicationClient* client = qrn::communication::ICommunicationClient::getInstance()) {
        client->send(report);
    }
    ++s.retries;
    if (s.retries <= MAX_RETRIES) {
        logLevel(5, "%d. read error, trying next track", s.retries);
        const int track = s.mode == MODE_MIX ? s.history.next(m_Toc, s.current) : m_Toc.step(s.current, +1);
        request(1, track);
        reportTrack(track);
        postMessage(msg_Scan, 0, 0);
        postMessage(msg_Position, 0, 0);
        s.current = static_cast<int8_t>(track);
    } else {
        logLevel(5, "%d. read error, final stop", s.retries);
        postMessage(msg_StoppedError, 0);
    }
}

void CdTask::audioPosition(AudioState& s, int32_t frames)
{
    // A position event shows that the drive delivers, even if its time is held back below.
    stopCorruptionTimer();
    if (m_TrackChangePending) {
        log("Suppressing time notification due to track change in progress.");
    } else {
        const int32_t secs = frames / 75;
        // previousPosition is the time before the last one. If 40 and 41 were posted and a rewind
        // starts, a late 41 is dropped while 39 passes, so the shown time doesn't jump forward.
        if (s.scan == -1 && secs >= s.previousPosition) {
            log("Suppressing time notification due to time conflict while rewinding.");
        } else {
            postMessage(msg_Position, 0, secs);
            s.previousPosition = s.position;
            s.position = secs;
        }
    }
    // Set at the start and when a requested track arrives, so the unmute waits for a position
    // after either.
    if (s.unmuteDue) {
        postMessage(msg_MicroMute, 0, 0);
    }
    if (s.position != 0 && s.retries != 0) {
        logLevel(2, "resetting retry count");
        s.retries = 0;
    }
    s.unmuteDue = false;
}

void CdTask::audioTrackEvent(AudioState& s, int32_t t)
{
    // While a change is pending, only the arrival at s.current counts. Taking other tracks for a
    // track end could send further play requests.
    if (m_TrackChangePending) {
        if (t == s.current) {
            m_TrackChangePending = false;
            s.unmuteDue = true;
        }
        return;
    }
    if (s.textState == 1) {
        s.textState = 0;
    }
    int target = t;
    bool requested = false;
    // A scan that crosses a track border ends here: forward goes on by mode, backward returns to
    // the start of the current track. Without a scan, repeat and mix still need a request, because
    // the drive has moved on in disc order.
    if (s.scan == 1) {
        target = s.mode == MODE_REPEAT_TRACK ? s.current : s.mode == MODE_MIX ? s.history.next(m_Toc, s.current) : t;
        if (target == 0) {
            target = m_Toc.firstAudioTrack();
        }
        request(1, target);
        postMessage(msg_Scan, 0, 0);
        postMessage(msg_Position, 0, 0);
        requested = true;
    } else if (s.scan == -1) {
        target = s.current;
        request(1, target);
        postMessage(msg_Scan, 0, 0);
        postMessage(msg_Position, 0, 0);
        requested = true;
    } else if (s.mode == MODE_REPEAT_TRACK) {
        target = s.current;
        request(1, target);
        requested = true;
    } else if (s.mode == MODE_MIX) {
        target = s.history.next(m_Toc, s.current);
        request(1, target);
        requested = true;
    } else if (t == 0) {
        // Track 0 is treated as the end of the disc, and play starts over.
        target = m_Toc.firstAudioTrack();
        request(1, target);
        requested = true;
    }
    if (requested) {
        m_TrackChangePending = true;
    }
    reportTrack(target);
    s.scan = 0;
    s.current = static_cast<int8_t>(target);
}

// Gives up a track from which no position came in time and plays another, from the shuffle or by
// track number. Forward, the last audio track wraps to the first.
void CdTask::audioCorruption(AudioState& s)
{
    log("CDTask CDDA: Corrupted media timer triggered");
    stopCorruptionTimer();
    int track;
    if (s.mode == MODE_MIX) {
        track = m_SkipDirection < 0 ? s.history.previous(m_Toc, s.current) : s.history.next(m_Toc, s.current);
    } else {
        int candidate;
        if (m_SkipDirection < 0) {
            candidate = s.current == 0 ? m_Toc.lastAudioTrack() : s.current - 1;
        } else {
            candidate = s.current < m_Toc.lastAudioTrack() ? s.current + 1 : m_Toc.firstAudioTrack();
        }
        // Direction 0 takes the first audio track from the candidate on.
        track = m_SkipDirection == 0 ? m_Toc.step(candidate - 1, +1) : m_Toc.step(candidate, m_SkipDirection);
    }
    request(1, track);
    reportTrack(track);
    s.current = static_cast<int8_t>(track);
    // Started again for the new track, so a run of silent tracks is left one by one.
    startCorruptionTimer();
}

}}}}
