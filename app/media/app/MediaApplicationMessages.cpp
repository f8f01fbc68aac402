// MediaApplication's device-message switch: every status message of a
// device task or the network task, on the main thread under the
// application mutex, turned into updates of the medium records, follow-up
// queries to the source, and calls into the HMI services, the last-state
// memory, the speech handler and the audio operations.
#include "app/media/app/MediaApplication.h"

#include "app/media/app/BrowserHandler.h"
#include "app/media/app/CommHandler.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceId.h"
#include "app/media/filebrowser/FileBrowserImpl.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MessageKind.h"
#include "app/media/app/RadioTaggingImpl.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/upnp/UpnpBrowserImpl.h"
#include "app/media/upnp/UpnpPlayerImpl.h"
#include "common/system/Clock.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;
using qrn::halden2::media::common::Message;

namespace {

const int32_t TYPE_CHECKING_NEW = 2;
const int32_t TYPE_CHECKING = 3;
const int32_t TYPE_GONE = 1;
// A marker in place of a source type: setMediumType() then asks the source for the type of each
// medium.
const int32_t TYPE_QUERY_EACH = 99;
const int32_t SOURCE_TYPE_12 = 12;
// updateAudioSource() and setAttenuation() in MediaApplicationAudio.cpp test m_PlayState against
// their own copies of these values, so both files must agree.
const uint8_t PLAY_STATE_PLAYING = 3;
const uint8_t PLAY_STATE_STOPPED = 4;
const uint8_t PLAY_STATE_PAUSED = 5;
const uint8_t PLAY_STATE_NO_FILES = 11;
const uint8_t PLAY_STATE_READY = 1;
// DB_USABLE and DB_READY2 are bits of the value in mk_DbAvailable. DB_FULL is also 1 but belongs
// to the value of mk_DbFull, a different message.
const int32_t DB_USABLE = 1;
const int32_t DB_READY2 = 2;
const int32_t DB_FULL = 1;
// The system power state in which removeMedia() puts an eject down to the power down.
const int32_t POWER_STATE_EJECTS = 7;
const int32_t BROWSE_SLOTS = 7;
// Query buffers are sized for the replies they get back.
const uint32_t QUERY_BYTES = 512;
const int32_t PLAY_VIEW_SIZE = 8;
// The one kind between 10 and 21 that no source sends.
const int32_t KIND_UNUSED_19 = 19;

// The message carries a 64-bit entry id in two halves, the low one in value and the high one in
// value2. Both pass through uint32_t to stop sign extension: value2 = 1 and value = -1 give
// $1ffffffff, whereas a sign-extended low half would overwrite the high one with ones.
int64_t entryIdOf(const Message& message)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(message.value2)) << 32) |
                                static_cast<uint32_t>(message.value));
}

// Modes in which a medium without playable files counts as stopped.
bool stopsOnEmpty(int32_t playMode)
{
    return playMode == cm_RepeatMedium || playMode == cm_RepeatDevice || playMode == cm_MixMedium ||
           playMode == cm_MixDevice;
}

// The string of a reply, or `kept` when the reply holds none.
std::string stringOr(ipc::RpcBuffer& reply, const std::string& kept)
{
    return reply.getRemaining() == 0 ? kept : reply.getString();
}

}

