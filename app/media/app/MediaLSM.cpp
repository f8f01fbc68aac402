/*
 * Keeps the media's last state per user: loads it from persistence into media that appear, stores
 * it again on request, and copies, resets or switches users. Entry points mostly set request bits;
 * the work runs under the application mutex, where events and completions lead into handleRequests
 * and check. One buffer, m_Buffer, carries loads, stores and erases, so m_BufferStatus admits one
 * operation at a time and its completion starts the next step. The order is fixed: configure,
 * stored user, root, then the known media slot by slot. A save walks the slots and ends with the
 * root.
 */
#include "app/media/app/MediaLSM.h"

#include <cstring>
#include <string>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/LanguageCode.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MediumState.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "common/utils/Paths.h"
#include "platform/deviceconfig/core/DeviceInfo.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::dispatch::SemaphoreEvent;
using qrn::common::dispatch::TimerEvent;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::MutexGuard;
using persistence::client::PersClient;
using persistence::client::PersConfigItem;

namespace {

// Device and medium of each slot 0..6.
const int32_t SLOT_MEDIA[MediaLSM::SLOT_COUNT][2] = {
    {di_Disc, 0}, {di_Card1, 0}, {di_Card2, 0}, {di_Usb1, 0}, {di_Usb1, 1}, {di_Usb2, 0}, {di_Usb2, 1}};
// Indexed by slot, so its order follows SLOT_MEDIA. mixFileName builds file names from it;
// reordering it would make files already written belong to other slots.
const char SLOT_LETTERS[] = "ABCDEFG";

enum TimerId { tm_Save = 1, tm_Tick = 2, tm_UcCheck = 3 };
// Ids that consumeEvent switches on. ev_Request, ev_UcMemory and ev_File belong to semaphores that
// live as long as this object; the others are given by waitForPersistence to the event of a single
// persistence request.
enum EventId {
    ev_Request = 1,
    ev_Stored = 2,
    ev_Loaded = 3,
    ev_Configured = 4,
    ev_UcMemory = 5,
    ev_File = 6,
    ev_UserLoaded = 7,
    ev_Erased = 8,
};

// Modes 16 to 19, both ends included, mark a medium whose state has a second part that is kept in
// a file. Mode 19 sends a slot through the mix loading steps, mode 20 does not.
bool isDeviceMixMode(int32_t devicePlayMode)
{
    return devicePlayMode >= 16 && devicePlayMode <= 19;
}

}

MediaLSM::MediaLSM(MediaApplication* application)
    : Loggable("qrn.media.LSM", 4), m_App(application), m_UcMemoryAccess(application->getComClient()),
      m_HardwareInfoThread(*this)
{
    m_Rpc.init(m_Buffer, BUFFER_SIZE);
    m_RequestSemaphore = qrn::common::ipc::createCountingSemaphore(0);
    m_RequestEvent = std::make_unique<SemaphoreEvent>(m_RequestSemaphore, ev_Request, this);
    m_SaveTimer = std::make_unique<TimerEvent>(this, tm_Save);
    m_TickTimer = std::make_unique<TimerEvent>(this, tm_Tick);
    m_UcCheckTimer = std::make_unique<TimerEvent>(this, tm_UcCheck);
    m_UcMemorySemaphore = qrn::common::ipc::createCountingSemaphore(0);
    m_UcMemoryEvent = std::make_unique<SemaphoreEvent>(m_UcMemorySemaphore, ev_UcMemory, this);
    m_UcMemoryLogic = std::make_unique<UcMemoryLogic>(&m_UcMemoryAccess, m_UcMemoryEvent.get());
    m_FileIOSemaphore = qrn::common::ipc::createCountingSemaphore(0);
    m_FileIOEvent = std::make_unique<SemaphoreEvent>(m_FileIOSemaphore, ev_File, this);
    m_FileIOThread.setCompletionSemaphore(m_FileIOSemaphore);
}

MediaLSM::~MediaLSM()
{
    m_UcMemoryAccess.detach();
    // The threads end before the events and semaphores they signal: the file thread releases
    // m_FileIOSemaphore, and the hardware thread posts through m_RequestSemaphore.
    m_FileIOThread.stop();
    m_FileIOThread.join();
    m_HardwareInfoThread.join();
    m_FileIOEvent.reset();
    m_RequestEvent.reset();
    m_TickTimer.reset();
    m_SaveTimer.reset();
    m_UcCheckTimer.reset();
    m_UcMemoryEvent.reset();
    m_PendingRequest.reset();
    // Outstanding persistence requests complete (stopped) before the buffers go.
    m_PersClient.reset();
    qrn::common::ipc::unlinkObject(m_PendingObject);
    qrn::common::ipc::unlinkObject(m_FileIOSemaphore);
    qrn::common::ipc::unlinkObject(m_UcMemorySemaphore);
    qrn::common::ipc::unlinkObject(m_RequestSemaphore);
}

// Finds the slot of a medium by a linear search of SLOT_MEDIA. Disc medium 0 gives slot 0 and
// di_Usb2 medium 1 gives slot 6; a pair that is not in the table, such as di_Card1 medium 1, gives
// NO_SLOT and has no last state.
uint8_t MediaLSM::slotOf(int32_t deviceId, int32_t mediumIndex)
{
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (SLOT_MEDIA[slot][0] == deviceId && SLOT_MEDIA[slot][1] == mediumIndex) {
            return slot;
        }
    }
    return NO_SLOT;
}

bool MediaLSM::isLsmMedium(int32_t deviceId, int32_t mediumIndex) const
{
    return slotOf(deviceId, mediumIndex) != NO_SLOT;
}

// The name is the user's digit followed by the slot's letter: user 2 and slot 3 end in "2D".
// Callers pass a user below USER_COUNT and a slot below SLOT_COUNT; the single digit and the
// letter table hold no more.
std::string MediaLSM::mixFileName(uint8_t user, uint8_t slot)
{
    return qrn::common::utils::Paths::resolve(std::string(qrn::common::utils::Paths::MIX_STATE) +
                                              static_cast<char>('0' + user) + SLOT_LETTERS[slot]);
}

// ---------------------------------------------------------------- entry points

void MediaLSM::start()
{
    notifyCall("start");
    // check() returns at once until this is set, so nothing is configured or loaded before the
    // start.
    m_Started = true;
    qrn::common::utils::Paths::makeDirectories(qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::MEDIA));
    m_RequestEvent->start();
    m_FileIOEvent->start();
    if (!attachMaster()) {
        // The media must not wait for it: every load completes empty and
        // the master is looked for again while the unit runs.
        logLevel(5, "No persistence master %s, the last state starts empty", PersClient::MASTER_NAME);
    }
    m_UcMemoryAccess.subscribe();
    m_UcMemoryEvent->start();
    m_UcMemoryLogic->start();
    // The first request sets the driver going: it finds nothing configured and begins with
    // configure(). With no master attached the steps run all the same and complete as failed.
    postRequest(rq_Check);
    m_HardwareInfoThread.start();
    m_FileIOThread.start();
    // The tick is a single shot that timerFired arms again after its work; the check timer repeats
    // by itself.
    m_TickTimer->setTimer(TICK_MS, false);
    m_UcCheckTimer->setTimer(UC_CHECK_MS, true);
}

void MediaLSM::requestSave()
{
    notifyCall("requestSave");
    postRequest(rq_SaveSoon);
}

void MediaLSM::requestSaveAndReport()
{
    notifyCall("requestSaveAndReport");
    // Both bits go in one post, so the handler that takes the save also sees the report. It then
    // writes the vehicle memory's time first, and saveRoot reports READY_LAST_STATE.
    postRequest(rq_Report | rq_SaveNow);
}

void MediaLSM::mediumUpdated()
{
    notifyCall("mediumUpdated");
    postRequest(rq_Check);
}

// Only a medium that has a slot and is still ready is reported lost to the vehicle memory logic.
// The check is posted in either case, after the mutex is released.
void MediaLSM::mediumChanged(int32_t deviceId, int32_t mediumIndex)
{
    notifyCall("mediumChanged", deviceId, mediumIndex);
    const uint8_t slot = slotOf(deviceId, mediumIndex);
    if (slot != NO_SLOT) {
        MutexGuard guard(m_App->getMutex());
        const MediumState* medium = m_App->getMediumState(deviceId, mediumIndex);
        if (medium && medium->isReady()) {
            m_UcMemoryLogic->deviceLost(slot);
        }
    }
    postRequest(rq_Check);
}

