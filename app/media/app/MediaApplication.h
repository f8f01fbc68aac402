// The hub of the media process: owns the HMI services, the system-event,
// diagnosis, speech and network handlers, the last-state memory, the eight
// device connections and the ten medium records, and the application mutex
// under which all of them are used. Its main-thread side (started by main)
// runs the device messages, three timers and the health check that keeps the
// watchdog "qrn.media.MainThread" refreshed while no device task hangs; its
// other side is called by the HMI services and the handlers on the
// communication client's delivery thread, which take the mutex.
//
// The mutex is recursive: code that holds it calls the lookups and commands
// directly. Lock order: a request proxy's mutex, then this one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/media/app/DeviceConnection.h"
#include "app/media/app/MediumKey.h"
#include "app/media/app/MediumState.h"
#include "app/media/common/task/Message.h"
#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/TimerEvent.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Mutex.h"
#include "common/watchdog/WatchDog.h"
#include "communication/event/QrnEvent.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder {
class DecoderThread;
}}}}

namespace qrn { namespace communication {
class ICommunicationClient;
}}

namespace qrn { namespace halden2 { namespace media { namespace upnp {
class UpnpPlayerImpl;
class UpnpBrowserImpl;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace app {

class BrowserHandler;
class CommHandler;
class DiagHandler;
class EntryDetailHandler;
class FileBrowserImpl;
class MediaBaseImpl;
class MediaBrowserImpl;
class MediaLSM;
class MediaPlayerImpl;
class NetworkHandler;
class RadioTaggingImpl;
class SpeechHandler;

// The audio service is reached through its control object (commands) and
// through the communication client (micro-mute, attenuation and readiness
// events); init already tells it the audio source.
class MediaApplication : public qrn::common::dispatch::ITimerListener, public qrn::media::common::Loggable {
public:
    static constexpr int MEDIUM_COUNT = 10;
    static constexpr int BROWSER_COUNT = 5;
    static constexpr int TIMER_HEALTH = 1;
    static constexpr int TIMER_MUTE = 2;
    static constexpr int TIMER_START = 3;
    static constexpr uint32_t HEALTH_PERIOD_MS = 2000;
    static constexpr uint32_t MUTE_DELAY_MS = 150;
    static constexpr uint32_t START_DELAY_MS = 20000;
    // Health ticks without a language from the HMI before "en_US" is taken.
    static constexpr int32_t LANGUAGE_TICKS = 3;
    // Events to the audio service and the system.
    static constexpr uint32_t EV_MICRO_MUTE = 0x0B000001;
    static constexpr uint32_t EV_ATTENUATION = 0x0B000003;
    static constexpr uint32_t EV_READY = 0x07010206;
    // Ready bits: the last state is loaded; the system power type 4 came.
    static constexpr uint32_t READY_LAST_STATE = 1;
    static constexpr uint32_t READY_POWER = 2;
    static constexpr int8_t ATTENUATION_DB = -20;
    static constexpr uint32_t CANCEL_TIMEOUT_MS = 3000;
    static constexpr uint32_t CANCEL_PAUSE_MS = 30;
    // A USB medium that went away this recently before the USB power left
    // state 5 is tagged as ejected by the power down.
    static constexpr uint32_t POWER_DOWN_EJECT_MS = 4999;
    // A USB power-up this long ago no longer excuses a medium as old.
    static constexpr uint32_t POWER_UP_GRACE_MS = 90000;
    // The checks between two quiet heap lines.
    static constexpr uint32_t HEAP_QUIET_EVERY = 6;

    // Builds everything (init) on the main thread; the connections find
    // their tasks' application ends by name. Nothing runs before start.
    // Events go through `comClient`, null: the process's client.
    MediaApplication(qrn::common::ipc::Object* audioControl, decoder::DecoderThread* decoderThread,
                     uint32_t runtimeOpts, qrn::communication::ICommunicationClient* comClient = nullptr);
    ~MediaApplication() override;
    MediaApplication(const MediaApplication&) = delete;
    MediaApplication& operator=(const MediaApplication&) = delete;

    // Starts the handlers, the file browser's worker and the last-state
    // memory; arms the health and start timers. Main thread.
    void start();

    void timerFired(int timerId) override;
    // Every status message of a device task lands here (main thread); the
    // larger cases follow. Callers of those hold the mutex.
    void handleMessage(DeviceConnection& connection, const common::Message& message);
    void setMediumChecking(int32_t deviceId, MediumState& medium, bool isNew);
    void setMediumType(int32_t deviceId, MediumState& medium, int32_t mediumIndex, bool isNew, int32_t sourceType);
    void processMedium(int32_t deviceId, MediumState& medium, int32_t mediumIndex, bool isNew, int32_t sourceType);
    void queryChapterInfo(int32_t deviceId, int32_t mediumIndex, MediumState& medium);
    void removeMedia(int32_t deviceId);
    // The second name the HMI services use for removeMedia.
    void resetDeviceMedia(int32_t deviceId) { removeMedia(deviceId); }

