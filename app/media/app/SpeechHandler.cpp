/*
 * Tells the speech system which media have a usable database and answers its two kinds of request:
 * resolve turns ids into names, download lists a range of entries. Both share one browser on one
 * browse slot, so processRequests serves one at a time, choosing the resolve when it has to pick a
 * new list. When the device is not ready the work stops with its progress kept, and
 * handleDeviceMessage takes it up again. A factory reset runs beside this: request bits and a
 * semaphore pass its timer work to consumeEvent. Methods lock the application mutex again while
 * holding it, so that mutex must be recursive.
 */
#include "app/media/app/SpeechHandler.h"

#include <algorithm>

#include "app/media/app/DatabaseBrowsePath.h"
#include "app/media/app/DbCategoryBrowser.h"
#include "app/media/app/DbTrackBrowser.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumKey.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MediumState.h"
#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "communication/ICommunicationClient.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::dispatch::SemaphoreEvent;
using qrn::common::dispatch::TimerEvent;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;

namespace {

const int EV_REQUEST = 1;
const int TIMER_RESET = 1;

// The media the speech system may know, in announcement order.
struct SpeechMedium {
    int32_t device;
    uint8_t medium;
    // The medium's flag in m_Announced; each entry needs a bit of its own.
    uint32_t bit;
};
const SpeechMedium SPEECH_MEDIA[] = {
    {di_Card1, 0, 1}, {di_Card2, 0, 2}, {di_Usb1, 0, 4}, {di_Usb1, 1, 8}, {di_Usb2, 0, 16}, {di_Usb2, 1, 32},
};

// Medium types that carry an indexed database.
bool isDatabaseMediumType(int32_t type)
{
    // Types 4 to 9 and 14 to 17 pass; 10 to 13 between them do not.
    return (type >= 4 && type <= 9) || (type >= 14 && type <= 17);
}

bool isInfoType(int32_t infoType) { return infoType >= 0 && infoType < SpeechHandler::INFO_TYPE_COUNT; }

}

// The caller owns the new browser. An unknown infoType gives null, which selectBrowser answers as
// a failed request.
Browser* SpeechHandler::makeDatabaseBrowser(DeviceConnection* connection, int32_t slot, uint8_t medium,
                                            int32_t infoType)
{
    switch (infoType) {
    case 0: return new DbCategoryBrowser(connection, slot, medium, dl_AllArtists, 0, 0, 0, 0);
    case 1: return new DbTrackBrowser(connection, slot, medium, dl_AllSongs, 0, 0, 0);
    case 2: return new DbCategoryBrowser(connection, slot, medium, dl_AllAlbums, 0, 0, 0, 0);
    case 3: return new DbCategoryBrowser(connection, slot, medium, dl_AllGenres, 0, 0, 0, 0);
    case 4: return new DbCategoryBrowser(connection, slot, medium, dl_AllPlaylists, 0, 0, 0, 0);
    default: return nullptr;
    }
}

SpeechHandler::SpeechHandler(MediaApplication* application, int32_t browseSlot)
    : BrowserHandler(browseSlot), Loggable("qrn.media.speechhandler", 6), m_Application(application),
      m_BrowserFactory(&SpeechHandler::makeDatabaseBrowser)
{
    // The semaphore must exist before the event that waits on it is built.
    m_RequestSemaphore = qrn::common::ipc::createCountingSemaphore(0);
    m_RequestEvent = std::make_unique<SemaphoreEvent>(m_RequestSemaphore, EV_REQUEST, this);
    m_ResetTimer = std::make_unique<TimerEvent>(this, TIMER_RESET);
}

SpeechHandler::~SpeechHandler()
{
    // The event and the timer go first, because one waits on the semaphore and the other's
    // callback releases it.
    m_RequestEvent.reset();
    m_ResetTimer.reset();
    qrn::common::ipc::unlinkObject(m_RequestSemaphore);
}

