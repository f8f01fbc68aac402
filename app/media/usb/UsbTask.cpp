/*
 * Runs the life of one USB port as nested state loops on the task's own thread: wait for a device
 * report, serve the device until its eject, then start again. The state methods pull transfers one
 * at a time; commands are answered by the current state, and other transfers go through dispatch
 * to the player, the queues, the timer or the worker. Checking a disk is the slow part and runs on
 * the worker thread from a copied description of the device. m_DeviceKind is the shared switch:
 * reports set it, an eject resets it to dk_None, and the loops test it. The worker must be idle
 * whenever a device state is entered or left.
 */
#include "app/media/usb/UsbTask.h"

#include "app/media/sd/LinuxCardControl.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "common/utils/MD5.h"
#include "common/utils/MountedMediaRoots.h"

namespace qrn { namespace halden2 { namespace media { namespace usb {

namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;
using qrn::common::utils::MD5;
using qrn::common::utils::MountedMediaRoots;
using qrn::halden2::media::sd::LinuxCardControl;

namespace {

const char* const THREAD_NAME = "qrn.halden2.media.UsbTask";
const char* const WORKER_NAME = "qrn.halden2.media.UsbTask.Worker";
const int32_t MSG_CHECKING = 1;
const int32_t MSG_INSERTED = 2;
const int32_t MSG_GONE = 3;
const int32_t MSG_EJECTED = 4;
// Sent as value2 of MSG_INSERTED for disks and Zunes, where an Other device sends 0; the state of
// a partition is then asked for with c_QueryMediumType.
const int32_t TYPE_PER_PARTITION = 99;
const int32_t SUBKIND_APPLE = 1;
const int32_t SUBKIND_ZUNE = 2;

// The last character picks the port: "qrn.media.usb2" gives 7, any other name 6. The empty test
// comes first because back() on an empty string is undefined.
int portDevice(const std::string& name) { return !name.empty() && name.back() == '2' ? 7 : 6; }

}

// The player keeps company with m_Worker, so m_Worker has to stay declared before m_Player:
// members are built in declaration order and destroyed in reverse.
UsbTask::UsbTask(const std::string& name, const std::string& taskObjectName,
                 qrn::media::database::Manager* databaseManager)
    : DeviceTask(THREAD_NAME), Loggable(name, 0), m_ApplePlaying(0), m_RangeEntryId(0), m_AppleDeviceHandle(0),
      m_NewMedium(0), m_DeviceKind(dk_None), m_PartitionCount(0), m_Worker(WORKER_NAME),
      m_Player(new common::FSPlayer(name, *this, m_Worker)), m_CheckMedia(*this), m_DeviceId(portDevice(name)),
      m_StartTick(0), m_AppleEnd(nullptr)
{
    m_Player->setDatabaseManager(databaseManager);
    // The multithreaded queue sends on the same task end, through its own handle.
    m_AppleEnd = ipc::getNamedObject(taskObjectName.c_str());
    m_AppleQueue.setConnection(m_AppleEnd);
    bindTaskEnd(taskObjectName);
}

UsbTask::~UsbTask()
{
    // The thread is joined first, because it uses the events and the handle that are given up
    // next.
    stopAndJoin();
    unregisterEvents();
    ipc::unlinkObject(m_AppleEnd);
}

void UsbTask::body()
{
    m_StartTick = Clock::getTickCounter();
    receiveNext();
    m_AppleQueue.messageStart();
    for (;;) {
        stateEmpty();
        // A device found within the first 20 seconds after the start is reported with m_NewMedium
        // 0, as one that was already plugged in. Once a device has gone, the flag stays 1 for the
        // rest of the run.
        if (Clock::getTickCounter() - m_StartTick > NEW_MEDIUM_AFTER_MS) {
            m_NewMedium = 1;
        }
        stateDevice();
        postMessage(MSG_EJECTED, 0, 0, 0);
        m_NewMedium = 1;
    }
}

// After the stop: the worker finishes what it runs, the device goes.
void UsbTask::cleanUp()
{
    if (m_Player->isActive()) {
        m_Player->startEject();
    }
    // The worker's end arrives as a transfer, so transfers have to be pumped here for
    // workerActive() to turn false. finishEject() must wait until then, as the worker may still be
    // using the player.
    while (m_Worker.workerActive()) {
        dispatch(nextTransfer());
    }
    m_Player->finishEject();
    unregisterMount();
    m_AnswerTimer.stop();
    m_AppleQueue.cancel();
}

void UsbTask::postMessage(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    post(common::Message{kind, index, value, value2});
}

void UsbTask::postApple(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    // The Apple notifications come in on the delivery thread, so they need this queue instead of
    // the task's own that postMessage() uses.
    m_AppleQueue.post(common::Message{kind, index, value, value2});
}

void UsbTask::nextCommand(Command& command)
{
    // Blocks until a command arrives, and serves player events, finished transmissions and timer
    // ends meanwhile, so a state that waits here does not hold them up.
    for (;;) {
        ipc::Transfer* transfer = nextTransfer();
        if (asCommand(transfer, command)) {
            return;
        }
        dispatch(transfer);
    }
}

void UsbTask::dispatch(ipc::Transfer* transfer)
{
    // The handlers are asked in turn and the first that recognises the transfer ends the search.
    // The worker comes last, and its result is dropped here; a state that has to act on the end of
    // its job must call workerCheck() itself before dispatching.
    if (transfer == nullptr || m_Player->handleEvent(transfer) || transmissionDone(transfer) ||
        m_AppleQueue.transmissionSignaled(transfer)) {
        return;
    }
    if (m_AnswerTimer.expired(transfer)) {
        onAnswerTimeout();
        return;
    }
    m_Worker.workerCheck(transfer);
}

// ---- device reports

void UsbTask::readMediumAdded(Command& command)
{
    command.in.getInt();
    // Read as unsigned, so a negative count becomes a huge one and is cut to MAX_PARTITIONS as
    // well: both -1 and 5 give 2.
    uint32_t count = static_cast<uint32_t>(command.in.getInt());
    if (count > MAX_PARTITIONS) {
        count = MAX_PARTITIONS;
    }
    bool checked = true;
    // Runs over both slots whatever the count, so that a path left from an earlier device is
    // cleared. After one refusal the remaining strings are still read but no longer checked, and
    // the whole report then counts as having no partitions.
    for (uint32_t i = 0; i < MAX_PARTITIONS; ++i) {
        const std::string reported = i < count ? command.in.getString() : std::string();
        m_MountPaths[i].clear();
        checked = checked && (i >= count || checkMountPath(reported, m_MountPaths[i]));
    }
    if (!checked) {
        // Taken as a failed mount, as the application takes it: a device
        // with nothing to play.
        count = 0;
        m_MountPaths[0].clear();
        m_MountPaths[1].clear();
    }
    m_PartitionCount = static_cast<uint8_t>(count);
    m_DeviceKind = count > 0 ? dk_Disk : dk_Other;
}

// The disk or Zune is mounted and opened by the checked real path only.
bool UsbTask::checkMountPath(const std::string& reported, std::string& real)
{
    if (MountedMediaRoots::normaliseMountPath(reported, real)) {
        return true;
    }
    logLevel(4, "Mount path '%s' refused", reported.c_str());
    return false;
}

void UsbTask::readUsbDeviceAdded(Command& command)
{
    const int32_t subKind = command.in.getInt();
    const std::string name = command.in.getString();
    // Tested once for both reads. A report cut short at any point leaves m_DeviceKind as it was,
    // so the port does not take up a half-described device.
    const bool named = !command.in.hasError();
    if (subKind == SUBKIND_APPLE && named) {
        const int32_t handle = command.in.getInt();
        if (!command.in.hasError()) {
            m_AppleDeviceHandle = static_cast<uint16_t>(handle);
            m_DeviceKind = dk_Apple;
        }
        return;
    }
    if (subKind == SUBKIND_ZUNE && named) {
        const std::string path = command.in.getString();
        if (!command.in.hasError()) {
            m_MountPaths[1].clear();
            // A refused path still means that something is plugged in, hence dk_Other and not
            // dk_None: the port shows a device with nothing to play until the eject.
            if (!checkMountPath(path, m_MountPaths[0])) {
                m_MountPaths[0].clear();
                m_PartitionCount = 0;
                m_DeviceKind = dk_Other;
                return;
            }
            m_PartitionCount = 1;
            m_MediumName = name;
            m_DeviceKind = dk_Zune;
            return;
        }
    }
    logLevel(4, "Ignored USB device report of sub-kind %d", subKind);
}

// Serves commands while no device is being played. With `acts` false a report is still stored, but
// the registry of mounted roots is left alone; an eject clears the port's entry in either case.
void UsbTask::handleIdleCommand(Command& command, bool acts)
{
    if (command.id == c_MediumAdded) {
        readMediumAdded(command);
        if (acts) {
            registerMount();
        }
    } else if (command.id == c_UsbDeviceAdded) {
        readUsbDeviceAdded(command);
        if (acts) {
            registerMount();
        }
    } else if (command.id == c_Eject) {
        m_DeviceKind = dk_None;
        unregisterMount();
    } else {
        m_Player->handleGeneralCommand(command.id, command.in, command.out);
    }
}

// The paths of a disk or Zune are what the process's players may open.
void UsbTask::registerMount()
{
    std::vector<std::string> paths;
    // The kind has to be tested as well as the count, because an Apple report leaves the paths and
    // m_PartitionCount of an earlier device in place.
    if (m_DeviceKind == dk_Disk || m_DeviceKind == dk_Zune) {
        for (uint32_t i = 0; i < m_PartitionCount; ++i) {
            paths.push_back(m_MountPaths[i]);
        }
    }
    if (paths.empty()) {
        MountedMediaRoots::clear(m_DeviceId);
        return;
    }
    MountedMediaRoots::set(m_DeviceId, paths);
    std::string roots;
    for (const std::string& root : MountedMediaRoots::roots()) {
        roots += " " + root;
    }
    logLevel(3, "Mounted media roots:%s", roots.c_str());
}

void UsbTask::unregisterMount() { MountedMediaRoots::clear(m_DeviceId); }

// c_Eject ends the device (true); any other command goes to the player's
// general handler, or with `blank` (a device that gives no track until it
// goes) to its blank handler, where a play ends with no playable track.
// Replies either way.
bool UsbTask::serveDeviceCommand(Command& command, bool blank)
{
    // Insertion reports get no special treatment here: they go to the player's handlers like other
    // commands, so the current device stays until its eject.
    const bool eject = command.id == c_Eject;
    if (eject) {
        m_DeviceKind = dk_None;
        unregisterMount();
    } else if (blank) {
        m_Player->handleBlankCommand(command.id, command.in, command.out);
    } else {
        m_Player->handleGeneralCommand(command.id, command.in, command.out);
    }
    finish(command);
    return eject;
}

// ---- top-level states

void UsbTask::stateEmpty()
{
    enter("Empty");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    // Ends at once when a report was already stored while the previous disk was leaving. A busy
    // worker holds the loop even with a device present, since stateDevice() asserts that it is
    // idle.
    while (m_DeviceKind == dk_None || m_Worker.workerActive()) {
        ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (!asCommand(transfer, command)) {
            dispatch(transfer);
            continue;
        }
        handleIdleCommand(command, true);
        finish(command);
    }
}

void UsbTask::stateDevice()
{
    enter("Device");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    switch (m_DeviceKind) {
    case dk_Apple:
        stateDeviceApple();
        break;
    case dk_Zune:
        stateDeviceZune();
        break;
    case dk_Disk:
        stateDeviceDisk();
        break;
    default:
        stateDeviceOther();
        break;
    }
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
}

void UsbTask::stateDeviceZune()
{
    // Shares all the disk states; the difference shows in identityOf(), which keeps the reported
    // name and the path-based identity for a Zune.
    enter("Device.Zune");
    stateDeviceDisk();
}

void UsbTask::stateDeviceOther()
{
    enter("Device.Other");
    // Both messages go out together because there is nothing to check on such a device.
    postMessage(MSG_CHECKING, 0, m_NewMedium, 0);
    postMessage(MSG_INSERTED, 0, m_NewMedium, 0);
    while (m_DeviceKind != dk_None) {
        Command command;
        nextCommand(command);
        serveDeviceCommand(command, true);
    }
}

// ---- disks and Zunes

void UsbTask::stateDeviceDisk()
{
    enter("Device.Disk");
    // Each child state returns the next one. A normal run is WaitLanguage, CheckMedia, Play,
    // PrepareLeave, Leave, with WaitAsync before Leave if the worker is still busy. An eject leads
    // to PrepareLeave from every state that serves the device.
    int child = ds_WaitLanguage;
    while (child != ds_Leave) {
        switch (child) {
        case ds_WaitLanguage:
            child = stateDeviceDiskWaitLanguage();
            break;
        case ds_CheckMedia:
            child = stateDeviceDiskCheckMedia();
            break;
        case ds_Play:
            child = stateDeviceDiskPlay();
            break;
        case ds_WaitBlank:
            child = stateDeviceDiskWaitBlank();
            break;
        case ds_PrepareLeave:
            child = stateDeviceDiskPrepareLeave();
            break;
        default:
            child = stateDeviceDiskWaitAsync();
            break;
        }
    }
    // Only reached with the worker idle, as PrepareLeave goes through WaitAsync otherwise.
    m_Player->finishEject();
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
}

int UsbTask::stateDeviceDiskWaitLanguage()
{
    enter("Device.Disk.WaitLanguage");
    for (uint32_t i = 0; i < m_PartitionCount; ++i) {
        postMessage(MSG_CHECKING, static_cast<int32_t>(i), m_NewMedium, 0);
    }
    // The media check waits until the player's sort predicate has a language. A command may bring
    // it, so the test is repeated after each one.
    if (hasLanguage()) {
        return ds_CheckMedia;
    }
    for (;;) {
        Command command;
        nextCommand(command);
        const bool eject = serveDeviceCommand(command);
        if (eject) {
            return ds_PrepareLeave;
        }
        if (hasLanguage()) {
            return ds_CheckMedia;
        }
    }
}

int UsbTask::stateDeviceDiskCheckMedia()
{
    enter("Device.Disk.CheckMedia");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    // Filled before the post, since the worker reads it from then on. Later reports change
    // m_MountPaths but not this copy.
    m_CheckDevice.kind = m_DeviceKind;
    m_CheckDevice.count = m_PartitionCount;
    for (uint32_t i = 0; i < MAX_PARTITIONS; ++i) {
        m_CheckDevice.paths[i] = m_MountPaths[i];
    }
    m_CheckDevice.name = m_MediumName;
    m_Worker.workerPost(&m_CheckMedia);
    for (;;) {
        ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (!asCommand(transfer, command)) {
            // Asked before dispatch(), which would swallow the worker's end and leave the check
            // unfinished.
            if (transfer != nullptr && m_Worker.workerCheck(transfer)) {
                m_Player->finishMediumCheck();
                return m_Player->isAnyPartitionReady() ? ds_Play : ds_WaitBlank;
            }
            dispatch(transfer);
            continue;
        }
        const bool eject = serveDeviceCommand(command);
        if (eject) {
            // The check may still be running; it is not aborted, and WaitAsync waits for it to
            // end.
            return ds_PrepareLeave;
        }
    }
}

int UsbTask::stateDeviceDiskPlay()
{
    enter("Device.Disk.Play");
    // The index names the last partition, 1 for a disk with two. It cannot be negative, because a
    // disk or Zune is stored only with at least one partition.
    postMessage(MSG_INSERTED, m_PartitionCount - 1, m_NewMedium, TYPE_PER_PARTITION);
    m_Player->activate();
    for (;;) {
        Command command;
        nextCommand(command);
        if (command.id == c_Eject) {
            m_DeviceKind = dk_None;
            // The eject is answered and the roots are withdrawn before the player starts to let go
            // of the medium, which can keep the worker busy into WaitAsync.
            finish(command);
            unregisterMount();
            m_Player->startEject();
            return ds_PrepareLeave;
        }
        // The general handler has first call, and the play commands are tried only on what it does
        // not take.
        if (!m_Player->handleGeneralCommand(command.id, command.in, command.out)) {
            m_Player->handleCommand(command.id, command.in, command.out);
        }
        finish(command);
    }
}

int UsbTask::stateDeviceDiskWaitBlank()
{
    enter("Device.Disk.WaitBlank");
    postMessage(MSG_INSERTED, m_PartitionCount - 1, m_NewMedium, TYPE_PER_PARTITION);
    for (;;) {
        Command command;
        nextCommand(command);
        bool eject = false;
        if (command.id == c_QueryMediumType) {
            const int32_t index = command.in.getInt();
            // Only 0 and 1 are partition indexes; for any other the answer is 0 without asking the
            // player.
            command.out.storeInt(index == 0 || index == 1 ? m_Player->getPartitionState(index) : 0);
            finish(command);
        } else {
            // No partition is ready, and none will be while the disk is in.
            eject = serveDeviceCommand(command, true);
        }
        if (eject) {
            return ds_PrepareLeave;
        }
    }
}

int UsbTask::stateDeviceDiskPrepareLeave()
{
    enter("Device.Disk.PrepareLeave");
    postMessage(MSG_EJECTED, 0, 0, 0);
    return m_Worker.workerActive() ? ds_WaitAsync : ds_Leave;
}

int UsbTask::stateDeviceDiskWaitAsync()
{
    enter("Device.Disk.WaitAsync");
    // The next device may be plugged in before the worker is done. Its report is stored through
    // handleIdleCommand(), and stateEmpty() then finds it and returns without waiting.
    while (m_Worker.workerActive()) {
        ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (!asCommand(transfer, command)) {
            dispatch(transfer);
            continue;
        }
        handleIdleCommand(command, true);
        finish(command);
    }
    return ds_Leave;
}

void UsbTask::CheckMediaOperation::run() { m_Task.checkMedia(); }

// Worker thread: adds the partitions to the player and names each, from the
// copy of the device taken when the operation was posted.
void UsbTask::checkMedia()
{
    const DeviceData device = m_CheckDevice;
    for (uint32_t i = 0; i < device.count; ++i) {
        m_Player->addPartition(static_cast<int>(i), device.paths[i]);
    }
    // Names are set in a second pass, after all partitions have been added. A Zune keeps
    // device.name, while identityOf() overwrites it for a disk.
    for (uint32_t j = 0; j < device.count; ++j) {
        std::string name = device.name;
        const std::string identity = identityOf(device, j, name);
        m_Player->setPartitionNames(static_cast<int>(j), identity, name);
    }
}

// "usb" + the MD5 of the (real) mount path + "-j" unless the file system
// at the mount root has a UUID: then its MD5 + "pj", the same for one stick
// in either port. A disk's name is its volume label ("?" when the path
// cannot be opened, "err" when the label cannot be read).
std::string UsbTask::identityOf(const DeviceData& device, uint32_t partition, std::string& label) const
{
    const std::string& path = device.paths[partition];
    // The fallback identity depends on the mount path: partition 1 gives "usb", 32 hex digits and
    // "-1". With a UUID it becomes 32 hex digits and "p1".
    std::string identity = "usb" + MD5::hexDigest(path) + "-" + std::to_string(partition);
    if (device.kind != dk_Disk) {
        return identity;
    }
    label = "?";
    LinuxCardControl control;
    if (control.open(path)) {
        if (!control.label(label)) {
            label = "err";
        }
        const std::string source = LinuxCardControl::mountSource(path);
        std::string uuid;
        // Every step may fail without harm to the result: with no mount source, no UUID tag or an
        // empty one, the path-based identity stands.
        if (!source.empty() && LinuxCardControl::probeTag(source, "UUID", uuid) && !uuid.empty()) {
            identity = MD5::hexDigest(uuid) + "p" + std::to_string(partition);
        }
        control.close();
    }
    return identity;
}

}}}}
