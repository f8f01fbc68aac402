/*
 * Carries out the HMI's player requests on the active medium and reports the result back. A
 * request typically takes the application mutex, changes the medium's MediumState record, reports
 * to the HMI through m_Listener and sends the device a command. The send functions read that
 * record, so it has to be changed before they are called. Track details take a second path: a
 * request sets the track key and a pending flag, and the answer goes out once the device delivers
 * the record or the wait has run out. m_StatusSent, m_RecurseMode and the cached track details
 * outlive a single request and are reset when another medium becomes active.
 */
#include "app/media/app/MediaPlayerImpl.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/EntryUtil.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediumKey.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MediumState.h"
#include "app/media/app/SpeechHandler.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Clock.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace dsi = qrn::halden2::hmi::dsi;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;

namespace {

// The last argument of the listener's updates. STATE_VALID goes with a usable value, STATE_INVALID
// withdraws one, and STATE_NONE is sent where there is nothing to report on, such as a medium
// without play modes or no device connection.
const int32_t STATE_NONE = 0;
const int32_t STATE_VALID = 1;
const int32_t STATE_INVALID = 2;

// The numbers go to the HMI unchanged in sendPlaybackState and also index the name table in
// playStateName, so they can't be renumbered. The values 6, 7 and 10 are left out here but keep
// their places in that table.
enum PlayState : uint8_t {
    ps_Invalid = 0,
    ps_Ready = 1,
    ps_NotReady = 2,
    ps_Play = 3,
    ps_Stop = 4,
    ps_Pause = 5,
    ps_FastForward = 8,
    ps_FastRewind = 9,
    ps_Error = 11,
};

// Arguments of c_Stop that tell the device why it stops: stop() sends the plain one, pause() the
// second, and setActiveMedia the third when it leaves a medium for another.
const int32_t STOP_PLAIN = 0;
const int32_t STOP_PAUSE = 1;
const int32_t STOP_LEAVING = 16;
// Tell the HMI which request an asynchronous refusal belongs to. refusePendingInfoRequests passes
// one of them with each exception, so a swapped number would fail the wrong request.
const int32_t METHOD_COVER_ART = 1003;
const int32_t METHOD_DETAIL_INFO = 1019;
// The longest command built with this size is the seek in setEntry: four 4-byte integers and one
// 8-byte entry id, 24 bytes of payload.
const uint32_t SMALL_COMMAND_BYTES = 32;
const uint32_t REPLY_BYTES = 2048;
const uint32_t PATH_REPLY_BYTES = 4096;
// The largest whole number of seconds whose milliseconds fit the HMI's 32-bit integer: 2147483 s
// gives 2147483000, below the limit of 2147483647, while one second more gives 2147484000 and does
// not fit.
const int32_t LONGEST_POSITION_S = 2147483;
// What getPlayModeNumber returns without a medium or for a mode outside the medium's rows. It
// equals the second value of modes 23 and 42, so a caller can't tell these cases apart by the
// number.
const int32_t NO_MODE_NUMBER = 3;
// The browser selection that switches recursion on in setPlaySelection; other selections switch it
// off.
const int32_t SELECTION_RECURSIVE = 4;
// controllableMedium's log level for "no medium": the object's own.
const int CURRENT_LEVEL = 0;

const char* const TEXT_TOO_HIGH = "this function is too high for me";
const char* const TEXT_NOT_PLAYING = "we are currently not playing that file";

// Rows of the play-mode table: HMI mode, first value, second value. Apple
// media use all nine, the others the first seven.
struct ModeRow {
    int32_t hmiMode;
    int32_t first;
    int32_t second;
};
// rowCount cuts this table to its first seven rows for media that are not Apple's, so the two
// Apple rows (59 and 45) must stay last and a row for all media has to go before them, with both
// counts raised. The HMI's mode list is also built in this order.
const ModeRow MODE_TABLE[] = {{23, 1, 3}, {24, 1, 2}, {25, 1, 6}, {26, 1, 1}, {42, 2, 3},
                              {43, 2, 2}, {44, 2, 6}, {59, 3, 6}, {45, 3, 1}};
const size_t STANDARD_ROWS = 7;
const size_t APPLE_ROWS = 9;

size_t rowCount(const MediumState& medium) { return medium.isAppleMediumType() ? APPLE_ROWS : STANDARD_ROWS; }

// The bound is ps_Error, the last index of the table, so a state added above 11 needs a new name
// and a new bound. An unknown number yields "?" and never reads outside the table.
const char* playStateName(int32_t state)
{
    static const char* const names[] = {"invalid", "ready", "!ready", "play",   "stop",  "pause",
                                        "slowfw",  "slowbw", "fastfw", "fastbw", "?",     "error"};
    return state >= 0 && state <= ps_Error ? names[state] : "?";
}

// The speed factor of a seek request; 0 for a speed the HMI must not send.
int32_t seekFactor(int32_t speed)
{
    // The accepted speed codes have gaps, while the factors double from 2 to 64: code 4 gives 8
    // and code 7 gives 32, but code 3 is refused.
    switch (speed) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 8;
    case 6: return 16;
    case 7: return 32;
    case 15: return 64;
    default: return 0;
    }
}

// The position a seek is answered with. A seek at or past the end of a track
// whose length is known ends the track as a play that reaches its end does
// (the decoder ends it, the task goes on as after any track), so the HMI is
// told the track's end, never a position past it.
int32_t positionWithinTrack(const MediumState& medium, int32_t positionMs)
{
    // Without a known length there is no end to limit to, so the position goes back unchanged.
    if (medium.m_TrackLength <= 0) {
        return positionMs;
    }
    // The length is multiplied in 64 bits because a long track's milliseconds could overflow 32.
    // For a track of 200 s, a seek to 250000 ms is reported as 200000. The cast back loses
    // nothing, as the result is never above positionMs.
    return static_cast<int32_t>(std::min<int64_t>(positionMs, static_cast<int64_t>(medium.m_TrackLength) * 1000));
}

// The range test comes first because shifting by a negative count or by 32 and more is undefined.
// Code 3, for instance, tests the mask's value 8.
bool hasModeBit(int32_t mask, int32_t code) { return code >= 0 && code < 32 && (mask & (1 << code)) != 0; }

// The log's %llx expects an unsigned long long, and int64_t is a plain long on some platforms, so
// ids are converted before they go into the variable arguments.
unsigned long long hex(int64_t value) { return static_cast<unsigned long long>(value); }

// Text fields are pointers that may be null; a null one becomes an empty string, so the tag and
// file name answers need no checks of their own.
std::string textOf(const dsi::global::Text& text) { return text ? *text : std::string(); }

typedef qrn::communication::event::QrnTemplateEvent1<std::string> TrackFilenameEvent;
typedef qrn::communication::event::QrnTemplateEvent1<std::vector<std::string>> TrackTagEvent;

}