// Sorts a message by its kind, first by ranges, then by single kinds. The ranges rest on the
// numeric order of the kind constants, so a new kind placed inside one goes to that range's
// handler. What matches nothing is logged and dropped.
void MediaApplication::handleMessage(DeviceConnection& connection, const Message& message)
{
    // Held until the message is fully handled, including the queries sent back to the source and
    // the pause in cancelAudioBuffers().
    MutexGuard guard(m_Mutex);
    const int32_t device = connection.getDeviceId();
    const int32_t kind = message.kind;
    if (kind >= s_MediumChecking && kind <= mk_Ejected6) {
        handleMediumMessage(connection, message);
    } else if (kind >= mk_Track && kind <= mk_TagChange && kind != KIND_UNUSED_19) {
        handlePlaybackMessage(connection, message);
    } else if (kind == mk_TrackListChanged || kind == mk_DbAvailable || kind == mk_DbFull ||
               kind == mk_LoadStateComplete) {
        handleDatabaseMessage(connection, message);
    } else if (isEnumCompletion(kind)) {
        log("%s -> EnumCompletion %d [%d]", deviceName(device), message.index, kind);
        // Here the index names a browse slot, not a medium. A slot without a handler is ignored,
        // since the browser may have gone before its answer came.
        if (BrowserHandler* handler = findBrowserHandler(message.index)) {
            handler->handleDeviceMessage(device, kind);
        }
    } else if (kind == mk_StoppedNoFiles || kind == mk_StoppedError) {
        handleStopped(device, message);
    } else if (kind == mk_FactoryResetDone) {
        log("%s -> FactoryResetDone", deviceName(device));
        connection.setResetDone(true);
        checkFactoryResetDone();
    } else if (kind == mk_MicroMuteRequest) {
        handleMicroMuteRequest(connection, message);
    } else if (kind == mk_RadioTagAvailable) {
        log("%s -> RadioTagAvailable %d = %d", deviceName(device), message.index, message.value);
        m_RadioTagging->handleTagDeviceAvailable(device, message.index, message.value != 0);
    } else if (kind == mk_RadioTagResult) {
        log("%s -> RadioTagResult %d = %d", deviceName(device), message.index, message.value);
        m_RadioTagging->handleTagResult(device, message.index, message.value);
    } else if (kind == mk_RadioTagTransactionResult) {
        log("%s -> RadioTagTransactionResult %d = %d", deviceName(device), message.index, message.value);
        m_RadioTagging->handleGroupTagsResult(device, message.index, message.value);
    } else if (kind >= ns_RendererChange && device == di_Net) {
        // Only the network device may use these kinds. The same number from another device ends in
        // the log line below.
        handleNetworkMessage(connection, message);
    } else {
        log("MeApp: unhandled message from device %d = (%d, %d, %d, %d)", device, kind, message.index,
            message.value, message.value2);
    }
}

// Kinds from s_MediumEjected upwards are ejects, the two below it announce a medium. A checking
// message only marks the record and empties its status and path; the inserted message that carries
// the source type starts the full set of queries.
void MediaApplication::handleMediumMessage(DeviceConnection& connection, const Message& message)
{
    const int32_t device = connection.getDeviceId();
    const int32_t index = message.index;
    if (message.kind >= s_MediumEjected) {
        log("%s.%d -> EjectXxx", deviceName(device), index);
        m_RadioTagging->handleTagDeviceAvailable(device, index, false);
        // An eject clears all media of the device, whatever index the message names.
        removeMedia(device);
        return;
    }
    log(message.kind == s_MediumChecking ? "%s.%d -> Checking" : "%s.%d -> Inserted", deviceName(device), index);
    MediumState* medium = getMediumState(device, index);
    if (!medium) {
        return;
    }
    // The source's own claim in value is corrected here, so that a USB medium back from a power
    // cut is not treated as newly inserted.
    const bool isNew = isOldAfterPowerShortage(device, *medium, message.value != 0);
    if (message.kind == s_MediumChecking) {
        setMediumChecking(device, *medium, isNew);
        m_Lsm->mediumChanged(device, index);
        medium->m_Status = 0;
        medium->m_Path.clear();
        m_MediaBase->sendMediaList();
    } else {
        setMediumType(device, *medium, index, isNew, message.value2);
    }
}

// The new or known state is told twice, by the type (2 or 3) and by the flag. The device id is not
// used.
void MediaApplication::setMediumChecking(int32_t, MediumState& medium, bool isNew)
{
    if (isNew) {
        medium.setMediumType(TYPE_CHECKING_NEW, true);
    } else {
        medium.setMediumType(TYPE_CHECKING, false);
    }
}