void SpeechHandler::start()
{
    notifyCall("start");
    // Requests posted before this call are kept as bits and semaphore counts until the event runs.
    m_RequestEvent->start();
}

// ---------------------------------------------------------------- media

bool SpeechHandler::isSpeechMedium(int32_t deviceId, uint8_t mediumIndex)
{
    // All conditions must hold: a known medium, ready or changed, of a database type, with bit 0
    // set in m_DbState and clear in m_DbState2.
    const MediumState* state = m_Application->getMediumState(deviceId, mediumIndex);
    return state != nullptr &&
           (state->m_Presence == MediumState::pr_Ready || state->m_Presence == MediumState::pr_Changed) &&
           isDatabaseMediumType(state->m_MediumType) && (state->m_DbState & 1) != 0 &&
           (state->m_DbState2 & 1) == 0;
}

// The two outputs are written only on success, so callers set their own defaults.
bool SpeechHandler::speechMediumOfId(int32_t mediumId, int32_t infoType, int32_t& deviceId, uint8_t& mediumIndex)
{
    MediumKey key;
    if (!key.fromId(mediumId) || !isSpeechMedium(key.m_DeviceId, key.m_MediumIndex)) {
        log("Speech: medium %d is no speech medium", mediumId);
        return false;
    }
    if (!isInfoType(infoType)) {
        log("Speech: no list of infoType %d", infoType);
        return false;
    }
    deviceId = key.m_DeviceId;
    mediumIndex = key.m_MediumIndex;
    return true;
}

// Sends an event only when the medium's state differs from what was last announced. For a medium
// that is gone, requests waiting on it are answered with what they have collected before the gone
// event is sent.
void SpeechHandler::announceMedium(int32_t deviceId, uint8_t mediumIndex, uint32_t bit)
{
    const int32_t mediumId = static_cast<int32_t>(MediumKey(deviceId, mediumIndex).toId());
    QrnEventPtr event;
    if (isSpeechMedium(deviceId, mediumIndex)) {
        if ((m_Announced & bit) == 0) {
            const MediumState* state = m_Application->getMediumState(deviceId, mediumIndex);
            event = QrnEventPtr(new AvailableEvent(EV_MEDIUM_AVAILABLE, mediumId, state->m_Identifier,
                                                   (state->m_DbState & 4) != 0 ? 1 : 0));
            m_Announced |= bit;
        }
    } else {
        if (m_CurrentBrowser && m_BrowserDevice == deviceId && m_BrowserMedium == mediumIndex) {
            dropBrowser();
        }
        if (m_ResolvePending && m_ResolveDevice == deviceId && m_ResolveMedium == mediumIndex) {
            sendResolveReply();
        }
        if (m_DownloadPending && m_DownloadDevice == deviceId && m_DownloadMedium == mediumIndex) {
            sendDownloadReply();
        }
        if ((m_Announced & bit) != 0) {
            event = QrnEventPtr(new MediumIdEvent(EV_MEDIUM_GONE, mediumId));
            // With card 1 and the first USB1 medium announced the mask is 5; when the USB1 medium
            // goes, 5 & ~4 leaves 1.
            m_Announced &= ~bit;
        }
        // Dropping the browser or a request may clear the way for the other request, perhaps on
        // another medium.
        processRequests();
    }
    if (event) {
        send(event);
    }
}

void SpeechHandler::announceAll()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("announceAll");
    for (const SpeechMedium& medium : SPEECH_MEDIA) {
        announceMedium(medium.device, medium.medium, medium.bit);
    }
}

void SpeechHandler::sendActiveMedium()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("sendActiveMedium");
    const int32_t device = m_Application->getActiveDevice();
    const uint8_t medium = m_Application->getActiveMedium();
    // Id 0 tells the speech system that the active medium is none it can use.
    const int32_t id = isSpeechMedium(device, medium) ? static_cast<int32_t>(MediumKey(device, medium).toId()) : 0;
    send(QrnEventPtr(new MediumIdEvent(EV_ACTIVE_MEDIUM, id)));
}