MediaPlayerImpl::MediaPlayerImpl(MediaApplication* application)
    : DSIMediaPlayer(0), Loggable("qrn.media.DSI.player", 7), m_Listener(0), m_Application(application),
      m_RequestedTrack(0), m_DetailInfoPending(false), m_CoverArtPending(false), m_TagPending(false),
      m_FilenamePending(false), m_RecurseMode(false), m_StatusSent(false), m_WaitingForReady(false),
      m_TrackInfoSince(0)
{
    // Registration follows the member initialisers, so a request that comes in through the proxy
    // finds the flags and the requested track with their start values.
    registerWithProxy();
}

MediaPlayerImpl::~MediaPlayerImpl()
{
    // Signing off comes first, before the cached details that requests use are released.
    unregisterFromProxy();
    m_CoverArt.reset();
    m_TrackInfo.reset();
}

// ---- commands ---------------------------------------------------------------

void MediaPlayerImpl::sendDeviceCommand(int32_t commandId, int32_t argument)
{
    // The command goes to whichever device is active at this moment, so a caller that means the
    // old medium must call before setActiveMedium. Without a connection the command is dropped
    // with a warning and the caller isn't told. The payload is the command, the medium index and
    // the argument, 12 bytes.
    DeviceConnection* connection = m_Application->getActiveDeviceConnection();
    if (!connection) {
        log("  WARN: no medium for command %d", commandId);
        return;
    }
    log("  %s.%d <- %d,%d", deviceName(m_Application->getActiveDevice()), m_Application->getActiveMedium(), commandId,
        argument);
    RpcBuffer command(16);
    command.storeInt(commandId);
    command.storeInt(m_Application->getActiveMedium());
    command.storeInt(argument);
    connection->send(command);
}

// Starts an entry and moves the record on to it. The play state is left to the callers, setEntry
// and setPlaySelection, which set it themselves. Without a connection or a medium nothing is sent
// or changed.
void MediaPlayerImpl::playEntry(int64_t entryId)
{
    notifyCall("playEntry", entryId);
    DeviceConnection* connection = m_Application->getActiveDeviceConnection();
    MediumState* medium = m_Application->getActiveMediumState();
    if (!connection || !medium) {
        return;
    }
    RpcBuffer command(SMALL_COMMAND_BYTES);
    // An id of 0 names no entry: the device then gets c_PlayLeftMost with the medium index alone,
    // and m_RequestedTrack keeps its earlier value, so signOffRequestedTrack does not treat 0 as a
    // requested track.
    if (entryId != 0) {
        // m_Reserved holds the browser instance that setPlaySelection stored. If that browser is
        // no longer found, the device gets -1 as the target.
        const MediaBrowserImpl* browser = m_Application->findBrowserImpl(medium->m_Reserved);
        command.storeInt(c_EnumPlayEntry);
        command.storeInt(m_Application->getActiveMedium());
        command.storeInt(browser ? browser->getTarget() : -1);
        command.storeInt64(entryId);
        m_RequestedTrack = entryId;
    } else {
        command.storeInt(c_PlayLeftMost);
        command.storeInt(m_Application->getActiveMedium());
    }
    connection->send(command);
    // The old track's position and length go together with its id, so they can't be reported for
    // the new entry. After an id of 0, sendPlayPosition reports an invalid position until the
    // record has an entry again. The folder is queried last, after the device was given the new
    // entry.
    medium->m_EntryId = entryId;
    medium->m_Position = 0;
    medium->m_TrackLength = 0;
    sendPlaybackFolder();
}

// The switch is an optional callback; without one, the calls around a change of medium do nothing.
void MediaPlayerImpl::switchAudioOutput(bool on)
{
    if (m_AudioOutputSwitch) {
        m_AudioOutputSwitch(on);
    }
}

// A medium in one of these two states takes no play, pause, stop, seek, skip or entry request. An
// ordinary ps_Stop is not among them, so a stopped medium can be started again.
bool MediaPlayerImpl::isStoppedWithError(const MediumState& medium)
{
    return medium.m_PlayState == ps_Invalid || medium.m_PlayState == ps_Error;
}

// The gate in front of the playback requests: it returns the active medium only if a command may
// change it, otherwise null, and the caller then sends nothing. pause and stop pass logMissing as
// false, so a missing medium goes unlogged there. A missingLevel of 0 logs at the object's own
// level.
MediumState* MediaPlayerImpl::controllableMedium(bool logMissing, int missingLevel)
{
    MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        if (logMissing && missingLevel > 0) {
            logLevel(missingLevel, "  ERR: no medium selected");
        } else if (logMissing) {
            log("  ERR: no medium selected");
        }
        return nullptr;
    }
    if (isStoppedWithError(*medium)) {
        logLevel(4, "   ... already stopped with error");
        // The request is dropped, but the HMI is told the error state again, so it does not go on
        // showing the state it had asked for.
        sendPlaybackState();
        return nullptr;
    }
    return medium;
}

// ---- requests -----------------------------------------------------------------

void MediaPlayerImpl::setPlaybackMode(int32_t mode)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Player.setPlaybackMode(%s)", playModeName(mode));
    MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        return;
    }
    // The default mode is not passed to the device. The HMI gets the mode in force back, which
    // corrects what it may already be showing.
    if (mode == HMI_PLAY_MODE_DEFAULT) {
        log("  ignoring, player wins");
        sendPlaybackMode();
        return;
    }
    // One HMI mode stands for two device codes, one for the plain and one for the recursive case,
    // and m_RecurseMode picks between them. The code is stored before sendPlaybackMode, which
    // reads it from the record.
    const int32_t code = hmiPlaybackModeToPlayMode(mode, m_RecurseMode);
    sendDeviceCommand(c_SetMode, code);
    medium->m_PlayMode = code;
    sendPlaybackMode();
}

void MediaPlayerImpl::play()
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.play");
    playActiveMedium();
}

void MediaPlayerImpl::resume()
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.resume");
    playActiveMedium();
}

void MediaPlayerImpl::playActiveMedium()
{
    if (MediumState* medium = controllableMedium(true, 4)) {
        // The state is stored before refreshStatus reports it, and the device command follows.
        // refreshStatus also updates the audio source, which is why no separate call for it stands
        // here.
        medium->m_PlayState = ps_Play;
        medium->markChanged();
        refreshStatus();
        sendDeviceCommand(c_Play, 0);
        m_Application->setAttenuation(false);
    }
}

void MediaPlayerImpl::pause()
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.pause");
    if (MediumState* medium = controllableMedium(false, CURRENT_LEVEL)) {
        medium->m_PlayState = ps_Pause;
        refreshStatus();
        sendDeviceCommand(c_Stop, STOP_PAUSE);
        m_Application->setAttenuation(false);
    }
    // The save is requested even when no medium could be paused. It only posts a request, so the
    // mutex held here does not wait for the writing.
    m_Application->getLsm().requestSave();
}