// With TYPE_QUERY_EACH, mediumIndex is the highest index and not the medium that changed: 2 means
// that media 0, 1 and 2 are asked and processed. The last state, the media list and the speech
// handler are told once at the end, when all records are complete. The device must have a
// connection, since it is used without a test.
void MediaApplication::setMediumType(int32_t deviceId, MediumState& medium, int32_t mediumIndex, bool isNew,
                                     int32_t sourceType)
{
    DeviceConnection* connection = getDeviceConnection(deviceId);
    if (sourceType == TYPE_QUERY_EACH) {
        // The source names its highest medium; each one's type is asked.
        for (int32_t index = 0; index <= mediumIndex; ++index) {
            ipc::RpcBuffer reply;
            query(*connection, c_QueryMediumType, index, reply);
            const int32_t type = reply.getInt();
            // The type is asked for even when the application keeps no record for the index; the
            // answer is then dropped.
            if (MediumState* each = getMediumState(deviceId, index)) {
                processMedium(deviceId, *each, index, isNew, type);
            }
        }
    } else {
        processMedium(deviceId, medium, mediumIndex, isNew, sourceType);
    }
    m_Lsm->mediumUpdated();
    m_MediaBase->sendMediaList();
    m_SpeechHandler->announceAll();
}

// Rebuilds the record of a medium whose type is now known. The old type and identifier are read
// before they are overwritten, then the source is queried, and only after that is the player told,
// so that it reports the new values.
void MediaApplication::processMedium(int32_t deviceId, MediumState& medium, int32_t mediumIndex, bool isNew,
                                     int32_t sourceType)
{
    // Must be read before setMediumType() replaces the type that it looks at.
    const bool wasPlayable = medium.isPlayableMediumType();
    const CommHandler::UsbPortInfo* port = m_CommHandler->getUsbPort(deviceId);
    const int32_t type = applicationMediumType(deviceId, sourceType, port ? static_cast<int32_t>(port->m_Kind) : -1);
    // A medium known before stays unusable until its last state is restored.
    medium.setMediumType(type, isNew || !m_Lsm->isLsmMedium(deviceId, mediumIndex));
    // The assignment drops all old status bits, among them the database and stopped bits. The
    // lookup uses the identifier still in the record, so it has to come before the clear() below.
    medium.m_Status = m_CommHandler->isKnownDevice(deviceId, medium.m_Identifier) ? MediumState::ST_KNOWN_DEVICE : 0;
    medium.m_Path.clear();
    medium.m_Identifier.clear();
    medium.m_Name.clear();
    medium.m_PlayMode = 0;
    if (sourceType == SOURCE_TYPE_12) {
        medium.m_Status |= MediumState::ST_SOURCE_TYPE_12;
    }
    if (medium.isPlayableMediumType()) {
        // Reset only when the record was not playable before. If a medium that is already playable
        // is announced again, it keeps its play state; entry, position and length are read afresh
        // by queryMedium() either way.
        if (!wasPlayable) {
            medium.m_PlayState = PLAY_STATE_STOPPED;
            medium.m_Position = 0;
            medium.m_EntryId = 0;
            medium.m_TrackLength = 0;
            if (port) {
                // Kept for isOldAfterPowerShortage(), which compares it with the port's identifier
                // when a medium returns after a power cut.
                medium.m_PortIdentifier = port->m_Identifier;
            }
        }
        queryMedium(deviceId, medium, mediumIndex);
        if (isActive(deviceId, mediumIndex)) {
            medium.markChanged();
            m_Player->sendCapabilities();
            m_Player->sendPlaybackModeList();
            m_Player->sendPlaybackMode();
            // The old state said that nothing could be played. It no longer fits a medium that has
            // just been read again, so it becomes READY and is reported.
            if (medium.m_PlayState == PLAY_STATE_NO_FILES) {
                medium.m_PlayState = PLAY_STATE_READY;
                m_Player->sendPlaybackState();
            }
            if (m_Player->isPositionReporting()) {
                m_Player->sendPlayPosition();
            }
        }
    }
    // Reached for unplayable types as well, so the last-state memory also hears of a medium that
    // cannot be used.
    m_Lsm->mediumChanged(deviceId, mediumIndex);
}

