/*
 * Builds the media services, handlers, timers and device connections, ties them together and turns
 * requests into commands for the device tasks. The constructor makes the connections and then
 * calls init, which creates the services, connects the sources and leaves the timers unarmed until
 * start. A request typically locks the application mutex, looks up the active device or medium and
 * writes a command id with its arguments into an RpcBuffer for one connection or for all. The
 * health timer drives the periodic work and arms itself again after each tick. Language and
 * factory reset keep state between calls, so their steps must stay in order.
 */
#include "app/media/app/MediaApplication.h"

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/media/app/BrowserHandler.h"
#include "app/media/app/CommHandler.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/EntryDetailHandler.h"
#include "app/media/filebrowser/FileBrowserImpl.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/NetworkHandler.h"
#include "app/media/app/RadioTaggingImpl.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/upnp/UpnpBrowserImpl.h"
#include "app/media/upnp/UpnpPlayerImpl.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "communication/ICommunicationClient.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;
using qrn::halden2::hmi::dsi::base::AsyncException;

namespace {

// The application ends of the device tasks' connection pairs, devices 1..8.
const char* const APP_ENDS[DEVICE_COUNT] = {"qrn.media.cd.app",  "qrn.media.aux.app",  "qrn.media.sd1.app",
                                            "qrn.media.sd2.app", "qrn.media.bt.app",   "qrn.media.usb1.app",
                                            "qrn.media.usb2.app", "qrn.media.net.app"};

// (instance, target browse slot) of the five media browsers.
const int32_t BROWSER_TARGETS[MediaApplication::BROWSER_COUNT] = {0, 1, 5, 2, 3};
const int32_t BROWSER_DETAIL = 3;
// With the browser targets 0, 1, 5, 2 and 3, the slots 4 and 6 give each slot from 0 to 6 exactly
// one owner. findBrowserHandler returns the first match, so a slot used twice would hide one of
// its handlers.
const int32_t SPEECH_SLOT = 4;
const int32_t ENTRY_DETAIL_SLOT = 6;
// The entry-detail handler belongs to this media browser.
const int32_t ENTRY_DETAIL_OWNER = 2;

// Tested as a bit of the flags, not as a value: flags 3 contain it and start the reset, flags 4 do
// not and factoryReset returns at once.
const int32_t FACTORY_RESET_DATABASES = 2;
// Must have the form isLanguageCode accepts, since setLanguage passes its text on without checking
// it.
const char* const DEFAULT_LANGUAGE = "en_US";

const int32_t ERROR_NOT_SUPPORTED = 8302;
const int32_t ERROR_FAILED = 8305;

const int LOG_NOTABLE = 3;

}

MediaApplication::MediaApplication(ipc::Object* audioControl, decoder::DecoderThread* decoderThread,
                                   uint32_t runtimeOpts, qrn::communication::ICommunicationClient* comClient)
    : Loggable("qrn.media.DSI.app", 3), m_ActiveDevice(di_None), m_ActiveMedium(0), m_Attenuated(false),
      m_AudioControl(audioControl), m_MuteTimerArmed(false), m_RuntimeOpts(runtimeOpts), m_SystemPowerState(0),
      m_SystemPowerType(0), m_PowerDownImminent(false), m_UsbPowerState(0),
      m_UsbPowerUpTime(Clock::getTickCounter()), m_WatchDog("qrn.media.MainThread", 5000, 10000),
      m_LastRefresh(Clock::getTickCounter()), m_LanguageCountdown(LANGUAGE_TICKS), m_ReadyBits(0),
      m_PressureLevel(0), m_HeapLogCounter(6), m_DecoderThread(decoderThread), m_CurrentUser(0),
      m_ComClient(comClient ? comClient : qrn::communication::ICommunicationClient::getInstance()),
      m_HeapSizeReader(&MediaApplication::readHeapSize)
{
    // Device id n has to land at index n - 1, because getDeviceConnection and connectDevices index
    // the vector that way instead of searching it.
    for (int32_t id = di_Disc; id <= DEVICE_COUNT; ++id) {
        m_Connections.push_back(std::make_unique<DeviceConnection>(id));
    }
    // Comes after the loop: the services built in init can take requests at once, and
    // connectDevices, called near its end, indexes all eight connections.
    init();
}