void MediaPlayerImpl::stop()
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.stop");
    if (MediumState* medium = controllableMedium(false, CURRENT_LEVEL)) {
        // sendPlaybackState is used here and not refreshStatus, so m_StatusSent stays as it is and
        // a full status still owed to the HMI is sent by a later play. That is also why the audio
        // source needs its own update below.
        medium->m_PlayState = ps_Stop;
        sendPlaybackState();
        sendDeviceCommand(c_Stop, STOP_PLAIN);
        m_Application->setAttenuation(false);
        m_Application->updateAudioSource();
    }
    m_Application->getLsm().requestSave();
}

void MediaPlayerImpl::seek(int32_t direction, int32_t speed)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Player.seek(%d,%d)", direction, speed);
    const int32_t factor = seekFactor(speed);
    // Tested before the medium, so an unsupported speed is an error for the HMI even when no
    // medium is selected, and the play state is still untouched.
    if (factor == 0) {
        log("  ERR: unsupported");
        MediaApplication::throwFailed("Invalid speed");
    }
    MediumState* medium = controllableMedium(true, CURRENT_LEVEL);
    if (!medium) {
        return;
    }
    // Direction 0 is forward and 1 is backward: seek(1, 4) sets ps_FastRewind and sends
    // c_FastRewind with factor 8. Another direction is only logged and leaves the state alone,
    // without an error to the HMI.
    if (direction == 0 || direction == 1) {
        medium->m_PlayState = direction == 0 ? ps_FastForward : ps_FastRewind;
        sendPlaybackState();
        sendDeviceCommand(direction == 0 ? c_FastForward : c_FastRewind, factor);
    } else {
        log("  ERR: unsupported");
    }
}

void MediaPlayerImpl::skip(int32_t kind, int32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.skip(%d,%d)", kind, count);
    MediumState* medium = controllableMedium(true, CURRENT_LEVEL);
    if (!medium) {
        return;
    }
    struct Step {
        int32_t command;
        int32_t parameter;
    };
    // Indexed by the HMI's kind, so the order is part of the interface. Kind 0 with count 2 sends
    // c_AdvanceTrack with 2, and kind 1 sends it with -2. Kinds 2 and 5 ignore the count and send
    // 0.
    const Step steps[] = {{c_AdvanceTrack, count},  {c_AdvanceTrack, -count}, {c_AdvanceTrack, 0},
                          {c_AdvanceGroup, count},  {c_AdvanceGroup, -count}, {c_AdvanceChapter, 0},
                          {c_AdvanceChapter, count}, {c_AdvanceChapter, -count}};
    // An unsupported kind leaves the medium as it was.
    if (kind < 0 || kind >= static_cast<int32_t>(sizeof steps / sizeof steps[0])) {
        log("  ERR: unsupported");
        return;
    }
    // A skip makes a paused, stopped or seeking medium play. One that plays already needs no
    // second state update and no new audio source.
    if (medium->m_PlayState != ps_Play) {
        medium->m_PlayState = ps_Play;
        sendPlaybackState();
        m_Application->updateAudioSource();
    }
    m_Application->setAttenuation(false);
    sendDeviceCommand(steps[kind].command, steps[kind].parameter);
}

void MediaPlayerImpl::setEntry(int64_t entryId, int32_t positionMs)
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.setEntry($%llx, %d)", hex(entryId), positionMs);
    // Done ahead of the checks, so the attenuation is lifted even when the request then ends
    // without a medium or with one stopped by an error.
    m_Application->setAttenuation(false);
    DeviceConnection* connection = m_Application->getActiveDeviceConnection();
    MediumState* medium = m_Application->getActiveMediumState();
    if (!connection || !medium) {
        return;
    }
    if (isStoppedWithError(*medium)) {
        logLevel(4, "   ... already stopped with error");
        sendPlaybackState();
        return;
    }
    // The entry already playing is only moved to the position. A different entry, or a negative
    // position for the same one, goes through playEntry, which carries no position.
    if (entryId == medium->m_EntryId && positionMs >= 0) {
        // The device takes whole seconds and the remaining milliseconds as separate fields: 83500
        // ms is sent as 83 and 500.
        const int32_t seconds = positionMs / 1000;
        RpcBuffer command(SMALL_COMMAND_BYTES);
        command.storeInt(c_SeekPosition);
        command.storeInt(m_Application->getActiveMedium());
        command.storeInt(seconds);
        command.storeInt64(entryId);
        command.storeInt(positionMs - 1000 * seconds);
        connection->send(command);
        // The HMI is answered at once, without waiting for the device. Only this answer is limited
        // to the track's length; the device got the position as requested.
        m_Listener.updatePlayPosition(medium->m_EntryId, positionWithinTrack(*medium, positionMs),
                                      medium->getTrackLengthMs(), STATE_VALID);
    } else {
        playEntry(entryId);
    }
    // Set after both branches, because playEntry leaves the play state alone. refreshStatus then
    // reports it, with folder and position too if the HMI has not had them for this medium.
    medium->m_PlayState = ps_Play;
    medium->markChanged();
    refreshStatus();
}