// The queries of a medium that came: path, position, id, name, modes, the
// play mode unless the last state brings it, chapters.
void MediaApplication::queryMedium(int32_t deviceId, MediumState& medium, int32_t mediumIndex)
{
    // Used without a test, so the caller must be sure that the device has a connection.
    DeviceConnection& connection = *getDeviceConnection(deviceId);
    ipc::RpcBuffer reply;
    query(connection, c_QueryMediumPath, mediumIndex, reply);
    medium.m_Path = stringOr(reply, std::string());
    query(connection, c_QueryPosition, mediumIndex, reply);
    // The values have to be read in the order the source stored them: the 64-bit entry id, then
    // position, then track length.
    medium.m_EntryId = reply.getInt64();
    medium.m_Position = reply.getInt();
    medium.m_TrackLength = reply.getInt();
    log("  Track $%llx", static_cast<unsigned long long>(medium.m_EntryId));
    query(connection, c_QueryMediumId, mediumIndex, reply);
    // An empty reply leaves the field as it is. processMedium() has cleared it before, so the
    // identifier of an earlier medium cannot survive here.
    medium.m_Identifier = stringOr(reply, medium.m_Identifier);
    query(connection, c_QueryMediumName, mediumIndex, reply);
    medium.m_Name = stringOr(reply, medium.m_Name);
    query(connection, c_QueryModes, mediumIndex, reply);
    medium.m_Modes = reply.getInt();
    medium.m_Capabilities = reply.getInt();
    if (!m_Lsm->isLsmMedium(deviceId, mediumIndex)) {
        query(connection, c_QueryCurrentMode, mediumIndex, reply);
        const int32_t mode = reply.getInt();
        medium.setPlayMode(mode, false);
        log("  Mode %s", playModeName(playModeFromDevice(mode)));
    }
    queryChapterInfo(deviceId, mediumIndex, medium);
}

// Also called for mk_Chapter while a medium plays. Without a connection the chapter fields keep
// their old values.
void MediaApplication::queryChapterInfo(int32_t deviceId, int32_t mediumIndex, MediumState& medium)
{
    DeviceConnection* connection = getDeviceConnection(deviceId);
    if (!connection) {
        return;
    }
    ipc::RpcBuffer reply;
    query(*connection, c_QueryChapterInfo, mediumIndex, reply);
    medium.m_ChapterCount = reply.getInt();
    medium.m_Chapter = reply.getInt();
    medium.m_ChapterStart = reply.getInt();
    medium.m_ChapterLength = reply.getInt();
    // A single chapter is the same as the whole track, so a count of 1 is treated as having no
    // chapters.
    medium.m_HasChapters = medium.m_ChapterCount > 1;
}