void SpeechHandler::sendDevices()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("sendDevices");
    // Forgetting what was announced makes announceAll report every usable medium again; those not
    // usable cause no event, as their bit is already clear.
    m_Announced = 0;
    m_SpeechReady = true;
    announceAll();
}

// ---------------------------------------------------------------- requests

void SpeechHandler::resolve(int32_t mediumId, int32_t infoType, const std::vector<int64_t>& ids)
{
    MutexGuard guard(m_Application->getMutex());
    int32_t device = 0;
    uint8_t medium = 0;
    if (speechMediumOfId(mediumId, infoType, device, medium)) {
        m_ResolveDevice = device;
        m_ResolveMedium = medium;
        m_ResolveInfoType = infoType;
        // Ids still waiting from an earlier resolve stay ahead of the new ones, and the new reply
        // covers them all.
        m_ResolveIds.insert(m_ResolveIds.end(), ids.begin(), ids.end());
        m_ResolvePending = true;
    } else {
        m_ResolveIds.clear();
        m_ResolvePending = false;
        m_ResolveDevice = 0;
        m_ResolveMedium = 0;
        m_ResolveInfoType = 0;
    }
    // Makes selectBrowser set the path again before the new ids are looked up.
    m_ResolveReady = false;
    m_ResolveReply = std::make_unique<ResolveReplyEvent>(EV_RESOLVE_REPLY, mediumId, infoType,
                                                         std::vector<int64_t>(), std::vector<std::string>());
    // Taken for an empty request and also for a refused one, whose ids were cleared above.
    if (m_ResolveIds.empty()) {
        sendResolveReply();
    } else {
        processRequests();
    }
}

void SpeechHandler::download(int32_t mediumId, int32_t infoType, uint32_t start, uint32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    int32_t device = 0;
    uint8_t medium = 0;
    const bool served = speechMediumOfId(mediumId, infoType, device, medium);
    m_DownloadDevice = served ? device : 0;
    m_DownloadMedium = served ? medium : 0;
    m_DownloadInfoType = served ? infoType : 0;
    m_DownloadPending = served;
    m_DownloadRemaining = count;
    m_DownloadReady = false;
    // The position belongs to the request and not to the browser, so a download interrupted by a
    // resolve goes on where it stopped.
    m_DownloadPosition = start;
    m_DownloadChars = 0;
    m_DownloadReply = std::make_unique<DownloadReplyEvent>(EV_DOWNLOAD_REPLY, mediumId, infoType,
                                                           std::vector<std::string>(), std::vector<int64_t>(), start);
    // A request that no browser can serve is answered at once, empty.
    if (count == 0 || !served) {
        sendDownloadReply();
    } else {
        processRequests();
    }
}

void SpeechHandler::handleDeviceMessage(int32_t deviceId, int32_t kind)
{
    MutexGuard guard(m_Application->getMutex());
    // The base class sees the message first; the requests resume only when it comes from the
    // device being browsed.
    BrowserHandler::handleDeviceMessage(deviceId, kind);
    if (m_CurrentBrowser && deviceId == m_BrowserDevice) {
        processRequests();
    }
}

// The pending flags stay set, so an unanswered request gets a new browser on the next turn.
void SpeechHandler::dropBrowser()
{
    m_CurrentBrowser.reset();
    m_BrowserDevice = 0;
    m_BrowserMedium = 0;
    m_Browsing = false;
    m_ResolveReady = false;
    m_DownloadReady = false;
}