// The order matters throughout: the old medium is stopped while it is still the active one, then
// the new one is made active, the HMI's old values are withdrawn, and only then is the new medium
// reported and initialised. Commands sent after setActiveMedium would reach the new device.
void MediaPlayerImpl::setActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value)
{
    MutexGuard guard(m_Application->getMutex());
    logLevel(3, "HMI -> Player.setActiveMedia($%llx,$%llx,%d)", hex(deviceId), hex(mediumId), value);
    MediumKey key;
    // A medium the application keeps no record of (an index the device does
    // not have, a device that does not exist) is refused like a mismatched
    // pair; the pair {0, 0} leaves no medium active.
    const bool none = deviceId == 0 && mediumId == 0;
    // The medium id contains its device as well as the index, and that device must match the
    // deviceId passed beside it. A pair that doesn't match changes no medium, yet the save and the
    // speech update at the end still run.
    const bool parsed = key.fromId(mediumId);
    const MediumState* wanted = parsed ? m_Application->getMediumState(key.m_DeviceId, key.m_MediumIndex) : nullptr;
    if (!parsed || key.m_DeviceId != deviceId || (!none && !wanted)) {
        log("  ERR: invalid");
    } else if (wanted && !wanted->hasMedium() && deviceId != di_Net) {
        // An empty slot or a medium gone would be made active and then said
        // to play while nothing can; the HMI gets the error answer and the
        // active medium stays as it was. The network source is taken without
        // a server: the renderer plays what a control point casts to it once
        // the source is active, and its task reports stopped while nothing
        // plays.
        log("  ERR: no medium in %s.%d", deviceName(key.m_DeviceId), key.m_MediumIndex);
        MediaApplication::throwNotSupported();
    } else {
        if (MediumState* old = m_Application->getActiveMediumState()) {
            // The output is switched off and the buffered audio cancelled before the stop is sent,
            // so what is already buffered isn't heard while the device reacts. A medium in another
            // state skips this block and gets just the c_StopAll below.
            if (old->m_PlayState == ps_Ready || old->m_PlayState == ps_Play || old->m_PlayState == ps_Pause) {
                switchAudioOutput(false);
                m_Application->cancelAudioBuffers();
                log("  stopping old medium");
                old->m_PlayState = ps_Stop;
                sendDeviceCommand(c_Stop, STOP_LEAVING);
            }
            old->m_Status |= MediumState::ST_SELECTION;
        }
        // Still addressed to the old device, since the active medium changes further down. With no
        // device active it is dropped with a warning.
        sendDeviceCommand(c_StopAll, 0);
        m_Application->setAttenuation(false);
        // An empty key differs from that of any real track, so the details and cover cached for
        // the old medium are released.
        setTrackKey(TrackKey());
        m_Application->setActiveMedium(key.m_DeviceId, key.m_MediumIndex);
        MediumState* medium = m_Application->getActiveMediumState();
        m_Application->getMediaBase().sendMediaList();
        if (medium) {
            // The player has one recursion flag but each medium keeps its own mode, so the flag is
            // derived again from the new medium's mode. A flag left over from the old medium would
            // make setPlaybackMode choose the wrong device code.
            m_RecurseMode = medium->m_PlayMode == cm_RepeatTree || medium->m_PlayMode == cm_MixTree;
            log("  recurseMode is \"%s\"", m_RecurseMode ? "on" : "off");
        } else {
            m_RecurseMode = false;
            log("  no active medium, defaulting recurse mode to \"%s\"", "off");
        }
        // The old medium's values are withdrawn before the new one is announced, so the HMI can't
        // show them under the new medium. State, capabilities and mode list follow below; folder
        // and position come with the next full status.
        m_Listener.updatePlayPosition(0, 0, 0, STATE_INVALID);
        m_Listener.updateCapabilities(dsi::media::CapabilitiesPtr(), STATE_INVALID);
        m_Listener.updatePlaybackModeList(dsi::media::PlaybackModeList(), STATE_INVALID);
        m_Listener.updatePlaybackFolder(ListEntryList(), STATE_INVALID);
        m_Listener.updatePlaybackContentFolder(ListEntryList(), STATE_INVALID);
        m_Listener.updatePlaybackMode(0, STATE_INVALID);
        sendActiveMedia();
        m_Application->getLsm().requestUcMemoryUpdate();
        if (medium) {
            switchAudioOutput(true);
            // Set before the device is asked, because isWaitingForReady needs this state together
            // with the flag set below.
            medium->m_PlayState = ps_NotReady;
            sendPlaybackState();
            sendCapabilities();
            sendPlaybackModeList();
            RpcBuffer command(REPLY_BYTES);
            command.storeInt(c_InitializeNewMedia);
            command.storeInt(key.m_MediumIndex);
            RpcBuffer reply(REPLY_BYTES);
            if (DeviceConnection* connection = m_Application->getActiveDeviceConnection()) {
                connection->call(command, reply);
            }
            // A non-zero reply means the device still has to prepare, and the medium stays not
            // ready until markReady is called later. A reply of 0 makes it ready at once.
            if (reply.getInt() != 0) {
                log("init: waiting");
                m_WaitingForReady = true;
            } else {
                log("no init: going on");
                markReady();
            }
        }
        // The next refreshStatus must send folder and position too, since the HMI has only had
        // them withdrawn for this medium.
        m_StatusSent = false;
        m_Application->updateAudioSource();
    }
    m_Application->getLsm().requestSave();
    m_Application->getSpeechHandler().sendActiveMedium();
}

void MediaPlayerImpl::setPlaySelection(int32_t browserInstance, int64_t entryId, bool flag)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Player.setPlaySelection(%d,$%llx,%d)", browserInstance, hex(entryId), flag ? 1 : 0);
    MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        log("  ERR: no medium selected");
        return;
    }
    // A refused selection changes nothing: the play state, its update and
    // the audio source follow the checks that can refuse it, and a refusal
    // takes back the mode, the recursion and the medium's browser instance.
    MediaBrowserImpl* browser = m_Application->findBrowserImpl(browserInstance);
    // In responseSetPlaySelection 1 stands for a refusal and 0 for success. Nothing has been
    // changed at this point, so there is nothing to take back.
    if (!browser) {
        m_Listener.responseSetPlaySelection(browserInstance, 1);
        log("MediaPlayerImpl: setPlaySelection failed");
        return;
    }
    const int32_t oldMode = medium->m_PlayMode;
    const int32_t oldInstance = medium->m_Reserved;
    const bool oldRecurse = m_RecurseMode;
    // playEntry looks the browser up by this number, so it has to be stored before the entry is
    // started further down.
    medium->m_Reserved = browserInstance;
    const bool recurse = browser->getSelection() == SELECTION_RECURSIVE;
    if (recurse != m_RecurseMode) {
        // Going through the HMI mode keeps the user's choice and exchanges only its plain or
        // recursive form. If both forms give the same device code, no command is sent.
        const int32_t newCode = hmiPlaybackModeToPlayMode(playModeToHmiPlaybackMode(medium->m_PlayMode), recurse);
        if (newCode != oldMode) {
            sendDeviceCommand(c_SetMode, newCode);
            medium->m_PlayMode = newCode;
        }
    }
    m_RecurseMode = recurse;
    if (!browser->configureDevicePlaybackRange()) {
        // The device may already have been given the new mode, so it has to be told the old one
        // again; restoring the record alone would leave the two apart.
        if (medium->m_PlayMode != oldMode) {
            sendDeviceCommand(c_SetMode, oldMode);
            medium->m_PlayMode = oldMode;
        }
        medium->m_Reserved = oldInstance;
        m_RecurseMode = oldRecurse;
        m_Listener.responseSetPlaySelection(browserInstance, 1);
        logLevel(5, "MediaPlayerImpl: setPlaySelection failed because configureDevicePlaybackRange() failed");
        return;
    }
    if (medium->m_PlayState != ps_Play) {
        medium->m_PlayState = ps_Play;
        sendPlaybackState();
        m_Application->updateAudioSource();
    }
    m_Listener.responseSetPlaySelection(browserInstance, 0);
    // Later refreshes then send the state alone. On the playEntry path below the folder goes out
    // anyway.
    m_StatusSent = true;
    // Without the flag the given entry is started from its beginning. With it the device only gets
    // c_Play, so the current entry and its position in the record stay and entryId is used for the
    // log alone.
    if (!flag) {
        playEntry(entryId);
        m_Listener.updatePlayViewSize(0, 0, STATE_INVALID);
        m_Listener.updatePlayViewSize(1, 0, STATE_VALID);
    } else {
        sendDeviceCommand(c_Play, 0);
    }
    log("MediaPlayerImpl: setPlaySelection with browserID: %i", browserInstance);
}

void MediaPlayerImpl::requestDetailInfo(int64_t entryId)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Player.requestDetailInfo($%llx)", hex(entryId));
    // The key is set before the request is marked, otherwise setTrackKey would warn about this
    // very request. If the key is unchanged, details already cached answer the request without
    // asking the device.
    setActiveTrackKey(entryId);
    markPending(m_DetailInfoPending);
    processTrackInfo();
}