// Empties every medium record of a device and takes each out of use: first the sound and the
// active medium, then the last state, then the browsers standing on it. The list, the speech
// handler and the resource locators follow once after the loop.
void MediaApplication::removeMedia(int32_t deviceId)
{
    for (int32_t index = 0; index < getMediumCount(deviceId); ++index) {
        MediumState& medium = *getMediumState(deviceId, index);
        medium.setMediumType(TYPE_GONE, false);
        medium.m_Status = 0;
        medium.m_DbState = 0;
        medium.m_DbState2 = 0;
        medium.m_Path.clear();
        medium.m_Reserved = -1;
        medium.m_SameDevice = false;
        // These two fields serve the return after a power cut. In state 7 the eject is tagged at
        // once; otherwise setUsbPowerState() uses the time to tag it later if USB power goes off
        // soon enough after it.
        medium.m_EjectedInPowerDown = m_SystemPowerState == POWER_STATE_EJECTS;
        medium.m_EjectTime = Clock::getTickCounter();
        if (isActive(deviceId, index)) {
            // Must come before the active medium is cleared, because setAttenuation() takes the
            // audio source for its event from the active medium.
            setAttenuation(false);
            m_ActiveDevice = di_None;
            m_ActiveMedium = 0;
            m_SpeechHandler->sendActiveMedium();
            m_Lsm->activeMediumChanged();
        }
        m_Lsm->mediumChanged(deviceId, index);
        const MediumKey key(deviceId, static_cast<uint8_t>(index));
        // Each handler gets the key of the lost medium, whatever it is browsing, for slots 0 to 6.
        // A new browse slot needs a higher BROWSE_SLOTS, or its handler would not hear of the
        // loss.
        for (int32_t slot = 0; slot < BROWSE_SLOTS; ++slot) {
            if (BrowserHandler* handler = findBrowserHandler(slot)) {
                handler->handleBrowserLost(key);
            }
        }
    }
    m_MediaBase->sendMediaList();
    m_SpeechHandler->announceAll();
    m_FileBrowser->invalidateResourceLocators();
}

// Track, position, length, play mode and chapter are stored for inactive media too, so the record
// is right when such a medium becomes active. Reports to the player's clients and to the last
// state are mostly kept to the active one. The record can be null for an unknown index, hence the
// tests in the branches.
void MediaApplication::handlePlaybackMessage(DeviceConnection& connection, const Message& message)
{
    const int32_t device = connection.getDeviceId();
    const int32_t index = message.index;
    const bool active = isActive(device, index);
    MediumState* medium = getMediumState(device, index);
    switch (message.kind) {
    case mk_Track:
        log("%s.%d -> Track $%llx", deviceName(device), index, static_cast<unsigned long long>(entryIdOf(message)));
        if (!medium) {
            return;
        }
        // Chapters, length and position belong to the old track. They are emptied here and filled
        // again by the mk_TrackLength, mk_Position and mk_Chapter messages.
        medium->m_HasChapters = false;
        medium->m_TrackLength = 0;
        medium->m_EntryId = entryIdOf(message);
        medium->m_Position = 0;
        medium->markChanged();
        m_Player->clearTrackInfo();
        if (active) {
            connection.noteActiveMessage();
            m_Player->signOffRequestedTrack();
            // The folder is sent only while position reports are switched on; the last state is
            // told of the new track regardless.
            if (m_Player->isPositionReporting()) {
                m_Player->sendPlaybackFolder();
            }
            m_Lsm->trackChanged();
        } else {
            connection.noteForeignMessage();
        }
        return;
    case mk_Position:
    case mk_TrackLength:
        if (message.kind == mk_TrackLength) {
            log("Medium track length");
        }
        if (!medium) {
            return;
        }
        (message.kind == mk_Position ? medium->m_Position : medium->m_TrackLength) = message.value;
        medium->markChanged();
        if (active) {
            connection.noteActiveMessage();
            if (m_Player->isPositionReporting()) {
                m_Player->sendPlayPosition();
            }
            m_Lsm->playStatusChanged();
        } else {
            connection.noteForeignMessage();
        }
        return;
    case mk_FFState:
        log("%s -> FFState %d = %d", deviceName(device), index, message.value);
        if (active) {
            // The end of the fast run also puts m_PlayState back to playing, inside
            // setAttenuation().
            setAttenuation(message.value != 0);
        }
        return;
    case mk_PlayState:
        log("%s -> PlayState %d = %d", deviceName(device), index, message.value);
        if (active && medium) {
            // Any value other than 0 counts as playing. The state is set before refreshStatus(),
            // so that the player finds the new one in the record.
            medium->m_PlayState = message.value != 0 ? PLAY_STATE_PLAYING : PLAY_STATE_PAUSED;
            m_Player->refreshStatus();
            medium->markChanged();
            m_Lsm->playStatusChanged();
        }
        return;
    case mk_PlayMode:
        log("%s -> PlayMode %d = $%x", deviceName(device), index, static_cast<unsigned>(message.value));
        if (medium) {
            medium->m_PlayMode = message.value;
            if (active) {
                m_Player->sendPlaybackMode();
            }
        }
        return;
    case mk_Chapter:
        log("%s.%d -> Chapter $%d", deviceName(device), index, message.value);
        if (medium) {
            // The value in the message is only logged. Count, start and length are needed as well,
            // so the whole chapter data is asked for again.
            queryChapterInfo(device, index, *medium);
            if (medium->m_HasChapters) {
                m_Player->resetPlayPosition();
            }
        }
        return;
    case mk_TrackError:
        log("%s.%d -> Track Error $%llx", deviceName(device), index,
            static_cast<unsigned long long>(entryIdOf(message)));
        if (active) {
            m_Player->sendPlaybackFolder();
            m_Player->sendPositionReset(entryIdOf(message));
        }
        return;
    case mk_MediumReady:
        if (active) {
            // markReady() is called only if the player was waiting, but the track info is
            // processed for each ready message of the active medium.
            if (m_Player->isWaitingForReady()) {
                log("Medium finished initializing");
                m_Player->markReady();
            }
            m_Player->processTrackInfo();
        }
        return;
    default:
        // 20 and 21: the tags changed.
        log(message.kind == s_MediumTrackTagChange ? "Medium track tag change" : "Medium tag change");
        if (active && m_Player->isPositionReporting()) {
            // A client still waiting for track info gets its answer now. With no request open, the
            // play position is reset instead.
            if (m_Player->hasTrackInfoRequest()) {
                m_Player->processTrackInfo();
            } else {
                m_Player->resetPlayPosition();
            }
        }
        return;
    }
}

