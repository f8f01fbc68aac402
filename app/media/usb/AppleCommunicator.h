// The USB task's link to the Apple-device driver process: one operation per
// driver request, the deserializer of the driver's 24 replies and their
// receiver on the communication client's delivery thread, a cache of the
// device's state (device record, current track, playback path, the paths
// and lists of four browser instances, the play settings and flags) that
// the USB task reads from its own thread, three semaphores that wake the
// task when a reply it waits for has arrived, and twenty notifications that
// the task implements to learn of every other change.
//
// Every cached member has its own lock and no operation holds two; the
// notifications are raised with none held, and no lock is held across a
// send or a registration. A reply for another handle, or naming a browser
// instance of 4 or more, is dropped with a log line.
//
// The application waits on three browse requests of an instance (the path
// change, the entry query and the entry check) until the task announces
// the answer; each of these waits is bounded (common::AnswerWait). The task
// ends the waits that ran out (expireBrowseWaits, which announces each as
// answered), and the application's next poll for the same path, entry or
// check is answered as failed (take...Failure).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/media/common/task/AnswerWait.h"
#include "app/media/usb/AppleProtocol.h"
#include "common/system/LimitedSemaphore.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace usb {

namespace api = qrn::halden2::drivers::apple::api;

class AppleCommunicator : public qrn::communication::IComReceive, public qrn::communication::IEventSerializer {
public:
    static constexpr uint32_t BROWSER_INSTANCES = 4;
    static constexpr uint32_t WAIT_MS = 100;
    static constexpr int64_t NOW_PLAYING_OFFSET = 3000000000000000000LL;
    static constexpr int64_t SHUFFLE_OFFSET = 4000000000000000000LL;
    // Bound on what one reply may build in memory.
    static constexpr size_t DECODE_LIMIT = 4u << 20;

    AppleCommunicator();
    ~AppleCommunicator() override;

    // Delivery thread.
    void receiveEvent(qrn::communication::event::QrnEventPtr& event) override;
    qrn::communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;

    // The twenty notifications, on the delivery thread.
    virtual void messagePositionChange() = 0;
    virtual void messageTrackChange() = 0;
    virtual void messagePlaybackStateChange() = 0;
    virtual void messageTrackListChange() = 0;
    virtual void messagePlayModeChange() = 0;
    virtual void messageTrackTagChange() = 0;
    virtual void messageChapterChange() = 0;
    virtual void messageChapters() = 0;
    virtual void messageInitialized() = 0;
    virtual void messageRadioTagResult(int32_t result) = 0;
    virtual void messageRadioTagTransactionResult(int32_t result) = 0;
    virtual void messageBrowserIdToIndex(uint32_t instance, uint32_t index) = 0;
    virtual void messageBrowserCheck(uint32_t instance, bool result) = 0;
    virtual void messageBrowserEntry(uint32_t instance) = 0;
    virtual void messageBrowserPath(uint32_t instance) = 0;
    virtual void messageMediaAppChange() = 0;
    virtual void messageTrackError(int64_t trackId) = 0;
    virtual void messageLsm() = 0;
    virtual void messageShuffleChange() = 0;
    virtual void messageRepeatChange() = 0;

    void registerCheckMediaEvents();
    void registerAllEvents();
    void unregisterEvents();