void MediaPlayerImpl::requestCoverArt(int64_t entryId)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Player.requestCoverArt($%llx)", hex(entryId));
    setActiveTrackKey(entryId);
    // Details and cover come from the same device reply, so a detail request still waiting for
    // this track is answered together with this one.
    markPending(m_CoverArtPending);
    processTrackInfo();
}

// ---- refused requests -----------------------------------------------------------

void MediaPlayerImpl::refuse(const char* text)
{
    MediaApplication::throwFailed(text);
}

// Defines a request the player doesn't support: it is logged and then fails with an exception, so
// the HMI gets an error and not silence. The guard releases the mutex as the exception leaves the
// method. Parameters are named only where the log prints them.
#define QRN_REFUSED(call, text, ...)                                                                                   \
    void MediaPlayerImpl::call                                                                                         \
    {                                                                                                                  \
        MutexGuard guard(m_Application->getMutex());                                                                  \
        log(__VA_ARGS__);                                                                                              \
        refuse(text);                                                                                                  \
    }

QRN_REFUSED(requestTouchEvent(int32_t, int32_t, int32_t), TEXT_TOO_HIGH, "HMI -> Player.requestTouchEvent")
QRN_REFUSED(fidForPlaylistEntryID(), TEXT_TOO_HIGH, "HMI -> Player.fidForPlaylistEntryID")
QRN_REFUSED(setPlaySelectionAB(int32_t), TEXT_TOO_HIGH, "HMI -> Player.setPlaySelectionAB")
QRN_REFUSED(denyTempPMLRequest(), TEXT_TOO_HIGH, "HMI -> Player.denyTempPMLRequest")
QRN_REFUSED(grantTempPMLRequest(), TEXT_TOO_HIGH, "HMI -> Player.grantTempPMLRequest")
QRN_REFUSED(playSimilarEntry(int64_t, int32_t), TEXT_TOO_HIGH, "HMI -> Player.playSimilarEntry")
QRN_REFUSED(requestFullyQualifiedName(int64_t entryId), TEXT_TOO_HIGH,
            "HMI -> Player.requestFullyQualifiedName($%llx)", hex(entryId))
QRN_REFUSED(setRating(int64_t entryId, int32_t rating), TEXT_TOO_HIGH, "HMI -> Player.setRating($%llx, %d)",
            hex(entryId), rating)
QRN_REFUSED(setVideoRect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t), "video",
            "HMI -> Player.setVideoRect")
QRN_REFUSED(setSubtitleLanguage(int32_t), "video", "HMI -> Player.setSubtitleLanguage")
QRN_REFUSED(setVideoFormat(int32_t format), "video", "HMI -> Player.setVideoFormat(%d)", format)
QRN_REFUSED(setAudioStream(int32_t stream), "video", "HMI -> Player.setAudioStream(%d)", stream)
QRN_REFUSED(setVideoAngle(int32_t angle), "video", "HMI -> Player.setVideoAngle(%d)", angle)
QRN_REFUSED(executeMenuCmd(int32_t command), "video", "HMI -> Player.executeMenuCmd(%d)", command)
QRN_REFUSED(setVideoNorm(int32_t norm), "video", "HMI -> Player.setVideoNorm(%d)", norm)
QRN_REFUSED(setPlaybackURL(const dsi::media::Text&), "geht nich", "HMI -> Player.setPlaybackURL")
QRN_REFUSED(requestPlayView(int64_t entryId, int32_t value1, int32_t value2, int32_t value3), "play view",
            "HMI -> Player.requestPlayView($%llx,%d,%d,%d)", hex(entryId), value1, value2, value3)

#undef QRN_REFUSED

// ---- attribute refreshes ----------------------------------------------------------

