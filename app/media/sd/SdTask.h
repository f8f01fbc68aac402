// The task of one SD card slot (device 3 or 4): turns the volume manager's
// insertion and removal reports, which the application forwards as
// c_MediumAdded and c_Eject, into a mounted partition of its file-system
// player. It identifies the card on its worker, waits for the sort
// language, hands the card to the player and forwards the application's
// playback and browsing commands to the player while the card plays. Main
// builds one per slot ("qrn.media.sd1", "qrn.media.sd1.task") and starts it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/media/common/FSPlayer.h"
#include "app/media/common/task/DeviceTask.h"
#include "app/media/common/task/Worker.h"
#include "app/media/sd/CardControl.h"
#include "common/system/Runnable.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace sd {

class SdTask : public common::DeviceTask, public qrn::media::common::Loggable {
public:
    static constexpr int32_t c_Eject = 1;
    static constexpr int32_t c_MediumAdded = 9;
    static constexpr int32_t c_QueryDiagInfo = 112;
    static constexpr int32_t FLAG_OPENED = 1 << 16;
    static constexpr int32_t FLAG_NEW = 1 << 18;
    static constexpr int32_t FLAG_UNUSABLE = 1 << 20;
    static constexpr uint8_t smt_FileSystem = 3;
    static constexpr uint8_t smt_Unusable = 9;
    static constexpr uint32_t DIAG_SIZE = 20;

    // `control` answers the card questions (null: LinuxCardControl).
    SdTask(const std::string& name, const std::string& taskObjectName, CardControl* control = nullptr);
    ~SdTask() override;

    common::FSPlayer& player() { return *m_Player; }
    // The slot's device id: 3 for "...sd1", 4 for "...sd2".
    int deviceId() const { return m_DeviceId; }

private:
    class CheckMediaOperation : public qrn::common::system::Runnable {
    public:
        explicit CheckMediaOperation(SdTask& task) : m_Task(task) {}
        void run() override;

    private:
        SdTask& m_Task;
    };

    enum TopState { st_Init = 0, st_Empty = 1, st_Card = 2 };
    enum CardState {
        cs_WaitInit = 0,
        cs_WaitLanguage = 1,
        cs_CheckMedia = 2,
        cs_Play = 3,
        cs_WaitBlank = 4,
        cs_PrepareLeave = 5,
        cs_WaitAsync = 6,
        cs_Leave = 7,
    };

    void body() override;
    void cleanUp() override;

    int stateInit();
    int stateEmpty();
    int stateCard();
    int stateCardWaitInit();
    int stateCardWaitLanguage();
    int stateCardCheckMedia();
    int stateCardPlay();
    int stateCardWaitBlank();
    int stateCardPrepareLeave();
    int stateCardWaitAsync();

    void enter(const char* name);
    void postMessage(int32_t kind, int32_t value, int32_t value2);
    // The next command, with every other transfer dispatched in between
    // (only to the player and the queue when `reduced`).
    void nextCommand(Command& command, bool reduced = false);
    void dispatch(qrn::common::ipc::Transfer* transfer, bool reduced);
    // Serves commands through the task handler until c_Eject (replied, its
    // mount dropped: true); any other transfer goes to `other`, which ends
    // the wait by returning true (false then). `blank`: the card gives no
    // track (see handleTaskCommand).
    bool serveUntilEject(const std::function<bool(qrn::common::ipc::Transfer*)>& other, bool blank = false);
    // c_QueryDiagInfo and the player's general commands; true when handled.
    // With `blank` a play ends with no playable track (FSPlayer::handleBlankCommand).
    bool handleTaskCommand(Command& command, bool blank = false);
    void readMediumAdded(Command& command);
    // The acted-on insertion and removal in the registry of mounted roots.
    void registerMount();
    void unregisterMount();
    bool hasLanguage() { return m_Player->getSortPredicate().hasLanguage(); }
    void checkMedia();

    bool m_NewMedium;
    int32_t m_MediumFlags;
    std::string m_MountPath;
    uint8_t m_MediumType;
    uint8_t m_DiagInfo[DIAG_SIZE];
    // The check-media operation sets the record whole; c_QueryDiagInfo
    // copies it: both under this lock.
    std::mutex m_DiagLock;
    common::Worker m_Worker;
    std::unique_ptr<common::FSPlayer> m_Player;
    CheckMediaOperation m_CheckMedia;
    std::unique_ptr<CardControl> m_OwnControl;
    CardControl* m_Control;
    int m_DeviceId;
    // What the running check works on, set before it is posted.
    std::string m_CheckPath;
    int32_t m_CheckFlags;
};

}}}}
