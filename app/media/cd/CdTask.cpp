/*
 * Runs the CD drive as a state machine on the task's own thread: body() repeats Empty, Disc and
 * Eject, and each state is a function that returns when it is left. The states get their input
 * from next(), which sorts transfers into commands, timers, worker results and drive events and
 * deals with the rest itself. A command is worked on by the state, by handleTaskCommand() or by
 * the player, and then answered with finish(). A data disc has child states of its own, and its
 * medium check runs on a worker thread.
 */
#include "app/media/cd/CdTask.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "app/media/cd/CdText.h"
#include "app/media/sd/LinuxCardControl.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/utils/MountedMediaRoots.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/system/itr/ItrDrive.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::common::utils::MountedMediaRoots;

namespace {

const int32_t c_Eject = 1;
const int32_t c_MediumAdded = 9;
const int32_t c_SetLanguage = 10;
const int32_t c_QueryDiagInfo = 112;
const uint32_t DIAG_SIZE = 18;
const uint32_t REQUEST_TIMEOUT_MS = 3000;
// One above the highest child number, 9, so it ends the loop in stateDiscData() without matching a
// child.
const int LEAVE_DATA = 10;

enum TopState { st_Empty, st_Disc, st_Eject };


bool isLoading(int32_t status) { return status == 2 || status == 10; }
// Statuses 0, 1, 8 and 9 are outside, so none of them starts a medium check in stateEmpty().
bool isInDrive(int32_t status) { return (status >= 2 && status <= 7) || status == 10; }

}


CdTask::CdTask(const std::string& name, ipc::Object* audioControl, const std::string& taskObjectName)
    : DeviceTask("qrn.halden2.media.CdTask"), CdEventReceiver(static_cast<Loggable&>(*this)), Loggable(name, 0),
      m_Drive(nullptr), m_AudioControl(audioControl), m_NewMedium(false), m_TrackChangePending(false),
      m_Worker("qrn.halden2.media.CdTask.Worker"), m_Player(new common::FSPlayer(name, *this, m_Worker)),
      m_CheckMedia(*this), m_SkipDirection(0), m_PendingTrack(-1), m_TextDecoder(new common::StringDecoderICU(this))
{
    init(taskObjectName);
}

CdTask::~CdTask()
{
    // The thread is joined first, because it uses both objects until it ends.
    stopAndJoin();
    ipc::unlinkObject(m_Drive);
    ipc::unlinkObject(m_AudioControl);
}

void CdTask::init(const std::string& taskObjectName)
{
    // The drive object may be null: request() and callDrive() test for it, and the task then runs
    // without a drive.
    m_Drive = ipc::getNamedObject("qrn.media.cdm.app1");
    setEventObject(ipc::getNamedObject("qrn.media.cdm.app2"));
    bindTaskEnd(taskObjectName);
    audioControl({6});
}

void CdTask::body()
{
    // The event call is armed before stateEmpty() reads the drive status, so a change after that
    // reading still arrives as an event.
    armEvents();
    receiveNext();
    request(23, 2);
    request(34, 161);
    for (;;) {
        stateEmpty();
        stateDisc();
        stateEject();
    }
}

void CdTask::cleanUp()
{
    stopCorruptionTimer();
    if (m_Player->isActive()) {
        m_Player->startEject();
    }
    // The last argument makes next() return when the worker is done. Without it next() would
    // swallow that transfer and go on waiting, and the loop condition would not be looked at
    // again. finishEject() follows only when the worker is idle.
    while (m_Worker.workerActive()) {
        Input input;
        next(input, nullptr, true);
    }
    m_Player->finishEject();
    MountedMediaRoots::clear(DEVICE_ID);
}

void CdTask::postMessage(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    common::Message m = {kind, index, value, value2};
    post(m);
}

