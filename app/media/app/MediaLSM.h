// The last-state memory: per user (internal 0..6) and per media slot (disc,
// both cards, both media of both USB ports) the device's own state record in
// the persistence master, a root record with the per-user settings, the
// mix-state files, and a fast copy of the active medium in the vehicle
// microcontroller (UcMemoryLogic). At start it configures its persistence
// items, reads the user the body control module stored, loads that user's
// root and then hands each medium that appears its stored segment (after the
// vehicle memory was offered) and mix state. It saves on request (debounced),
// before a user change, copies a user's state to another and erases users on
// a profile reset. The power-down's save writes the active medium's time to
// the vehicle memory first, so that memory is never older than the segment.
//
// Owned by MediaApplication. All work runs on the main thread in
// consumeEvent under the application mutex; the entry points below only post
// request bits (or set a vehicle-memory mark under the application mutex),
// so they may be called from any thread. Each entry point is also named to
// an installed call listener (ObservedCalls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/app/CallListener.h"
#include "app/media/app/FileIOThread.h"
#include "app/media/app/UcMemoryAccess.h"
#include "app/media/app/UcMemoryLogic.h"
#include "common/dispatch/IEventConsumer.h"
#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/SemaphoreEvent.h"
#include "common/dispatch/TimerEvent.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"
#include "persistence/client/PersClient.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class DeviceConnection;
class MediaApplication;
class MediumState;