// The number passed is only logged; performUserChange asks the application for the user. The
// change is posted before the save, because the save must run with m_SaveBeforeChange set: its
// root is what clears that flag. In the other order the save could be taken first, and the change
// would wait for some later save.
void MediaLSM::changeProfile(int32_t user)
{
    notifyCall("changeProfile", user);
    postRequest(rq_UserChange);
    postRequest(rq_SaveNow);
}

void MediaLSM::copyProfile(int32_t user)
{
    notifyCall("copyProfile", user);
    {
        // The target is set before the request is posted, and startCopy takes it under the same
        // mutex. A second call that comes before then replaces the first target.
        MutexGuard guard(m_RequestMutex);
        m_CopyTarget = static_cast<uint8_t>(user);
    }
    postRequest(rq_Copy);
}

void MediaLSM::resetProfiles(int32_t userMask)
{
    notifyCall("resetProfiles", userMask);
    {
        MutexGuard guard(m_RequestMutex);
        // Masks add up until startReset takes them: calls with 1 and 4 before that reset users 0
        // and 2 in one run.
        m_UserResetBitfield |= static_cast<uint8_t>(userMask);
    }
    postRequest(rq_Reset);
}

// Like trackChanged and playStatusChanged, this sets a mark instead of posting a request. It needs
// the application mutex because the timer and the events use the same logic object under it.
void MediaLSM::requestUcMemoryUpdate()
{
    notifyCall("requestUcMemoryUpdate");
    MutexGuard guard(m_App->getMutex());
    m_UcMemoryLogic->setMark(UcMemoryLogic::mk_FullSave);
}

void MediaLSM::trackChanged()
{
    notifyCall("trackChanged");
    MutexGuard guard(m_App->getMutex());
    m_UcMemoryLogic->setMark(UcMemoryLogic::mk_Track);
}

void MediaLSM::playStatusChanged()
{
    notifyCall("playStatusChanged");
    MutexGuard guard(m_App->getMutex());
    m_UcMemoryLogic->setMark(UcMemoryLogic::mk_Time);
}

void MediaLSM::logCurrentUser()
{
    if (m_CurrentUser >= USER_COUNT) {
        log("qrn.media.LSM: current user %i: not possible", m_CurrentUser);
        return;
    }
    const LsmUser& user = m_Users[m_CurrentUser];
    log("qrn.media.LSM: current user %i: lang=%s, avLsm=%i", m_CurrentUser, user.language.c_str(), user.available);
}

// Bits posted several times before they are handled merge into one, but each post releases the
// semaphore. handleRequests may therefore run and find nothing left to do. The bits have their own
// mutex, so the hardware thread can post without taking the application's.
void MediaLSM::postRequest(uint32_t bits)
{
    {
        MutexGuard guard(m_RequestMutex);
        m_Requests |= bits;
    }
    qrn::common::ipc::releaseSemaphore(m_RequestSemaphore);
}

// Clears all the given bits and tells whether at least one was set. A caller that may have to
// leave a request for later looks with isPending first.
bool MediaLSM::takeRequest(uint32_t bits)
{
    MutexGuard guard(m_RequestMutex);
    const bool taken = (m_Requests & bits) != 0;
    m_Requests &= ~bits;
    return taken;
}

bool MediaLSM::isPending(uint32_t bits)
{
    MutexGuard guard(m_RequestMutex);
    return (m_Requests & bits) != 0;
}

// Fetches the device info on its own thread, so start() does not wait for it. The request that
// follows has the main side apply the info and join this thread.
void MediaLSM::HardwareInfoThread::run()
{
    deviceconfig::core::DeviceInfo::getInstance(false);
    m_Owner.postRequest(rq_HardwareInfo);
}

// ---------------------------------------------------------------- helpers

bool MediaLSM::attachMaster()
{
    // The look-up only proves that the master exists, so the reference is given back at once. A
    // client whose init fails is dropped again; a non-null m_PersClient therefore means one that
    // was initialised.
    qrn::common::ipc::Object* master = qrn::common::ipc::getNamedObject(PersClient::MASTER_NAME);
    if (master == nullptr) {
        return false;
    }
    qrn::common::ipc::unlinkObject(master);
    m_PersClient = std::make_unique<PersClient>(CLIENT_ID, nullptr, nullptr);
    if (!m_PersClient->init()) {
        // Gone since the look-up: the same as never found.
        m_PersClient.reset();
        return false;
    }
    return true;
}

// A master that registers after the start: once nothing else runs, its root
// is read (readLateRoot).
void MediaLSM::lookForLateMaster()
{
    // attachMaster comes last on purpose. Once it has set m_PersClient this method returns early,
    // so a client attached while the root could not be read would never lead to the late read
    // here.
    if (m_PersClient || !mayReadLateRoot() || !attachMaster()) {
        return;
    }
    logLevel(3, "Persistence master %s registered, the last state is kept from now on", PersClient::MASTER_NAME);
    readLateRoot();
}

// The late read uses the shared buffer and clears m_RootLoaded, so it must not start during a
// load, save, erase or user change. Each term rules out one of these.
bool MediaLSM::mayReadLateRoot() const
{
    return m_RootLoaded && m_BufferStatus == BufferIdle && m_SaveState == NO_SLOT && !m_UserChangePending &&
           !m_SaveBeforeChange && m_EraseUser == NO_USER;
}

// The items of a master whose root the memory does not have are configured
// and its root read, so that the saves from then on keep what it holds for
// the other users and the absent media. The media already usable stay as
// they are; they are stored at the next save.
void MediaLSM::readLateRoot()
{
    // Clearing m_Configured and m_RootLoaded sends check() through configuring and root loading
    // again. m_LateMaster changes that path in two places: handleRequests skips the stored user,
    // and loadRoot hands over to loadLateRoot. Saves stay pending meanwhile, as they need
    // m_RootLoaded.
    m_LateMaster = true;
    m_Configured = false;
    m_RootLoaded = false;
    m_MasterSilent = false;
    postRequest(rq_Check);
}

// A save while the root in use is not the master's (it did not answer when
// the root was read): the master is asked for its root first, once per save,
// and the save follows whatever it answered.
bool MediaLSM::askForMastersRoot()
{
    if (m_RootFromMaster || !m_PersClient || m_LateRootAsked || !mayReadLateRoot()) {
        return false;
    }
    // The save request that led here stays pending and comes back once the read has ended. This
    // flag then lets it through; without it a silent master would be asked again and again and the
    // save would not begin. prepareSave clears it for the next save.
    m_LateRootAsked = true;
    log("Asking persistence master %s for the root", PersClient::MASTER_NAME);
    readLateRoot();
    return true;
}

bool MediaLSM::persistenceReachable() const
{
    return m_PersClient && !m_MasterSilent;
}

// The root holds the records of all users. Storing one that was built without the master's would
// overwrite records this process has not read, so a reachable master alone is not enough.
bool MediaLSM::storesReachMaster() const
{
    return persistenceReachable() && m_RootFromMaster;
}

// Whether the status of the completed request is the master's (not one the
// client made because no answer came).
bool MediaLSM::masterAnswered() const
{
    return m_PersStatus != PersClient::STATUS_FAILED && m_PersStatus != PersClient::STATUS_TIMEOUT &&
           m_PersStatus != PersClient::STATUS_BUSY && m_PersStatus != PersClient::STATUS_CLIENT_STOPPED;
}

// The completion of a persistence request: a master that let one pass its
// wait is not asked again until the next save, erase or medium's load (each
// request would hold the memory up for that long); meanwhile the memory goes
// on as without it. Its silence is logged once, until it answers again.
void MediaLSM::notePersistenceStatus()
{
    if (m_PersStatus == PersClient::STATUS_TIMEOUT) {
        if (!m_SilenceNoted) {
            logLevel(5, "Persistence master %s does not answer, the last state is not kept", PersClient::MASTER_NAME);
            m_SilenceNoted = true;
        }
        m_MasterSilent = true;
    } else if (m_SilenceNoted && masterAnswered()) {
        logLevel(3, "Persistence master %s answers again, the last state is kept", PersClient::MASTER_NAME);
        m_SilenceNoted = false;
    }
}