// Handles the four kinds about track lists and the media database. Only the track list is limited
// to the active medium; database changes concern browsers on any medium and are passed to all of
// them with the medium's key.
void MediaApplication::handleDatabaseMessage(DeviceConnection& connection, const Message& message)
{
    const int32_t device = connection.getDeviceId();
    const int32_t index = message.index;
    const bool active = isActive(device, index);
    MediumState* medium = getMediumState(device, index);
    const MediumKey key(device, static_cast<uint8_t>(index));
    if (message.kind == mk_TrackListChanged) {
        log("%s -> Track list changed %d = %d", deviceName(device), index, message.value);
        if (active) {
            for (auto& browser : m_Browsers) {
                browser->handleTrackListChanged();
            }
        }
    } else if (message.kind == mk_LoadStateComplete) {
        log("%s -> LoadStateComplete %d", deviceName(device), index);
        m_Lsm->mediumUpdated();
    } else if (message.kind == mk_DbFull) {
        log("%s -> DbFull %d: %d", deviceName(device), index, message.value);
        if (medium && (message.value & DB_FULL) != 0) {
            for (auto& browser : m_Browsers) {
                browser->handleDatabaseChanged(key.m_DeviceId, key.m_MediumIndex, false);
            }
            // No message clears this bit on its own. It goes when the whole status is set anew, on
            // checking, insertion or removal.
            medium->m_Status |= MediumState::ST_DB_FULL;
            m_MediaBase->sendMediaList();
        }
    } else {
        log("%s -> DbAvailable %d = %d, %d", deviceName(device), index, message.value, message.value2);
        if (medium) {
            updateDatabaseState(connection, *medium, key, message, active);
        }
    }
}