// Every turn answers a request, waits for the device, or finds nothing to
// do, so the loop ends.
void SpeechHandler::processRequests()
{
    for (;;) {
        if (selectBrowser()) {
            // Answered while choosing its browser: the other request may go on.
            continue;
        }
        // No request is pending any more.
        if (!m_Browsing) {
            return;
        }
        // Neither flag is set while the path change is still pending; the loop then ends until the
        // next device message.
        if (m_ResolveReady) {
            if (processResolve() == r_Wait) {
                return;
            }
        } else if (m_DownloadReady) {
            if (processDownload() == r_Wait) {
                return;
            }
        } else {
            return;
        }
    }
}

// Chooses the request, makes or reuses its browser and moves it to its list. True means the
// request was answered as failed; false means it is ready, waiting, or absent, which the flags
// tell.
bool SpeechHandler::selectBrowser()
{
    const char* word = nullptr;
    int32_t device = 0;
    uint8_t medium = 0;
    int32_t infoType = 0;
    if (m_ResolvePending) {
        word = "resolve";
        device = m_ResolveDevice;
        medium = m_ResolveMedium;
        infoType = m_ResolveInfoType;
    } else if (m_DownloadPending) {
        word = "download";
        device = m_DownloadDevice;
        medium = m_DownloadMedium;
        infoType = m_DownloadInfoType;
    } else {
        m_Browsing = false;
        m_ResolveReady = false;
        m_DownloadReady = false;
        return false;
    }
    // A reply ends the browsing but keeps the browser, so the next request for the same list
    // reuses it and only sets the path again.
    const bool sameTarget = m_CurrentBrowser && m_BrowserDevice == device && m_BrowserMedium == medium &&
                            m_BrowserInfoType == infoType;
    // A browser chosen for a download is not used for a resolve that came
    // meanwhile: that one is served first, on its own list.
    if (!m_Browsing || !sameTarget) {
        DeviceConnection* connection = m_Application->getDeviceConnection(device);
        if (connection == nullptr) {
            answerFailedRequest();
            return true;
        }
        if (!sameTarget) {
            log("Speech: %s(%s.%d, infoType %d)", word, deviceName(device), medium, infoType);
            m_CurrentBrowser.reset(m_BrowserFactory(connection, getBrowseSlot(), medium, infoType));
            m_EntryCount = 0;
        }
        m_BrowserDevice = device;
        m_BrowserMedium = medium;
        m_BrowserInfoType = infoType;
        // The slot is about to move, so readiness gained on the earlier list no longer holds.
        m_ResolveReady = false;
        m_DownloadReady = false;
        m_Browsing = true;
    }
    // The factory had no browser for this infoType.
    if (!m_CurrentBrowser) {
        answerFailedRequest();
        return true;
    }
    // The list is already open, so the path is not set again in the middle of a request. A resolve
    // for the list a download is reading therefore waits until that download is answered.
    if (m_ResolveReady || m_DownloadReady) {
        return false;
    }
    if (!m_CurrentBrowser->changePath()) {
        // Pending: the device's completion message resumes the work.
        if (browserFailed()) {
            answerFailedRequest();
            return true;
        }
        return false;
    }
    const int32_t size = m_CurrentBrowser->getListSize();
    // A negative size counts as an empty list.
    const uint32_t count = size > 0 ? static_cast<uint32_t>(size) : 0;
    if (m_ResolvePending) {
        m_ResolveReady = true;
    } else {
        m_DownloadReady = true;
    }
    // The size is logged when it changes or is 0, not on each return to the same list.
    if (count == 0 || count != m_EntryCount) {
        m_EntryCount = count;
        log("Speech: %d entries", static_cast<int>(count));
    }
    return false;
}

bool SpeechHandler::browserFailed()
{
    // A missing browser also counts as failed, so that nobody waits for a completion that cannot
    // come.
    if (m_CurrentBrowser && m_CurrentBrowser->outcome() != Browser::bo_Failed) {
        return false;
    }
    log("Speech: browser failed");
    return true;
}