MediaApplication::~MediaApplication()
{
    // Timers and connections first, so that nothing reaches the services
    // while they go.
    m_StartTimer.reset();
    m_MuteTimer.reset();
    m_HealthTimer.reset();
    m_Connections.clear();
    // From here on the order is the reverse of init, so an object goes before those that were
    // there when it was built. The entry-detail handler, for one, was given a plain pointer to a
    // browser and must go before the browsers are cleared.
    m_Lsm.reset();
    m_EntryDetailHandler.reset();
    m_NetworkHandler.reset();
    m_SpeechHandler.reset();
    m_DiagHandler.reset();
    m_CommHandler.reset();
    m_UpnpBrowser.reset();
    m_UpnpPlayer.reset();
    m_RadioTagging.reset();
    m_FileBrowser.reset();
    m_Player.reset();
    m_Browsers.clear();
    m_MediaBase.reset();
}

// The services register with their request proxies from their constructors,
// which take the proxy's mutex: the application mutex is not held here.
void MediaApplication::init()
{
    m_MediaBase = std::make_unique<MediaBaseImpl>(this);
    // The instance number is also the index into the target table: instance 2 gets browse slot 5,
    // instance 3 gets slot 2.
    for (int32_t instance = 0; instance < BROWSER_COUNT; ++instance) {
        m_Browsers.push_back(
            std::make_unique<MediaBrowserImpl>(this, instance, BROWSER_TARGETS[instance], BROWSER_DETAIL));
    }
    m_Player = std::make_unique<MediaPlayerImpl>(this);
    m_FileBrowser = std::make_unique<FileBrowserImpl>();
    m_RadioTagging = std::make_unique<RadioTaggingImpl>(this);
    m_UpnpPlayer = std::make_unique<upnp::UpnpPlayerImpl>(this);
    m_UpnpBrowser = std::make_unique<upnp::UpnpBrowserImpl>(this);
    m_CommHandler = std::make_unique<CommHandler>(this);
    m_DiagHandler = std::make_unique<DiagHandler>(this);
    m_SpeechHandler = std::make_unique<SpeechHandler>(this, SPEECH_SLOT);
    m_NetworkHandler = std::make_unique<NetworkHandler>(this);
    // Passes a non-owning pointer, so the browsers must already be in the vector and must outlive
    // this handler.
    m_EntryDetailHandler =
        std::make_unique<EntryDetailHandler>(this, ENTRY_DETAIL_SLOT, m_Browsers[ENTRY_DETAIL_OWNER].get());
    m_Lsm = std::make_unique<MediaLSM>(this);
    // Each timer reports to timerFired with the id given here. Creating them arms nothing: start
    // arms the health and start timers.
    m_HealthTimer = std::make_unique<qrn::common::dispatch::TimerEvent>(this, TIMER_HEALTH);
    m_MuteTimer = std::make_unique<qrn::common::dispatch::TimerEvent>(this, TIMER_MUTE);
    m_StartTimer = std::make_unique<qrn::common::dispatch::TimerEvent>(this, TIMER_START);
    connectDevices();
    updateAudioSource();
    m_UpnpBrowser->init();
}

// The services take the HMI's requests from their construction on, before
// the sources are connected here: a language set in between was sent to no
// one, and as it stops the default, a source would wait for one for good. The
// language is kept, and each source gets it as it connects.
void MediaApplication::connectDevices()
{
    // Held for the whole loop, so setLanguage runs either entirely before it or entirely after it.
    // Before, the text is found in m_Language and sent below; after, its broadcast reaches
    // connected sources. Releasing the mutex between devices would blur that split.
    MutexGuard guard(m_Mutex);
    for (int32_t id = di_Disc; id <= DEVICE_COUNT; ++id) {
        DeviceConnection& connection = *m_Connections[id - 1];
        connection.connect(this, ipc::getNamedObject(APP_ENDS[id - 1]));
        // Empty means that no language has been set yet; the sources then get theirs from a later
        // setLanguage, at the latest from the default in the health tick.
        if (!m_Language.empty()) {
            ipc::RpcBuffer command = languageCommand(m_Language);
            connection.send(command);
        }
    }
}