// Turns the two bits of message.value into status bits. Value 3 sets AVAILABLE, READY2 and with
// them READY; value 1 sets only AVAILABLE; value 0 clears all three and makes the source tell its
// current entry.
void MediaApplication::updateDatabaseState(DeviceConnection& connection, MediumState& medium, const MediumKey& key,
                                           const Message& message, bool active)
{
    for (auto& browser : m_Browsers) {
        // The browsers get true if any bit is set, so value 2 counts as available for them
        // although ST_DB_AVAILABLE is cleared below.
        browser->handleDatabaseChanged(key.m_DeviceId, key.m_MediumIndex, message.value != 0);
    }
    if ((message.value & DB_USABLE) != 0) {
        medium.m_Status |= MediumState::ST_DB_AVAILABLE;
        if (active) {
            m_Player->resetPlayPosition();
        }
    } else {
        medium.m_Status &= ~MediumState::ST_DB_AVAILABLE;
        // Back on the folder tree: the source tells its current entry there.
        ipc::RpcBuffer reply;
        query(connection, c_QueryPosition, key.m_MediumIndex, reply);
        // The entry id is the first value of this reply. The position and length behind it, which
        // queryMedium() reads, are not needed here.
        const int64_t entryId = reply.getInt64();
        if (entryId != medium.m_EntryId) {
            log("Switch to physical, id changed from %llx to %llx", static_cast<unsigned long long>(medium.m_EntryId),
                static_cast<unsigned long long>(entryId));
            medium.m_EntryId = entryId;
            m_Player->sendPlaybackFolder();
            m_Player->sendPlayPosition();
        }
    }
    if ((message.value & DB_READY2) != 0) {
        medium.m_Status |= MediumState::ST_DB_READY2;
    } else {
        medium.m_Status &= ~MediumState::ST_DB_READY2;
    }
    const uint32_t both = MediumState::ST_DB_AVAILABLE | MediumState::ST_DB_READY2;
    // READY is worked out afresh from the other two bits on each message, so it cannot stay set
    // once one of them has gone.
    if ((medium.m_Status & both) == both) {
        medium.m_Status |= MediumState::ST_DB_READY;
    } else {
        medium.m_Status &= ~MediumState::ST_DB_READY;
    }
    medium.m_DbState = message.value;
    medium.m_DbState2 = message.value2;
    m_MediaBase->sendMediaList();
    m_SpeechHandler->announceAll();
}

// An error sets the stopped bit in every case. Running out of files sets it only in the repeat and
// mix modes of stopsOnEmpty(), where there is no further medium or device to move on to by mode.
void MediaApplication::handleStopped(int32_t device, const Message& message)
{
    const bool noFiles = message.kind == mk_StoppedNoFiles;
    log(noFiles ? "%s -> StoppedNoFiles %d" : "%s -> StoppedError %d", deviceName(device), message.index);
    MediumState* medium = getMediumState(device, message.index);
    if (!medium) {
        return;
    }
    if (!noFiles || stopsOnEmpty(medium->m_PlayMode)) {
        medium->m_Status |= MediumState::ST_STOPPED;
    }
    // Must be set before setAttenuation(false) below. If the record still said fast forward or
    // rewind, that call would change it to playing and report it.
    medium->m_PlayState = PLAY_STATE_NO_FILES;
    m_MediaBase->sendMediaList();
    if (isActive(device, message.index)) {
        setAttenuation(false);
        m_Player->sendPlaybackState();
        // Only a medium without files empties the play view; after an error the view keeps its
        // size.
        if (noFiles) {
            m_Player->updatePlayViewSize(0, PLAY_VIEW_SIZE, 2);
            m_Player->updatePlayViewSize(0, PLAY_VIEW_SIZE, 1);
        }
    }
}