    // Requests: each goes to the device of m_DeviceInfo.handle.
    void sendEject();
    void sendCheckMedia();
    void sendActivate();
    void sendDeactivate();
    void sendResume();
    void sendPause(uint32_t value);
    void sendSkip(api::SkipCommand command, uint32_t value);
    void sendFastForward();
    void sendFastRewind();
    void jumpToTimeStamp(int64_t driverTrackId, uint32_t seconds);
    void sendPlayEntry(uint32_t instance, int64_t entryId);
    void sendSetShuffleMode(api::ShuffleMode mode);
    void sendSetRepeatMode(api::RepeatMode mode);
    void queryTrackInfo(api::Engine engine, uint32_t value);
    void queryDeviceInfo();
    void queryCurrentPlaybackPath();
    void queryCurrentBrowserPath(uint32_t instance);
    void queryBrowserPathChange(uint32_t instance, uint32_t stackSize, const std::vector<int64_t>& ids);
    void queryBrowserEntry(uint32_t instance, uint32_t first, uint32_t count);
    void sendSetRadioTag(const api::RadioTag& tag);
    void queryBrowserEntryCheck(uint32_t instance, uint32_t recursive, int64_t entryId);
    void queryIdToIndexConversion(uint32_t instance, int64_t entryId);
    void queryRepeatMode();
    void queryShuffleMode();
    void requestRadioTagStorage();
    void sendPlayFirstTrackFirstFolder(api::Category category, uint32_t unused = 0);
    void sendReadyToReceiveMessages();
    void queryLsmCheck(const std::vector<uint32_t>& path);

    // Each waits up to 100 ms; true when the reply came.
    bool waitForReady() { return m_ReadySemaphore.down(WAIT_MS); }
    bool waitForReply() { return m_ReplySemaphore.down(WAIT_MS); }
    bool waitForCheckMediaDone() { return m_CheckMediaSemaphore.down(WAIT_MS); }

    api::deviceInfo getDeviceInfo() const;
    void setDeviceInfo(const api::deviceInfo& info);
    api::trackInfo getTrackInfo() const;
    void setTrackInfo(const api::trackInfo& info);
    api::pathInfo getPlaybackPath() const;
    void setPlaybackPath(const api::pathInfo& path);
    // Instance 4 or more: false (nothing read or changed).
    bool getBrowserPath(uint32_t instance, api::pathInfo& path) const;
    bool setBrowserPath(uint32_t instance, const api::pathInfo& path);
    // The refused bit of an instance; `clear` clears it.
    bool takePathChangeRefused(uint32_t instance);
    bool getEntryCheck(uint32_t instance, int64_t id, bool& result) const;
    bool getEntryIndex(uint32_t instance, int64_t id, uint32_t& index) const;
    bool getBrowserEntry(uint32_t instance, uint32_t index, api::entryInfo& entry) const;
    size_t entryIndexCount(uint32_t instance) const;
    void clearBrowserCaches(uint32_t instance);
    bool isSameTrack(const api::trackInfo& info) const;

    // Task thread, on its time-out: ends the browse waits unanswered since
    // AnswerWait::TIMEOUT_MS and raises the notification of each (the
    // application then asks again and gets the failure).
    void expireBrowseWaits(uint32_t now);
    // Whether a browse request awaits its answer, and then the milliseconds
    // until the first wait runs out.
    bool nextBrowseWaitEnd(uint32_t now, uint32_t& ms) const;
    // True once for the path, the entry (an index of the query's range) or
    // the check whose wait ran out: the poll that follows is answered as
    // failed. A poll for anything else forgets the failure.
    bool takePathFailure(uint32_t instance, const std::vector<int64_t>& ids);
    bool takeEntryFailure(uint32_t instance, uint32_t index);
    bool takeCheckFailure(uint32_t instance, int64_t entryId);

    int32_t getPlayMode() const { return get(m_PlayMode); }
    void setPlayMode(int32_t v) { set(m_PlayMode, v); }
    bool getThirdPartyApp() const { return get(m_ThirdPartyApp); }
    void setThirdPartyApp(bool v) { set(m_ThirdPartyApp, v); }
    int32_t getShuffleMode() const { return get(m_ShuffleMode); }
    void setShuffleMode(int32_t v) { set(m_ShuffleMode, v); }
    int32_t getRepeatMode() const { return get(m_RepeatMode); }
    void setRepeatMode(int32_t v) { set(m_RepeatMode, v); }
    int32_t getLsmState() const { return get(m_LsmState); }
    void setLsmState(int32_t v) { set(m_LsmState, v); }
    bool getRadioTagTransaction() const { return get(m_RadioTagTransaction); }
    void setRadioTagTransaction(bool v) { set(m_RadioTagTransaction, v); }
    bool getFastSeekActive() const { return get(m_FastSeekActive); }
    void setFastSeekActive(bool v) { set(m_FastSeekActive, v); }
    int64_t getCurrentEntryId() const { return get(m_CurrentEntryId); }
    void setCurrentEntryId(int64_t v) { set(m_CurrentEntryId, v); }
    bool getInitPending() const { return get(m_InitPending); }
    void setInitPending(bool v) { set(m_InitPending, v); }
    bool getInitialized() const { return get(m_Initialized); }
    void setInitialized(bool v) { set(m_Initialized, v); }