void MediaApplication::start()
{
    m_CommHandler->start();
    m_DiagHandler->start();
    m_SpeechHandler->start();
    m_FileBrowser->startWorker();
    m_Lsm->start();
    // The first health tick comes 2 seconds after this call; each later one is armed by the tick
    // before it.
    m_HealthTimer->setTimer(HEALTH_PERIOD_MS, false);
    // Armed only here, so the players are uncorked once, 20 seconds after start.
    m_StartTimer->setTimer(START_DELAY_MS, false);
}

void MediaApplication::timerFired(int timerId)
{
    switch (timerId) {
    case TIMER_HEALTH:
        healthTimerFired();
        break;
    case TIMER_MUTE:
        muteTimerFired();
        break;
    case TIMER_START:
        startTimerFired();
        break;
    default:
        break;
    }
}

void MediaApplication::healthTimerFired()
{
    // checkHealth and setLanguage lock the same mutex again further down, which works only because
    // it is recursive.
    MutexGuard guard(m_Mutex);
    checkHealth();
    m_Player->expireTrackInfoRequests();
    // Starting from 3, the count goes 2, 1, 0 and the default is set on the third tick, about 6
    // seconds after start. setLanguage puts the count to 0 as well, and the test for a positive
    // count then keeps the default from replacing the HMI's choice.
    if (m_LanguageCountdown > 0 && --m_LanguageCountdown == 0) {
        log("setLanguage timeout triggered, defaulting language to \"%s\"", DEFAULT_LANGUAGE);
        setLanguage(DEFAULT_LANGUAGE);
    }
    // Armed again only when the work is done, so ticks do not pile up. A tick that hangs also ends
    // the chain, and with it the watchdog refreshes made by checkHealth.
    m_HealthTimer->setTimer(HEALTH_PERIOD_MS, false);
}

// The mute and start timers take the mutex too: they send through
// connections whose flags the delivery thread changes under it.
void MediaApplication::muteTimerFired()
{
    MutexGuard guard(m_Mutex);
    m_MuteTimerArmed = false;
    m_Player->sendDeviceCommand(c_MicroMuteComplete, 0);
    log("App -> Player: microMuteComplete");
}

void MediaApplication::startTimerFired()
{
    MutexGuard guard(m_Mutex);
    logLevel(LOG_NOTABLE, "Uncorking players");
    // Twelve bytes for three ints of four bytes: the command id and its two arguments. The other
    // commands size their buffers the same way.
    ipc::RpcBuffer command(12);
    command.storeInt(c_ResourceControl);
    command.storeInt(1);
    command.storeInt(0);
    broadcastCommand(command);
}

// Gives null for an id outside the device range, so callers passing a variable id must test the
// result. The index is the id less one, as the constructor filled the vector.
DeviceConnection* MediaApplication::getDeviceConnection(int32_t deviceId)
{
    if (deviceId < di_Disc || deviceId > DEVICE_COUNT) {
        return nullptr;
    }
    return m_Connections[deviceId - 1].get();
}

int MediaApplication::mediumSlot(int32_t deviceId, int32_t mediumIndex)
{
    // Records in the order (1,0) (2,0) (3,0) (4,0) (5,0) (6,0) (6,1) (7,0) (7,1) (8,0).
    if (mediumIndex < 0 || mediumIndex >= getMediumCount(deviceId)) {
        return -1;
    }
    // Up to the first USB device, each earlier device has one record, so id less one is the slot:
    // (6,1) gives 6 - 1 + 1 = 6. That second record moves the later devices up by one, hence the
    // fixed bases below: (7,1) gives 7 + 1 = 8, and device 8 gets 9.
    if (deviceId <= di_Usb1) {
        return deviceId - 1 + mediumIndex;
    }
    if (deviceId == di_Usb2) {
        return 7 + mediumIndex;
    }
    return 9;
}

// The pointer leads into a fixed array of this object, so it stays valid as long as the
// application does. The record's contents may still change once the mutex is released.
MediumState* MediaApplication::getMediumState(int32_t deviceId, int32_t mediumIndex)
{
    const int slot = mediumSlot(deviceId, mediumIndex);
    return slot < 0 ? nullptr : &m_Media[slot];
}

int32_t MediaApplication::getMediumCount(int32_t deviceId)
{
    if (deviceId == di_Usb1 || deviceId == di_Usb2) {
        return 2;
    }
    return deviceId >= di_Disc && deviceId <= DEVICE_COUNT ? 1 : 0;
}

