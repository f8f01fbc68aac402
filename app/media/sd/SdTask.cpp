/*
 * Runs one card slot as two nested state machines on the task's thread: the outer one waits for a
 * card, the inner one takes it from insertion through check and play to removal. Each state serves
 * incoming commands itself and returns the next state. The slow reading of the card runs on the
 * worker, which works on a path and flags copied before it is posted and shares the diagnosis
 * record under a lock. A removal can arrive while the worker is busy, so the card state is left
 * only once the worker is idle.
 */
#include "app/media/sd/SdTask.h"

#include <cstdio>
#include <cstring>

#include "app/media/sd/LinuxCardControl.h"
#include "common/errors/Assert.h"
#include "common/utils/MD5.h"
#include "common/utils/MountedMediaRoots.h"

namespace qrn { namespace halden2 { namespace media { namespace sd {

namespace ipc = qrn::common::ipc;
using qrn::common::utils::MountedMediaRoots;

namespace {

const char* const THREAD_NAME = "qrn.halden2.media.SdTask";
const char* const WORKER_NAME = "qrn.halden2.media.SdTask.Worker";
const int32_t MSG_CHECKING = 1;
const int32_t MSG_INSERTED = 2;
const int32_t MSG_EJECTED = 4;

// A name ending in '2' is device 4, any other is device 3: "qrn.media.sd2" gives 4. The empty test
// comes first because back() on an empty string is undefined.
int slotDevice(const std::string& name) { return !name.empty() && name.back() == '2' ? 4 : 3; }

}

// The player takes a reference to m_Worker, and m_Control may point into m_OwnControl, so the
// order in which the header declares these members matters. A control passed in stays the caller's
// and must outlive the task.
SdTask::SdTask(const std::string& name, const std::string& taskObjectName, CardControl* control)
    : DeviceTask(THREAD_NAME), Loggable(name, 0), m_NewMedium(false), m_MediumFlags(0), m_MediumType(0),
      m_DiagInfo(), m_Worker(WORKER_NAME), m_Player(new common::FSPlayer(name, *this, m_Worker)),
      m_CheckMedia(*this), m_OwnControl(control == nullptr ? new LinuxCardControl() : nullptr),
      m_Control(control == nullptr ? m_OwnControl.get() : control), m_DeviceId(slotDevice(name)),
      m_CheckFlags(0)
{
    bindTaskEnd(taskObjectName);
}

// The thread is stopped here, while the members and the overrides of body and cleanUp still exist;
// the base class destructor would be too late.
SdTask::~SdTask() { stopAndJoin(); }

void SdTask::body()
{
    receiveNext();
    int state = st_Init;
    for (;;) {
        switch (state) {
        case st_Init:
            state = stateInit();
            break;
        case st_Empty:
            state = stateEmpty();
            break;
        default:
            state = stateCard();
            break;
        }
    }
}

// After the stop: the worker finishes what it runs, the card goes.
void SdTask::cleanUp()
{
    if (m_Player->isActive()) {
        m_Player->startEject();
    }
    // The transfers are dispatched in full, not reduced, so that the worker gets to see its own
    // while it winds down. finishEject follows once nothing runs on the card any more.
    while (m_Worker.workerActive()) {
        dispatch(nextTransfer(), false);
    }
    m_Player->finishEject();
    unregisterMount();
}

void SdTask::enter(const char* name) { logLevel(3, "%s", name); }

void SdTask::postMessage(int32_t kind, int32_t value, int32_t value2)
{
    common::Message m = {kind, 0, value, value2};
    post(m);
}

void SdTask::nextCommand(Command& command, bool reduced)
{
    for (;;) {
        ipc::Transfer* transfer = nextTransfer();
        if (asCommand(transfer, command)) {
            return;
        }
        dispatch(transfer, reduced);
    }
}

// Offers a transfer to one taker after another and stops at the first that accepts it. The
// worker's answer is dropped here, so a state that waits for the worker's completion must ask
// workerCheck itself before calling this. A null transfer is ignored.
void SdTask::dispatch(ipc::Transfer* transfer, bool reduced)
{
    if (transfer == nullptr || m_Player->handleEvent(transfer) || transmissionDone(transfer) || reduced) {
        return;
    }
    m_Worker.workerCheck(transfer);
}

bool SdTask::handleTaskCommand(Command& command, bool blank)
{
    if (command.id == c_QueryDiagInfo) {
        // The record is copied under the lock and the reply is filled from the copy, so the worker
        // is not held up while the reply is built.
        uint8_t copy[DIAG_SIZE];
        {
            std::lock_guard<std::mutex> lock(m_DiagLock);
            std::memcpy(copy, m_DiagInfo, DIAG_SIZE);
        }
        command.out.storeBlob(copy, DIAG_SIZE);
        return true;
    }
    if (blank) {
        return m_Player->handleBlankCommand(command.id, command.in, command.out);
    }
    return m_Player->handleGeneralCommand(command.id, command.in, command.out);
}

void SdTask::readMediumAdded(Command& command)
{
    m_MediumFlags = command.in.getInt();
    // Flags of 0x50000 are FLAG_OPENED (0x10000) plus FLAG_NEW (0x40000): the medium counts as
    // new, and the check later writes 1 to byte 17 of the record.
    m_NewMedium = (m_MediumFlags & FLAG_NEW) != 0;
    // Read and dropped to move on to the path, which comes third in the command.
    command.in.getInt();
    // A failed medium comes without a path; reading past the end gives "".
    // The card is mounted and opened by the checked real path only; a
    // refused path leaves none, as for a failed medium.
    const std::string reported = command.in.getString();
    m_MountPath.clear();
    if (!reported.empty() && !MountedMediaRoots::normaliseMountPath(reported, m_MountPath)) {
        logLevel(4, "Mount path '%s' refused", reported.c_str());
    }
}

void SdTask::registerMount()
{
    if ((m_MediumFlags & FLAG_UNUSABLE) == 0 && !m_MountPath.empty()) {
        MountedMediaRoots::set(m_DeviceId, {m_MountPath});
        // What the process's players may now open, as the registry holds it.
        std::string roots;
        for (const std::string& root : MountedMediaRoots::roots()) {
            roots += " " + root;
        }
        logLevel(3, "Mounted media roots:%s", roots.c_str());
    } else {
        // An unusable card or a refused path also removes the roots an earlier card left for this
        // slot.
        MountedMediaRoots::clear(m_DeviceId);
    }
}

void SdTask::unregisterMount() { MountedMediaRoots::clear(m_DeviceId); }

int SdTask::stateInit()
{
    enter("Init");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    for (;;) {
        Command command;
        // Reduced dispatch is enough here: the worker was asserted idle on entry, and this state
        // posts nothing to it.
        nextCommand(command, true);
        int next = -1;
        if (command.id == c_MediumAdded) {
            readMediumAdded(command);
            registerMount();
            next = st_Card;
        } else if (command.id == c_Eject) {
            unregisterMount();
            next = st_Empty;
        } else {
            handleTaskCommand(command);
        }
        finish(command);
        if (next >= 0) {
            return next;
        }
    }
}

int SdTask::stateEmpty()
{
    enter("Empty");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    postMessage(MSG_EJECTED, 0, 0);
    m_MediumType = 0;
    {
        std::lock_guard<std::mutex> lock(m_DiagLock);
        m_DiagInfo[16] = 0;
        m_DiagInfo[17] = 0;
    }
    for (;;) {
        Command command;
        nextCommand(command, true);
        const bool added = command.id == c_MediumAdded;
        if (added) {
            readMediumAdded(command);
            registerMount();
        } else if (command.id == c_Eject) {
            unregisterMount();
        } else {
            handleTaskCommand(command);
        }
        finish(command);
        // The state changes only after finish, so the insertion is answered before the card states
        // begin their work.
        if (added) {
            return st_Card;
        }
    }
}

int SdTask::stateCard()
{
    enter("Card");
    int child = cs_WaitInit;
    while (child != cs_Leave) {
        switch (child) {
        case cs_WaitInit:
            child = stateCardWaitInit();
            break;
        case cs_WaitLanguage:
            child = stateCardWaitLanguage();
            break;
        case cs_CheckMedia:
            child = stateCardCheckMedia();
            break;
        case cs_Play:
            child = stateCardPlay();
            break;
        case cs_WaitBlank:
            child = stateCardWaitBlank();
            break;
        case cs_PrepareLeave:
            child = stateCardPrepareLeave();
            break;
        default:
            child = stateCardWaitAsync();
            break;
        }
    }
    // Every way out of the card states ends here with the worker idle, which stateEmpty asserts
    // again on entry. A card inserted while the old one was still leaving does not come this way;
    // it goes back to cs_WaitInit inside the loop.
    m_Player->finishEject();
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    return st_Empty;
}

int SdTask::stateCardWaitInit()
{
    enter("Card.WaitInit");
    postMessage(MSG_CHECKING, m_NewMedium, 0);
    if (!m_Worker.workerActive()) {
        return cs_WaitLanguage;
    }
    const bool eject = serveUntilEject([this](ipc::Transfer* transfer) {
        dispatch(transfer, false);
        return !m_Worker.workerActive();
    });
    return eject ? cs_PrepareLeave : cs_WaitLanguage;
}

int SdTask::stateCardWaitLanguage()
{
    enter("Card.WaitLanguage");
    // The language may have been set by a command served earlier, even before the card came; then
    // there is nothing to wait for.
    if (hasLanguage()) {
        return cs_CheckMedia;
    }
    for (;;) {
        Command command;
        nextCommand(command);
        const bool eject = command.id == c_Eject;
        bool handled = false;
        if (eject) {
            unregisterMount();
        } else {
            handled = handleTaskCommand(command);
        }
        finish(command);
        if (eject) {
            return cs_PrepareLeave;
        }
        // Only a command that was handled can have brought the language, so the test is made after
        // each of those. An eject leaves without a check ever being posted.
        if (handled && hasLanguage()) {
            return cs_CheckMedia;
        }
    }
}

int SdTask::stateCardCheckMedia()
{
    enter("Card.CheckMedia");
    QRN_ASSERT_FATAL(!m_Worker.workerActive());
    // The operation works on copies: a new report may come while it runs.
    m_CheckPath = m_MountPath;
    m_CheckFlags = m_MediumFlags;
    m_Worker.workerPost(&m_CheckMedia);
    const bool eject = serveUntilEject([this](ipc::Transfer* transfer) {
        // Asked before dispatch, which would pass the completion to the worker but not report it,
        // and the wait would go on.
        if (m_Worker.workerCheck(transfer)) {
            return true;
        }
        dispatch(transfer, false);
        return false;
    });
    // The operation may still be running at this point; cs_PrepareLeave sees the busy worker and
    // goes on to cs_WaitAsync.
    if (eject) {
        return cs_PrepareLeave;
    }
    if ((m_MediumFlags & FLAG_UNUSABLE) != 0) {
        m_MediumType = smt_Unusable;
        return cs_WaitBlank;
    }
    m_Player->finishMediumCheck();
    m_MediumType = static_cast<uint8_t>(m_Player->getPartitionState(0));
    // The two following states assert opposite things about m_MediumType: play needs
    // smt_FileSystem, the blank wait anything else. Partition 0 is the one the check fills, so its
    // state and the readiness test have to agree.
    return m_Player->isAnyPartitionReady() ? cs_Play : cs_WaitBlank;
}

int SdTask::stateCardPlay()
{
    enter("Card.Play");
    QRN_ASSERT_FATAL(m_MediumType == smt_FileSystem);
    postMessage(MSG_INSERTED, m_NewMedium, smt_FileSystem);
    m_Player->activate();
    for (;;) {
        Command command;
        nextCommand(command);
        if (command.id == c_Eject) {
            finish(command);
            unregisterMount();
            m_Player->startEject();
            return cs_PrepareLeave;
        }
        // The task's own and the player's general commands are tried first; what they do not
        // handle goes to the player as a playback or browsing command.
        if (!handleTaskCommand(command)) {
            m_Player->handleCommand(command.id, command.in, command.out);
        }
        finish(command);
    }
}

int SdTask::stateCardWaitBlank()
{
    enter("Card.WaitBlank");
    QRN_ASSERT_FATAL(m_MediumType != smt_FileSystem);
    postMessage(MSG_INSERTED, m_NewMedium, m_MediumType);
    // Nothing on the card plays until it goes: a play ends with no playable
    // track, as on a card whose files do not play.
    serveUntilEject(
        [this](ipc::Transfer* transfer) {
            dispatch(transfer, false);
            // Never ends the wait, so an eject is the one way out of it and the result needs no
            // test.
            return false;
        },
        true);
    return cs_PrepareLeave;
}

bool SdTask::serveUntilEject(const std::function<bool(ipc::Transfer*)>& other, bool blank)
{
    for (;;) {
        ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (!asCommand(transfer, command)) {
            // The null test stands before the call, so `other` never gets a null transfer.
            if (transfer != nullptr && other(transfer)) {
                return false;
            }
            continue;
        }
        const bool eject = command.id == c_Eject;
        if (eject) {
            unregisterMount();
        } else {
            handleTaskCommand(command, blank);
        }
        finish(command);
        if (eject) {
            return true;
        }
    }
}

int SdTask::stateCardPrepareLeave()
{
    logLevel(3, "Card.PrepareLeave");
    postMessage(MSG_EJECTED, 0, 0);
    // With an idle worker the card can go at once; otherwise its transfers must be served until it
    // is done.
    return m_Worker.workerActive() ? cs_WaitAsync : cs_Leave;
}

int SdTask::stateCardWaitAsync()
{
    enter("Card.WaitAsync");
    bool reenter = false;
    while (m_Worker.workerActive()) {
        ipc::Transfer* transfer = nextTransfer();
        Command command;
        if (!asCommand(transfer, command)) {
            dispatch(transfer, false);
            continue;
        }
        if (command.id == c_MediumAdded) {
            readMediumAdded(command);
            registerMount();
            // The last report wins: an insertion followed by an eject leaves the slot empty, an
            // eject followed by an insertion starts over with the new card. Either way the old
            // card's finishEject comes first.
            reenter = true;
        } else if (command.id == c_Eject) {
            unregisterMount();
            reenter = false;
        } else {
            handleTaskCommand(command);
        }
        finish(command);
    }
    m_Player->finishEject();
    return reenter ? cs_WaitInit : cs_Leave;
}

void SdTask::CheckMediaOperation::run() { m_Task.checkMedia(); }

// Worker thread: reads the card into partition 0 and names it.
void SdTask::checkMedia()
{
    const bool usable = (m_CheckFlags & FLAG_UNUSABLE) == 0;
    if (usable) {
        m_Player->addPartition(0, m_CheckPath);
    }
    // The fallback name is "sd" and a digest of the volume key, so a card without readable
    // identity data keeps its name across insertions for as long as its key does.
    std::string identity = "sd" + qrn::common::utils::MD5::hexDigest(m_Control->volumeKey(m_CheckPath));
    std::string volume = "?";
    uint8_t record[DIAG_SIZE];
    {
        // The card is read with the lock free: the record is copied, changed in the copy and
        // written back whole, so a query sees the old or the new record and nothing between.
        std::lock_guard<std::mutex> lock(m_DiagLock);
        std::memcpy(record, m_DiagInfo, DIAG_SIZE);
    }
    if (m_Control->open(m_CheckPath)) {
        record[16] = 3;
        record[17] = (m_CheckFlags & FLAG_OPENED) != 0 ? 1 : 0;
        uint32_t words[4] = {};
        uint8_t kind = 0;
        bool known = m_Control->identityA(words);
        // The second request is made only when the first fails, and its kind then replaces the 3
        // set above.
        if (!known && m_Control->identityB(words, kind)) {
            record[16] = kind;
            known = true;
        }
        if (known) {
            // Four words of eight digits and the terminating zero: 4 * 8 + 1 = 33.
            char text[33];
            std::snprintf(text, sizeof text, "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
            identity = text;
            std::memcpy(record, words, sizeof words);
        }
        if (!m_Control->label(volume)) {
            // "err" marks a label that could not be read, while "?" remains when the path could
            // not be opened at all.
            volume = "err";
        }
        m_Control->close();
    }
    {
        std::lock_guard<std::mutex> lock(m_DiagLock);
        std::memcpy(m_DiagInfo, record, DIAG_SIZE);
    }
    if (usable) {
        // Names go to the partition added at the start, so an unusable card, which adds none, gets
        // none.
        m_Player->setPartitionNames(0, identity, volume);
    }
}

}}}}