// For this kind the index is the mute flag and value is not 0 for an eject. There are four
// outcomes: a source that is not active is answered at once, an eject mutes, a first mute arms the
// timer, and the rest cancels the buffers and sets the mute as asked.
void MediaApplication::handleMicroMuteRequest(DeviceConnection& connection, const Message& message)
{
    const int32_t device = connection.getDeviceId();
    log("%s -> MicroMuteRequest", deviceName(device));
    const bool mute = message.index != 0;
    if (device != m_ActiveDevice) {
        // Not the audible source: it may go on at once.
        ipc::RpcBuffer complete(4);
        complete.storeInt(c_MicroMuteComplete);
        connection.send(complete);
        return;
    }
    if (message.value != 0) {
        // An eject mutes at once and waits for nothing.
        const MediumState* medium = getActiveMediumState();
        if (medium && medium->getAudioSource() != 0) {
            log("audio <- muting since eject was triggered");
            sendMicroMuteEvent(medium->getAudioSource(), true);
        }
        return;
    }
    // The first mute request arms the timer and mutes, and returns without an answer to the
    // source. The flag keeps a second request from starting the timer again.
    if (mute && !m_MuteTimerArmed) {
        log("App -> setting mute timer");
        m_MuteTimer->setTimer(MUTE_DELAY_MS, false);
        m_MuteTimerArmed = true;
        setMicroMute(true);
        return;
    }
    // Reached by an unmute, or by a mute while the timer is armed. The buffers are cancelled
    // first, so the mute changes only after the service had its pause to drop what it held. This
    // blocks the message handling for that time.
    cancelAudioBuffers();
    setMicroMute(mute);
}

// Passes each message to the UPnP player or browser by its kind. The index has two meanings: a
// browse slot for ns_BrowserPathChanged, a medium for ns_PlayerStopped.
void MediaApplication::handleNetworkMessage(DeviceConnection& connection, const Message& message)
{
    const char* name = deviceName(connection.getDeviceId());
    switch (message.kind) {
    case ns_RendererChange:
        log("%s -> ns_RendererChange", name);
        m_UpnpPlayer->handleRendererChange();
        break;
    case ns_RendererStatusChange:
        log("%s -> ns_RendererStatusChange", name);
        m_UpnpPlayer->handleRendererStatusChange();
        break;
    case ns_SetBrowserPathComplete:
        log("%s -> ns_SetBrowserPathComplete", name);
        m_UpnpBrowser->handleSetBrowserPathComplete();
        break;
    case ns_GetBrowserComplete:
    case ns_GetBrowserComplete2:
        log("%s -> ns_GetBrowser*Complete [%d]", name, message.kind);
        m_UpnpBrowser->handleGetBrowserComplete();
        break;
    case ns_BrowserContentChange:
        log("%s -> ns_BrowserContentChange", name);
        m_UpnpBrowser->handleBrowserContentChange();
        break;
    case ns_BrowserLost:
        log("%s -> ns_BrowserLost", name);
        m_UpnpBrowser->handleBrowserLost();
        break;
    case ns_BrowserPathChanged:
        log("%s -> ns_BrowserPathChanged(%d)", name, message.index);
        if (BrowserHandler* handler = findBrowserHandler(message.index)) {
            handler->handleBrowseFolderChanged();
        }
        break;
    case ns_PlayerStopped:
        log("%s -> ns_PlayerStopped", name);
        // A stop of a renderer that is not the active medium changes nothing, neither in its
        // record nor in the player.
        if (isActive(connection.getDeviceId(), message.index)) {
            if (MediumState* medium = getActiveMediumState()) {
                medium->m_PlayState = PLAY_STATE_STOPPED;
                m_Player->refreshStatus();
            }
        }
        break;
    default:
        log("MeApp: unhandled message from device %d = (%d, %d, %d, %d)", connection.getDeviceId(), message.kind,
            message.index, message.value, message.value2);
        break;
    }
}

// The command is two integers, hence 8 bytes. The reply is replaced by a new buffer before each
// call, so callers can use one variable for a row of queries without reading leftovers of the last
// answer.
void MediaApplication::query(DeviceConnection& connection, int32_t commandId, int32_t mediumIndex,
                             ipc::RpcBuffer& reply)
{
    ipc::RpcBuffer command(8);
    command.storeInt(commandId);
    command.storeInt(mediumIndex);
    reply = ipc::RpcBuffer(QUERY_BYTES);
    connection.call(command, reply);
}

}}}}
