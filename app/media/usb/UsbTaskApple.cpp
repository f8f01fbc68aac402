// The USB task's Apple-device states, commands and notifications.
#include <cinttypes>
#include <cstdio>

#include "app/media/usb/UsbTask.h"
#include "common/system/Clock.h"

namespace qrn { namespace halden2 { namespace media { namespace usb {

namespace ipc = qrn::common::ipc;
using namespace qrn::halden2::drivers::apple::api;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;

namespace {

// First argument of postMessage for the life of one medium. A device that gets as far as Play or
// WaitBlank sends them in the order 1, 2, 3, 4; one lost during the check skips 2.
const int32_t MSG_CHECKING = 1;
const int32_t MSG_INSERTED = 2;
const int32_t MSG_GONE = 3;
const int32_t MSG_EJECTED = 4;
// Last argument of MSG_INSERTED, telling the application whether stateDeviceApplePlay or
// stateDeviceAppleWaitBlank is serving the device.
const int32_t TYPE_APPLE_PLAYS = 10;
const int32_t TYPE_APPLE_EMPTY = 12;
const int32_t OFFERED_MODES = 0x340015;
const int32_t THIRD_PARTY_MODES = 9;
const uint32_t ENTRIES_PER_QUERY = 10;
// c_EnumListPath's answer for a path the driver did not change to in time.
const int32_t PATH_FAILED = 2;
// Equal to the answer command 254 gives for a check that came back false, so the application sees
// an unanswered check as a refusal and not as "ask again", which is 2.
const int32_t CHECK_REFUSED = 1;
// Fewest bytes of one element of the radio-tag command: its leading char.
const uint32_t MIN_TAG_ELEMENT = 1;

// With high() this splits a 64-bit entry id over two int32_t message arguments. The id 0x100000002
// travels as low 2 and high 1, and -1 travels as -1 in both halves.
int32_t low(int64_t id) { return static_cast<int32_t>(static_cast<uint64_t>(id) & 0xFFFFFFFFu); }
int32_t high(int64_t id) { return static_cast<int32_t>(static_cast<uint64_t>(id) >> 32); }

}

// ---- states

void UsbTask::stateDeviceApple()
{
    enter("Device.Apple");
    int child = as_CheckMedia;
    while (child != as_Leave) {
        switch (child) {
        case as_CheckMedia:
            child = stateDeviceAppleCheckMedia();
            break;
        case as_Play:
            child = stateDeviceApplePlay();
            break;
        case as_WaitBlank:
            child = stateDeviceAppleWaitBlank();
            break;
        default:
            child = stateDeviceApplePrepareLeave();
            break;
        }
    }
    postMessage(MSG_EJECTED, 0, 0, 0);
    unregisterEvents();
    // The last pass of the play loop calls armAnswerTimer even after an eject, so the timer can
    // still be running here and has to be stopped once the device is left.
    m_AnswerTimer.stop();
}

// Picks the state that follows the media check. A lost driver wins over whatever playback state
// was last stored, and every state other than unknown, empty or disconnected counts as playable,
// paused included.
int UsbTask::nextAppleState()
{
    if (driverDisconnected()) {
        return as_PrepareLeave;
    }
    switch (getDeviceInfo().playbackState) {
    case StateUnknown:
    case StateEmpty:
        return as_WaitBlank;
    case StateDisconnected:
        return as_PrepareLeave;
    default:
        return as_Play;
    }
}

// Brings the driver up in steps, each request followed by a wait for its answer. The results of
// the waits are not looked at: after an eject the remaining waits return at once, and
// nextAppleState then sends the device to PrepareLeave.
int UsbTask::stateDeviceAppleCheckMedia()
{
    enter("Device.Apple.CheckMedia");
    postMessage(MSG_CHECKING, 0, m_NewMedium, 0);
    m_ApplePlaying = 0;
    m_RangeEntryId = 0;
    resetState();
    registerCheckMediaEvents();
    deviceInfo device = getDeviceInfo();
    // Written after resetState so that the device info used from here on carries the handle of
    // this device.
    device.handle = m_AppleDeviceHandle;
    setDeviceInfo(device);
    sendReadyToReceiveMessages();
    waitForDriver(dw_Ready);
    sendCheckMedia();
    waitForDriver(dw_CheckMedia);
    const int next = nextAppleState();
    // An empty device gets just the device info, because WaitBlank needs no track or path, and it
    // stays on the event set registered for the check.
    if (next == as_WaitBlank) {
        queryDeviceInfo();
        waitForDriver(dw_Reply);
        return as_WaitBlank;
    }
    if (next == as_PrepareLeave) {
        return as_PrepareLeave;
    }
    // The narrow event set of the check is dropped before the full one is registered, so the
    // answers to the queries below arrive under the full set.
    unregisterEvents();
    registerAllEvents();
    queryShuffleMode();
    queryRepeatMode();
    queryDeviceInfo();
    waitForDriver(dw_Reply);
    queryTrackInfo(EngineDefault, 0);
    waitForDriver(dw_Reply);
    queryCurrentPlaybackPath();
    waitForDriver(dw_Reply);
    // Asked again because the device may have been ejected or emptied during the three waits
    // above; the value from before them could be stale.
    const int state = nextAppleState();
    checkApplication();
    return state;
}

// Announces the medium and serves commands until handleAppleCommand clears m_ApplePlaying on
// c_Eject. The flag must be set before the loop, since CheckMedia left it at 0.
int UsbTask::stateDeviceApplePlay()
{
    enter("Device.Apple.Play");
    postMessage(MSG_INSERTED, 0, m_NewMedium, TYPE_APPLE_PLAYS);
    postMessage(70, 0, getDeviceInfo().statusFlag ? 1 : 0, 0);
    messagePlayModeChange();
    m_ApplePlaying = 1;
    while (m_ApplePlaying != 0) {
        Command command;
        nextCommand(command);
        handleAppleCommand(command);
        finish(command);
        // A browse command may just have started a query with a time limit, so the timer is looked
        // at after each command.
        armAnswerTimer();
    }
    return as_PrepareLeave;
}

// Serves a device that has nothing to play. The radio-tag commands work here as they do in Play;
// the rest goes to the player's blank handler.
int UsbTask::stateDeviceAppleWaitBlank()
{
    enter("Device.Apple.WaitBlank");
    postMessage(MSG_INSERTED, 0, m_NewMedium, TYPE_APPLE_EMPTY);
    postMessage(70, 0, getDeviceInfo().statusFlag ? 1 : 0, 0);
    while (m_DeviceKind != dk_None) {
        Command command;
        nextCommand(command);
        // Changing the device kind ends the loop, but the command is still finished first, and
        // sendEject follows once the loop is left.
        if (command.id == c_Eject) {
            m_DeviceKind = dk_None;
        } else if (!handleRadioTagCommand(command)) {
            // A device without tracks: a play ends with no playable track.
            m_Player->handleBlankCommand(command.id, command.in, command.out);
        }
        finish(command);
    }
    sendEject();
    return as_PrepareLeave;
}

int UsbTask::stateDeviceApplePrepareLeave()
{
    enter("Device.Apple.PrepareLeave");
    postMessage(MSG_GONE, 0, 0, 0);
    // Needed when coming from Play or from a failed check, neither of which has to have reset the
    // kind; after WaitBlank it is already dk_None.
    m_DeviceKind = dk_None;
    return as_Leave;
}

// Serves the task's commands every 100 ms while it waits for the driver's
// answer; c_Eject marks the device gone, which ends this and every later wait.
bool UsbTask::waitForDriver(DriverWait which)
{
    while (!driverDisconnected()) {
        ipc::Transfer* transfer = nextTransfer(AppleCommunicator::WAIT_MS);
        Command command;
        // Commands go to the general handler here and not to handleAppleCommand, as the Apple
        // state is not complete yet. Whatever is not a command is passed to dispatch, which is
        // also how the loop goes on when no command has come.
        if (asCommand(transfer, command)) {
            if (command.id == c_Eject) {
                deviceInfo device = getDeviceInfo();
                device.playbackState = StateDisconnected;
                setDeviceInfo(device);
                m_DeviceKind = dk_None;
            } else {
                m_Player->handleGeneralCommand(command.id, command.in, command.out);
            }
            finish(command);
        } else {
            dispatch(transfer);
        }
        // Checked before the answer is polled, so an eject handled in this pass wins over an
        // answer that arrived at the same time.
        if (driverDisconnected()) {
            return false;
        }
        // Each kind of wait has its own poll. A value outside the three would poll false each time
        // and wait until the driver is disconnected.
        const bool taken = which == dw_Ready ? waitForReady()
                           : which == dw_CheckMedia ? waitForCheckMediaDone()
                           : which == dw_Reply ? waitForReply() : false;
        if (taken) {
            return true;
        }
    }
    return false;
}

// Sets the third-party flag, which decides how skipTracks behaves and whether command 106 sends a
// second number. No active app counts as not third party.
void UsbTask::checkApplication()
{
    const std::string app = getDeviceInfo().mediaAppName;
    if (app.empty()) {
        logLevel(5, "There is no media playback app active since appName is empty!");
        setThirdPartyApp(false);
    } else if (app == MUSIC_APP_BUNDLE_ID) {
        logLevel(3, "Currently active media playback app is apple music app %s!", app.c_str());
        setThirdPartyApp(false);
    } else {
        logLevel(3, "Currently active media playback app is 3rd party (%s)!", app.c_str());
        setThirdPartyApp(true);
    }
}

// ---- commands

void UsbTask::resumeIfPaused()
{
    if (getDeviceInfo().playbackState == StatePaused) {
        sendResume();
    }
}

// Guards the casts to uint32_t in the browse commands, which callers make after this returns true.
// Valid instances run from 0 to BROWSER_INSTANCES - 1.
bool UsbTask::validInstance(int32_t instance, int32_t command)
{
    if (instance >= 0 && static_cast<uint32_t>(instance) < BROWSER_INSTANCES) {
        return true;
    }
    logLevel(4, "Command %d names browser instance %d; there are %u", command, instance, BROWSER_INSTANCES);
    return false;
}

void UsbTask::armAnswerTimer()
{
    uint32_t ms = 0;
    // A running timer ends no later: every wait lasts as long.
    if (!m_AnswerTimer.isActive() && nextBrowseWaitEnd(Clock::getTickCounter(), ms)) {
        m_AnswerTimer.start(ms);
    }
}

// Ends the waits that are due, then arms the timer again for the next one still running, since one
// timer serves all browse waits.
void UsbTask::onAnswerTimeout()
{
    expireBrowseWaits(Clock::getTickCounter());
    armAnswerTimer();
}

// Decodes one command while the device plays. Each case must read its arguments in the order they
// were sent, including the leading int that most cases drop, because the buffer has no field names
// and a missed read shifts all later ones. Ids not known here are tried as browse, then radio-tag
// commands, and last go to the player's general handler.
void UsbTask::handleAppleCommand(Command& command)
{
    RpcBuffer& in = command.in;
    RpcBuffer& out = command.out;
    logLevel(1, "Command: %d", command.id);
    bool handled = true;
    switch (command.id) {
    case c_Eject:
        in.getInt();
        sendEject();
        m_ApplePlaying = 0;
        break;
    case 2:
        in.getInt();
        in.getInt();
        sendResume();
        break;
    case 3: {
        in.getInt();
        const int32_t flags = in.getInt();
        // With the value 16 the deactivate goes out before the pause, and the pause still carries
        // the flags.
        if (flags == 16) {
            sendDeactivate();
        }
        sendPause(static_cast<uint32_t>(flags));
        break;
    }
    case 4:
        in.getInt();
        skipTracks(in.getInt());
        resumeIfPaused();
        break;
    case 5:
        in.getInt();
        setMode(in.getInt());
        break;
    case 6:
        in.getInt();
        // Nothing is played yet: the id is kept until command 15 starts it. Without a command 6
        // since the last media check, command 15 sends 0.
        m_RangeEntryId = in.getInt64();
        break;
    case 7:
    case 8: {
        in.getInt();
        in.getInt();
        // Read before the seek is sent, because the driver's reaction may change the playback
        // state.
        const bool paused = getDeviceInfo().playbackState == StatePaused;
        if (command.id == 7) {
            sendFastForward();
        } else {
            sendFastRewind();
        }
        if (paused) {
            // A seek begun from pause can make the driver report StatePlaying. The flag makes
            // messagePlaybackStateChange hold back that report, and the next state change of any
            // kind clears it.
            setFastSeekActive(true);
        }
        break;
    }
    case c_MediumAdded:
        readMediumAdded(command);
        break;
    case 11: {
        in.getInt();
        const int32_t seconds = in.getInt();
        const int64_t entry = in.getInt64();
        trackInfo track = getTrackInfo();
        track.position = static_cast<uint32_t>(seconds);
        setTrackInfo(track);
        jumpToTimeStamp(toDriverEntryId(entry), static_cast<uint32_t>(seconds));
        resumeIfPaused();
        postMessage(11, 0, seconds, 0);
        break;
    }
    case 14:
        loadLastState(command);
        break;
    case 15: {
        in.getInt();
        sendPlayEntry(0, m_RangeEntryId);
        trackInfo track = getTrackInfo();
        track.trackId = -1;
        setTrackInfo(track);
        break;
    }
    case 19:
        in.getInt();
        skipChapters(in.getInt());
        resumeIfPaused();
        break;
    case 21:
        in.getInt();
        queryTrackInfo(EngineDefault, 0);
        sendActivate();
        out.storeInt(1);
        break;
    case 22:
        in.getInt();
        sendDeactivate();
        setInitialized(false);
        break;
    case 100: {
        in.getInt();
        writeEntry(out, in.getInt());
        break;
    }
    case 101:
        in.getInt();
        // The lambda edits its own copy, so the stored playback path stays as it is. While
        // nowPlaying is set, the second level is replaced by a fixed name; command 253 clears the
        // flag, and the real path is sent again.
        writePath(out, [this] {
            pathInfo path = getPlaybackPath();
            if (getDeviceInfo().nowPlaying) {
                path.entries.resize(2);
                // Must change together with the resize: writePath sends depth as the leading
                // number and is bounded by both depth and the size of entries.
                path.depth = 2;
                path.entries[1].name = "filterCriteria.nowPlaying";
                path.entries[1].secondText = "filterCriteria.nowPlaying";
            }
            return path;
        }());
        break;
    case 102:
        in.getInt();
        out.storeString(getDeviceInfo().infoText1);
        break;
    case 103:
        in.getInt();
        out.storeString(getDeviceInfo().infoText2);
        break;
    case 104:
        in.getInt();
        out.storeString(getDeviceInfo().infoText3);
        break;
    case 105: {
        in.getInt();
        const trackInfo track = getTrackInfo();
        const int64_t id = toApplicationEntryId(track.trackId);
        // Remembers the id just handed out, so that a later command 100 describes the track under
        // the same id.
        setCurrentEntryId(id);
        out.storeInt64(id);
        // Integer division drops the rest, so a stored position of 61999 is sent as 61.
        out.storeInt(static_cast<int32_t>(track.position / 1000));
        out.storeInt(static_cast<int32_t>(track.duration / 1000));
        break;
    }
    case 106:
        in.getInt();
        out.storeInt(OFFERED_MODES);
        // The answer has one int for Apple's own player and two for a third-party app, so its
        // length depends on the flag set by checkApplication.
        if (getThirdPartyApp()) {
            out.storeInt(THIRD_PARTY_MODES);
        }
        break;
    case 107:
        storeLastState(command);
        break;
    case 109:
        in.getInt();
        out.storeInt(getPlayMode());
        break;
    case 113: {
        in.getInt();
        const trackInfo track = getTrackInfo();
        out.storeInt(static_cast<int32_t>(track.chapterCount));
        out.storeInt(static_cast<int32_t>(track.chapter));
        out.storeInt(-1);
        out.storeInt(-1);
        break;
    }
    default:
        // The order matters little as the id ranges do not overlap, but || stops at the first
        // handler that claims the command, so it is handled once.
        handled = handleBrowseCommand(command) || handleRadioTagCommand(command);
        break;
    }
    if (!handled) {
        m_Player->handleGeneralCommand(command.id, in, out);
        return;
    }
    // Reached for commands handled here. Bytes left over usually mean that a case reads fewer
    // arguments than the sender wrote; a buffer already in error is not reported again.
    if (in.getRemaining() > 0 && !in.hasError()) {
        logLevel(4, "We have not read all incoming data for command %d! Still %d bytes left", command.id,
                 static_cast<int>(in.getRemaining()));
    }
}

// Turns a relative skip into a driver request. Single steps are sent as forward or back and larger
// ones as an absolute, zero-based track number. A third-party app gets single steps only.
void UsbTask::skipTracks(int32_t n)
{
    if (getThirdPartyApp()) {
        if (n == 0 || n == -1) {
            sendSkip(SkipTrackBack, static_cast<uint32_t>(n));
        } else if (n == 1) {
            sendSkip(SkipTrackForward, 1);
        } else {
            logLevel(3, "Multiple skip not supported for third party apps!");
        }
        return;
    }
    logLevel(3, "skipping %d tracks", n);
    const trackInfo track = getTrackInfo();
    const int64_t count = track.trackCount;
    // Summed in 64 bits so that a large n cannot overflow or wrap before the range check.
    int64_t t = static_cast<int64_t>(track.trackNumber) + n;
    bool inRange;
    if (getRepeatMode() == RepeatAll && count > 0) {
        // Repeat-all wraps around the list. With 10 tracks, track 9 and n = 3 give 12 and then 2.
        // Track 2 and n = -5 give -3, which % leaves negative, so the count is added to reach 7.
        t %= count;
        if (t < 0) {
            t += count;
        }
        inRange = true;
    } else {
        // Without repeat-all, leaving the list at either end is out of range. Repeat-all with a
        // count of 0 also lands here and is out of range, which keeps the division above away from
        // zero.
        inRange = getRepeatMode() != RepeatAll && t >= 0 && t < count;
    }
    if (!inRange) {
        // Running off the list starts again at the first track: from track 9 of 10, n = 1 gives 10
        // and ends up here, not in SkipTrackForward.
        sendPlayFirstTrackFirstFolder(CategoryDefault, 0);
    } else if (n == 1) {
        sendSkip(SkipTrackForward, 1);
    } else if (n == 0 || n == -1) {
        sendSkip(SkipTrackBack, static_cast<uint32_t>(n));
    } else {
        sendSkip(SkipToTrack, static_cast<uint32_t>(t));
    }
}

// Like skipTracks, but the target is held inside the track and does not wrap. Chapter 3 of 5 with
// n = 4 gives 7 and is cut to 4.
void UsbTask::skipChapters(int32_t n)
{
    logLevel(3, "skipping %d chapters", n);
    trackInfo track = getTrackInfo();
    int64_t c = static_cast<int64_t>(track.chapter) + n;
    if (c < 0) {
        c = 0;
    }
    if (c >= static_cast<int64_t>(track.chapterCount)) {
        c = static_cast<int64_t>(track.chapterCount) - 1;
    }
    // Needed a second time because a track without chapters makes the upper limit -1; the cast to
    // uint32_t below would turn that into a huge chapter number.
    if (c < 0) {
        c = 0;
    }
    if (n == 1) {
        sendSkip(SkipChapterForward, 1);
    } else if (n == 0 || n == -1) {
        sendSkip(SkipChapterBack, static_cast<uint32_t>(n));
    } else {
        sendSkip(SkipToChapter, static_cast<uint32_t>(c));
    }
    // Stored at once, so command 113 reports the new chapter without waiting for the driver's
    // notification.
    track.chapter = static_cast<uint32_t>(c);
    setTrackInfo(track);
}

// Splits one application mode into the driver's separate shuffle and repeat settings. An unknown
// mode returns before anything is sent or stored.
void UsbTask::setMode(int32_t mode)
{
    int32_t shuffle;
    int32_t repeat;
    switch (mode) {
    case 0:
        shuffle = 0, repeat = 0;
        break;
    case 2:
    case 3:
        shuffle = 0, repeat = 2;
        break;
    case 4:
        shuffle = 0, repeat = 1;
        break;
    case 18:
    case 19:
        shuffle = 1, repeat = 0;
        break;
    case 20:
        shuffle = 1, repeat = 1;
        break;
    case 21:
        shuffle = 1, repeat = 2;
        break;
    default:
        logLevel(5, "Unsupported mode %d to set!", mode);
        return;
    }
    sendSetShuffleMode(static_cast<ShuffleMode>(shuffle));
    sendSetRepeatMode(static_cast<RepeatMode>(repeat));
    // Keeps the exact mode asked for, so command 109 returns 3 after a request for 3. Modes 2 and
    // 3 share one shuffle and repeat pair, so messagePlayModeChange, which works from the pair,
    // cannot tell them apart.
    setPlayMode(mode);
    setShuffleMode(shuffle);
    setRepeatMode(repeat);
}

// Writes the current track in a fixed field order that the reader depends on, zeros included. A
// detailed value above 0 appends nine more fields.
void UsbTask::writeEntry(RpcBuffer& out, int32_t detailed)
{
    const trackInfo track = getTrackInfo();
    const int64_t id = getCurrentEntryId();
    out.storeInt(0x801);
    out.storeInt64(id);
    out.storeString(track.text[0]);
    out.storeString(track.text[1]);
    out.storeInt(static_cast<int32_t>(track.duration));
    out.storeString(track.text[2]);
    out.storeInt(0);
    out.storeString(track.text[3]);
    out.storeInt(0);
    out.storeString(track.text[4]);
    if (detailed > 0) {
        out.storeInt(static_cast<int32_t>(track.trackNumber));
        out.storeInt(static_cast<int32_t>(track.trackCount));
        out.storeString(track.text[5]);
        out.storeInt(0);
        out.storeString(track.text[6]);
        out.storeString(track.text[7]);
        out.storeInt(0);
        out.storeInt(0);
        out.storeInt(0);
    }
    logLevel(2, "New Track is:");
    for (int i : {2, 3, 1}) {
        logLevel(2, "\t %s", track.text[i].c_str());
    }
    // The first id is the application's, the second the driver's; toApplicationEntryId translates
    // between them.
    logLevel(2, "\t %lld", static_cast<long long>(id));
    logLevel(2, "\t %lld", static_cast<long long>(track.trackId));
}

// Sends the depth, then five fields for each level. It serves both the playback path (101) and the
// path of a browser instance (255).
void UsbTask::writePath(RpcBuffer& out, const pathInfo& path)
{
    logLevel(1, "Send Path to Hmi:");
    out.storeInt(static_cast<int32_t>(path.depth));
    for (uint32_t i = 0; i < path.depth && i < path.entries.size(); ++i) {
        const entryInfo& e = path.entries[i];
        out.storeInt(toEntryTypeCode(e.kind, e.folderFlag));
        out.storeInt64(e.entryId);
        out.storeString(e.name);
        out.storeString(e.secondText);
        out.storeInt(0);
        logLevel(1, "\t\t %s", e.name.c_str());
    }
}

// Browsing works by asking twice: a command answers from what is already held, or starts a driver
// query and reports "not yet"; a message later tells the application to ask again. Returns true
// for its own ids even when the arguments are bad, so that they do not reach the general handler.
bool UsbTask::handleBrowseCommand(Command& command)
{
    RpcBuffer& in = command.in;
    RpcBuffer& out = command.out;
    switch (command.id) {
    case 200:
        listPath(command);
        return true;
    case 250: {
        const int32_t instance = in.getInt();
        pathInfo path;
        if (validInstance(instance, command.id) && getBrowserPath(static_cast<uint32_t>(instance), path)) {
            // For a bad instance or one without a path the answer stays empty.
            out.storeInt(static_cast<int32_t>(path.extra));
        }
        return true;
    }
    case 251: {
        const int32_t instance = in.getInt();
        const int64_t id = in.getInt64();
        uint32_t index = 0;
        if (!validInstance(instance, command.id)) {
            out.storeInt(1);
        } else if (getEntryIndex(static_cast<uint32_t>(instance), id, index)) {
            out.storeInt(0);
            out.storeInt(static_cast<int32_t>(index));
        } else {
            // The 1 below means not known yet. Message 33 reports the end of the conversion, after
            // which the same command can answer 0 and the index.
            queryIdToIndexConversion(static_cast<uint32_t>(instance), id);
            out.storeInt(1);
        }
        return true;
    }
    case 252: {
        const int32_t instance = in.getInt();
        const uint32_t index = static_cast<uint32_t>(in.getInt());
        logLevel(2, "Get entry at index %u from browser instance %u", index, static_cast<uint32_t>(instance));
        entryInfo e;
        if (!validInstance(instance, command.id)) {
            out.storeInt(0);
        } else if (takeEntryFailure(static_cast<uint32_t>(instance), index)) {
            // No entry: the application ends the list here.
            logLevel(4, "Entry %u of instance %d could not be read: the driver did not answer", index, instance);
        } else if (!getBrowserEntry(static_cast<uint32_t>(instance), index, e)) {
            logLevel(5, "Requested entry %d is not available until now!", static_cast<int>(index));
            // Fetches a run of entries from this index on, so an application reading a list in
            // sequence does not cause one query per entry.
            queryBrowserEntry(static_cast<uint32_t>(instance), index, ENTRIES_PER_QUERY);
            // A lone 0 means not available yet; message 32 tells the application when to ask
            // again.
            out.storeInt(0);
        } else if (e.entryId == -1) {
            out.storeInt(1);
            out.storeInt64(0);
            out.storeString(e.name);
            out.storeString(e.secondText);
            out.storeInt(0);
        } else {
            out.storeInt(toEntryTypeCode(e.kind, e.folderFlag));
            out.storeInt64(e.entryId);
            out.storeString(e.name);
            out.storeString(e.name);
            out.storeInt(0);
        }
        return true;
    }
    case 253: {
        in.getInt();
        int32_t instance = in.getInt();
        const int64_t id = in.getInt64();
        // A negative instance means the first browser here, so validInstance can reject just those
        // that are too large.
        if (instance < 0) {
            instance = 0;
        }
        logLevel(3, "Play entry %lld from instance %i", static_cast<long long>(id), instance);
        pathInfo path;
        if (validInstance(instance, command.id) && getBrowserPath(static_cast<uint32_t>(instance), path)) {
            sendPlayEntry(static_cast<uint32_t>(instance), id);
            // The path browsed in this instance becomes the playback path, and clearing nowPlaying
            // below makes command 101 report it.
            setPlaybackPath(path);
            deviceInfo device = getDeviceInfo();
            device.nowPlaying = false;
            setDeviceInfo(device);
        }
        return true;
    }
    case 254: {
        const int32_t instance = in.getInt();
        const int32_t recursive = in.getInt();
        const int64_t id = in.getInt64();
        logLevel(3, "Check entry %lld (recursive: %d) for instance %d", static_cast<long long>(id), recursive, instance);
        bool result = false;
        if (!validInstance(instance, command.id)) {
            out.storeInt(2);
        } else if (takeCheckFailure(static_cast<uint32_t>(instance), id)) {
            logLevel(4, "Entry %lld of instance %d could not be checked: the driver did not answer",
                     static_cast<long long>(id), instance);
            out.storeInt(CHECK_REFUSED);
        } else if (getEntryCheck(static_cast<uint32_t>(instance), id, result)) {
            // The answer is inverted: 0 stands for a check that succeeded, 1 for one that did not.
            // The value 2 means no result yet, and message 31 announces it.
            out.storeInt(result ? 0 : 1);
        } else {
            queryBrowserEntryCheck(static_cast<uint32_t>(instance), static_cast<uint32_t>(recursive), id);
            out.storeInt(2);
        }
        return true;
    }
    case 255: {
        const int32_t instance = in.getInt();
        pathInfo path;
        if (validInstance(instance, command.id) && getBrowserPath(static_cast<uint32_t>(instance), path)) {
            writePath(out, path);
        }
        return true;
    }
    default:
        return false;
    }
}

// Sets the path of a browser instance, or reports how far that has got: 0 for set, 1 for not yet
// or a bad request, PATH_FAILED when the driver did not answer. The application repeats the
// command after message 30.
void UsbTask::listPath(Command& command)
{
    RpcBuffer& in = command.in;
    in.getInt();
    const int32_t instance = in.getInt();
    const uint32_t depth = static_cast<uint32_t>(in.getInt());
    logLevel(3, "Change path for instance %d, with stackSize %d", instance, static_cast<int>(depth));
    // Each id takes 8 bytes, so the depth is checked before the loop allocates for it. The product
    // is 64 bits wide: a depth of 0x20000000 times 8 would be 0 in 32 bits and pass. A negative
    // depth becomes a huge one and fails too.
    if (in.hasError() || static_cast<uint64_t>(depth) * 8 > in.getRemaining()) {
        logLevel(4, "Path of depth %u does not fit the command's %u bytes", depth, in.getRemaining());
        command.out.storeInt(1);
        return;
    }
    if (!validInstance(instance, command.id)) {
        command.out.storeInt(1);
        return;
    }
    std::vector<int64_t> ids;
    for (uint32_t i = 0; i < depth; ++i) {
        ids.push_back(in.getInt64());
    }
    const uint32_t slot = static_cast<uint32_t>(instance);
    // Failure and refusal come before the comparison. In both cases the path held differs from the
    // one asked for, so the code below would send the same change again.
    if (takePathFailure(slot, ids)) {
        logLevel(4, "Browser path for instance %d could not be set: the driver did not answer", instance);
        command.out.storeInt(PATH_FAILED);
        return;
    }
    if (takePathChangeRefused(slot)) {
        logLevel(4, "HMI request is invalid for instance %d! Forward current path to avoid endless loop", instance);
        logLevel(3, "Browser path for instance %d is set!", instance);
        // Reports success although the path was not changed; the application then reads the path
        // really in force with command 255.
        command.out.storeInt(0);
        return;
    }
    pathInfo path;
    getBrowserPath(slot, path);
    bool set = false;
    // No ids ask for the top level, which is reached when the path holds exactly one entry.
    // Otherwise length and every id must match, so {5, 9} matches the entries 5, 9 but not 5, 9,
    // 12. An empty path matches neither way.
    if (ids.empty()) {
        set = path.entries.size() == 1;
    } else if (ids.size() == path.entries.size()) {
        set = true;
        for (size_t i = 0; i < ids.size(); ++i) {
            set = set && ids[i] == path.entries[i].entryId;
        }
    }
    if (set) {
        logLevel(3, "Browser path for instance %d is set!", instance);
        command.out.storeInt(0);
        return;
    }
    logLevel(3, "Browser path for instance %d is not set up to now!", instance);
    command.out.storeInt(1);
    queryBrowserPathChange(slot, depth, ids);
    // What is cached belongs to the path being left and must not answer requests for the new one.
    clearBrowserCaches(slot);
}

// Tells the application whether the device is the one whose state storeLastState saved: 0 for the
// same, 1 for another, 2 for still being checked, with messageLsm as the signal to ask again. The
// kinds 1 to 4 and data not starting with 'B' get no answer.
void UsbTask::loadLastState(Command& command)
{
    RpcBuffer& in = command.in;
    in.getInt();
    const int32_t kind = in.getInt();
    if (kind >= 1 && kind <= 4) {
        return;
    }
    if (kind != 0) {
        logLevel(5, "Unknown lsm load request %d", kind);
        return;
    }
    if (in.getChar() != 'B') {
        return;
    }
    const char mark = in.getChar();
    const std::string stored = in.getString();
    if (mark != 'O') {
        logLevel(3, "Stored device ID had more than %u characters and was shortened to %u.Therefore we compare first %u characters",
                 MAX_STORED_ID, MAX_STORED_ID, MAX_STORED_ID);
    }
    // storeLastState cuts the id to the same length, so the current id has to be cut as well or a
    // long one would not compare equal.
    const std::string current = getDeviceInfo().infoText2.substr(0, MAX_STORED_ID);
    int32_t result;
    // A different id settles the matter without the driver. With equal ids the state decides, and
    // the driver is asked while it is neither 1 nor 2.
    if (stored != current) {
        setLsmState(2);
        result = 1;
    } else if (getLsmState() == 1) {
        result = 0;
    } else if (getLsmState() == 2) {
        result = 1;
    } else {
        // Through uint8_t because char may be signed: a stored count of 200 would otherwise be
        // read as -56 and become a huge number. The loop also stops when fewer than the 4 bytes of
        // one int are left.
        const uint32_t n = static_cast<uint8_t>(in.getChar());
        std::vector<uint32_t> path;
        for (uint32_t i = 0; i < n && in.getRemaining() >= 4; ++i) {
            path.push_back(static_cast<uint32_t>(in.getInt()));
        }
        queryLsmCheck(path);
        result = 2;
    }
    command.out.storeInt(result);
    switch (getLsmState()) {
    case 1:
        logLevel(3, "Same apple device is connected as before (last ignition cycle)");
        break;
    case 2:
        logLevel(3, "Another apple device is connected as before (last ignition cycle)");
        break;
    default:
        logLevel(3, "LsmState is unknown up to now. Wait for check from apple driver.");
        break;
    }
}

// Writes the record that loadLastState reads back: 'B', a mark, the device id, the depth in one
// byte, then one int per path level. A change to the layout must be made in both methods.
void UsbTask::storeLastState(Command& command)
{
    command.in.getInt();
    const int32_t kind = command.in.getInt();
    if (kind >= 1 && kind <= 4) {
        return;
    }
    if (kind != 0) {
        logLevel(5, "Unknown lsm store request %d", kind);
        return;
    }
    std::string id = getDeviceInfo().infoText2;
    const bool cut = id.size() > MAX_STORED_ID;
    if (cut) {
        logLevel(4, "Device ID has more than %u characters. It will be shortened to %u.", MAX_STORED_ID, MAX_STORED_ID);
        id.resize(MAX_STORED_ID);
    }
    const pathInfo path = getPlaybackPath();
    RpcBuffer& out = command.out;
    out.storeChar('B');
    // 'E' marks an id that was cut, 'O' a complete one; loadLastState uses the mark just for its
    // log line.
    out.storeChar(cut ? 'E' : 'O');
    out.storeString(id);
    out.storeChar(static_cast<char>(path.depth));
    for (uint32_t i = 0; i < path.depth && i < path.entries.size(); ++i) {
        out.storeInt(static_cast<int32_t>(path.entries[i].extra));
    }
}

// Kept apart from handleAppleCommand because WaitBlank needs it too. Command 401 opens a
// transaction, 400 delivers tags and 402 asks for them to be stored.
bool UsbTask::handleRadioTagCommand(Command& command)
{
    switch (command.id) {
    case 400:
        setRadioTags(command);
        return true;
    case 401:
        command.in.getInt();
        setRadioTagTransaction(true);
        return true;
    case 402:
        command.in.getInt();
        requestRadioTagStorage();
        command.out.storeInt(1);
        return true;
    default:
        return false;
    }
}

// Reads a list of tag elements and sends each to the driver. Inside a transaction the tags are
// acknowledged with result 0 and stored on command 402; outside one, storage is requested straight
// away.
void UsbTask::setRadioTags(Command& command)
{
    RpcBuffer& in = command.in;
    in.getInt();
    const uint32_t count = static_cast<uint32_t>(in.getInt());
    // Limits the count by the bytes present: 5 elements with 4 bytes left are turned down before
    // the loop starts.
    if (in.hasError() || static_cast<uint64_t>(count) * MIN_TAG_ELEMENT > in.getRemaining()) {
        logLevel(4, "Radio tag command with %u elements does not fit its %u bytes", count, in.getRemaining());
        return;
    }
    for (uint32_t i = 0; i < count && !in.hasError(); ++i) {
        // An element whose leading char is not 0 consists of that char alone here, which is why
        // MIN_TAG_ELEMENT is 1.
        if (in.getChar() != 0) {
            continue;
        }
        RadioTag tag;
        tag.f1 = static_cast<uint8_t>(in.getChar());
        tag.f2 = static_cast<uint8_t>(in.getChar());
        tag.f16 = static_cast<uint32_t>(in.getInt());
        tag.f9 = static_cast<uint32_t>(in.getInt());
        tag.f13 = static_cast<uint32_t>(in.getInt());
        // The longest 64-bit value has 20 characters with its sign, so 32 bytes leave room for it
        // and the terminator.
        char number[32];
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(in.getInt64()));
        tag.f12 = number;
        // This is the order of the strings in the command, not the order of the field names;
        // sorting the list would put texts into the wrong fields.
        for (std::string* s : {&tag.f3, &tag.f4, &tag.f6, &tag.f7, &tag.f8, &tag.f10, &tag.f14, &tag.f5, &tag.f11,
                               &tag.f15}) {
            *s = in.getString();
        }
        // Checked once after all reads, before sending, so a half-filled tag does not go to the
        // driver. The break keeps the step below for the tags already sent.
        if (in.hasError()) {
            logLevel(4, "Radio tag element %u is cut short", i);
            break;
        }
        sendSetRadioTag(tag);
    }
    if (getRadioTagTransaction()) {
        messageRadioTagResult(0);
    } else {
        requestRadioTagStorage();
    }
}

// ---- notifications (delivery thread)

void UsbTask::messagePositionChange()
{
    postApple(11, 0, static_cast<int32_t>(getTrackInfo().position / 1000), 0);
}

// Posts the new id, its duration and its position, in that order. While initialization is pending
// nothing is sent and the current entry id is left alone.
void UsbTask::messageTrackChange()
{
    const trackInfo track = getTrackInfo();
    logLevel(3, "Track number of apple device has changed to %d", static_cast<int>(track.trackNumber));
    if (getInitPending()) {
        logLevel(3, "Suppress messageTrackChange since we are not initialized up to now.!");
        return;
    }
    const int64_t id = toApplicationEntryId(track.trackId);
    setCurrentEntryId(id);
    postApple(10, 0, low(id), high(id));
    postApple(12, 0, static_cast<int32_t>(track.duration / 1000), 0);
    messagePositionChange();
}

// Translates the driver's state into message 14 (1 playing, 0 paused) and message 13 (1 while
// seeking). States not listed, such as StateEmpty, post nothing.
void UsbTask::messagePlaybackStateChange()
{
    const StatePlayback state = getDeviceInfo().playbackState;
    logLevel(3, "Play mode of apple device has changed to %d.", static_cast<int>(state));
    switch (state) {
    case StateUnknown:
    case StateDisconnected:
        postApple(3, 0, 0, 0);
        break;
    case StatePlaying:
        // Set by commands 7 and 8 when a seek starts from pause; this report of playing is then
        // kept from the application.
        if (!getFastSeekActive()) {
            postApple(14, 0, 1, 0);
            postApple(13, 0, 0, 0);
        }
        break;
    case StatePaused:
        postApple(14, 0, 0, 0);
        postApple(13, 0, 0, 0);
        break;
    case StateFastForward:
    case StateFastRewind:
        postApple(13, 0, 1, 0);
        break;
    default:
        break;
    }
    // Cleared after every state change, so the flag holds back one report at most.
    setFastSeekActive(false);
}

void UsbTask::messageTrackListChange()
{
    logLevel(3, "Track list has changed.");
    postApple(22, 0, 0, 0);
}

// Works out the mode from the stored shuffle and repeat values, so those must be up to date first.
// It also runs at the start of stateDeviceApplePlay, to give the application its first mode.
void UsbTask::messagePlayModeChange()
{
    const int32_t mode = toPlayMode(getShuffleMode(), getRepeatMode());
    setPlayMode(mode);
    postApple(15, 0, mode, 0);
}

void UsbTask::messageTrackTagChange()
{
    logLevel(3, "Track meta tag of current track has changed.");
    postApple(21, 0, 0, 0);
}

void UsbTask::messageChapterChange()
{
    logLevel(3, "Chapter number of apple device has changed");
    postApple(16, 0, static_cast<int32_t>(getTrackInfo().chapter), 0);
}

void UsbTask::messageChapters()
{
    logLevel(3, "Track has chapters.");
    postApple(16, 0, static_cast<int32_t>(getTrackInfo().chapter), 0);
}

void UsbTask::messageInitialized()
{
    // Must come before messageTrackChange below, which sends nothing while initialization is
    // pending.
    setInitPending(false);
    setInitialized(true);
    if (getLsmState() == 1 && getCurrentEntryId() != getTrackInfo().trackId) {
        messageTrackChange();
    }
    postApple(18, 0, 0, 0);
    postApple(60, 0, 0, 0);
}

void UsbTask::messageRadioTagResult(int32_t result)
{
    logLevel(3, "Radio tag operation is finished with result %d.", result);
    postApple(71, 0, toRadioTagResultCode(result), 0);
}

// The transaction ends here, when its result arrives, and not with command 402; until then command
// 400 still counts as part of it.
void UsbTask::messageRadioTagTransactionResult(int32_t result)
{
    logLevel(3, "Radio tag transaction is finished with result %d.", result);
    setRadioTagTransaction(false);
    postApple(72, 0, toRadioTagResultCode(result), 0);
}

void UsbTask::messageBrowserIdToIndex(uint32_t instance, uint32_t)
{
    logLevel(3, "Browser entry ID to index conversion is finished for instance %d.", static_cast<int>(instance));
    postApple(33, static_cast<int32_t>(instance), 0, 0);
}

// The result itself is not sent. The application repeats command 254 and gets it from there.
void UsbTask::messageBrowserCheck(uint32_t instance, bool)
{
    logLevel(3, "Browser entry check is finished for instance %d.", static_cast<int>(instance));
    postApple(31, static_cast<int32_t>(instance), 0, 0);
}

void UsbTask::messageBrowserEntry(uint32_t instance)
{
    logLevel(3, "Browser entry can be retrieved for instance %d.", static_cast<int>(instance));
    postApple(32, static_cast<int32_t>(instance), 0, 0);
}

void UsbTask::messageBrowserPath(uint32_t instance)
{
    logLevel(3, "Browser path can be retrieved for instance %d.", static_cast<int>(instance));
    postApple(30, static_cast<int32_t>(instance), 0, 0);
}

void UsbTask::messageMediaAppChange()
{
    logLevel(3, "Currently active media playback app has changed!");
    if (getInitPending()) {
        logLevel(3, "Suppress messageMediaAppChange since we are not initialized up to now.!");
        return;
    }
    // Done before the message, so that an application reacting with command 106 finds the
    // third-party flag already matching the new app.
    checkApplication();
    postApple(2, 0, 0, TYPE_APPLE_PLAYS);
}

void UsbTask::messageTrackError(int64_t trackId)
{
    const int64_t id = toApplicationEntryId(trackId);
    logLevel(3, "Error on current track %lld.", static_cast<long long>(id));
    postApple(17, 0, low(id), high(id));
}

// Signals that a loadLastState answered with 2 can be repeated.
void UsbTask::messageLsm()
{
    logLevel(3, "Lsm state can be retrieved.");
    postApple(38, 0, 0, 0);
}

void UsbTask::messageShuffleChange()
{
    logLevel(3, "Shuffle setting has changed.");
    messagePlayModeChange();
}

void UsbTask::messageRepeatChange()
{
    logLevel(3, "Repeat setting has changed.");
    messagePlayModeChange();
}

}}}}