// Sends without an answer. A failure is only logged, so callers learn the outcome from later drive
// events.
void CdTask::request(int32_t req, int32_t argument)
{
    if (m_Drive == nullptr) {
        return;
    }
    RpcBuffer b;
    b.storeInt(req);
    b.storeInt(argument);
    if (!ipc::send(m_Drive, b, REQUEST_TIMEOUT_MS)) {
        logLevel(5, "drive request {%d, %d} not taken", req, argument);
    }
}

// Works with local buffers and the drive object only, which matters because checkMedia() reaches
// it from the worker thread through discIdentity().
bool CdTask::callDrive(int32_t req, int32_t argument, uint8_t* answer, uint32_t limit, uint32_t* length)
{
    // Zeroed first, so that a failed or short answer reads as zeros. callDriveInt() and the
    // diagnosis command rely on this and do not look at the result.
    std::memset(answer, 0, limit);
    if (length != nullptr) {
        *length = 0;
    }
    if (m_Drive == nullptr) {
        return false;
    }
    RpcBuffer b;
    b.storeInt(req);
    b.storeInt(argument);
    RpcBuffer reply(answer, limit);
    if (!ipc::call(m_Drive, b, reply, REQUEST_TIMEOUT_MS)) {
        logLevel(5, "drive call {%d, %d} not answered", req, argument);
        return false;
    }
    // The reported length is cut to the buffer, so callers can use it as a bound for reading
    // `answer`.
    if (length != nullptr) {
        *length = reply.getSize() < limit ? reply.getSize() : limit;
    }
    return true;
}

// Returns the first int of the answer for `which` 0, otherwise the second. A failed call gives 0,
// which stateEmpty() takes as no status yet and stateDisc() as a disc of neither kind.
int32_t CdTask::callDriveInt(int32_t req, int32_t argument, int which)
{
    uint8_t answer[8];
    callDrive(req, argument, answer, sizeof answer);
    RpcBuffer b(answer, sizeof answer, sizeof answer);
    const int32_t first = b.getInt();
    const int32_t second = b.getInt();
    return which == 0 ? first : second;
}

// Puts the codes into one message in the order given, so {4, 7, 9} is a single send and not three.
void CdTask::audioControl(std::initializer_list<int32_t> codes)
{
    if (m_AudioControl == nullptr) {
        return;
    }
    RpcBuffer b;
    for (int32_t c : codes) {
        b.storeInt(c);
    }
    ipc::send(m_AudioControl, b, REQUEST_TIMEOUT_MS);
}

// Two upper-case hex digits for each byte received: 0A FF becomes "0AFF", and a full answer of 10
// bytes gives 20 characters. A failed call leaves the length at 0 and the identity empty.
std::string CdTask::discIdentity()
{
    uint8_t answer[10];
    uint32_t length = 0;
    callDrive(19, 0, answer, sizeof answer, &length);
    std::string text;
    char hex[3];
    for (uint32_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", answer[i]);
        text += hex;
    }
    return text;
}