// The HMI's language as the root keeps it: five characters with "_" the
// third, else empty (a longer text would push the rest of the root out of
// its record).
std::string MediaLSM::storableLanguage(const std::string& language)
{
    if (isLanguageCode(language) || language.empty()) {
        return language;
    }
    logLevel(3, "rejecting language %.16s for the last state, storing it empty", language.c_str());
    return std::string();
}

void MediaLSM::setStatus(BufferStatus status, const char* text)
{
    if (text) {
        log("%s", text);
    }
    m_BufferStatus = status;
}

MediumState* MediaLSM::slotMedium(uint8_t slot) const
{
    return m_App->getMediumState(SLOT_MEDIA[slot][0], SLOT_MEDIA[slot][1]);
}

DeviceConnection* MediaLSM::slotConnection(uint8_t slot) const
{
    return m_App->getDeviceConnection(SLOT_MEDIA[slot][0]);
}

std::string MediaLSM::slotName(uint8_t slot) const
{
    return std::string(deviceName(SLOT_MEDIA[slot][0])) + "." + std::to_string(SLOT_MEDIA[slot][1]);
}

bool MediaLSM::acceptsLastState(const MediumState& medium) const
{
    const int32_t type = medium.m_MediumType;
    // Only these two type ranges, ends included, have a state worth keeping: type 9 does, type 10
    // does not. saveSlot leaves the available bit of other media clear, so nothing is offered back
    // to them.
    return medium.isReady() && ((type >= 4 && type <= 9) || (type >= 14 && type <= 17));
}

// After a user change the list is held back while the new user's media load one by one. check()
// sends a single list once no known medium is left to load.
void MediaLSM::sendMediaList(const char* suppressedText)
{
    if (m_SuppressMediaList) {
        log("%s", suppressedText);
    } else {
        m_App->getMediaBase().sendMediaList();
    }
}

void MediaLSM::tickUcMemory()
{
    const uint8_t slot = slotOf(m_App->getActiveDevice(), m_App->getActiveMedium());
    if (slot != NO_SLOT) {
        m_UcMemoryLogic->tick(m_CurrentUser, slot, m_App->getActiveMedium(), m_App->getActiveDeviceConnection());
    }
}

void MediaLSM::deviceLost(uint8_t slot)
{
    if (slot < SLOT_COUNT) {
        m_UcMemoryLogic->deviceLost(slot);
    }
}

// ---------------------------------------------------------------- dispatch

void MediaLSM::timerFired(int timerId)
{
    MutexGuard guard(m_App->getMutex());
    if (timerId == tm_Save) {
        // Only a request is posted, since a save may have to wait for the root or for another
        // save.
        postRequest(rq_SaveNow);
    } else if (timerId == tm_Tick) {
        tickUcMemory();
        m_TickTimer->setTimer(TICK_MS, false);
    } else if (timerId == tm_UcCheck) {
        m_UcMemoryAccess.checkTimeout(qrn::common::system::Clock::getTickCounter());
        if (++m_MasterLookups % MASTER_LOOKUP_EVERY == 0) {
            lookForLateMaster();
        }
    }
}

// Persistence completions look at the status here but leave the state change to a request bit.
// This matters because waitForPersistence calls this method directly, from deep inside check(),
// when a request is refused: the bit keeps the driver from running inside itself. The same thread
// then takes the application mutex a second time, so that mutex must allow it.
void MediaLSM::consumeEvent(int eventId)
{
    MutexGuard guard(m_App->getMutex());
    switch (eventId) {
    case ev_Request:
        handleRequests();
        break;
    case ev_Stored:
        notePersistenceStatus();
        if (m_PersStatus != 0) {
            logLevel(5, "Save to persistence failed with status %d]", m_PersStatus);
            // A segment that was not stored must not be offered back, and
            // its medium is saved again next time.
            if (m_BufferedSlot < SLOT_COUNT && m_SaveUser < USER_COUNT) {
                // Bit n stands for slot n: if slot 3 fails, 0x0B becomes 0x03. saveRoot writes
                // this record only after the slots are done, so the stored root does not name the
                // lost segment.
                m_SaveUsers[m_SaveUser].available &= static_cast<uint8_t>(~(1u << m_BufferedSlot));
                logLevel(5, "Slot %u of user %u not available", m_BufferedSlot, m_SaveUser);
                MediumState* medium = slotMedium(m_BufferedSlot);
                if (medium && medium->m_Presence == MediumState::pr_Ready) {
                    medium->m_Presence = MediumState::pr_Changed;
                }
            }
        }
        postRequest(rq_Saved);
        break;
    case ev_Loaded:
        notePersistenceStatus();
        // An error status that comes from the master counts as well: it has answered, so later
        // stores may go there. A status the client made up itself does not count.
        if (m_BufferedSlot == SLOT_ROOT && masterAnswered()) {
            m_RootFromMaster = true;
        }
        loadCompleted("Load from persistence failed");
        postRequest(rq_Loaded);
        break;
    case ev_Configured:
        notePersistenceStatus();
        if (m_PersStatus != 0) {
            logLevel(5, "Configure persistence failed with status %d]", m_PersStatus);
        }
        // A refused item is only logged. The sequence goes on, and loads or stores of that item
        // report their own status.
        for (size_t i = 0; m_PersStatus == 0 && i < m_ConfigResults.size(); ++i) {
            if (!m_ConfigResults[i]) {
                logLevel(5, "Configure persistence slot %d failed", static_cast<int>(i));
            }
        }
        postRequest(rq_Configured);
        break;
    case ev_UcMemory:
        m_UcMemoryLogic->step();
        // The driver may be waiting for this step: the sync needs the vehicle memory loaded and
        // the device accepted, and the save loop holds while a write runs.
        check();
        break;
    case ev_File:
        fileCompleted();
        break;
    case ev_UserLoaded:
        notePersistenceStatus();
        loadCompleted("Load BCM stored user from persistence failed");
        postRequest(rq_UserLoaded);
        break;
    case ev_Erased:
        notePersistenceStatus();
        if (m_PersStatus != 0) {
            logLevel(5, "Erase segment failed with status %d]", m_PersStatus);
        }
        postRequest(rq_Erased);
        break;
    default:
        break;
    }
    resumeWaitingRequests();
}

// Saves, copies, resets and user changes wait for the root and for the end of
// a save. The root is loaded in check(), after handleRequests looked at them:
// a power-down's save posted while the last state was still being loaded
// would otherwise wait for some later request, and the power-down for it.
void MediaLSM::resumeWaitingRequests()
{
    if (m_SaveState == NO_SLOT && m_RootLoaded && isPending(rq_SaveNow | rq_Copy | rq_Reset | rq_UserChange)) {
        // No new bit is set; the release only makes handleRequests look once more at what it left
        // pending.
        qrn::common::ipc::releaseSemaphore(m_RequestSemaphore);
    }
}

// A failed load is passed on as an empty buffer, so the steps after it run as for a user without
// stored state. A reply that did not fit counts only up to the capacity.
void MediaLSM::loadCompleted(const char* failure)
{
    if (m_PersStatus == 0) {
        m_BufferLength = m_Rpc.fits() ? m_Rpc.getSize() : m_Rpc.getCapacity();
    } else {
        logLevel(5, "%s with status %d]", failure, m_PersStatus);
        m_BufferLength = 0;
    }
}

// Ends the two file steps. After a save the buffer is cleared and check() goes on with the next
// slot. After a load the mix offset starts at 0 before syncBufferedMix sends the first chunk.
void MediaLSM::fileCompleted()
{
    if (m_BufferStatus == BufferSavingMix) {
        if (!m_FileIOThread.lastSucceeded()) {
            logLevel(5, "Mix state of slot %u for user %u not kept", m_BufferedSlot, m_SaveUser);
        }
        setStatus(BufferIdle, "SavingMix->Idle");
        m_FileIOThread.clearBuffer();
        check();
    } else if (m_BufferStatus == BufferLoadingMix1) {
        setStatus(BufferLoadingMix2, "LoadingMix1->LoadingMix2");
        m_MixOffset = 0;
        check();
    }
}

