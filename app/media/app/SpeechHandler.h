// The voice-control (speech) export of the application, owner of browse
// slot 4. It tells the speech system which media hold an indexed database
// and which one is active, exports a medium's lists (artists, titles,
// albums, genres, playlists) in windows, resolves entry ids to names and
// takes part in the factory reset. It browses with the HMI services'
// database browsers and talks to the speech system only through events of
// the communication client.
//
// The system-event handler calls the request operations on the delivery
// thread, the application the others on the main thread, all under the
// application mutex. The reset time-out runs on the main thread: the
// request bits (own mutex) wake consumeEvent there, which takes the
// application mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/app/Browser.h"
#include "app/media/app/BrowserHandler.h"
#include "common/dispatch/IEventConsumer.h"
#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/SemaphoreEvent.h"
#include "common/dispatch/TimerEvent.h"
#include "common/ipc/Object.h"
#include "common/system/Mutex.h"
#include "communication/event/QrnTemplateEvent.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;
class MediaApplication;

class SpeechHandler : public BrowserHandler,
                      public qrn::common::dispatch::ITimerListener,
                      public qrn::common::dispatch::IEventConsumer,
                      public qrn::media::common::Loggable {
public:
    // Events to the speech system.
    static constexpr uint32_t EV_MEDIUM_AVAILABLE = 0x0E040001;
    static constexpr uint32_t EV_DOWNLOAD_REPLY = 0x0E040004;
    static constexpr uint32_t EV_ACTIVE_MEDIUM = 0x0E040005;
    static constexpr uint32_t EV_MEDIUM_GONE = 0x0E040007;
    static constexpr uint32_t EV_RESOLVE_REPLY = 0x0E040009;
    static constexpr uint32_t EV_FACTORY_RESET = 0x0E04000A;

    // Info types 0..4: artists, titles, albums, genres, playlists.
    static constexpr int32_t INFO_TYPE_COUNT = 5;
    // Ids asked of the browser in one pick list.
    static constexpr size_t RESOLVE_GROUP = 25;
    // A download exports nothing from lists longer than this...
    static constexpr uint32_t MAX_LIST_ENTRIES = 10000;
    // ...and stops once its names hold more characters than this.
    static constexpr size_t MAX_NAME_CHARS = 0x7000;
    static constexpr uint32_t RESET_TIMEOUT_MS = 7000;

    // Request bits.
    static constexpr uint32_t RQ_START_TIMEOUT = 1;
    static constexpr uint32_t RQ_STOP_TIMEOUT = 2;
    static constexpr uint32_t RQ_TIMED_OUT = 4;

    typedef qrn::communication::event::QrnTemplateEvent<int32_t, std::string, int32_t> AvailableEvent;
    typedef qrn::communication::event::QrnTemplateEvent<int32_t, int32_t, std::vector<std::string>,
                                                        std::vector<int64_t>, uint32_t>
        DownloadReplyEvent;
    typedef qrn::communication::event::QrnTemplateEvent<int32_t> MediumIdEvent;
    typedef qrn::communication::event::QrnTemplateEvent<int32_t, int32_t, std::vector<int64_t>,
                                                        std::vector<std::string>>
        ResolveReplyEvent;

    // Makes the browser of an info type on a device's connection; null for
    // an info type without list.
    typedef std::function<Browser*(DeviceConnection* connection, int32_t slot, uint8_t medium, int32_t infoType)>
        BrowserFactory;
    // The database browsers of the five lists.
    static Browser* makeDatabaseBrowser(DeviceConnection* connection, int32_t slot, uint8_t medium,
                                        int32_t infoType);

    SpeechHandler(MediaApplication* application, int32_t browseSlot);
    ~SpeechHandler() override;
    SpeechHandler(const SpeechHandler&) = delete;
    SpeechHandler& operator=(const SpeechHandler&) = delete;

    // Arms the request event on the calling (main) thread.
    void start();
    void setBrowserFactory(BrowserFactory factory) { m_BrowserFactory = std::move(factory); }

    // The media as the speech system knows them, and the active one.
    void announceAll();
    void sendActiveMedium();
    // The speech system's requests, from the system-event handler.
    void sendDevices();
    void download(int32_t mediumId, int32_t infoType, uint32_t start, uint32_t count);
    void resolve(int32_t mediumId, int32_t infoType, const std::vector<int64_t>& ids);
    // Factory reset: asks the speech system; its answer or the time-out ends it.
    void requestFactoryReset();
    void factoryResetDone();
    // Read under the application mutex by the factory reset's completion check.
    bool isFactoryResetPending() const { return m_FactoryResetPending; }
    bool isSpeechReady() const { return m_SpeechReady; }
    uint32_t getAnnounced() const { return m_Announced; }

    // A completion message of this slot: the pending work goes on.
    void handleDeviceMessage(int32_t deviceId, int32_t kind) override;
    void consumeEvent(int eventId) override;
    void timerFired(int timerId) override;

    MediaApplication* getApplication() const { return m_Application; }

private:
    enum Result { r_Wait = 0, r_Done = 1 };

    // Present, of a database type, its database available and not failed.
    bool isSpeechMedium(int32_t deviceId, uint8_t mediumIndex);
    bool speechMediumOfId(int32_t mediumId, int32_t infoType, int32_t& deviceId, uint8_t& mediumIndex);
    void announceMedium(int32_t deviceId, uint8_t mediumIndex, uint32_t bit);
    void dropBrowser();
    void processRequests();
    // True when it answered the request instead (no device, failed browser).
    bool selectBrowser();
    Result processResolve();
    Result processDownload();
    // A browser call that failed rather than pends: no completion will come,
    // so the request is answered with what it holds.
    bool browserFailed();
    void answerFailedRequest();
    void sendResolveReply();
    void sendDownloadReply();
    void send(const qrn::communication::event::QrnEventPtr& event);
    // The name exported for an entry: empty when it is a text key.
    static std::string exportedName(const ListEntry& entry);
    void postRequest(uint32_t bits);
    bool takeRequest(uint32_t bits);

    MediaApplication* m_Application;
    BrowserFactory m_BrowserFactory;
    uint32_t m_Announced = 0;
    bool m_ResolvePending = false;
    bool m_DownloadPending = false;
    bool m_ResolveReady = false;
    bool m_DownloadReady = false;
    bool m_Browsing = false;
    int32_t m_BrowserDevice = 0;
    uint8_t m_BrowserMedium = 0;
    int32_t m_BrowserInfoType = 0;
    uint32_t m_EntryCount = 0;
    std::unique_ptr<Browser> m_CurrentBrowser;
    int32_t m_ResolveDevice = 0;
    uint8_t m_ResolveMedium = 0;
    int32_t m_ResolveInfoType = 0;
    std::vector<int64_t> m_ResolveIds;
    std::unique_ptr<ResolveReplyEvent> m_ResolveReply;
    int32_t m_DownloadDevice = 0;
    uint8_t m_DownloadMedium = 0;
    int32_t m_DownloadInfoType = 0;
    uint32_t m_DownloadPosition = 0;
    uint32_t m_DownloadRemaining = 0;
    size_t m_DownloadChars = 0;
    std::unique_ptr<DownloadReplyEvent> m_DownloadReply;
    bool m_SpeechReady = false;
    bool m_FactoryResetPending = false;
    qrn::common::system::Mutex m_RequestMutex;
    uint32_t m_Requests = 0;
    qrn::common::ipc::Object* m_RequestSemaphore = nullptr;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_ResetTimer;
    std::unique_ptr<qrn::common::dispatch::SemaphoreEvent> m_RequestEvent;
};

}}}}