#define QRN_REFRESH(name, ...)                                                                                         \
    void MediaPlayerImpl::name()                                                                                       \
    {                                                                                                                  \
        MutexGuard guard(m_Application->getMutex());                                                                  \
        log("HMI -> Player." #name);                                                                                   \
        __VA_ARGS__                                                                                                    \
    }

QRN_REFRESH(updateVideoFormat)
QRN_REFRESH(updateVideoNorm)
QRN_REFRESH(updateCmdBlockingMask)
QRN_REFRESH(updateNumVideoAngles)
QRN_REFRESH(updatePlaybackModeList, sendPlaybackModeList();)
QRN_REFRESH(updatePlaybackMode, sendPlaybackMode();)
QRN_REFRESH(updatePlaybackState, sendPlaybackState();)
QRN_REFRESH(updateActiveMedia, sendActiveMedia();)
QRN_REFRESH(updatePlaybackFolder)
QRN_REFRESH(updateCapabilities, sendCapabilities();)
QRN_REFRESH(updatePlayPosition, sendPlayPosition(); sendPlaybackFolder();)
QRN_REFRESH(updatePlayViewSize)
QRN_REFRESH(updateActiveVideoAngle)
QRN_REFRESH(updateAudioStreamList)
QRN_REFRESH(updateActiveAudioStream)
QRN_REFRESH(updateSubtitleList)
QRN_REFRESH(updateActiveSubtitle)
QRN_REFRESH(updatePlaybackContentFolder)

#undef QRN_REFRESH

// ---- status to the HMI ------------------------------------------------------------

void MediaPlayerImpl::sendPlaybackState()
{
    notifyCall("sendPlaybackState");
    const MediumState* medium = m_Application->getActiveMediumState();
    // Having no medium is reported as stopped, and as a valid state, so the HMI always gets a
    // state it can show.
    const int32_t value = medium ? static_cast<int32_t>(medium->m_PlayState) : static_cast<int32_t>(ps_Stop);
    log("  HMI <- playbackState %d <%s>", value, playStateName(value));
    m_Listener.updatePlaybackState(value, STATE_VALID);
}

void MediaPlayerImpl::sendPlaybackMode()
{
    notifyCall("sendPlaybackMode");
    const MediumState* medium = m_Application->getActiveMediumState();
    // An empty mode mask means the medium has no modes to choose from, so its stored mode is not
    // reported.
    if (!medium || medium->m_Modes == 0) {
        log("  HMI <- updatePlaybackMode <none>");
        m_Listener.updatePlaybackMode(0, STATE_NONE);
        return;
    }
    const int32_t hmi = playModeToHmiPlaybackMode(medium->m_PlayMode);
    log("  HMI <- updatePlaybackMode %s", playModeName(hmi));
    m_Listener.updatePlaybackMode(hmi, STATE_VALID);
}

void MediaPlayerImpl::sendPlaybackModeList()
{
    notifyCall("sendPlaybackModeList");
    dsi::media::PlaybackModeList list(new std::vector<qrn::common::types::SmartPtr<dsi::media::PlaybackMode>>);
    std::string text;
    if (const MediumState* medium = m_Application->getActiveMediumState()) {
        for (size_t i = 0; i < rowCount(*medium); ++i) {
            const ModeRow& row = MODE_TABLE[i];
            // A row is offered if the medium supports either its plain or its recursive form;
            // setPlaybackMode picks the form later. With no medium the list goes out empty but
            // valid.
            if (!hasModeBit(medium->m_Modes, hmiPlaybackModeToPlayMode(row.hmiMode, false)) &&
                !hasModeBit(medium->m_Modes, hmiPlaybackModeToPlayMode(row.hmiMode, true))) {
                continue;
            }
            qrn::common::types::SmartPtr<dsi::media::PlaybackMode> mode(new dsi::media::PlaybackMode);
            mode->mode = row.hmiMode;
            // The table's columns cross over here: its second value is the scope and its first the
            // group, so mode 25 gets group 1 and scope 6.
            mode->scope = row.second;
            mode->group = row.first;
            list->push_back(mode);
            text += playModeName(row.hmiMode);
            text += ' ';
        }
    }
    log("  HMI <- updatePlaybackModeList { %s}", text.c_str());
    m_Listener.updatePlaybackModeList(list, STATE_VALID);
}

void MediaPlayerImpl::sendCapabilities()
{
    notifyCall("sendCapabilities");
    log("  HMI <- updateCapabilities");
    dsi::media::CapabilitiesPtr capabilities(new dsi::media::Capabilities);
    const MediumState* medium = m_Application->getActiveMediumState();
    // Without a medium the HMI still receives an object, with the values it was constructed with,
    // but marked invalid.
    if (!medium) {
        m_Listener.updateCapabilities(capabilities, STATE_INVALID);
        return;
    }
    auto& flags = capabilities->capability;
    // Flags are counted from 1 in the interface's declared order.
    auto set = [&flags](std::initializer_list<int> numbers, bool value) {
        for (int n : numbers) {
            flags[n - 1] = value;
        }
    };
    set({1, 2, 10, 11, 12, 13}, medium->getHmiSubType() != 0);
    set({4, 5}, medium->getHmiSubType2() != 0);
    set({3, 14}, medium->featureAvailable1());
    set({15}, medium->featureAvailable8());
    set({16}, medium->hasPlayModes());
    set({17}, medium->featureAvailable2());
    set({20, 22}, medium->featureAvailable4());
    // Numbers not set above, such as 6 to 9, keep the value the object was constructed with.
    m_Listener.updateCapabilities(capabilities, STATE_VALID);
}

void MediaPlayerImpl::sendPlayPosition()
{
    notifyCall("sendPlayPosition");
    const MediumState* medium = m_Application->getActiveMediumState();
    // A position needs an entry to belong to. For media with featureAvailable4 a length of 0 also
    // makes it invalid, which is the case right after playEntry cleared the length.
    if (!medium || medium->m_EntryId == 0 || (medium->featureAvailable4() && medium->m_TrackLength == 0)) {
        m_Listener.updatePlayPosition(0, 0, 0, STATE_INVALID);
        return;
    }
    // Counted wide: a task's position beyond +-2147483 s is sent as the
    // nearest value the HMI's int takes.
    const int64_t wideMs = int64_t{medium->m_Position} * 1000;
    // The upper limit is tested in seconds and the lower one in milliseconds: 2147484 s becomes
    // INT32_MAX, and -2147484 s would be -2147484000 ms and becomes INT32_MIN.
    const int32_t positionMs = medium->m_Position > LONGEST_POSITION_S
                                   ? INT32_MAX
                                   : static_cast<int32_t>(std::max<int64_t>(wideMs, INT32_MIN));
    m_Listener.updatePlayPosition(medium->m_EntryId, positionMs, medium->getTrackLengthMs(), STATE_VALID);
}

void MediaPlayerImpl::sendActiveMedia()
{
    if (m_Application->isPowerDownImminent()) {
        return;
    }
    log("  HMI <- updateActiveMedia");
    MediumKey key;
    key.m_DeviceId = m_Application->getActiveDevice();
    key.m_MediumIndex = m_Application->getActiveMedium();
    // The same pair of device id and combined medium id that setActiveMedia accepts, so the HMI
    // can send back what it was given here.
    m_Listener.updateActiveMedia(m_Application->getActiveDevice(), key.toId(), 0, 1, STATE_VALID);
}

void MediaPlayerImpl::sendPlaybackFolder()
{
    notifyCall("sendPlaybackFolder");
    DeviceConnection* connection = m_Application->getActiveDeviceConnection();
    // Both folders are reported as having no state, so neither keeps showing the path of a device
    // that is gone.
    if (!connection) {
        m_Listener.updatePlaybackFolder(ListEntryList(), STATE_NONE);
        m_Listener.updatePlaybackContentFolder(ListEntryList(), STATE_NONE);
        return;
    }
    RpcBuffer command(8);
    command.storeInt(c_QueryCurrentPath);
    command.storeInt(m_Application->getActiveMedium());
    RpcBuffer reply(PATH_REPLY_BYTES);
    // Both queries of this method wait for the device's reply, so a slow device also holds up the
    // caller and, where the caller has it, the application mutex.
    connection->call(command, reply);
    ListEntryList folder = readEntryList(reply, true);
    log("  HMI <- updatePlaybackFolder %d entries", folder ? static_cast<int>(folder->size()) : 0);
    m_Listener.updatePlaybackFolder(folder, STATE_VALID);

    RpcBuffer contentCommand(8);
    contentCommand.storeInt(c_QueryPlaybackContent);
    contentCommand.storeInt(m_Application->getActiveMedium());
    RpcBuffer content(PATH_REPLY_BYTES);
    connection->call(contentCommand, content);
    // The first number of the reply is the level, and 0 means there is no database path to show;
    // the HMI then gets an empty but valid list.
    const int32_t level = content.getInt();
    if (level != 0) {
        DatabaseBrowsePath path;
        path.level = level;
        // The three indexes must be read in this order, and before buildDatabasePath, which gets
        // the same buffer and goes on from where these reads end.
        path.index1 = content.getInt();
        path.index2 = content.getInt();
        path.index3 = content.getInt();
        ListEntryList list = buildDatabasePath(content, path);
        log("  HMI <- updatePlaybackContentFolder %d entries", list ? static_cast<int>(list->size()) : 0);
        m_Listener.updatePlaybackContentFolder(list, STATE_VALID);
    } else {
        log("  HMI <- updatePlaybackContentFolder %d entries", 0);
        m_Listener.updatePlaybackContentFolder(ListEntryList(), STATE_VALID);
    }
}

void MediaPlayerImpl::sendPlaybackStatus()
{
    sendPlaybackFolder();
    sendPlayPosition();
    sendPlaybackState();
}

// Sends the full status once and the play state alone after that, which spares the two device
// queries of the folder. After a change of medium, for example, the first play sends folder,
// position and state, and a following pause just the state.
void MediaPlayerImpl::refreshStatus()
{
    notifyCall("refreshStatus");
    if (m_StatusSent) {
        sendPlaybackState();
    } else {
        sendPlaybackStatus();
        m_StatusSent = true;
    }
    m_Application->updateAudioSource();
}

void MediaPlayerImpl::sendPositionReset(int64_t entryId)
{
    notifyCall("sendPositionReset", entryId);
    // The valid update must come second: it leaves the HMI with a usable position 0 for the entry,
    // while the reverse order would leave it withdrawn.
    m_Listener.updatePlayPosition(entryId, 0, 0, STATE_INVALID);
    m_Listener.updatePlayPosition(entryId, 0, 0, STATE_VALID);
}

void MediaPlayerImpl::resetPlayPosition()
{
    notifyCall("resetPlayPosition");
    // With the cached details gone, the next request for the same track asks the device again. The
    // position is then withdrawn and sent anew from the record.
    clearTrackInfo();
    m_Listener.updatePlayPosition(0, 0, 0, STATE_INVALID);
    sendPlayPosition();
}

void MediaPlayerImpl::markReady()
{
    // setActiveMedia calls this with the mutex already held, so the mutex has to let the same
    // thread lock it again.
    MutexGuard guard(m_Application->getMutex());
    notifyCall("markReady");
    MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        return;
    }
    medium->m_PlayState = ps_Ready;
    sendPlaybackState();
    m_Application->setAttenuation(false);
    m_WaitingForReady = false;
}