// Works in a fixed order: completions first, since they free the buffer, then reset, user change,
// check, copy and save. A request that cannot run yet keeps its bit. The steps only note that the
// driver must run, so check() is called at most once, at the end.
void MediaLSM::handleRequests()
{
    bool rerun = false;
    if (takeRequest(rq_HardwareInfo)) {
        log("Hardware Info");
        m_App->getMediaBase().applyHardwareInfo();
        m_HardwareInfoThread.join();
    }
    if (takeRequest(rq_Saved)) {
        releasePending();
        if (m_BufferStatus == BufferSaving) {
            const bool root = m_BufferedSlot == SLOT_ROOT;
            endSaveStep();
            // Only the root's completion runs the driver here. A slot's store is followed by its
            // mix file, and the completion of that file calls check() itself.
            rerun = rerun || root;
        }
    }
    if (takeRequest(rq_Loaded)) {
        releasePending();
        if (m_BufferStatus == BufferLoading) {
            setStatus(BufferLoaded, "Loading->Loaded");
            rerun = true;
        }
    }
    if (takeRequest(rq_Configured)) {
        releasePending();
        if (m_BufferStatus == BufferConfiguring) {
            log("Configured");
            if (m_LateMaster) {
                // The unit runs with its user already; only the root is read.
                setStatus(BufferIdle, "Configuring->Idle");
            } else {
                setStatus(BufferLSMUserLoading, "Configuring->LSMUserLoading");
            }
            rerun = true;
        }
    }
    if (takeRequest(rq_Erased)) {
        releasePending();
        if (m_BufferStatus == BufferResetSegment) {
            setStatus(BufferSegmentErased, "Erasing segment complete");
            rerun = true;
        }
    }
    if (takeRequest(rq_UserLoaded)) {
        releasePending();
        if (m_BufferStatus == BufferLSMUserLoading) {
            applyStoredUser();
            m_BufferStatus = BufferIdle;
            rerun = true;
        }
    }
    bool resetStarted = false;
    // Both need the root in memory and no save under way. Otherwise their bits stay set, and
    // resumeWaitingRequests brings them back.
    if (m_SaveState == NO_SLOT && m_RootLoaded) {
        if (isPending(rq_Reset)) {
            takeRequest(rq_Reset);
            resetStarted = startReset();
            rerun = rerun || resetStarted;
        }
        // A reset goes before a user change. startReset takes m_SaveState, so the change stays
        // pending until finishErase posts it again.
        if (!resetStarted && takeRequest(rq_UserChange)) {
            m_UserChangePending = true;
            // Holds loading and the change itself back until the old user's root has been stored;
            // endSaveStep clears it.
            m_SaveBeforeChange = true;
            rerun = true;
        }
    }
    if (takeRequest(rq_Check)) {
        rerun = true;
    }
    // Asked again because a reset started above has taken m_SaveState. The copy goes first and a
    // save request stays pending behind it, since both use the same save records and buffer.
    if (m_SaveState == NO_SLOT && m_RootLoaded) {
        if (takeRequest(rq_Copy)) {
            startCopy();
            rerun = true;
        } else if (isPending(rq_SaveNow) && askForMastersRoot()) {
            rerun = true;
        } else if (takeRequest(rq_SaveNow)) {
            // This save also covers a delayed one that was asked for meanwhile.
            takeRequest(rq_SaveSoon);
            if (isPending(rq_Report)) {
                // The power-down's save: the process may end once its root
                // is stored, before the next tick. The vehicle memory, which
                // a start offers after the stored segment, would otherwise
                // hold the time of the last tick (up to TICK_MS old) and
                // take the medium back before the position just saved.
                m_UcMemoryLogic->setMark(UcMemoryLogic::mk_Time);
                tickUcMemory();
            }
            prepareSave();
            rerun = true;
        }
    }
    // A running timer is left as it is, so a burst of requests is saved SAVE_DELAY_MS after the
    // first one and cannot push the save further and further back.
    if (takeRequest(rq_SaveSoon) && !m_SaveTimer->isRunning()) {
        m_SaveTimer->setTimer(SAVE_DELAY_MS, false);
    }
    if (rerun) {
        check();
    }
}

// ---------------------------------------------------------------- persistence

void MediaLSM::waitForPersistence(qrn::common::ipc::Object* object, int eventId)
{
    if (object == nullptr) {
        // The client took no request: it completes at once as failed.
        m_PersStatus = PersClient::STATUS_FAILED;
        consumeEvent(eventId);
        return;
    }
    // The old event goes before the object it waits on is released. The new object is linked for
    // as long as the event needs it; releasePending later drops only the event, and the object
    // stays until the next wait or the destructor.
    m_PendingRequest.reset();
    qrn::common::ipc::unlinkObject(m_PendingObject);
    m_PendingObject = qrn::common::ipc::linkObject(object);
    m_PendingRequest = std::make_unique<SemaphoreEvent>(object, eventId, this);
    m_PendingRequest->start();
}

void MediaLSM::releasePending()
{
    m_PendingRequest.reset();
}

void MediaLSM::configure()
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferConfiguring);
    m_ConfigItems.clear();
    m_ConfigItems.push_back(PersConfigItem{USER_NAMESPACE, USER_KEY, 2, 4, 84});
    m_ConfigItems.push_back(PersConfigItem{LSM_NAMESPACE, 0, 16, ROOT_SIZE, 52});
    // One key for each pair of user and slot, 7 times 7, next to key 0 for the root. More users or
    // slots need a larger range here.
    for (uint32_t key = 1; key <= 49; ++key) {
        m_ConfigItems.push_back(PersConfigItem{LSM_NAMESPACE, key, 16, SEGMENT_SIZE, 52});
    }
    // The request fills the results and m_PersStatus later, so they are members and are sized
    // before it starts.
    m_ConfigResults.assign(m_ConfigItems.size(), false);
    m_PersStatus = 0;
    waitForPersistence(persistenceReachable()
                           ? m_PersClient->configure(m_ConfigItems, m_ConfigResults, PERSISTENCE_WAIT_MS, &m_PersStatus)
                           : nullptr,
                       ev_Configured);
}

void MediaLSM::loadPersistenceUser()
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferLSMUserLoading);
    m_Rpc.init(m_Buffer, BUFFER_SIZE);
    waitForPersistence(persistenceReachable()
                           ? m_PersClient->load(USER_NAMESPACE, USER_KEY, m_Rpc, &m_PersStatus, PERSISTENCE_WAIT_MS)
                           : nullptr,
                       ev_UserLoaded);
}

void MediaLSM::applyStoredUser()
{
    log("BCM user loaded");
    log("LSMUserLoading->Idle");
    uint8_t user = 0;
    if (m_BufferLength == 0) {
        logLevel(4, "BCM user load failed, buffer empty, set user to 0");
    } else {
        RpcBuffer stored(m_Buffer, BUFFER_SIZE, m_BufferLength);
        const uint8_t c = static_cast<uint8_t>(stored.getChar());
        // The stored value counts from 1: 3 means user 2. The subtraction wraps 0 to 255, which
        // fails the range test together with 8 and above, so these end as user 0 and differ only
        // in the log.
        if (static_cast<uint8_t>(c - 1) < USER_COUNT) {
            user = static_cast<uint8_t>(c - 1);
            logLevel(3, "BCM user %u loaded", user);
        } else if (c == 0) {
            logLevel(3, "BCM user not coded, set to user to 0");
        } else {
            logLevel(4, "BCM user load failed with user = %u, set user to 0", c);
        }
    }
    m_CurrentUser = user;
    m_SaveUser = user;
    m_App->setProfileState(user);
    m_UcMemoryLogic->userChange(user);
}

// Ends a load without asking persistence. It sets the same bit as a real load, so the medium still
// passes through the loaded and syncing steps, with zero bytes.
void MediaLSM::completeEmpty()
{
    m_BufferLength = 0;
    postRequest(rq_Loaded);
}