    qrn::common::system::Mutex& getMutex() { return m_Mutex; }

    // Lookups; callers hold the mutex.
    DeviceConnection* getDeviceConnection(int32_t deviceId);
    DeviceConnection* getActiveDeviceConnection() { return getDeviceConnection(m_ActiveDevice); }
    MediumState* getMediumState(int32_t deviceId, int32_t mediumIndex);
    MediumState* getActiveMediumState() { return getMediumState(m_ActiveDevice, m_ActiveMedium); }
    static int32_t getMediumCount(int32_t deviceId);
    MediaBrowserImpl* findBrowserImpl(int32_t instance);
    // The handler that owns a browse slot: the entry-detail handler, the
    // speech handler, else the media browser with that target; null if none.
    BrowserHandler* findBrowserHandler(int32_t browseSlot);
    bool isPowerDownImminent() const { return m_PowerDownImminent; }

    int32_t getActiveDevice() const { return m_ActiveDevice; }
    uint8_t getActiveMedium() const { return m_ActiveMedium; }
    // Written by the media player service when the HMI picks a medium.
    void setActiveMedium(int32_t deviceId, uint8_t mediumIndex);

    // Commands; callers hold the mutex (the operations take it again).
    void broadcastCommand(qrn::common::ipc::RpcBuffer& command);
    void setLanguage(const std::string& language);
    void ejectDisc();
    void setTrackNumber(int32_t trackNumber);
    void setTrackTime(int32_t seconds);
    void setPlayMode(int32_t devicePlayMode);
    bool isActiveModeMix();
    // Health tick of every connection; refreshes the watchdog unless one is Dead.
    void checkHealth();
    void factoryReset(int32_t flags);
    // Ends a factory reset once every source and the speech system are done.
    void checkFactoryResetDone();

    // User profiles (internal users 0..6).
    int32_t getCurrentUser();
    void changeProfile(int32_t user);
    void copyProfile(int32_t user);
    void resetProfiles(int32_t userMask);
    void notifyProfileChanged(int32_t user);
    void setProfileState(int32_t user);

    // Refusals of HMI requests; they do not return.
    [[noreturn]] static void throwNotSupported();
    [[noreturn]] static void throwUnsupportedFunction();
    [[noreturn]] static void throwFailed(const std::string& text);

    // Audio service, power and memory pressure; callers hold the mutex
    // (setReady takes it itself).
    void updateAudioSource();
    void cancelAudioBuffers();
    void sendAudioEject(int32_t code);
    void ejectUsbDevice(int32_t deviceId, int32_t code);
    void announceUsbDevice(int32_t deviceId, int32_t deviceNumber);
    void sendDeviceSetChange(int32_t deviceMask);
    void setMicroMute(bool on);
    void setAttenuation(bool on);
    void setReady(uint32_t bit);
    void setSystemPowerState(int32_t state, int32_t type);
    void setUsbPowerState(int32_t state);
    // False (and a log line) for a USB medium that comes back after a power
    // shortage; else `isNew`.
    bool isOldAfterPowerShortage(int32_t deviceId, const MediumState& medium, bool isNew);
    void checkHeapSize();
    // Where checkHeapSize reads the heap size (bytes); the allocator by default.
    void setHeapSizeReader(std::function<uint64_t()> reader) { m_HeapSizeReader = std::move(reader); }
    // What the allocator holds from the system.
    static uint64_t readHeapSize();
    uint32_t getPressureLevel() const { return m_PressureLevel; }
    uint32_t getReadyBits() const { return m_ReadyBits; }
    bool isAttenuated() const { return m_Attenuated; }
    bool isMuteTimerArmed() const { return m_MuteTimerArmed; }
    qrn::communication::ICommunicationClient* getComClient() const { return m_ComClient; }

    // The services and handlers.
    MediaBaseImpl& getMediaBase() { return *m_MediaBase; }
    MediaBrowserImpl& getBrowser(int index) { return *m_Browsers[index]; }
    MediaPlayerImpl& getPlayer() { return *m_Player; }
    FileBrowserImpl& getFileBrowser() { return *m_FileBrowser; }
    RadioTaggingImpl& getRadioTagging() { return *m_RadioTagging; }
    upnp::UpnpPlayerImpl& getUpnpPlayer() { return *m_UpnpPlayer; }
    upnp::UpnpBrowserImpl& getUpnpBrowser() { return *m_UpnpBrowser; }
    CommHandler& getCommHandler() { return *m_CommHandler; }
    DiagHandler& getDiagHandler() { return *m_DiagHandler; }
    SpeechHandler& getSpeechHandler() { return *m_SpeechHandler; }
    NetworkHandler& getNetworkHandler() { return *m_NetworkHandler; }
    EntryDetailHandler& getEntryDetailHandler() { return *m_EntryDetailHandler; }
    MediaLSM& getLsm() { return *m_Lsm; }
    decoder::DecoderThread* getDecoderThread() const { return m_DecoderThread; }
    uint32_t getRuntimeOpts() const { return m_RuntimeOpts; }