bool MediaPlayerImpl::isWaitingForReady()
{
    const MediumState* medium = m_Application->getActiveMediumState();
    // The flag alone is not enough: a play request during the wait sets ps_Play without clearing
    // it, and the medium then no longer counts as waiting.
    return m_WaitingForReady && medium && medium->m_PlayState == ps_NotReady;
}

void MediaPlayerImpl::signOffRequestedTrack()
{
    notifyCall("signOffRequestedTrack");
    // playEntry notes the entry it asked for. If the device went on to another one, the HMI gets a
    // final position 0 for the requested entry. The note is dropped in each case, so a request is
    // signed off once at most.
    if (m_RequestedTrack == 0) {
        return;
    }
    const MediumState* medium = m_Application->getActiveMediumState();
    if (medium && medium->m_EntryId != m_RequestedTrack) {
        log("  sign off requested track(%llx)", hex(m_RequestedTrack));
        m_Listener.updatePlayPosition(m_RequestedTrack, 0, 0, STATE_VALID);
    }
    m_RequestedTrack = 0;
}

void MediaPlayerImpl::updatePlayViewSize(int32_t first, int32_t second, int32_t state)
{
    notifyCall("updatePlayViewSize", first, second, state);
    m_Listener.updatePlayViewSize(first, second, state);
}

int32_t MediaPlayerImpl::getPlayModeNumber()
{
    // The engineering menu asks on its own thread.
    MutexGuard guard(m_Application->getMutex());
    const MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        return NO_MODE_NUMBER;
    }
    const int32_t hmi = playModeToHmiPlaybackMode(medium->m_PlayMode);
    // The device's code is first translated to the HMI mode, so plain and recursive forms give the
    // same number: HMI mode 25 returns 6. Modes 59 and 45 are found for Apple media only.
    for (size_t i = 0; i < rowCount(*medium); ++i) {
        if (MODE_TABLE[i].hmiMode == hmi) {
            return MODE_TABLE[i].second;
        }
    }
    return NO_MODE_NUMBER;
}

// ---- track details ------------------------------------------------------------------

void MediaPlayerImpl::setTrackKey(const TrackKey& key)
{
    // Asking again about the same track keeps the cached details and the requests still waiting.
    if (key == m_TrackKey) {
        return;
    }
    if (m_DetailInfoPending || m_CoverArtPending || m_TagPending || m_FilenamePending) {
        log("  WARN: overwriting previous request");
    }
    // The pending flags are not cleared with the old key. Requests still waiting are therefore
    // answered with the details of the new track.
    m_TrackKey = key;
    clearTrackInfo();
}

// The track of the active medium that a request is about.
void MediaPlayerImpl::setActiveTrackKey(int64_t entryId)
{
    TrackKey key;
    key.deviceId = m_Application->getActiveDevice();
    key.mediumIndex = m_Application->getActiveMedium();
    key.entryId = entryId;
    setTrackKey(key);
}

// Details and cover are filled from one reply and belong to one track, so they are released
// together.
void MediaPlayerImpl::clearTrackInfo()
{
    notifyCall("clearTrackInfo");
    m_TrackInfo.reset();
    m_CoverArt.reset();
}

// Returns false only if the device has the track but not its details yet, so that asking again
// later makes sense. True means the matter is settled, even if m_TrackInfo is still empty;
// answerTrackInfo then puts a placeholder there.
bool MediaPlayerImpl::fetchTrackInfo()
{
    const MediumState* medium = m_Application->getMediumState(m_TrackKey.deviceId, m_TrackKey.mediumIndex);
    DeviceConnection* connection = m_Application->getDeviceConnection(m_TrackKey.deviceId);
    if (!medium || !connection || m_TrackKey.entryId == 0) {
        return true;
    }
    if (medium->m_EntryId != m_TrackKey.entryId) {
        log("  HMI asked about a track we don't play ($%llx != $%llx) <<<", hex(m_TrackKey.entryId),
            hex(medium->m_EntryId));
        // This ends the HMI's own requests with an error. Tag and file name requests stay pending
        // and are answered with the placeholder's empty texts.
        refusePendingInfoRequests();
        return true;
    }
    RpcBuffer command(REPLY_BYTES);
    command.storeInt(c_QueryCurrentEntry);
    command.storeInt(m_TrackKey.mediumIndex);
    command.storeInt(1);
    RpcBuffer reply(REPLY_BYTES);
    connection->call(command, reply);
    // No bytes at all: the task has no track (or no answer); the placeholder
    // below answers. A leading 0: the details are not there yet.
    if (reply.getSize() == 0) {
        log("  no trackinfo");
        return true;
    }
    // Reading moves a buffer's position on, and the record is read three times from its start: for
    // the leading number, for the details and for the cover. Hence the two copies.
    RpcBuffer copy(reply);
    if (reply.getInt() == 0) {
        log("  (waiting)");
        return false;
    }
    log("  Got trackinfo");
    RpcBuffer details(copy);
    m_TrackInfo = buildEntryInfo(details, true);
    if (m_TrackInfo && medium->m_HasChapters) {
        // Chapter data comes from the medium's record and not from the reply. The new object is
        // handed to m_TrackInfo, which owns it from then on.
        dsi::media::ChapterInfo* chapter = new dsi::media::ChapterInfo;
        chapter->chapterIndex = medium->m_Chapter;
        chapter->chapterCount = medium->m_ChapterCount;
        chapter->value1 = medium->m_ChapterStart;
        chapter->value2 = medium->m_ChapterLength;
        m_TrackInfo->chapter.reset(chapter);
    }
    m_CoverArt = coverArtOfRecord(copy, true);
    // The device may have moved to another track before it replied. This check comes after the
    // cover was stored, so that clearing removes both and no foreign cover is sent.
    if (m_TrackInfo && m_TrackInfo->entryId != medium->m_EntryId) {
        log("  ...but from wrong track ($%llx != $%llx) <<<", hex(m_TrackInfo->entryId), hex(medium->m_EntryId));
        clearTrackInfo();
    }
    return true;
}