MediaBrowserImpl* MediaApplication::findBrowserImpl(int32_t instance)
{
    for (auto& browser : m_Browsers) {
        if (browser->getInstanceId() == instance) {
            return browser.get();
        }
    }
    return nullptr;
}

BrowserHandler* MediaApplication::findBrowserHandler(int32_t browseSlot)
{
    if (m_EntryDetailHandler->getBrowseSlot() == browseSlot) {
        return m_EntryDetailHandler.get();
    }
    if (m_SpeechHandler->getBrowseSlot() == browseSlot) {
        return m_SpeechHandler.get();
    }
    for (auto& browser : m_Browsers) {
        if (browser->getTarget() == browseSlot) {
            return browser.get();
        }
    }
    return nullptr;
}

// Both values change under one lock, so a reader holding the mutex does not see the new device
// with the old medium. The pair is not checked here; if it has no record, getActiveMediumState
// returns null.
void MediaApplication::setActiveMedium(int32_t deviceId, uint8_t mediumIndex)
{
    MutexGuard guard(m_Mutex);
    m_ActiveDevice = deviceId;
    m_ActiveMedium = mediumIndex;
}

void MediaApplication::broadcastCommand(ipc::RpcBuffer& command)
{
    MutexGuard guard(m_Mutex);
    for (auto& connection : m_Connections) {
        connection->send(command);
    }
}

void MediaApplication::setLanguage(const std::string& language)
{
    MutexGuard guard(m_Mutex);
    // Stops the countdown to the default language, whoever the caller is.
    m_LanguageCountdown = 0;
    // Kept as well as sent, because connectDevices replays it to sources that were not yet
    // connected during the broadcast.
    m_Language = language;
    ipc::RpcBuffer command = languageCommand(language);
    broadcastCommand(command);
}

ipc::RpcBuffer MediaApplication::languageCommand(const std::string& language)
{
    // For "de_DE" this is 13 bytes: five characters and eight more, four of which hold the command
    // id.
    ipc::RpcBuffer command(static_cast<uint32_t>(8 + language.size()));
    command.storeInt(c_SetLanguage);
    command.storeString(language);
    return command;
}

void MediaApplication::ejectDisc()
{
    MutexGuard guard(m_Mutex);
    ipc::RpcBuffer command(4);
    command.storeInt(c_Eject);
    getDeviceConnection(di_Disc)->send(command);
}

void MediaApplication::setTrackNumber(int32_t trackNumber)
{
    MutexGuard guard(m_Mutex);
    MediumState* medium = getActiveMediumState();
    int64_t entryId = 0;
    // The entry id is used only when the mapping succeeded. Without an active medium or a matching
    // track, the request ends with a log line and playback is left as it was.
    if (!medium || !medium->trackToEntryId(trackNumber, entryId)) {
        log("  ERR: unable to map track number");
        return;
    }
    m_Player->playEntry(entryId);
}

void MediaApplication::setTrackTime(int32_t seconds)
{
    MutexGuard guard(m_Mutex);
    DeviceConnection* connection = getActiveDeviceConnection();
    MediumState* medium = getActiveMediumState();
    // Without an active device or medium record the seek is dropped silently, unlike
    // setTrackNumber, which logs.
    if (!connection || !medium) {
        return;
    }
    // Four ints of four bytes and one 64-bit entry id make the 24 bytes. The id is that of the
    // entry in the active medium's record, so it must be read under the mutex together with the
    // medium index.
    ipc::RpcBuffer command(24);
    command.storeInt(c_SeekPosition);
    command.storeInt(m_ActiveMedium);
    command.storeInt(seconds);
    command.storeInt64(medium->m_EntryId);
    command.storeInt(0);
    connection->send(command);
}

void MediaApplication::setPlayMode(int32_t devicePlayMode)
{
    MutexGuard guard(m_Mutex);
    m_Player->sendDeviceCommand(c_SetMode, devicePlayMode);
    // The record keeps the device's own mode code, which isActiveModeMix converts when it reads
    // it. It is updated before sendPlaybackMode runs, and skipped when no medium is active.
    if (MediumState* medium = getActiveMediumState()) {
        medium->m_PlayMode = devicePlayMode;
    }
    m_Player->sendPlaybackMode();
}

bool MediaApplication::isActiveModeMix()
{
    MutexGuard guard(m_Mutex);
    const MediumState* medium = getActiveMediumState();
    // The recorded code has to go through playModeFromDevice first, as isMixMode takes the
    // converted mode. No active medium counts as not mixing.
    return medium && isMixMode(playModeFromDevice(medium->m_PlayMode));
}