void MediaLSM::loadSlot(uint8_t slot)
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferIdle);
    const uint8_t available = m_CurrentUser < USER_COUNT ? m_Users[m_CurrentUser].available : 0;
    log("user=%i, slot=%i, devAv=%i", m_CurrentUser, slot, available);
    m_BufferedSlot = slot;
    const bool clear = (m_App->getRuntimeOpts() & OPT_CLEAR_LSM) != 0;
    if (slot == SLOT_ROOT) {
        // Cleared on purpose, the empty root is the one to store.
        m_RootFromMaster = clear;
    }
    // A segment whose bit is clear is not asked for: with available 0x05, slot 1 (bit 0x02)
    // completes empty. The root has no bit and is read unless clearing is on.
    if (clear || (slot != SLOT_ROOT && m_CurrentUser < USER_COUNT && (available & (1u << slot)) == 0)) {
        setStatus(BufferLoading, "Idle->Loading 1");
        completeEmpty();
        return;
    }
    setStatus(BufferLoading, "Idle->Loading 2");
    loadSegment(slot);
}

void MediaLSM::loadSegment(uint8_t slot)
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferLoading);
    if (slot != SLOT_ROOT && m_CurrentUser >= USER_COUNT) {
        log("qrn.media.LSM: not loading segment %i for user %i", slot, m_CurrentUser);
        completeEmpty();
        return;
    }
    const uint32_t key = keyOf(m_CurrentUser, slot);
    log("qrn.media.LSM: loading segment %i mapped to %u for user %i", slot, key, m_CurrentUser);
    if (slot != SLOT_ROOT) {
        // A medium's state is worth asking a master that was silent again.
        m_MasterSilent = false;
    }
    m_Rpc.init(m_Buffer, BUFFER_SIZE);
    waitForPersistence(persistenceReachable()
                           ? m_PersClient->load(LSM_NAMESPACE, key, m_Rpc, &m_PersStatus, PERSISTENCE_WAIT_MS)
                           : nullptr,
                       ev_Loaded);
}

void MediaLSM::saveSegment(uint8_t slot)
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferSaving);
    if (slot != SLOT_ROOT && m_SaveUser >= USER_COUNT) {
        log("qrn.media.LSM: not saving segment %i because user %i", keyOf(m_SaveUser, slot), m_SaveUser);
        // The completion is posted even though nothing was stored; otherwise the buffer would stay
        // in BufferSaving and the save would stop here.
        postRequest(rq_Saved);
        return;
    }
    const uint32_t key = keyOf(m_SaveUser, slot);
    log("qrn.media.LSM: saving segment %i mapped to %u (if not root) for user %i", slot, key, m_SaveUser);
    m_Rpc.init(m_Buffer, m_BufferLength, m_BufferLength);
    // If stores may not reach the master, the null request completes as failed. consumeEvent then
    // sets the medium back to changed, so a later save tries again.
    waitForPersistence(storesReachMaster()
                           ? m_PersClient->store(LSM_NAMESPACE, key, m_Rpc, &m_PersStatus, PERSISTENCE_WAIT_MS)
                           : nullptr,
                       ev_Stored);
}

// Erasing means storing the prepared buffer over the segment; the key itself stays. A failure is
// logged by consumeEvent and the erase goes on with the next segment.
void MediaLSM::eraseSegment(uint8_t slot)
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferResetSegment);
    if (slot != SLOT_ROOT && m_EraseUser >= USER_COUNT) {
        log("qrn.media.LSM: not erasing segment %i because user %i", slot, m_EraseUser);
        postRequest(rq_Erased);
        return;
    }
    const uint32_t key = keyOf(m_EraseUser, slot);
    log("qrn.media.LSM: erasing segment %i mapped to %u (if not root) for user %i", slot, key, m_EraseUser);
    m_Rpc.init(m_Buffer, m_BufferLength, m_BufferLength);
    waitForPersistence(storesReachMaster()
                           ? m_PersClient->store(LSM_NAMESPACE, key, m_Rpc, &m_PersStatus, PERSISTENCE_WAIT_MS)
                           : nullptr,
                       ev_Erased);
}

// ---------------------------------------------------------------- the driver

void MediaLSM::check()
{
    if (!m_Started) {
        return;
    }
    if (checkErase() && checkByState()) {
        if (!m_Configured) {
            if (!m_SaveBeforeChange) {
                log("Configuring");
                setStatus(BufferConfiguring, "Idle->Configuring");
                m_Configured = true;
                configure();
                saveLoop();
                return;
            }
        } else if (!m_SaveBeforeChange) {
            if (!m_RootLoaded) {
                log("Loading root");
                loadSlot(SLOT_ROOT);
            } else {
                // The lowest known slot goes first. Its completion calls check() again and the
                // next one follows, until none is known.
                for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
                    MediumState* medium = slotMedium(slot);
                    QRN_ASSERT_FATAL(medium != NULL);
                    if (medium->m_Presence == MediumState::pr_Known) {
                        log("Loading %s", slotName(slot).c_str());
                        loadSlot(slot);
                        break;
                    }
                }
            }
            if (m_BufferStatus != BufferIdle) {
                saveLoop();
                return;
            }
        }
        // Reached with an idle buffer and no known medium left, so after a user change the HMI
        // gets one list with the new user's media and is told of the profile only then.
        if (m_SuppressMediaList && !m_SaveBeforeChange) {
            m_SuppressMediaList = false;
            m_App->getMediaBase().sendMediaList();
            m_App->notifyProfileChanged(m_CurrentUser);
        }
    }
    saveLoop();
}

// Steps 1 to 3 of the driver; false when the save loop comes next.
bool MediaLSM::checkErase()
{
    if (m_BufferStatus == BufferIdle && m_EraseUser < USER_COUNT && !m_SaveBeforeChange) {
        eraseStart();
    } else if (m_BufferStatus == BufferSegmentErased && !m_SaveBeforeChange) {
        eraseContinue();
    }
    // An erase started above has left the idle state, so the change waits for it. It also waits
    // until the old user's save has ended.
    if (m_UserChangePending && m_BufferStatus == BufferIdle && !m_SaveBeforeChange) {
        performUserChange();
    }
    return true;
}

// Step 4: the work of the buffer's state; true when the buffer is idle and
// loading may go on.
bool MediaLSM::checkByState()
{
    switch (m_BufferStatus) {
    case BufferLoaded: {
        if (m_SaveBeforeChange) {
            return false;
        }
        // Result 0 goes straight on to the sync. Result 1 makes the medium ready without a
        // restored state. With 2 the device is not done: the buffer stays loaded, and the next
        // check() sends the same state again.
        const int result = loadBufferedLSM();
        if (result == 0) {
            setStatus(BufferSyncing, "Loaded->Syncing");
            syncBufferedLSM();
        } else if (result == 1) {
            setStatus(BufferIdle, "Loaded->Idle");
            deviceLost(m_BufferedSlot);
            if (m_BufferedSlot < SLOT_COUNT) {
                if (MediumState* medium = slotMedium(m_BufferedSlot)) {
                    medium->m_Presence = MediumState::pr_Ready;
                    sendMediaList("suppressed sendMediaList");
                }
            }
        }
        break;
    }
    case BufferSyncing:
        if (!m_SaveBeforeChange) {
            syncBufferedLSM();
        }
        break;
    case BufferLoadingMix2:
        if (!m_SaveBeforeChange) {
            syncBufferedMix();
        }
        break;
    case BufferLSMUserLoading:
        // The user is loaded once per run. Later calls in this state only wait for rq_UserLoaded.
        if (!m_LsmUserRequested && !m_SaveBeforeChange) {
            QRN_ASSERT_FATAL(m_Configured);
            log("Loading LSM user");
            loadPersistenceUser();
            m_LsmUserRequested = true;
        }
        return false;
    default:
        break;
    }
    return m_BufferStatus == BufferIdle;
}