std::string CdTask::cdText(int32_t req, int32_t argument)
{
    uint8_t answer[512];
    uint32_t length = 0;
    // Request 20 is limited to 256 bytes, other requests to the whole buffer.
    callDrive(req, argument, answer, req == 20 ? 256 : 512, &length);
    // The answer is a string: it ends at its zero, inside the buffer.
    const std::string raw(reinterpret_cast<const char*>(answer), strnlen(reinterpret_cast<const char*>(answer), length));
    const std::string bytes = cdTextBytes(raw);
    return bytes.empty() ? std::string() : m_TextDecoder->decode(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Returns the next input a state has to act on. Pass `local` to hear a timer of the state's own,
// and `ownWorker` to hear the end of a worker operation; without the flag that end is consumed
// here.
void CdTask::next(Input& input, common::Timer* local, bool ownWorker)
{
    for (;;) {
        ipc::Transfer* transfer = nextTransfer();
        if (transfer == nullptr) {
            continue;
        }
        input.event = 0;
        if (asCommand(transfer, input.command)) {
            input.kind = Input::Cmd;
            return;
        }
        // Has to come before the general worker check further down, which would take the same
        // transfer and drop it.
        if (ownWorker && m_Worker.workerCheck(transfer)) {
            input.kind = Input::WorkerDone;
            return;
        }
        if (local != nullptr && local->expired(transfer)) {
            input.kind = Input::LocalTimer;
            return;
        }
        if (m_CorruptionTimer.expired(transfer)) {
            input.kind = Input::CorruptionTimer;
            return;
        }
        if (transmissionDone(transfer) || m_Player->handleEvent(transfer) || m_Worker.workerCheck(transfer)) {
            continue;
        }
        // An event of 0 means the receiver only re-armed its call or began a pause, so no state is
        // woken for it.
        if (takeEvent(transfer, input.event, input.value) && input.event != 0) {
            input.kind = Input::DriveEvent;
            return;
        }
    }
}

// Returns true when the command is dealt with. False lets dataPlay() and dataWaitAsync() pass it
// on to the player's handleCommand(); the other states just finish it.
bool CdTask::handleTaskCommand(Command& command, bool blank)
{
    if (command.id == c_QueryDiagInfo) {
        uint8_t diag[DIAG_SIZE];
        // The reply has its full 18 bytes even when the drive does not answer; they are then
        // zeros.
        callDrive(27, 0, diag, DIAG_SIZE);
        command.out.storeBlob(diag, DIAG_SIZE);
        return true;
    }
    if (command.id == c_MediumAdded) {
        command.in.getInt();
        const int32_t count = command.in.getInt();
        const std::string path = count > 0 ? command.in.getString() : std::string();
        // The disc is mounted and opened by the checked real path only.
        m_MountPath.clear();
        if (!command.in.hasError() && !path.empty() && !MountedMediaRoots::normaliseMountPath(path, m_MountPath)) {
            logLevel(4, "Mount path '%s' refused", path.c_str());
        }
        return true;
    }
    if (command.id == c_SetLanguage) {
        const uint32_t at = command.in.getPos();
        const std::string language = command.in.getString();
        if (!command.in.hasError()) {
            m_TextDecoder->setLanguage(language);
        }
        // The command goes on to the player below, so the read position and error state are put
        // back and the player can read the language from the start.
        command.in.clearError();
        command.in.setPos(at);
    }
    if (blank) {
        return m_Player->handleBlankCommand(command.id, command.in, command.out);
    }
    return m_Player->handleGeneralCommand(command.id, command.in, command.out);
}

// ------------------------------------------------------------------ Empty

int CdTask::stateEmpty()
{
    enter("Empty");
    enum Phase { Initial, Blank, Checking, Ejecting } phase = Initial;
    enum Sub { None, Loading, Reading } sub = None;
    common::Timer timer;
    int32_t status = callDriveInt(11, 0, 1);
    bool leave = false;
    // Moves on from Checking by the current status. Statuses other than 1, 2, 7, 8 and 10 count as
    // Reading.
    auto judge = [&] {
        if (status == 8) {
            postMessage(msg_Ejecting, 0);
            enter("Empty.Ejecting");
            phase = Ejecting;
        } else if (status == 1) {
            postMessage(msg_Ejected, 0);
            enter("Empty.Blank");
            m_NewMedium = false;
            phase = Blank;
        } else if (status == 7) {
            timer.stop();
            leave = true;
        } else if (isLoading(status)) {
            if (sub != Loading) {
                // Started only on entering Loading, so repeated loading statuses do not push the
                // timeout back.
                timer.start(LOADING_TIMEOUT_MS);
                sub = Loading;
                enter("Empty.Checking.Loading");
            }
        } else if (sub != Reading) {
            sub = Reading;
            enter("Empty.Checking.Reading");
        }
    };
    auto check = [&] {
        // Asked once per check and kept in the member, because the disc states send it again with
        // msg_Inserted.
        m_NewMedium = callDriveInt(15, 0, 0) == 1;
        postMessage(msg_Checking, 0, m_NewMedium);
        enter("Empty.Checking");
        phase = Checking;
        sub = None;
        judge();
    };
    // Applies the status to the current phase. Status 0 leaves Initial as it is, so nothing is
    // posted until the drive has reported something.
    auto look = [&] {
        if (phase == Initial && status != 0) {
            if (status == 1 || status == 8 || status == 9) {
                postMessage(msg_Ejected, 0);
            }
            enter("Empty.Blank");
            phase = Blank;
            if (isInDrive(status)) {
                check();
            }
        } else if (phase == Blank && isInDrive(status)) {
            check();
        } else if (phase == Checking) {
            judge();
        } else if (phase == Ejecting && status != 8) {
            postMessage(msg_Ejected, 0);
            enter("Empty.Blank");
            phase = Blank;
            if (isInDrive(status)) {
                check();
            }
        }
    };
    look();
    while (!leave) {
        Input input;
        next(input, &timer);
        if (input.kind == Input::Cmd) {
            if (input.command.id == c_Eject) {
                request(0, 0);
            } else {
                handleTaskCommand(input.command);
            }
            finish(input.command);
        } else if (input.kind == Input::DriveEvent) {
            if (input.event == 2) {
                status = input.value;
            } else if (input.event == 6 && input.value == 0) {
                postMessage(msg_DiscEvent, 0);
            }
        } else if (input.kind == Input::LocalTimer) {
            // The timer runs on when Loading turns into Reading, so an expiry counts only while
            // still Loading. A timeout reports the medium as inserted with state 0, but the wait
            // for status 7 goes on.
            if (sub == Loading) {
                enter("Empty.Checking.Loading: timeout");
                postMessage(msg_Inserted, 0, m_NewMedium, 0);
            }
            continue;
        } else {
            continue;
        }
        // Also reached after a command; with the status unchanged it finds nothing to do.
        look();
    }
    timer.stop();
    return st_Disc;
}

// ------------------------------------------------------------------ Disc

int CdTask::stateDisc()
{
    enter("Disc");
    // Kind 1 is handled as data and 2 as audio. Anything else, including the 0 of a failed call,
    // is served as a disc without playable content.
    const int32_t kind = callDriveInt(9, 0, 1);
    if (kind == 1) {
        stateDiscData();
    } else if (kind == 2) {
        stateDiscAudio();
    } else {
        stateDiscBogus();
    }
    return st_Eject;
}

int CdTask::stateDiscBogus()
{
    enter("Disc.Bogus");
    postMessage(msg_Inserted, 0, m_NewMedium, 0);
    // Nothing on the disc plays: a play ends with no playable track.
    serveUntilEject(nullptr, false, true);
    return st_Eject;
}

// Serves commands until an eject, which gives true, or until `other` accepts an input that is not
// a command, which gives false. The eject is answered but not sent to the drive: stateEject() does
// that once the disc states have let go of the medium.
bool CdTask::serveUntilEject(const std::function<bool(Input&)>& other, bool ownWorker, bool blank)
{
    for (;;) {
        Input input;
        next(input, nullptr, ownWorker);
        if (input.kind != Input::Cmd) {
            if (other && other(input)) {
                return false;
            }
            continue;
        }
        const bool eject = input.command.id == c_Eject;
        if (!eject) {
            handleTaskCommand(input.command, blank);
        }
        finish(input.command);
        if (eject) {
            return true;
        }
    }
}

int CdTask::stateEject()
{
    enter("Eject");
    postMessage(msg_Ejecting, 0);
    qrn::common::system::Thread::sleep(200);
    request(0, 0);
    for (bool done = false; !done;) {
        Input input;
        next(input);
        if (input.kind == Input::Cmd) {
            if (input.command.id == c_Eject) {
                request(0, 0);
            } else {
                handleTaskCommand(input.command);
            }
            finish(input.command);
        } else if (input.kind == Input::DriveEvent) {
            // Values 8 and 9 keep the loop waiting. Example: 8, 9, 1 posts msg_Ejected at 9, and 1
            // ends the loop. Values 2 to 7 and 10 end it too, and stateEmpty() then asks for the
            // status afresh.
            if (input.event == 2 && (input.value == 10 || (input.value >= 1 && input.value <= 7))) {
                done = true;
            } else if (input.event == 2 && input.value == 9) {
                postMessage(msg_Ejected, 0);
            } else if (input.event == 6 && input.value == 0) {
                postMessage(msg_DiscEvent, 0);
            }
        }
    }
    audioControl({6});
    postMessage(msg_Ejected, 0);
    return st_Empty;
}

// ------------------------------------------------------------------ Disc.Data

int CdTask::stateDiscData()
{
    enter("Disc.Data");
    request(24, 100);
    audioControl({4, 7, 9});
    int child = 0;
    while (child != LEAVE_DATA) {
        switch (child) {
        case 0: child = dataMount(); break;
        case 1: child = dataWaitLanguage(); break;
        case 2: child = dataCancelMount(); break;
        case 3: child = dataBogus(); break;
        case 4: child = dataCheckMedia(); break;
        case 5: child = dataWaitBlank(); break;
        case 6: child = dataPlay(); break;
        case 7: child = dataPrepareLeave(); break;
        case 8: child = dataWaitAsync(); break;
        default: child = dataUnmount(); break;
        }
    }
    audioControl({8, 9});
    // Done here and not in a child, so that each way out drops the mount root that dataMount() may
    // have set.
    MountedMediaRoots::clear(DEVICE_ID);
    return st_Eject;
}

int CdTask::dataMount()
{
    enter("Disc.Data.Mount");
    audioControl({11});
    for (;;) {
        Input input;
        next(input);
        if (input.kind != Input::Cmd) {
            continue;
        }
        const int32_t id = input.command.id;
        if (id != c_Eject) {
            handleTaskCommand(input.command);
        }
        finish(input.command);
        // The mount is still outstanding at this point, so the eject goes through
        // dataCancelMount() and not straight out.
        if (id == c_Eject) {
            return 2;
        }
        if (id == c_MediumAdded) {
            if (m_MountPath.empty()) {
                return 3;
            }
            // The root is registered before the language wait and the medium check, and only for a
            // path that passed the check.
            MountedMediaRoots::set(DEVICE_ID, {m_MountPath});
            return 1;
        }
    }
}

int CdTask::dataWaitLanguage()
{
    enter("Disc.Data.WaitLanguage");
    // The player outlives the disc, so a language set earlier lets the medium check start without
    // waiting.
    if (m_Player->getSortPredicate().hasLanguage()) {
        return 4;
    }
    for (;;) {
        Input input;
        next(input);
        if (input.kind != Input::Cmd) {
            continue;
        }
        const bool eject = input.command.id == c_Eject;
        if (!eject) {
            handleTaskCommand(input.command);
        }
        finish(input.command);
        if (eject) {
            // The disc is mounted by now, so the eject must pass through the leaving states, which
            // end in dataUnmount().
            return 7;
        }
        if (m_Player->getSortPredicate().hasLanguage()) {
            return 4;
        }
    }
}

// Waits for the c_MediumAdded that answers the mount, whether or not it brings a path, and only
// then unmounts. A further eject does not cut the wait short.
int CdTask::dataCancelMount()
{
    enter("Disc.Data.CancelMount");
    audioControl({8});
    for (;;) {
        Input input;
        next(input);
        if (input.kind != Input::Cmd) {
            continue;
        }
        const bool added = input.command.id == c_MediumAdded;
        handleTaskCommand(input.command);
        finish(input.command);
        if (added) {
            return 9;
        }
    }
}

int CdTask::dataBogus()
{
    enter("Disc.Data.Bogus");
    postMessage(msg_Inserted, 0, m_NewMedium, 0);
    audioControl({10});
    // Nothing on the disc plays: a play ends with no playable track.
    serveUntilEject(nullptr, false, true);
    return LEAVE_DATA;
}

int CdTask::dataCheckMedia()
{
    enter("Disc.Data.CheckMedia");
    // The worker must be idle here, since checkMedia() reads m_CheckPath on the worker thread
    // while the next line writes it.
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    // A copy for the worker: a c_MediumAdded served during the check rewrites m_MountPath.
    m_CheckPath = m_MountPath;
    m_Worker.workerPost(&m_CheckMedia);
    // An eject leaves while the check may still be running and skips finishMediumCheck();
    // dataPrepareLeave() then looks at the worker.
    if (serveUntilEject([](Input& input) { return input.kind == Input::WorkerDone; }, true)) {
        return 7;
    }
    m_Player->finishMediumCheck();
    return m_Player->isAnyPartitionReady() ? 6 : 5;
}

int CdTask::dataWaitBlank()
{
    enter("Disc.Data.WaitBlank");
    postMessage(msg_Inserted, 0, m_NewMedium, m_Player->getPartitionState(0));
    // Nothing on the disc plays until it goes: a play ends with no playable
    // track, as on a disc whose files do not play.
    serveUntilEject(nullptr, false, true);
    return 7;
}

int CdTask::dataPlay()
{
    enter("Disc.Data.Play");
    postMessage(msg_Inserted, 0, m_NewMedium, m_Player->getPartitionState(0));
    m_Player->activate();
    for (;;) {
        Input input;
        next(input);
        if (input.kind != Input::Cmd) {
            continue;
        }
        if (input.command.id == c_Eject) {
            audioControl({8});
            // The player begins its eject before the command is answered, so whoever sent it finds
            // playback already being wound up.
            m_Player->startEject();
            finish(input.command);
            return 7;
        }
        if (!handleTaskCommand(input.command)) {
            // The player writes its reply into the command's own buffer, so this has to happen
            // before finish().
            m_Player->handleCommand(input.command.id, input.command.in, input.command.out);
        }
        finish(input.command);
    }
}

int CdTask::dataPrepareLeave()
{
    enter("Disc.Data.PrepareLeave");
    // The disc must not be unmounted under a running worker operation, so a busy worker leads to
    // dataWaitAsync() first.
    return m_Worker.workerActive() ? 8 : 9;
}

int CdTask::dataWaitAsync()
{
    enter("Disc.Data.WaitAsync");
    while (m_Worker.workerActive()) {
        Input input;
        next(input);
        if (input.kind != Input::Cmd) {
            continue;
        }
        if (!handleTaskCommand(input.command)) {
            m_Player->handleCommand(input.command.id, input.command.in, input.command.out);
        }
        finish(input.command);
    }
    return 9;
}

int CdTask::dataUnmount()
{
    enter("Disc.Data.Unmount");
    // Coming from dataPrepareLeave() or dataWaitAsync(), the worker is idle, so the player's
    // clean-up does not run beside an operation on the disc.
    m_Player->finishEject();
    audioControl({12});
    return LEAVE_DATA;
}

void CdTask::CheckMediaOperation::run() { m_Task.checkMedia(); }

// Worker thread: the mounted disc into partition 0, named by the drive's
// identity and the ISO 9660 volume id.
void CdTask::checkMedia()
{
    m_Player->addPartition(0, m_CheckPath);
    std::string label;
    char resolved[PATH_MAX];
    // Symbolic links are resolved so that the mount is looked up by its real path. If that fails,
    // the path is used as it stands.
    const std::string canonical = ::realpath(m_CheckPath.c_str(), resolved) != nullptr ? resolved : m_CheckPath;
    const std::string device = sd::LinuxCardControl::mountSource(canonical);
    // Without a device or a label the partition is still added and named, with an empty label.
    if (device.empty() || !sd::LinuxCardControl::probeTag(device, "LABEL", label)) {
        label.clear();
    }
    // At most 63 bytes are kept: a label of 70 loses its last 7.
    if (label.size() > 63) {
        label.resize(63);
    }
    m_Player->setPartitionNames(0, discIdentity(), label);
}

}}}}