// Answers one request with whatever its reply holds so far. The other one stays pending, and the
// loop in processRequests goes on with it.
void SpeechHandler::answerFailedRequest()
{
    dropBrowser();
    if (m_ResolvePending) {
        sendResolveReply();
    } else if (m_DownloadPending) {
        sendDownloadReply();
    }
}

// Each answered group retires the ids it asked for, found or not, so that
// ids the list does not hold cannot keep the resolve going.
SpeechHandler::Result SpeechHandler::processResolve()
{
    for (;;) {
        // The last group may be smaller: one id more than two full groups makes three calls.
        const size_t n = std::min(m_ResolveIds.size(), RESOLVE_GROUP);
        if (n == 0) {
            sendResolveReply();
            return r_Done;
        }
        // A copy, since the ids leave m_ResolveIds only after the answer; after a wait the same
        // group is asked for again.
        const std::vector<int64_t> group(m_ResolveIds.begin(), m_ResolveIds.begin() + n);
        ListEntryList answer = m_CurrentBrowser->getPickList(group);
        if (!answer) {
            if (browserFailed()) {
                answerFailedRequest();
                // Counts as done because the request has been answered, which lets the loop turn
                // to the other one.
                return r_Done;
            }
            log("Speech: waiting");
            return r_Wait;
        }
        for (const ListEntryPtr& entry : *answer) {
            // Null entries and id 0 are left out of both lists, so ids and names stay paired by
            // position.
            if (entry && entry->entryId != 0) {
                m_ResolveReply->getData3().push_back(entry->entryId);
                m_ResolveReply->getData4().push_back(exportedName(*entry));
            }
        }
        m_ResolveIds.erase(m_ResolveIds.begin(), m_ResolveIds.begin() + n);
    }
}

SpeechHandler::Result SpeechHandler::processDownload()
{
    QRN_ASSERT_FATAL(m_CurrentBrowser.get() != NULL);
    while (m_DownloadRemaining > 0) {
        // Ends the download early at the end of the list, for a list that is too large, or when
        // enough text is collected. With 10 entries, start 8 and count 5, entries 8 and 9 are sent
        // and position 10 stops it. The text limit is tested before each fetch, so the last name
        // may go past it.
        if (m_DownloadPosition >= m_EntryCount || m_EntryCount > MAX_LIST_ENTRIES ||
            m_DownloadChars > MAX_NAME_CHARS) {
            m_DownloadRemaining = 0;
            break;
        }
        ListEntryPtr entry = m_CurrentBrowser->tryGetListItem(static_cast<int32_t>(m_DownloadPosition));
        if (!entry) {
            if (browserFailed()) {
                answerFailedRequest();
                return r_Done;
            }
            log("Speech: waiting");
            // Position, remaining count and collected entries are kept, so the same index is
            // fetched on resuming.
            return r_Wait;
        }
        const std::string name = exportedName(*entry);
        m_DownloadChars += name.size();
        // Names come first and ids second here, the reverse of the resolve reply.
        m_DownloadReply->getData3().push_back(name);
        m_DownloadReply->getData4().push_back(entry->entryId);
        ++m_DownloadPosition;
        --m_DownloadRemaining;
    }
    sendDownloadReply();
    return r_Done;
}

std::string SpeechHandler::exportedName(const ListEntry& entry)
{
    if ((entry.flags & LIST_FLAG_TEXT_KEY) != 0 || !entry.title) {
        // Such an entry is exported with an empty name and keeps its place beside its id.
        return std::string();
    }
    return *entry.title;
}

void SpeechHandler::sendResolveReply()
{
    if (m_ResolveReply) {
        log("Speech: sending %d elements", static_cast<int>(m_ResolveReply->getData3().size()));
        // Ownership passes to the event. A second call finds no reply and sends nothing, but still
        // clears the state.
        send(QrnEventPtr(m_ResolveReply.release()));
    }
    // Makes selectBrowser choose afresh and set the path for the next request.
    m_Browsing = false;
    m_ResolvePending = false;
    m_ResolveReady = false;
    // Ids not yet looked up are discarded with the request, so they do not slip into the next
    // resolve.
    m_ResolveIds.clear();
}