int MediaLSM::loadBufferedLSM()
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferLoaded);
    if (m_BufferedSlot == SLOT_ROOT) {
        if (!m_RootLoaded) {
            loadRoot();
        }
        return 0;
    }
    QRN_ASSERT_FATAL(m_BufferedSlot != NO_SLOT);
    MediumState* medium = slotMedium(m_BufferedSlot);
    DeviceConnection* connection = slotConnection(m_BufferedSlot);
    if (!medium || !connection || medium->m_Presence != MediumState::pr_Known) {
        return 1;
    }
    RpcBuffer request(288);
    request.storeInt(c_RestoreState);
    request.storeInt(SLOT_MEDIA[m_BufferedSlot][1]);
    // The third number picks the part of the state: 0 for the segment, 3 for the mix state, here
    // and in the save requests alike.
    request.storeInt(0);
    request.storeBlob(m_Buffer, m_BufferLength);
    RpcBuffer reply;
    connection->call(request, reply);
    const int32_t result = reply.getInt();
    if (result == 2) {
        log("Waiting for %s, user %u", slotName(m_BufferedSlot).c_str(), m_CurrentUser);
        return 2;
    }
    log("Loaded %s, result %s, user %u", slotName(m_BufferedSlot).c_str(), result == 0 ? "suitable" : "not suitable",
        m_CurrentUser);
    return result == 0 ? 0 : 1;
}

void MediaLSM::loadRoot()
{
    if (m_LateMaster) {
        loadLateRoot();
        return;
    }
    // The fields are read in the order writeRoot stores them: seven pairs of bits and language,
    // then the media base's state, then the diagnosis handler's. The root carries no field names,
    // so a change must be made on both sides.
    RpcBuffer root(m_Buffer, BUFFER_SIZE, m_BufferLength);
    for (uint8_t i = 0; i < USER_COUNT; ++i) {
        m_Users[i].available = static_cast<uint8_t>(root.getChar());
        const std::string language = root.getString();
        if (isLanguageCode(language)) {
            m_Users[i].language = language;
            logLevel(3, "loading user %i, devAv %i, lang %s", i, m_Users[i].available, language.c_str());
        } else {
            logLevel(3, "rejecting language for user %i: %s, devAv %i, setting it to empty", i, language.c_str(),
                     m_Users[i].available);
            m_Users[i].language.clear();
        }
    }
    const std::string language = m_CurrentUser < USER_COUNT ? m_Users[m_CurrentUser].language : std::string();
    m_App->getMediaBase().restoreState(language, root, !m_SuppressMediaList);
    m_App->getDiagHandler().loadMechaState(root);
    log("Loaded root for user %u", m_CurrentUser);
    markAbsentMedia();
    m_RootLoaded = true;
}

// The root of a master that came late: only the users' records are taken
// (the settings in force stay); the media in use are marked changed, so that
// the next save stores them there.
void MediaLSM::loadLateRoot()
{
    m_LateMaster = false;
    // Set even when the read failed, because saves, copies and user changes wait for it.
    // m_RootFromMaster then stays false and keeps stores away from the master.
    m_RootLoaded = true;
    if (!m_RootFromMaster) {
        log("Late root for user %u not read", m_CurrentUser);
        return;
    }
    if (m_BufferLength == 0) {
        log("Late root for user %u empty", m_CurrentUser);
        return;
    }
    RpcBuffer root(m_Buffer, BUFFER_SIZE, m_BufferLength);
    for (uint8_t i = 0; i < USER_COUNT; ++i) {
        m_Users[i].available = static_cast<uint8_t>(root.getChar());
        const std::string language = root.getString();
        m_Users[i].language = isLanguageCode(language) ? language : std::string();
    }
    log("Loaded late root for user %u", m_CurrentUser);
    markAbsentMedia();
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        MediumState* medium = slotMedium(slot);
        if (medium && medium->m_Presence == MediumState::pr_Ready) {
            medium->m_Presence = MediumState::pr_Changed;
        }
    }
    postRequest(rq_SaveSoon);
}

// Looks at slots whose bit says that something is stored for the current user while the medium is
// absent. With available 0x09 these can be slots 0 and 3. Present media and other slots are left
// as they are.
void MediaLSM::markAbsentMedia()
{
    if (m_CurrentUser >= USER_COUNT) {
        return;
    }
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        MediumState* medium = slotMedium(slot);
        if ((m_Users[m_CurrentUser].available & (1u << slot)) && medium && medium->m_Presence == MediumState::pr_None) {
            medium->m_SameDevice = true;
        }
    }
}

void MediaLSM::syncBufferedLSM()
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferSyncing);
    if (m_BufferedSlot == SLOT_ROOT) {
        // The root stays in this state until the vehicle memory is loaded. No slot is loaded
        // before that, which is why the assertion below holds for slots.
        if (m_UcMemoryLogic->isLoaded()) {
            setStatus(BufferIdle, "Syncing->Idle");
        }
        return;
    }
    QRN_ASSERT_FATAL(m_UcMemoryLogic->isLoaded());
    MediumState* medium = slotMedium(m_BufferedSlot);
    DeviceConnection* connection = slotConnection(m_BufferedSlot);
    if (!medium || !connection || medium->m_Presence != MediumState::pr_Known) {
        setStatus(BufferIdle, "Syncing->Idle");
        deviceLost(m_BufferedSlot);
        return;
    }
    const int32_t mediumIndex = SLOT_MEDIA[m_BufferedSlot][1];
    // The vehicle memory may still have something to bring to this medium. While it has not
    // finished, the state stays at syncing, and the next check() asks again.
    if (!m_UcMemoryLogic->handleDevReady(m_CurrentUser, m_BufferedSlot, mediumIndex, connection)) {
        log("Waiting(uC) for %s, user %u", slotName(m_BufferedSlot).c_str(), m_CurrentUser);
        return;
    }
    RpcBuffer request(32);
    request.storeInt(c_QueryCurrentMode);
    request.storeInt(mediumIndex);
    RpcBuffer reply;
    connection->call(request, reply);
    const int32_t mode = reply.getInt();
    medium->setPlayMode(mode, true);
    log("  Mode %s, user %u", playModeName(playModeFromDevice(mode)), m_CurrentUser);
    // The mode is read after the restore, as it decides whether a second part is needed. The
    // medium stays known until the mix state is in as well, so it is not yet announced as ready.
    if (isDeviceMixMode(mode)) {
        setStatus(BufferLoadingMix1, "Syncing->LoadingMix1");
        m_FileIOThread.clearBuffer();
        m_FileIOThread.load(mixFileName(m_CurrentUser, m_BufferedSlot));
        return;
    }
    log("Syncing->Idle");
    medium->m_Presence = MediumState::pr_Ready;
    sendMediaList("suppressed sendMediaList 2");
    m_BufferStatus = BufferIdle;
}

void MediaLSM::syncBufferedMix()
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferLoadingMix2);
    QRN_ASSERT_FATAL(m_BufferedSlot != NO_SLOT);
    QRN_ASSERT_FATAL(m_BufferedSlot != SLOT_ROOT);
    MediumState* medium = slotMedium(m_BufferedSlot);
    DeviceConnection* connection = slotConnection(m_BufferedSlot);
    if (!medium || !connection || medium->m_Presence != MediumState::pr_Known) {
        setStatus(BufferIdle, "LoadingMix2->Idle");
        deviceLost(m_BufferedSlot);
        return;
    }
    for (;;) {
        const uint32_t size = m_FileIOThread.size();
        const uint32_t offset = m_MixOffset < size ? m_MixOffset : size;
        const uint32_t count = size - offset < MIX_CHUNK_OUT ? size - offset : MIX_CHUNK_OUT;
        // Flag 1 marks the first request and 2 the last, which carries no data. A state of two and
        // a half chunks goes out as 1, 0, 0 and then 2; an empty or unread file goes out as a
        // single request with 3.
        const int32_t flags = (offset == 0 ? 1 : 0) + (count == 0 ? 2 : 0);
        RpcBuffer request(540);
        request.storeInt(c_RestoreState);
        request.storeInt(SLOT_MEDIA[m_BufferedSlot][1]);
        request.storeInt(3);
        request.storeInt(flags);
        m_FileIOThread.readFromBuffer(request, offset, count);
        RpcBuffer reply;
        connection->call(request, reply);
        if (reply.getInt() == 2) {
            log("Waiting(Mix) for %s, user %u", slotName(m_BufferedSlot).c_str(), m_CurrentUser);
            return;
        }
        if (count == 0) {
            break;
        }
        // Moves on only after the device has taken the chunk. After a reply of 2 the method
        // returns with the old offset, so the next check() repeats the same chunk.
        m_MixOffset += count;
    }
    log("LoadingMix2->Idle");
    medium->m_Presence = MediumState::pr_Ready;
    sendMediaList("suppressed sendMediaList 3");
    m_BufferStatus = BufferIdle;
}