    int64_t toDriverEntryId(int64_t applicationId) const;
    int64_t toApplicationEntryId(int64_t driverId) const;
    static int32_t toRadioTagResultCode(int32_t result);
    static int32_t toPlayMode(int32_t shuffle, int32_t repeat);
    static int32_t toEntryTypeCode(uint32_t kind, uint32_t folderFlag);

    void resetState();

protected:
    void logText(int level, const std::string& text) { m_Log.logLevel(level, "%s", text.c_str()); }

private:
    template <class T>
    struct Guarded {
        mutable std::mutex lock;
        T value;
    };
    template <class T>
    static T get(const Guarded<T>& g)
    {
        std::lock_guard<std::mutex> hold(g.lock);
        return g.value;
    }
    template <class T>
    static void set(Guarded<T>& g, const T& v)
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.value = v;
    }

    void sendEvent(qrn::communication::event::QrnEventPtr event);
    void registerIds(const std::vector<uint32_t>& ids);
    uint16_t handle() const;
    // False (and a log line) for an instance beyond the four.
    bool validInstance(uint32_t instance, const char* what);

    void onTrackInfo(qrn::communication::event::QrnEvent& e);
    void onDeviceInfo(qrn::communication::event::QrnEvent& e);
    void onBrowserPath(qrn::communication::event::QrnEvent& e, bool change);
    void onBrowserEntry(qrn::communication::event::QrnEvent& e);
    void onShuffle(int32_t mode);
    void onRepeat(int32_t mode);
    void onTimePosition(uint32_t ms);
    void onTrackListChanged();
    void setPlaybackState(api::StatePlayback state);

    // The browse requests of one instance that the application waits on,
    // with what each asked for.
    struct BrowseWaits {
        common::AnswerWait path;
        std::vector<int64_t> pathIds;
        common::AnswerWait entries;
        uint32_t first = 0;
        uint32_t count = 0;
        common::AnswerWait check;
        int64_t checkId = 0;
    };

    Guarded<api::deviceInfo> m_DeviceInfo;
    Guarded<api::trackInfo> m_TrackInfo;
    Guarded<api::pathInfo> m_PlaybackPath;
    // The browser caches share one lock.
    mutable std::mutex m_BrowserLock;
    std::vector<api::pathInfo> m_BrowserPaths;
    std::vector<bool> m_PathChangeRefused;
    std::vector<std::unordered_map<int64_t, bool>> m_EntryChecks;
    std::vector<std::unordered_map<int64_t, uint32_t>> m_EntryIndexes;
    std::vector<std::unordered_map<uint32_t, api::entryInfo>> m_BrowserEntries;
    std::vector<BrowseWaits> m_BrowseWaits;
    Guarded<int32_t> m_PlayMode;
    Guarded<bool> m_ThirdPartyApp;
    Guarded<int32_t> m_ShuffleMode;
    Guarded<int32_t> m_RepeatMode;
    Guarded<int32_t> m_LsmState;
    Guarded<bool> m_RadioTagTransaction;
    Guarded<bool> m_FastSeekActive;
    Guarded<int64_t> m_CurrentEntryId;
    Guarded<bool> m_InitPending;
    Guarded<bool> m_Initialized;
    std::atomic<bool> m_JumpPending;
    qrn::common::system::LimitedSemaphore m_ReplySemaphore;
    qrn::common::system::LimitedSemaphore m_CheckMediaSemaphore;
    qrn::common::system::LimitedSemaphore m_ReadySemaphore;
    qrn::media::common::Loggable m_Log;
};

}}}}
