// The task of one USB port (device 6 or 7). The application tells it what
// the port holds: the volume manager's insertion report (c_MediumAdded)
// makes a disk of up to two partitions, or an Other device when nothing
// could be mounted; the USB service's report (c_UsbDeviceAdded) makes an
// Apple device or a Zune. Disks and Zunes play through the task's
// file-system player, like a card; an Apple device is played by the
// Apple-device driver process, which the task drives through its
// AppleCommunicator base, mapping the application's commands onto the
// driver's requests and the driver's notifications onto status messages.
// Main builds one per port ("qrn.media.usb1", "qrn.media.usb1.task") and
// starts it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/media/common/FSPlayer.h"
#include "app/media/common/task/DeviceTask.h"
#include "app/media/common/task/MultithreadedMessageQueue.h"
#include "app/media/common/task/Timer.h"
#include "app/media/common/task/Worker.h"
#include "app/media/usb/AppleCommunicator.h"
#include "common/system/Runnable.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace database {
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace usb {

class UsbTask : public common::DeviceTask, public AppleCommunicator, public qrn::media::common::Loggable {
public:
    static constexpr int32_t c_Eject = 1;
    static constexpr int32_t c_MediumAdded = 9;
    static constexpr int32_t c_UsbDeviceAdded = 17;
    static constexpr int32_t c_QueryMediumType = 108;
    static constexpr uint32_t NEW_MEDIUM_AFTER_MS = 20000;
    static constexpr uint32_t MAX_PARTITIONS = 2;
    // The last-state record keeps this much of the device's identity.
    static constexpr uint32_t MAX_STORED_ID = 50;

    enum DeviceKind { dk_Apple = 0, dk_Zune = 1, dk_Disk = 2, dk_Other = 3, dk_None = 4 };

    UsbTask(const std::string& name, const std::string& taskObjectName,
            qrn::media::database::Manager* databaseManager = nullptr);
    ~UsbTask() override;

    common::FSPlayer& player() { return *m_Player; }
    // The port's device id: 6 for "...usb1", 7 for "...usb2".
    int deviceId() const { return m_DeviceId; }

    // The Apple notifications (delivery thread): each posts on the
    // multithreaded queue.
    void messagePositionChange() override;
    void messageTrackChange() override;
    void messagePlaybackStateChange() override;
    void messageTrackListChange() override;
    void messagePlayModeChange() override;
    void messageTrackTagChange() override;
    void messageChapterChange() override;
    void messageChapters() override;
    void messageInitialized() override;
    void messageRadioTagResult(int32_t result) override;
    void messageRadioTagTransactionResult(int32_t result) override;
    void messageBrowserIdToIndex(uint32_t instance, uint32_t index) override;
    void messageBrowserCheck(uint32_t instance, bool result) override;
    void messageBrowserEntry(uint32_t instance) override;
    void messageBrowserPath(uint32_t instance) override;
    void messageMediaAppChange() override;
    void messageTrackError(int64_t trackId) override;
    void messageLsm() override;
    void messageShuffleChange() override;
    void messageRepeatChange() override;

private:
    // The device as the check-media operation reads it: a copy taken when
    // it is posted, so a report stored meanwhile cannot change it.
    struct DeviceData {
        int32_t kind = dk_None;
        uint32_t count = 0;
        std::string paths[MAX_PARTITIONS];
        std::string name;
    };

    class CheckMediaOperation : public qrn::common::system::Runnable {
    public:
        explicit CheckMediaOperation(UsbTask& task) : m_Task(task) {}
        void run() override;

    private:
        UsbTask& m_Task;
    };

    enum DiskState {
        ds_WaitLanguage = 0,
        ds_CheckMedia = 1,
        ds_Play = 2,
        ds_WaitBlank = 3,
        ds_PrepareLeave = 4,
        ds_WaitAsync = 5,
        ds_Leave = 6,
    };
    enum AppleState { as_CheckMedia = 0, as_Play = 1, as_WaitBlank = 2, as_PrepareLeave = 3, as_Leave = 4 };
    enum DriverWait { dw_None, dw_Ready, dw_CheckMedia, dw_Reply };

    void body() override;
    void cleanUp() override;

    void stateEmpty();
    void stateDevice();
    void stateDeviceDisk();
    void stateDeviceZune();
    void stateDeviceOther();
    int stateDeviceDiskWaitLanguage();
    int stateDeviceDiskCheckMedia();
    int stateDeviceDiskPlay();
    int stateDeviceDiskWaitBlank();
    int stateDeviceDiskPrepareLeave();
    int stateDeviceDiskWaitAsync();
    void stateDeviceApple();
    int stateDeviceAppleCheckMedia();
    int stateDeviceApplePlay();
    int stateDeviceAppleWaitBlank();
    int stateDeviceApplePrepareLeave();

    void enter(const char* name) { logLevel(3, "%s", name); }
    void postMessage(int32_t kind, int32_t index, int32_t value, int32_t value2);
    void postApple(int32_t kind, int32_t index, int32_t value, int32_t value2);
    // The next command; every other transfer goes to the event dispatch.
    void nextCommand(Command& command);
    void dispatch(qrn::common::ipc::Transfer* transfer);
    // c_MediumAdded and c_UsbDeviceAdded stored, c_Eject, or the player's
    // general handler (`acts`: the reports change the device and the
    // registry of mounted roots).
    void handleIdleCommand(Command& command, bool acts);
    bool serveDeviceCommand(Command& command, bool blank = false);
    void readMediumAdded(Command& command);
    void readUsbDeviceAdded(Command& command);
    // The checked real path of a reported mount path; false (logged) when
    // it is refused.
    bool checkMountPath(const std::string& reported, std::string& real);
    void registerMount();
    void unregisterMount();
    bool hasLanguage() { return m_Player->getSortPredicate().hasLanguage(); }
    void checkMedia();
    std::string identityOf(const DeviceData& device, uint32_t partition, std::string& label) const;

    // Apple side.
    int nextAppleState();
    bool waitForDriver(DriverWait which);
    // The device is gone: the driver said so, or the device was ejected. An
    // eject holds even when a reply of the driver to a request sent before
    // it comes later and sets the playback state again.
    bool driverDisconnected() const
    {
        return m_DeviceKind == dk_None || getDeviceInfo().playbackState == api::StateDisconnected;
    }
    void checkApplication();
    void handleAppleCommand(Command& command);
    bool handleRadioTagCommand(Command& command);
    bool handleBrowseCommand(Command& command);
    void skipTracks(int32_t n);
    void skipChapters(int32_t n);
    void setMode(int32_t mode);
    void listPath(Command& command);
    void loadLastState(Command& command);
    void storeLastState(Command& command);
    void setRadioTags(Command& command);
    void writeEntry(qrn::common::ipc::RpcBuffer& out, int32_t detailed);
    void writePath(qrn::common::ipc::RpcBuffer& out, const api::pathInfo& path);
    void resumeIfPaused();
    // False (and a log line) for an instance beyond the communicator's four.
    bool validInstance(int32_t instance, int32_t command);
    // Armed while a browse request awaits the driver's answer, for the
    // first wait's end; on it the waits that ran out end.
    void armAnswerTimer();
    void onAnswerTimeout();

    int32_t m_ApplePlaying;
    int64_t m_RangeEntryId;
    uint16_t m_AppleDeviceHandle;
    uint8_t m_NewMedium;
    int32_t m_DeviceKind;
    std::string m_MountPaths[MAX_PARTITIONS];
    std::string m_MediumName;
    uint8_t m_PartitionCount;
    common::Worker m_Worker;
    common::MultithreadedMessageQueue m_AppleQueue;
    std::unique_ptr<common::FSPlayer> m_Player;
    CheckMediaOperation m_CheckMedia;
    DeviceData m_CheckDevice;
    int m_DeviceId;
    uint32_t m_StartTick;
    common::Timer m_AnswerTimer;
    qrn::common::ipc::Object* m_AppleEnd;
};

}}}}