class MediaLSM : public ObservedCalls,
                 public qrn::common::dispatch::ITimerListener,
                 public qrn::common::dispatch::IEventConsumer,
                 public qrn::media::common::Loggable {
public:
    static constexpr int32_t SLOT_COUNT = 7;
    static constexpr uint8_t SLOT_ROOT = 7;
    static constexpr uint8_t NO_SLOT = 8;
    static constexpr uint8_t USER_COUNT = 7;
    static constexpr uint8_t NO_USER = 7;
    static constexpr uint32_t LSM_NAMESPACE = 0x80000006;
    static constexpr uint32_t USER_NAMESPACE = 0x286F058C;
    static constexpr uint32_t USER_KEY = 21;
    static constexpr uint32_t ROOT_SIZE = 100;
    static constexpr uint32_t SEGMENT_SIZE = 200;
    static constexpr uint32_t BUFFER_SIZE = 256;
    static constexpr uint32_t CLIENT_ID = 0x07010200;
    static constexpr uint32_t SAVE_DELAY_MS = 2000;
    static constexpr uint32_t TICK_MS = 5000;
    static constexpr uint32_t UC_CHECK_MS = 250;
    static constexpr uint32_t MIX_CHUNK_IN = 512;
    static constexpr uint32_t MIX_CHUNK_OUT = 508;
    // A device that never ends its mix state is cut here.
    static constexpr uint32_t MIX_STATE_MAX = 1024 * 1024;
    static constexpr uint32_t OPT_CLEAR_LSM = 1;
    // A persistence request not answered within this fails; the master is
    // then not asked again until the next save, erase or medium's load, so
    // that each of them waits for a silent master once at most.
    static constexpr int32_t PERSISTENCE_WAIT_MS = 3000;
    // A master missing at start is looked for every this many vehicle-memory
    // checks (1 s).
    static constexpr uint32_t MASTER_LOOKUP_EVERY = 4;

    // Request bits.
    enum Request : uint32_t {
        rq_SaveNow = 1,
        rq_SaveSoon = 2,
        rq_Check = 4,
        rq_Saved = 8,
        rq_Loaded = 16,
        rq_Configured = 32,
        rq_HardwareInfo = 64,
        rq_Report = 128,
        rq_UserChange = 256,
        rq_Reset = 512,
        rq_UserLoaded = 1024,
        rq_Erased = 2048,
        rq_Copy = 4096,
    };

    enum BufferStatus {
        BufferIdle = 0,
        BufferLoading,
        BufferLoaded,
        BufferSyncing,
        BufferLoadingMix1,
        BufferLoadingMix2,
        BufferSaving,
        BufferSavingMix,
        BufferConfiguring,
        BufferLSMUserLoading,
        BufferResetSegment,
        BufferSegmentErased,
    };

    struct LsmUser {
        uint8_t available = 0;
        std::string language;
    };

    explicit MediaLSM(MediaApplication* application);
    ~MediaLSM() override;
    MediaLSM(const MediaLSM&) = delete;
    MediaLSM& operator=(const MediaLSM&) = delete;

    // Starts the machinery (main thread). Without a persistence master, or
    // with one that does not answer, every load completes empty, so the
    // media become usable; a master that registers later, or answers at a
    // later save, is used from then on.
    void start();
    // True for the media that have a slot.
    bool isLsmMedium(int32_t deviceId, int32_t mediumIndex) const;
    // The slot of a device's medium, NO_SLOT for none.
    static uint8_t slotOf(int32_t deviceId, int32_t mediumIndex);
    void changeProfile(int32_t user);
    void copyProfile(int32_t user);
    void resetProfiles(int32_t userMask);
    // The active medium changed: the vehicle memory saves it in full.
    void requestUcMemoryUpdate();
    void activeMediumChanged() { requestUcMemoryUpdate(); }
    // What the device messages tell it.
    void mediumChanged(int32_t deviceId, int32_t mediumIndex);
    void mediumUpdated();
    void trackChanged();
    void playStatusChanged();
    // Power: saves the last state (and reports the end to the application).
    void requestSave();
    void requestSaveAndReport();
    void logCurrentUser();
    MediaApplication* getApplication() const { return m_App; }

    void timerFired(int timerId) override;
    void consumeEvent(int eventId) override;

    // For the tools and tests.
    BufferStatus getBufferStatus() const { return m_BufferStatus; }
    uint8_t getCurrentUser() const { return m_CurrentUser; }
    bool isRootLoaded() const { return m_RootLoaded; }
    bool isSaving() const { return m_SaveState != NO_SLOT; }
    bool hasPersistence() const { return persistenceReachable(); }
    const LsmUser& getUser(uint8_t user) const { return m_Users[user]; }
    const UcMemoryLogic& getUcMemoryLogic() const { return *m_UcMemoryLogic; }
    static std::string mixFileName(uint8_t user, uint8_t slot);
    static uint32_t keyOf(uint8_t user, uint8_t slot) { return slot == SLOT_ROOT ? 0 : user * 7u + slot + 1; }

private:
    class HardwareInfoThread : public qrn::common::system::Thread {
    public:
        explicit HardwareInfoThread(MediaLSM& owner) : Thread("qrn.media.lsm.hwinfo"), m_Owner(owner) {}
        void run() override;

    private:
        MediaLSM& m_Owner;
    };

    void postRequest(uint32_t bits);
    bool takeRequest(uint32_t bits);
    bool isPending(uint32_t bits);
    void setStatus(BufferStatus status, const char* text);
    MediumState* slotMedium(uint8_t slot) const;
    DeviceConnection* slotConnection(uint8_t slot) const;
    std::string slotName(uint8_t slot) const;
    bool acceptsLastState(const MediumState& medium) const;
    void sendMediaList(const char* suppressedText);
    bool attachMaster();
    void lookForLateMaster();
    bool mayReadLateRoot() const;
    void readLateRoot();
    bool askForMastersRoot();
    bool persistenceReachable() const;
    bool storesReachMaster() const;
    bool masterAnswered() const;
    void notePersistenceStatus();
    std::string storableLanguage(const std::string& language);

    // Persistence.
    void waitForPersistence(qrn::common::ipc::Object* object, int eventId);
    void releasePending();
    void loadCompleted(const char* failure);
    void configure();
    void loadPersistenceUser();
    void applyStoredUser();
    void loadSlot(uint8_t slot);
    void loadSegment(uint8_t slot);
    void completeEmpty();
    void saveSegment(uint8_t slot);
    void eraseSegment(uint8_t slot);

    // Loading and restoring.
    void handleRequests();
    void check();
    bool checkErase();
    bool checkByState();
    int loadBufferedLSM();
    void loadRoot();
    void loadLateRoot();
    void markAbsentMedia();
    void syncBufferedLSM();
    void syncBufferedMix();
    void deviceLost(uint8_t slot);
    // The vehicle memory's tick for the active medium, when it has a slot.
    void tickUcMemory();
    // Has handleRequests run again when a request that waited can go on.
    void resumeWaitingRequests();

    // Saving, copy, reset, user change.
    void prepareSave();
    void saveLoop();
    void saveSlot(uint8_t slot);
    void fetchMixState(DeviceConnection& connection, int32_t mediumIndex);
    void saveRoot();
    void writeRoot(qrn::common::ipc::RpcBuffer& buffer, bool fromSaveRecord);
    void endSaveStep();
    bool startReset();
    void startCopy();
    void performUserChange();
    void eraseStart();
    void eraseContinue();
    void finishErase();
    void broadcastCommand(int32_t command);
    void finishBroadcast();
    void fileCompleted();

    MediaApplication* m_App;
    LsmUser m_Users[USER_COUNT];
    bool m_RootLoaded = false;
    uint8_t m_CurrentUser = 0;
    bool m_UserChangePending = false;
    uint8_t m_UserResetBitfield = 0;
    bool m_LsmUserRequested = false;
    uint8_t m_EraseUser = NO_USER;
    uint8_t m_EraseMask = 0;
    uint8_t m_ResetMask = 0;
    bool m_SuppressMediaList = false;
    bool m_SaveBeforeChange = false;
    bool m_RootSaveIssued = false;
    uint8_t m_CopyTarget = NO_USER;
    bool m_EraseAll = false;
    uint8_t m_Buffer[BUFFER_SIZE] = {};
    uint32_t m_BufferLength = 0;
    uint8_t m_BufferedSlot = NO_SLOT;
    BufferStatus m_BufferStatus = BufferIdle;
    std::unique_ptr<persistence::client::PersClient> m_PersClient;
    std::vector<persistence::client::PersConfigItem> m_ConfigItems;
    std::vector<bool> m_ConfigResults;
    qrn::common::ipc::RpcBuffer m_Rpc;
    int32_t m_PersStatus = 0;
    std::unique_ptr<qrn::common::dispatch::SemaphoreEvent> m_PendingRequest;
    qrn::common::ipc::Object* m_PendingObject = nullptr;
    UcMemoryAccess m_UcMemoryAccess;
    qrn::common::ipc::Object* m_UcMemorySemaphore = nullptr;
    std::unique_ptr<qrn::common::dispatch::SemaphoreEvent> m_UcMemoryEvent;
    std::unique_ptr<UcMemoryLogic> m_UcMemoryLogic;
    qrn::common::system::Mutex m_RequestMutex;
    uint32_t m_Requests = 0;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_SaveTimer;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_TickTimer;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_UcCheckTimer;
    qrn::common::ipc::Object* m_RequestSemaphore = nullptr;
    std::unique_ptr<qrn::common::dispatch::SemaphoreEvent> m_RequestEvent;
    bool m_Configured = false;
    bool m_Started = false;
    LsmUser m_SaveUsers[USER_COUNT];
    uint8_t m_SaveState = NO_SLOT;
    uint8_t m_SaveUser = 0;
    HardwareInfoThread m_HardwareInfoThread;
    FileIOThread m_FileIOThread;
    qrn::common::ipc::Object* m_FileIOSemaphore = nullptr;
    std::unique_ptr<qrn::common::dispatch::SemaphoreEvent> m_FileIOEvent;
    uint32_t m_MixOffset = 0;
    // The master let a request pass its wait: the other requests of the
    // running save, erase or start complete at once without it.
    bool m_MasterSilent = false;
    // Its silence was logged, and it has not answered since.
    bool m_SilenceNoted = false;
    // The root in use is the master's answer (or empty by -clear_lsm): only
    // then do stores reach the master, which would otherwise lose the other
    // users' records to the ones this run made up.
    bool m_RootFromMaster = false;
    // The running save has had the master asked for its root.
    bool m_LateRootAsked = false;
    bool m_LateMaster = false;
    uint32_t m_MasterLookups = 0;
};

}}}}