void SpeechHandler::sendDownloadReply()
{
    if (m_DownloadReply) {
        log("Speech: sending %d elements", static_cast<int>(m_DownloadReply->getData3().size()));
        send(QrnEventPtr(m_DownloadReply.release()));
    }
    m_Browsing = false;
    m_DownloadPending = false;
    m_DownloadReady = false;
    m_DownloadRemaining = 0;
}

void SpeechHandler::send(const QrnEventPtr& event)
{
    // Without a client the event is dropped and not kept for later.
    if (qrn::communication::ICommunicationClient* client = m_Application->getComClient()) {
        client->send(event);
    }
}

// ---------------------------------------------------------------- factory reset

void SpeechHandler::requestFactoryReset()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("requestFactoryReset");
    if (!m_SpeechReady) {
        log("no Speech yet, ignoring FactoryReset");
        return;
    }
    // A reset already under way is not sent again and does not restart its timer.
    if (m_FactoryResetPending) {
        return;
    }
    send(QrnEventPtr(new QrnEvent(EV_FACTORY_RESET)));
    // The timer is not touched here: it is set and stopped only in consumeEvent.
    postRequest(RQ_START_TIMEOUT);
    m_FactoryResetPending = true;
    log("Speech <- FactoryReset");
}

void SpeechHandler::factoryResetDone()
{
    MutexGuard guard(m_Application->getMutex());
    // Both the answer and the timeout lead here, and whichever comes second finds the flag clear
    // and does nothing.
    if (!m_FactoryResetPending) {
        return;
    }
    m_FactoryResetPending = false;
    postRequest(RQ_STOP_TIMEOUT);
    m_Application->checkFactoryResetDone();
}

void SpeechHandler::consumeEvent(int eventId)
{
    if (eventId != EV_REQUEST) {
        return;
    }
    MutexGuard guard(m_Application->getMutex());
    // The timeout comes first because factoryResetDone posts a stop request, which the next step
    // takes in the same turn. The semaphore count it adds causes one more turn that finds no bits.
    if (takeRequest(RQ_TIMED_OUT)) {
        log("Speech: FactoryReset timeout");
        factoryResetDone();
    }
    // takeRequest stands first in the condition so that the bit is cleared even when the timer is
    // not running.
    if (takeRequest(RQ_STOP_TIMEOUT) && m_ResetTimer->isRunning()) {
        m_ResetTimer->killTimerAlarm();
    }
    // Handled after the stop, so that a stop left from an earlier reset does not end a timer just
    // started.
    if (takeRequest(RQ_START_TIMEOUT) && !m_ResetTimer->isRunning()) {
        m_ResetTimer->setTimer(RESET_TIMEOUT_MS, false);
    }
}

void SpeechHandler::timerFired(int timerId)
{
    if (timerId == TIMER_RESET) {
        // The callback only leaves a note; the reset is finished in consumeEvent under the
        // application mutex.
        postRequest(RQ_TIMED_OUT);
    }
}

// The bits are stored before the semaphore is released, so the woken handler finds them. Posts may
// merge into one set of bits while the semaphore counts each of them. The lock ends before the
// release.
void SpeechHandler::postRequest(uint32_t bits)
{
    {
        MutexGuard guard(m_RequestMutex);
        m_Requests |= bits;
    }
    qrn::common::ipc::releaseSemaphore(m_RequestSemaphore);
}

// Tests and clears under one lock, so a request is taken once and a bit posted meanwhile is not
// lost.
bool SpeechHandler::takeRequest(uint32_t bits)
{
    MutexGuard guard(m_RequestMutex);
    const bool taken = (m_Requests & bits) != 0;
    m_Requests &= ~bits;
    return taken;
}

}}}}