    // Tick (ms) of the last watchdog refresh; the construction at first.
    uint32_t getLastWatchDogRefresh() const { return m_LastRefresh; }
    int32_t getLanguageCountdown() const { return m_LanguageCountdown; }

private:
    void init();
    void connectDevices();
    static qrn::common::ipc::RpcBuffer languageCommand(const std::string& language);
    void healthTimerFired();
    void muteTimerFired();
    void startTimerFired();
    // The index of (device, medium) in m_Media, -1 for no record.
    static int mediumSlot(int32_t deviceId, int32_t mediumIndex);
    bool isActive(int32_t deviceId, int32_t mediumIndex) const
    {
        return deviceId == m_ActiveDevice && mediumIndex == m_ActiveMedium;
    }
    // The cases of handleMessage by kind group.
    void handleMediumMessage(DeviceConnection& connection, const common::Message& message);
    void handlePlaybackMessage(DeviceConnection& connection, const common::Message& message);
    void handleDatabaseMessage(DeviceConnection& connection, const common::Message& message);
    void handleNetworkMessage(DeviceConnection& connection, const common::Message& message);
    void handleMicroMuteRequest(DeviceConnection& connection, const common::Message& message);
    void queryMedium(int32_t deviceId, MediumState& medium, int32_t mediumIndex);
    void updateDatabaseState(DeviceConnection& connection, MediumState& medium, const MediumKey& key,
                             const common::Message& message, bool active);
    void sendMicroMuteEvent(int32_t audioSource, bool on);
    void handleStopped(int32_t deviceId, const common::Message& message);
    // Calls {id, medium} on the connection; the reply is left in `reply`.
    static void query(DeviceConnection& connection, int32_t commandId, int32_t mediumIndex,
                      qrn::common::ipc::RpcBuffer& reply);
    void sendMediaEvent(qrn::communication::event::QrnEventPtr event);
    void sendAudioCommand(std::initializer_list<int32_t> values);

    qrn::common::system::Mutex m_Mutex;
    int32_t m_ActiveDevice;
    uint8_t m_ActiveMedium;
    bool m_Attenuated;
    std::unique_ptr<MediaBaseImpl> m_MediaBase;
    std::vector<std::unique_ptr<MediaBrowserImpl>> m_Browsers;
    std::unique_ptr<MediaPlayerImpl> m_Player;
    std::unique_ptr<FileBrowserImpl> m_FileBrowser;
    std::unique_ptr<RadioTaggingImpl> m_RadioTagging;
    std::unique_ptr<upnp::UpnpPlayerImpl> m_UpnpPlayer;
    std::unique_ptr<upnp::UpnpBrowserImpl> m_UpnpBrowser;
    std::unique_ptr<CommHandler> m_CommHandler;
    std::unique_ptr<DiagHandler> m_DiagHandler;
    std::unique_ptr<SpeechHandler> m_SpeechHandler;
    std::unique_ptr<NetworkHandler> m_NetworkHandler;
    std::unique_ptr<EntryDetailHandler> m_EntryDetailHandler;
    std::unique_ptr<MediaLSM> m_Lsm;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_HealthTimer;
    std::vector<std::unique_ptr<DeviceConnection>> m_Connections;
    std::array<MediumState, MEDIUM_COUNT> m_Media;
    qrn::common::ipc::Object* m_AudioControl;
    bool m_MuteTimerArmed;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_MuteTimer;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_StartTimer;
    uint32_t m_RuntimeOpts;
    int32_t m_SystemPowerState;
    int32_t m_SystemPowerType;
    bool m_PowerDownImminent;
    int32_t m_UsbPowerState;
    uint32_t m_UsbPowerUpTime;
    qrn::common::watchdog::WatchDog m_WatchDog;
    uint32_t m_LastRefresh;
    int32_t m_LanguageCountdown;
    // The last language sent to the sources, for those connected after it.
    std::string m_Language;
    uint32_t m_ReadyBits;
    uint32_t m_PressureLevel;
    uint32_t m_HeapLogCounter;
    decoder::DecoderThread* m_DecoderThread;
    uint8_t m_CurrentUser;
    qrn::communication::ICommunicationClient* m_ComClient;
    std::function<uint64_t()> m_HeapSizeReader;
};

}}}}