void MediaPlayerImpl::markPending(bool& flag)
{
    // The wait is timed from the oldest request, so this test must come before the flag is set. A
    // cover request that joins a waiting detail request does not prolong the wait.
    if (!hasTrackInfoRequest()) {
        m_TrackInfoSince = Clock::getTickCounter();
    }
    flag = true;
}

void MediaPlayerImpl::processTrackInfo()
{
    notifyCall("processTrackInfo");
    answerTrackInfo(false);
}

void MediaPlayerImpl::expireTrackInfoRequests()
{
    // Until the oldest request has waited TRACK_INFO_WAIT_MS nothing happens, so this can be
    // called as often as needed.
    if (!hasTrackInfoRequest() || Clock::getTickCounter() - m_TrackInfoSince < TRACK_INFO_WAIT_MS) {
        return;
    }
    log("  trackinfo request waited %u ms: answering it now", static_cast<unsigned>(TRACK_INFO_WAIT_MS));
    // The device is asked once more, so details that have arrived by now are still used. Failing
    // that, the requests are closed with the placeholder.
    answerTrackInfo(true);
}

void MediaPlayerImpl::answerTrackInfo(bool lastChance)
{
    if (!hasTrackInfoRequest()) {
        return;
    }
    bool placeholderOnly = false;
    if (!m_TrackInfo) {
        if (!fetchTrackInfo()) {
            if (!lastChance) {
                return;   // the requests stay pending for a later message
            }
            // Still no details: answered as a track that does not play,
            // without keeping the placeholder for the track once it starts.
            placeholderOnly = true;
        }
        // Reached if the device has no usable record or the last chance has passed. All texts are
        // set, if only to empty strings. Unless placeholderOnly is set, the object stays cached,
        // so further requests for the same key are answered without asking the device again.
        if (!m_TrackInfo) {
            m_TrackInfo.reset(new dsi::media::EntryInfo);
            m_TrackInfo->type = 1;
            m_TrackInfo->name.reset(new std::string);
            m_TrackInfo->title.reset(new std::string);
            m_TrackInfo->album.reset(new std::string);
            m_TrackInfo->artist.reset(new std::string);
            m_TrackInfo->genre.reset(new std::string);
            m_TrackInfo->year.reset(new std::string);
            m_TrackInfo->comment.reset(new std::string);
            m_CoverArt.reset();
            log("  Storing trackinfo dummy");
        }
    }
    // An entry id of 0 marks details that belong to no track. The refusal clears the detail and
    // cover flags, so the two blocks that follow are skipped and only tag and file name are still
    // answered.
    if (m_TrackInfo->entryId == 0) {
        refusePendingInfoRequests();
    }
    if (m_DetailInfoPending) {
        log("  HMI <- responseDetailInfo($%llx)", hex(m_TrackInfo->entryId));
        m_Listener.responseDetailInfo(m_TrackInfo);
        m_DetailInfoPending = false;
    }
    if (m_CoverArtPending) {
        log("  HMI <- responseCoverArt '%s'",
            m_CoverArt && m_CoverArt->locator ? m_CoverArt->locator->c_str() : "(null)");
        // The entry id is taken from the key because the track may have no cover, in which case
        // m_CoverArt is null.
        m_Listener.responseCoverArt(m_TrackKey.entryId, m_CoverArt);
        m_CoverArtPending = false;
    }
    if (m_TagPending) {
        log("  TI <- Tag");
        // The receiver gets a bare list, so the order title, artist, album, genre is the format.
        sendTag({textOf(m_TrackInfo->title), textOf(m_TrackInfo->artist), textOf(m_TrackInfo->album),
                 textOf(m_TrackInfo->genre)});
        m_TagPending = false;
    }
    if (m_FilenamePending) {
        log("  TI <- Filename");
        sendFilename(textOf(m_TrackInfo->name));
        m_FilenamePending = false;
    }
    // Released only now because the answers above read it. A later request for this track then
    // asks the device afresh.
    if (placeholderOnly) {
        clearTrackInfo();
    }
}

// Answers the two HMI requests with an asynchronous exception, since the request itself may have
// returned long before. The flags are cleared so that answerTrackInfo does not answer a second
// time.
void MediaPlayerImpl::refusePendingInfoRequests()
{
    const uint32_t base = dsi::media::DSI_MEDIA_PLAYER_LISTENER_EVENT;
    if (m_DetailInfoPending) {
        dsi::base::DSIListener::sendAsyncException(base, dsi::media::DSI_SERVICE_HASH, 0, ERROR_NOT_PLAYING,
                                                   TEXT_NOT_PLAYING, METHOD_DETAIL_INFO);
        m_DetailInfoPending = false;
    }
    if (m_CoverArtPending) {
        dsi::base::DSIListener::sendAsyncException(base, dsi::media::DSI_SERVICE_HASH, 0, ERROR_NOT_PLAYING,
                                                   TEXT_NOT_PLAYING, METHOD_COVER_ART);
        m_CoverArtPending = false;
    }
}

void MediaPlayerImpl::getTrackFilename()
{
    // The active device's record: the key's device is 0 after setActiveMedia.
    const MediumState* medium = m_Application->getActiveMediumState();
    // An empty name is sent at once, so the requester isn't left waiting for a track that doesn't
    // exist.
    if (!medium) {
        log("  TI <- empty Filename");
        sendFilename(std::string());
        return;
    }
    // From here on the request follows the same path as the HMI's: it may be answered at once, by
    // a later message or when the wait runs out.
    setActiveTrackKey(medium->m_EntryId);
    markPending(m_FilenamePending);
    processTrackInfo();
}

void MediaPlayerImpl::getTrackTag()
{
    const MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        log("  TI <- empty Tag");
        // With no medium the list has no elements at all, while a track without details yields
        // four empty strings, so a receiver must check the length before it picks a tag.
        sendTag({});
        return;
    }
    setActiveTrackKey(medium->m_EntryId);
    markPending(m_TagPending);
    processTrackInfo();
}

void MediaPlayerImpl::sendFilename(const std::string& name)
{
    // Without a communication client the answer is dropped. answerTrackInfo clears the pending
    // flag all the same, so it isn't sent later when a client appears.
    if (!m_Application->getComClient()) {
        return;
    }
    m_Application->getComClient()->send(
        qrn::communication::event::QrnEventPtr(new TrackFilenameEvent(EV_TRACK_FILENAME, name)));
}

void MediaPlayerImpl::sendTag(const std::vector<std::string>& tags)
{
    if (!m_Application->getComClient()) {
        return;
    }
    m_Application->getComClient()->send(
        qrn::communication::event::QrnEventPtr(new TrackTagEvent(EV_TRACK_TAG, tags)));
}

}}}}