// ---------------------------------------------------------------- saving

void MediaLSM::prepareSave()
{
    QRN_ASSERT_FATAL(m_SaveState == NO_SLOT);
    if (m_SaveUser >= USER_COUNT) {
        return;
    }
    // The save that begins here covers the delayed one. The user's record starts empty, and
    // saveSlot fills in one slot after the other.
    m_SaveTimer->killTimerAlarm();
    m_SaveState = 0;
    m_SaveUsers[m_SaveUser] = LsmUser();
    // A master that was silent is asked again.
    m_MasterSilent = false;
    m_LateRootAsked = false;
}

// The records are stored once a write of the vehicle memory has ended (its
// completion runs check again): the end of a save lets the power-down go on.
void MediaLSM::saveLoop()
{
    if (!m_RootLoaded || m_BufferStatus != BufferIdle || m_UcMemoryLogic->isWriting()) {
        return;
    }
    // Slots that need no store are passed in one go. A slot that starts one leaves the buffer
    // busy; m_SaveState already names the next slot, so the loop goes on there later. Outside a
    // save it holds NO_SLOT, and neither the loop nor the root runs.
    while (m_SaveState < SLOT_COUNT) {
        saveSlot(m_SaveState);
        ++m_SaveState;
        if (m_BufferStatus != BufferIdle) {
            return;
        }
    }
    if (m_SaveState == SLOT_ROOT) {
        saveRoot();
    }
}

void MediaLSM::saveSlot(uint8_t slot)
{
    QRN_ASSERT_FATAL(m_BufferStatus == BufferIdle);
    QRN_ASSERT_FATAL(m_RootLoaded);
    MediumState* ms = slotMedium(slot);
    QRN_ASSERT_FATAL(ms != NULL);
    LsmUser& record = m_SaveUsers[m_SaveUser];
    record.language = storableLanguage(m_App->getMediaBase().getPreferredLanguage());
    const uint8_t bit = static_cast<uint8_t>(1u << slot);
    switch (ms->m_Presence) {
    case MediumState::pr_None:
    case MediumState::pr_Examined:
    case MediumState::pr_Known:
        // Nothing can be read from a medium that is absent or not loaded yet, so its old bit is
        // carried over. For slot 2 (bit 0x04) an old record of 0x06 adds 0x04 to the new one.
        record.available = static_cast<uint8_t>((record.available & ~bit) | (m_Users[m_SaveUser].available & bit));
        break;
    case MediumState::pr_Ready:
        if (acceptsLastState(*ms)) {
            // Nothing changed since the last store, so only the bit is set and the device is not
            // asked.
            record.available |= bit;
        }
        break;
    case MediumState::pr_Changed:
        if (!acceptsLastState(*ms)) {
            ms->m_Presence = MediumState::pr_Ready;
            break;
        }
        {
            DeviceConnection* dc = slotConnection(slot);
            QRN_ASSERT_FATAL(dc != NULL);
            const int32_t mediumIndex = SLOT_MEDIA[slot][1];
            RpcBuffer request(600);
            request.storeInt(c_SaveState);
            request.storeInt(mediumIndex);
            request.storeInt(0);
            RpcBuffer reply;
            if (!dc->call(request, reply)) {
                // What was stored before stays; the medium is saved again
                // next time.
                logLevel(4, "Save %s: the device did not answer, its stored state is kept", slotName(slot).c_str());
                record.available =
                    static_cast<uint8_t>((record.available & ~bit) | (m_Users[m_SaveUser].available & bit));
                break;
            }
            setStatus(BufferSaving, "Idle->Saving");
            m_BufferedSlot = slot;
            const uint32_t got = reply.fits() ? reply.getSize() : reply.getCapacity();
            m_BufferLength = got < BUFFER_SIZE ? got : BUFFER_SIZE;
            // A failed call leaves an empty reply without storage.
            if (m_BufferLength > 0) {
                std::memcpy(m_Buffer, reply.getData(), m_BufferLength);
            }
            // Emptied for other modes too: endSaveStep takes an empty buffer to mean that the
            // medium has no mix state and removes its file.
            m_FileIOThread.clearBuffer();
            if (isDeviceMixMode(ms->m_PlayMode)) {
                fetchMixState(*dc, mediumIndex);
            }
            log("Save %s (%d bytes), curr_user %u, save_user %u", slotName(slot).c_str(),
                static_cast<int>(m_BufferLength), m_CurrentUser, m_SaveUser);
            record.available |= bit;
            // Before the store: a store that fails at once sets it back.
            ms->m_Presence = MediumState::pr_Ready;
            saveSegment(slot);
        }
        break;
    default:
        break;
    }
}

// Fetches the state in chunks by offset until a reply brings no bytes. A chunk that would pass
// MIX_STATE_MAX is dropped as a whole, and what was collected before it is kept.
void MediaLSM::fetchMixState(DeviceConnection& connection, int32_t mediumIndex)
{
    uint32_t offset = 0;
    for (;;) {
        RpcBuffer request(32);
        request.storeInt(c_SaveState);
        request.storeInt(mediumIndex);
        request.storeInt(3);
        request.storeInt(static_cast<int32_t>(offset));
        request.storeInt(static_cast<int32_t>(MIX_CHUNK_IN));
        RpcBuffer reply;
        connection.call(request, reply);
        uint32_t got = reply.fits() ? reply.getSize() : reply.getCapacity();
        got = got < MIX_CHUNK_IN ? got : MIX_CHUNK_IN;
        if (got == 0) {
            break;
        }
        if (offset + got > MIX_STATE_MAX) {
            logLevel(4, "Mix state longer than %u bytes, cut", MIX_STATE_MAX);
            break;
        }
        m_FileIOThread.appendToBuffer(reply.getData(), got);
        offset += got;
    }
    log("Mix state has %d bytes, curr_user %u, save_user %u", static_cast<int>(offset), m_CurrentUser, m_SaveUser);
}

// The root: per user the available bits and the language, the media base's
// two device-set bytes, the diagnosis handler's mechanism-error count.
void MediaLSM::writeRoot(RpcBuffer& buffer, bool fromSaveRecord)
{
    for (uint8_t i = 0; i < USER_COUNT; ++i) {
        if (fromSaveRecord && i == m_SaveUser) {
            const LsmUser& record = m_SaveUsers[i];
            log("2 saving user %i, devAv %i, lang %s", i, record.available, record.language.c_str());
            buffer.storeChar(static_cast<char>(record.available));
            buffer.storeString(record.language);
            // The record becomes the one in force, so later loads and roots use the bits just
            // saved. A reset passes false, as it has already cleared the records in m_Users.
            m_Users[i] = record;
        } else {
            log("1 saving user %i, devAv %i, lang %s", i, m_Users[i].available, m_Users[i].language.c_str());
            buffer.storeChar(static_cast<char>(m_Users[i].available));
            buffer.storeString(m_Users[i].language);
        }
    }
    m_App->getMediaBase().storeState(buffer);
    m_App->getDiagHandler().saveMechaState(buffer);
}

void MediaLSM::saveRoot()
{
    std::memset(m_Buffer, 0, BUFFER_SIZE);
    RpcBuffer root(m_Buffer, BUFFER_SIZE);
    writeRoot(root, true);
    m_BufferedSlot = SLOT_ROOT;
    setStatus(BufferSaving, "Idle->Saving");
    m_BufferLength = root.fits() ? root.getSize() : BUFFER_SIZE;
    log("Saving root (%d bytes)", static_cast<int>(m_BufferLength));
    saveSegment(SLOT_ROOT);
    m_SaveState = NO_SLOT;
    // A copy was saved under another user. Ready media are marked changed and a further save is
    // asked for, so the current user's segments are written too. m_SaveUser goes back to the
    // current user last, as the notification needs both numbers.
    if (m_SaveUser != m_CurrentUser) {
        for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
            MediumState* medium = slotMedium(slot);
            QRN_ASSERT_FATAL(medium != NULL);
            if (medium->m_Presence == MediumState::pr_Ready) {
                medium->m_Presence = MediumState::pr_Changed;
            }
        }
        postRequest(rq_SaveNow);
        m_App->getMediaBase().notifyProfileCopied(m_CurrentUser, m_SaveUser);
        m_SaveUser = m_CurrentUser;
    }
    if (takeRequest(rq_Report)) {
        m_App->setReady(MediaApplication::READY_LAST_STATE);
    }
    // Tells endSaveStep that the completion to come is the root's. Even a store that fails at once
    // is handled only through the posted bit, so this is set in time.
    m_RootSaveIssued = true;
}