void MediaApplication::checkHealth()
{
    MutexGuard guard(m_Mutex);
    bool dead = false;
    for (auto& connection : m_Connections) {
        // Called before the test and outside the short-circuit, so the connections after a dead
        // one still get their health tick.
        connection->updateHealth();
        dead = dead || connection->getHealth() == ch_Dead;
    }
    // A single dead connection withholds the refresh for the whole process, and the time of the
    // last refresh then stays where it was.
    if (!dead) {
        m_WatchDog.refresh();
        m_LastRefresh = Clock::getTickCounter();
    }
}

void MediaApplication::factoryReset(int32_t flags)
{
    MutexGuard guard(m_Mutex);
    if ((flags & FACTORY_RESET_DATABASES) == 0) {
        return;
    }
    for (auto& connection : m_Connections) {
        ipc::RpcBuffer command(4);
        command.storeInt(c_DeleteDatabases);
        // Made anew for each source, so that a call without an answer cannot be judged by the
        // reply of the source before it.
        ipc::RpcBuffer reply;
        connection->call(command, reply);
        // Nothing to reset, or no answer at all: that source is done.
        if (reply.getInt() == 0) {
            connection->setResetDone(true);
        }
    }
    m_SpeechHandler->requestFactoryReset();
    // Needed for the case where nothing is left to wait for: if each source answered 0 and the
    // speech system is not pending, the reset ends right here.
    checkFactoryResetDone();
}

void MediaApplication::checkFactoryResetDone()
{
    MutexGuard guard(m_Mutex);
    // One unfinished source is enough to return, so this can be called after each partial
    // completion and only the last one gets past both checks.
    for (auto& connection : m_Connections) {
        if (!connection->isResetDone()) {
            return;
        }
    }
    if (m_SpeechHandler->isFactoryResetPending()) {
        return;
    }
    // Cleared before the end is reported, so the next reset starts from unfinished sources and
    // another call of this method stops at the loop above instead of finishing twice.
    for (auto& connection : m_Connections) {
        connection->setResetDone(false);
    }
    m_MediaBase->finishFactoryReset();
    ipc::RpcBuffer command(4);
    // Goes out only now, when no source is still deleting: the reopen command reaches all of them,
    // including those that had nothing to reset.
    command.storeInt(c_ReopenDatabases);
    broadcastCommand(command);
}

int32_t MediaApplication::getCurrentUser()
{
    MutexGuard guard(m_Mutex);
    return m_CurrentUser;
}

void MediaApplication::changeProfile(int32_t user)
{
    MutexGuard guard(m_Mutex);
    // The internal users 0 to 6 fit the byte; the last-state memory gets the number as it was
    // passed.
    m_CurrentUser = static_cast<uint8_t>(user);
    m_Lsm->changeProfile(user);
}

void MediaApplication::copyProfile(int32_t user)
{
    MutexGuard guard(m_Mutex);
    m_Lsm->copyProfile(user);
}

void MediaApplication::resetProfiles(int32_t userMask)
{
    MutexGuard guard(m_Mutex);
    m_Lsm->resetProfiles(userMask);
}

// Only passes the notice on: the current user is set by changeProfile or setProfileState, not
// here.
void MediaApplication::notifyProfileChanged(int32_t user)
{
    MutexGuard guard(m_Mutex);
    m_MediaBase->notifyProfileChanged(user);
}

// Takes over the user and reports the state to the HMI side without asking the last-state memory
// to switch, which is what changeProfile does.
void MediaApplication::setProfileState(int32_t user)
{
    MutexGuard guard(m_Mutex);
    m_CurrentUser = static_cast<uint8_t>(user);
    m_MediaBase->sendProfileState(user);
}

void MediaApplication::throwNotSupported()
{
    throw AsyncException(ERROR_NOT_SUPPORTED, "des geht so ned");
}

void MediaApplication::throwUnsupportedFunction()
{
    // Shares its error code with throwFailed, so a receiver can tell the two apart only by the
    // text.
    throw AsyncException(ERROR_FAILED, "this function is too high for me");
}

void MediaApplication::throwFailed(const std::string& text)
{
    throw AsyncException(ERROR_FAILED, text);
}

}}}}