void MediaLSM::endSaveStep()
{
    if (m_BufferedSlot == SLOT_ROOT) {
        setStatus(BufferIdle, "Saving->Idle");
    } else {
        setStatus(BufferSavingMix, "Saving->SavingMix");
        const std::string path = mixFileName(m_SaveUser, m_BufferedSlot);
        // With no mix state the file is removed; otherwise an old one would be given to the medium
        // when it is next restored in a mix mode.
        if (m_FileIOThread.size() > 0) {
            m_FileIOThread.save(path);
        } else {
            m_FileIOThread.remove(path);
        }
    }
    if (m_RootSaveIssued) {
        m_RootSaveIssued = false;
        m_SaveBeforeChange = false;
    }
}

void MediaLSM::startCopy()
{
    {
        MutexGuard guard(m_RequestMutex);
        m_SaveUser = m_CopyTarget;
        m_CopyTarget = NO_USER;
    }
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        MediumState* medium = slotMedium(slot);
        QRN_ASSERT_FATAL(medium != NULL);
        // saveSlot asks the device only for changed media. Without this the target user would get
        // available bits but no segments.
        if (medium->m_Presence == MediumState::pr_Ready) {
            medium->m_Presence = MediumState::pr_Changed;
        }
    }
    prepareSave();
}

void MediaLSM::performUserChange()
{
    const uint8_t user = static_cast<uint8_t>(m_App->getCurrentUser());
    log("Perform user change from user %u to user %u", m_CurrentUser, user);
    // The devices are told while m_CurrentUser still names the old user; after that the state is
    // switched over.
    finishBroadcast();
    m_CurrentUser = user;
    m_UcMemoryLogic->userChange(user);
    m_BufferStatus = BufferIdle;
    m_RootLoaded = false;
    m_SaveUser = m_CurrentUser;
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        MediumState* medium = slotMedium(slot);
        QRN_ASSERT_FATAL(medium != NULL);
        if (medium->isReady()) {
            // Back to known, so check() loads each of these media again with the new user's
            // segment once the new root is read.
            medium->m_Presence = MediumState::pr_Known;
        }
    }
    m_UserChangePending = false;
    m_SuppressMediaList = true;
}

// ---------------------------------------------------------------- reset

// Clears the records of the users asked for. All seven erase everything;
// fewer erase exactly their own segments after a root rebuilt without them.
bool MediaLSM::startReset()
{
    uint8_t mask = 0;
    {
        MutexGuard guard(m_RequestMutex);
        mask = m_UserResetBitfield & 0x7F;
        m_UserResetBitfield = 0;
    }
    for (uint8_t j = 0; j < USER_COUNT; ++j) {
        if (mask & (1u << j)) {
            m_Users[j] = LsmUser();
            m_SaveUsers[j] = LsmUser();
        }
    }
    if (mask == 0) {
        logLevel(4, "Reset user called, error occured");
        return false;
    }
    QRN_ASSERT_FATAL(m_SaveState == NO_SLOT);
    m_SaveTimer->killTimerAlarm();
    m_MasterSilent = false;
    m_ResetMask = mask;
    m_EraseAll = mask == 0x7F;
    m_EraseMask = mask;
    m_EraseUser = 0;
    // The mask is not zero here, so the search ends. For 0x12, users 1 and 4, it stops at 1.
    while ((m_EraseMask & (1u << m_EraseUser)) == 0) {
        ++m_EraseUser;
    }
    // During an erase this counts the slots of the user being erased. As it is not NO_SLOT, it
    // also keeps saves, copies and user changes waiting.
    m_SaveState = 0;
    return true;
}

void MediaLSM::eraseStart()
{
    log("Erasing root");
    std::memset(m_Buffer, 0, BUFFER_SIZE);
    // If all users go, the root is written as zeros. Otherwise it is rebuilt from m_Users, where
    // startReset has already emptied the chosen records, so the remaining users keep theirs.
    if (m_EraseAll) {
        m_FileIOThread.clearBuffer();
    } else {
        RpcBuffer root(m_Buffer, BUFFER_SIZE);
        writeRoot(root, false);
        // The root's configured size: what does not fit is cut, the rest is zeros.
        std::memset(m_Buffer + (root.getSize() < ROOT_SIZE ? root.getSize() : ROOT_SIZE), 0,
                    BUFFER_SIZE - (root.getSize() < ROOT_SIZE ? root.getSize() : ROOT_SIZE));
    }
    m_BufferLength = ROOT_SIZE;
    m_BufferedSlot = NO_SLOT;
    m_BufferStatus = BufferResetSegment;
    eraseSegment(SLOT_ROOT);
}

// Runs once for each completed store. For mask 0x12 the root goes first, then slots 0 to 6 of user
// 1 and slots 0 to 6 of user 4: 15 stores, after which no bit is left and finishErase follows.
void MediaLSM::eraseContinue()
{
    if (m_SaveState == SLOT_COUNT) {
        m_EraseMask &= static_cast<uint8_t>(~(1u << m_EraseUser));
        m_EraseUser = NO_USER;
        for (uint8_t j = 0; j < USER_COUNT; ++j) {
            if (m_EraseMask & (1u << j)) {
                m_EraseUser = j;
                m_SaveState = 0;
                break;
            }
        }
    }
    if (m_EraseUser != NO_USER) {
        log("Erase segment %u for user %u", m_SaveState, m_EraseUser);
        m_BufferStatus = BufferResetSegment;
        std::memset(m_Buffer, 0, BUFFER_SIZE);
        m_BufferLength = SEGMENT_SIZE;
        eraseSegment(m_SaveState);
        ++m_SaveState;
        return;
    }
    finishErase();
}

void MediaLSM::finishErase()
{
    log("Finished Erase");
    m_UcMemoryLogic->setMark(UcMemoryLogic::mk_Erased);
    m_SaveState = NO_SLOT;
    m_BufferStatus = BufferIdle;
    finishBroadcast();
    if (m_EraseAll) {
        m_App->getMediaBase().notifyProfileReset(NO_USER);
    } else {
        for (uint8_t j = 0; j < USER_COUNT; ++j) {
            if (m_ResetMask & (1u << j)) {
                m_App->getMediaBase().notifyProfileReset(j);
            }
        }
    }
    m_EraseAll = false;
    m_ResetMask = 0;
    // The bit was held back during the erase. Taking and posting it again releases the semaphore,
    // so the change is looked at now that m_SaveState is free.
    if (takeRequest(rq_UserChange)) {
        postRequest(rq_UserChange);
    }
}

// Goes by slot, not by device: a USB device gets one message for each of its two media, told apart
// by the index. The last number is 1 for the active medium alone. A slot without a connection is
// passed over.
void MediaLSM::broadcastCommand(int32_t command)
{
    for (uint8_t slot = 0; slot < SLOT_COUNT; ++slot) {
        DeviceConnection* connection = slotConnection(slot);
        if (connection == nullptr) {
            continue;
        }
        const bool active =
            SLOT_MEDIA[slot][0] == m_App->getActiveDevice() && SLOT_MEDIA[slot][1] == m_App->getActiveMedium();
        RpcBuffer request(32);
        request.storeInt(command);
        request.storeInt(SLOT_MEDIA[slot][1]);
        request.storeInt(active ? 1 : 0);
        connection->send(request);
    }
}

void MediaLSM::finishBroadcast()
{
    broadcastCommand(c_ResetPosition);
    if (DeviceConnection* active = m_App->getActiveDeviceConnection()) {
        m_App->handleMessage(*active, common::Message{15, m_App->getActiveMedium(), 0, 0});
    }
    log("Finish broadcast madness");
}

}}}}
