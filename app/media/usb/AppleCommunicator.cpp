/*
 * Speaks to the Apple device driver through events: commands and queries go out stamped with the
 * device handle, and replies come back to fill caches. A reply passes deserialize, then
 * receiveEvent, which drops those of another handle, stores the content, raises a semaphore where
 * one belongs to it and calls a message method. Track, device and playback path data each carry
 * their own lock, while paths, entries, checks, indexes and pending waits of the browser instances
 * share m_BrowserLock. Event ids have to be registered before replies arrive, and
 * expireBrowseWaits has to be called with the current tick for unanswered browser queries to fail.
 */
#include "app/media/usb/AppleCommunicator.h"

#include <cstdio>

#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "common/system/Clock.h"
#include "communication/event/DecodeBudget.h"

namespace qrn { namespace halden2 { namespace media { namespace usb {

using namespace qrn::halden2::drivers::apple::api;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::communication::ICommunicationClient;
using qrn::communication::QrnEventSerializer;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;

namespace {

// The ids taken by registerCheckMediaEvents: enough to learn whether media is present, what device
// it is and when it goes away. Track, path and browser replies are not among them, so the caches
// for those are fed only after registerAllEvents.
const std::vector<uint32_t> CHECK_MEDIA_EVENTS = {UPDATE_PLAYBACK_STATE_CHANGED, UPDATE_CHECK_MEDIA_DONE,
                                                  READY_TO_RECEIVE_COMMANDS,     REPLY_DEVICEINFO,
                                                  RESPONSE_RADIO_TAG_STORAGE,    UPDATE_DISCONNECTED};

// The cast is unchecked. It relies on makeReplyEvent having built exactly class E for the id at
// hand, so a case label in receiveEvent and the class named in its as call must be changed
// together with that mapping.
template <class E>
E& as(QrnEvent& e)
{
    return static_cast<E&>(e);
}

}

AppleCommunicator::AppleCommunicator()
    : m_JumpPending(false), m_ReplySemaphore(0, 3), m_CheckMediaSemaphore(0, 1), m_ReadySemaphore(0, 1),
      m_Log("qrn.media.AppleCommunicator", 0)
{
    // Gives the per-instance vectors their size. The accessors check an instance against
    // BROWSER_INSTANCES, not against the vectors, so nothing may index them before this has run.
    resetState();
}

AppleCommunicator::~AppleCommunicator() {}

void AppleCommunicator::resetState()
{
    m_JumpPending = false;
    setRadioTagTransaction(false);
    // Unknown marks that the device has not reported a mode yet: onShuffle and onRepeat store the
    // first report after a reset without announcing a mode change.
    setShuffleMode(ShuffleUnknown);
    setRepeatMode(RepeatUnknown);
    // Zero stands for no answer yet; REPLY_LSM_CHECK later sets 1 for a positive and 2 for a
    // negative answer.
    setLsmState(0);
    setFastSeekActive(false);
    setCurrentEntryId(-1);
    setInitPending(true);
    setInitialized(false);
    trackInfo track;
    for (std::string& t : track.text) {
        t.clear();
    }
    setTrackInfo(track);
    setPlaybackPath(pathInfo());
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        m_BrowserPaths.resize(BROWSER_INSTANCES);
        m_PathChangeRefused.resize(7, false);
        m_EntryChecks.resize(BROWSER_INSTANCES);
        m_EntryIndexes.resize(BROWSER_INSTANCES);
        m_BrowserEntries.resize(BROWSER_INSTANCES);
        // Fresh waits replace the running ones, so a query sent before the reset can no longer be
        // reported as timed out.
        m_BrowseWaits.assign(BROWSER_INSTANCES, BrowseWaits());
        for (pathInfo& p : m_BrowserPaths) {
            p = pathInfo();
        }
    }
    // A count left over from an earlier reply would let the next waiter through before its own
    // reply has come.
    m_ReplySemaphore.drain();
    m_CheckMediaSemaphore.drain();
    m_ReadySemaphore.drain();
    setPlayMode(0);
    setThirdPartyApp(false);
    deviceInfo device;
    // Until a device info reply or UPDATE_MEDIA_APP_CHANGED names another app, the music app
    // counts as the one playing. Storing this record also replaces the handle that commands are
    // sent with and replies are compared to.
    device.mediaAppName = MUSIC_APP_BUNDLE_ID;
    setDeviceInfo(device);
}

// ---- registration and sending

void AppleCommunicator::registerIds(const std::vector<uint32_t>& ids)
{
    // The serializer goes in first, so that by the time the observer can be handed an event of
    // these ids there is something to decode it. unregisterEvents takes them out in the opposite
    // order.
    QrnEventSerializer::getInstance()->registerSerializer(this, ids);
    ICommunicationClient::getInstance()->registerObserver(this, ids);
}

void AppleCommunicator::registerCheckMediaEvents() { registerIds(CHECK_MEDIA_EVENTS); }

void AppleCommunicator::registerAllEvents()
{
    // Both bounds are included and are the same ones receiveEvent tests, so a new reply id must
    // lie between REPLY_BASE and REPLY_LAST to be subscribed and accepted. Ids in the range
    // without a case of their own end in its default branch.
    std::vector<uint32_t> ids;
    for (uint32_t id = REPLY_BASE; id <= REPLY_LAST; ++id) {
        ids.push_back(id);
    }
    registerIds(ids);
}

void AppleCommunicator::unregisterEvents()
{
    ICommunicationClient::getInstance()->unregisterObserver(this);
    QrnEventSerializer::getInstance()->unregisterSerializer(this);
}

// Takes the device info lock, which is not recursive: a caller that already holds it would block
// itself. That covers the command and query methods too, since each reads the handle here.
uint16_t AppleCommunicator::handle() const
{
    std::lock_guard<std::mutex> hold(m_DeviceInfo.lock);
    return m_DeviceInfo.value.handle;
}

// Common exit of all commands and queries. An empty pointer is ignored, because the event id is
// read for the log before sending.
void AppleCommunicator::sendEvent(QrnEventPtr event)
{
    if (!event) {
        return;
    }
    char text[1024];
    std::snprintf(text, sizeof text, "Send %s to device %d", lookupCommandName(event->getEventId()).c_str(), handle());
    // The finished text is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    m_Log.logLevel(1, "%s", text);
    ICommunicationClient::getInstance()->send(event);
}

void AppleCommunicator::sendEject() { sendEvent(QrnEventPtr(new HandleEvent(EJECT_COMMAND, handle()))); }
void AppleCommunicator::sendCheckMedia() { sendEvent(QrnEventPtr(new HandleEvent(CHECK_MEDIA_COMMAND, handle()))); }
void AppleCommunicator::sendActivate() { sendEvent(QrnEventPtr(new HandleEvent(ACTIVATE_COMMAND, handle()))); }
void AppleCommunicator::sendDeactivate() { sendEvent(QrnEventPtr(new HandleEvent(DEACTIVATE_COMMAND, handle()))); }
void AppleCommunicator::sendResume() { sendEvent(QrnEventPtr(new HandleEvent(RESUME_COMMAND, handle()))); }
void AppleCommunicator::sendPause(uint32_t value) { sendEvent(QrnEventPtr(new U32Event(PAUSE_COMMAND, handle(), value))); }

void AppleCommunicator::sendSkip(SkipCommand command, uint32_t value)
{
    sendEvent(QrnEventPtr(new SkipEvent(SKIP_COMMAND, handle(), command, value)));
}

void AppleCommunicator::sendFastForward() { sendEvent(QrnEventPtr(new HandleEvent(FAST_FORWARD_COMMAND, handle()))); }
void AppleCommunicator::sendFastRewind() { sendEvent(QrnEventPtr(new HandleEvent(FAST_REWIND_COMMAND, handle()))); }

// The track id goes out as given. Like the other senders, this one does not call toDriverEntryId,
// so the caller must pass an id in the driver's numbering.
void AppleCommunicator::jumpToTimeStamp(int64_t driverTrackId, uint32_t seconds)
{
    sendEvent(QrnEventPtr(new JumpEvent(JUMP_TO_TIME_STAMP_COMMAND, handle(), driverTrackId, seconds)));
    // Arms onTimePosition, which takes the flag with the next position update and compares that
    // one update with the cached position.
    m_JumpPending = true;
}

void AppleCommunicator::sendPlayEntry(uint32_t instance, int64_t entryId)
{
    sendEvent(QrnEventPtr(new PlayEntryEvent(PLAY_ENTRY_COMMAND, handle(), instance, entryId)));
}

void AppleCommunicator::sendSetShuffleMode(ShuffleMode mode)
{
    sendEvent(QrnEventPtr(new ShuffleEvent(SET_SHUFFLE_MODE_COMMAND, handle(), mode)));
}

void AppleCommunicator::sendSetRepeatMode(RepeatMode mode)
{
    sendEvent(QrnEventPtr(new RepeatEvent(SET_REPEAT_MODE_COMMAND, handle(), mode)));
}

void AppleCommunicator::queryTrackInfo(Engine engine, uint32_t value)
{
    sendEvent(QrnEventPtr(new QueryTrackEvent(QUERY_TRACKINFO, handle(), engine, value)));
}

void AppleCommunicator::queryDeviceInfo() { sendEvent(QrnEventPtr(new HandleEvent(QUERY_DEVICE_INFO, handle()))); }

void AppleCommunicator::queryCurrentPlaybackPath()
{
    sendEvent(QrnEventPtr(new HandleEvent(QUERY_CURRENT_PLAYBACK_PATH, handle())));
}

void AppleCommunicator::queryCurrentBrowserPath(uint32_t instance)
{
    sendEvent(QrnEventPtr(new U32Event(QUERY_CURRENT_BROWSER_PATH, handle(), instance)));
}

// Starts the wait and keeps the requested ids, by which takePathFailure later recognises the
// request. An instance has one path wait, so a second request replaces the ids of the first.
void AppleCommunicator::queryBrowserPathChange(uint32_t instance, uint32_t stackSize, const std::vector<int64_t>& ids)
{
    {
        // The wait starts before the query is sent. In the other order a quick reply could be
        // handled first, and the wait started after it would run into its timeout although the
        // answer had come. The lock is released before sending.
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        if (instance < BROWSER_INSTANCES) {
            m_BrowseWaits[instance].path.start(Clock::getTickCounter());
            m_BrowseWaits[instance].pathIds = ids;
        }
    }
    sendEvent(QrnEventPtr(new PathChangeEvent(QUERY_BROWSER_PATH_CHANGE, handle(), instance, stackSize, ids)));
}

// The requested range is kept with the wait: first tells onBrowserEntry whether a reply belongs to
// the latest query, and first with count tells takeEntryFailure which indexes a timeout concerns.
void AppleCommunicator::queryBrowserEntry(uint32_t instance, uint32_t first, uint32_t count)
{
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        if (instance < BROWSER_INSTANCES) {
            m_BrowseWaits[instance].entries.start(Clock::getTickCounter());
            m_BrowseWaits[instance].first = first;
            m_BrowseWaits[instance].count = count;
        }
    }
    sendEvent(QrnEventPtr(new BrowserEntryQueryEvent(QUERY_BROWSER_ENTRY, handle(), instance, first, count)));
}

void AppleCommunicator::sendSetRadioTag(const RadioTag& tag)
{
    sendEvent(QrnEventPtr(new RadioTagEvent(SET_RADIO_TAG, handle(), tag)));
}

// Only the latest checked id is remembered per instance. A reply for an earlier id is still cached
// but leaves this wait running.
void AppleCommunicator::queryBrowserEntryCheck(uint32_t instance, uint32_t recursive, int64_t entryId)
{
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        if (instance < BROWSER_INSTANCES) {
            m_BrowseWaits[instance].check.start(Clock::getTickCounter());
            m_BrowseWaits[instance].checkId = entryId;
        }
    }
    sendEvent(QrnEventPtr(new EntryCheckQueryEvent(QUERY_BROWSER_ENTRY_CHECK, handle(), instance, recursive, entryId)));
}

void AppleCommunicator::queryIdToIndexConversion(uint32_t instance, int64_t entryId)
{
    sendEvent(QrnEventPtr(new IdToIndexQueryEvent(QUERY_ID_TO_INDEX_CONVERSION, handle(), instance, entryId)));
}

void AppleCommunicator::queryRepeatMode() { sendEvent(QrnEventPtr(new HandleEvent(QUERY_REPEAT_MODE, handle()))); }
void AppleCommunicator::queryShuffleMode() { sendEvent(QrnEventPtr(new HandleEvent(QUERY_SHUFFLE_MODE, handle()))); }

void AppleCommunicator::requestRadioTagStorage()
{
    sendEvent(QrnEventPtr(new HandleEvent(REQUEST_RADIO_TAG_STORAGE, handle())));
}

void AppleCommunicator::sendPlayFirstTrackFirstFolder(Category category, uint32_t)
{
    sendEvent(QrnEventPtr(new CategoryEvent(PLAY_FIRST_TRACK_FIRST_FOLDER, handle(), category)));
}

void AppleCommunicator::sendReadyToReceiveMessages()
{
    sendEvent(QrnEventPtr(new HandleEvent(READY_TO_RECEIVE_MESSAGES, handle())));
}

void AppleCommunicator::queryLsmCheck(const std::vector<uint32_t>& path)
{
    sendEvent(QrnEventPtr(new LsmCheckEvent(QUERY_LSM_CHECK, handle(), path)));
}

// ---- cache access

deviceInfo AppleCommunicator::getDeviceInfo() const { return get(m_DeviceInfo); }
void AppleCommunicator::setDeviceInfo(const deviceInfo& info) { set(m_DeviceInfo, info); }
trackInfo AppleCommunicator::getTrackInfo() const { return get(m_TrackInfo); }
void AppleCommunicator::setTrackInfo(const trackInfo& info) { set(m_TrackInfo, info); }
pathInfo AppleCommunicator::getPlaybackPath() const { return get(m_PlaybackPath); }
void AppleCommunicator::setPlaybackPath(const pathInfo& path) { set(m_PlaybackPath, path); }

// The path is copied out under the lock. For an instance out of range the result is false and the
// caller's path stays untouched; the other cache getters with an output parameter behave the same
// way.
bool AppleCommunicator::getBrowserPath(uint32_t instance, pathInfo& path) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES) {
        return false;
    }
    path = m_BrowserPaths[instance];
    return true;
}

bool AppleCommunicator::setBrowserPath(uint32_t instance, const pathInfo& path)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES) {
        return false;
    }
    m_BrowserPaths[instance] = path;
    return true;
}

// Reports a refused path change once: the flag set by onBrowserPath is cleared on reading, so a
// second call returns false until another refusal arrives.
bool AppleCommunicator::takePathChangeRefused(uint32_t instance)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= m_PathChangeRefused.size() || !m_PathChangeRefused[instance]) {
        return false;
    }
    m_PathChangeRefused[instance] = false;
    return true;
}

// The return value says whether an answer is cached, and result carries the answer itself. A
// cached negative answer thus returns true with result false, while false means that the driver
// still has to be asked.
bool AppleCommunicator::getEntryCheck(uint32_t instance, int64_t id, bool& result) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES) {
        return false;
    }
    const auto it = m_EntryChecks[instance].find(id);
    if (it == m_EntryChecks[instance].end()) {
        return false;
    }
    result = it->second;
    return true;
}

bool AppleCommunicator::getEntryIndex(uint32_t instance, int64_t id, uint32_t& index) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES) {
        return false;
    }
    const auto it = m_EntryIndexes[instance].find(id);
    if (it == m_EntryIndexes[instance].end()) {
        return false;
    }
    index = it->second;
    return true;
}

// Looks up by position in the list, not by entry id. The entry found can be the DUMMY placeholder
// that onBrowserEntry stores for an empty reply.
bool AppleCommunicator::getBrowserEntry(uint32_t instance, uint32_t index, entryInfo& entry) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES) {
        return false;
    }
    const auto it = m_BrowserEntries[instance].find(index);
    if (it == m_BrowserEntries[instance].end()) {
        return false;
    }
    entry = it->second;
    return true;
}

size_t AppleCommunicator::entryIndexCount(uint32_t instance) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    return instance < BROWSER_INSTANCES ? m_EntryIndexes[instance].size() : 0;
}

// Forgets checks, indexes and entries of one instance; its path and its running waits stay.
void AppleCommunicator::clearBrowserCaches(uint32_t instance)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance < BROWSER_INSTANCES) {
        m_EntryChecks[instance].clear();
        m_EntryIndexes[instance].clear();
        m_BrowserEntries[instance].clear();
    }
}

// Ends the waits that ran out and calls the same message methods as a real reply, so whoever waits
// for one is woken either way. The take...Failure methods then tell a timeout from an answer.
void AppleCommunicator::expireBrowseWaits(uint32_t now)
{
    // The expired instances are only collected under the lock and reported after it is released. A
    // message method that reads a browser cache takes m_BrowserLock itself and would otherwise
    // block forever.
    std::vector<uint32_t> paths, entries, checks;
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        for (uint32_t i = 0; i < m_BrowseWaits.size(); ++i) {
            if (m_BrowseWaits[i].path.expire(now)) {
                paths.push_back(i);
            }
            if (m_BrowseWaits[i].entries.expire(now)) {
                entries.push_back(i);
            }
            if (m_BrowseWaits[i].check.expire(now)) {
                checks.push_back(i);
            }
        }
    }
    for (uint32_t i : paths) {
        m_Log.logLevel(5, "No answer to the path change of instance %u within %u ms", i, common::AnswerWait::TIMEOUT_MS);
        messageBrowserPath(i);
    }
    for (uint32_t i : entries) {
        m_Log.logLevel(5, "No answer to the entry query of instance %u within %u ms", i, common::AnswerWait::TIMEOUT_MS);
        messageBrowserEntry(i);
    }
    for (uint32_t i : checks) {
        m_Log.logLevel(5, "No answer to the entry check of instance %u within %u ms", i, common::AnswerWait::TIMEOUT_MS);
        // The false here is not an answer of the driver and is not put into m_EntryChecks;
        // takeCheckFailure is what distinguishes it from a real negative reply.
        messageBrowserCheck(i, false);
    }
}

// One waiting flag and one ms value pass through the path, entry and check waits of all instances,
// so the caller gets a single result for the whole set.
bool AppleCommunicator::nextBrowseWaitEnd(uint32_t now, uint32_t& ms) const
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    bool waiting = false;
    for (const BrowseWaits& waits : m_BrowseWaits) {
        waits.path.foldEnd(now, waiting, ms);
        waits.entries.foldEnd(now, waiting, ms);
        waits.check.foldEnd(now, waiting, ms);
    }
    return waiting;
}

bool AppleCommunicator::takePathFailure(uint32_t instance, const std::vector<int64_t>& ids)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    return instance < BROWSER_INSTANCES && m_BrowseWaits[instance].path.takeFailed() &&
           m_BrowseWaits[instance].pathIds == ids;
}

bool AppleCommunicator::takeEntryFailure(uint32_t instance, uint32_t index)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    if (instance >= BROWSER_INSTANCES || !m_BrowseWaits[instance].entries.takeFailed()) {
        return false;
    }
    const BrowseWaits& waits = m_BrowseWaits[instance];
    // The first comparison keeps the unsigned subtraction from wrapping, and subtracting avoids
    // the overflow that first + count could have. With first 20 and count 10, index 25 gives 5 and
    // matches, while index 30 gives 10 and does not.
    return index >= waits.first && index - waits.first < waits.count;
}

bool AppleCommunicator::takeCheckFailure(uint32_t instance, int64_t entryId)
{
    std::lock_guard<std::mutex> hold(m_BrowserLock);
    return instance < BROWSER_INSTANCES && m_BrowseWaits[instance].check.takeFailed() &&
           m_BrowseWaits[instance].checkId == entryId;
}

// Compares the track id alone, so changed texts or a changed position still count as the same
// track.
bool AppleCommunicator::isSameTrack(const trackInfo& info) const
{
    std::lock_guard<std::mutex> hold(m_TrackInfo.lock);
    return info.trackId == m_TrackInfo.value.trackId;
}

// ---- conversions

int64_t AppleCommunicator::toDriverEntryId(int64_t applicationId) const
{
    // The arithmetic is done unsigned, where wrapping is defined; a signed overflow would not be.
    const uint64_t id = static_cast<uint64_t>(applicationId);
    // Now playing takes precedence over shuffle, and only one offset is ever applied.
    // toApplicationEntryId tests in the same order, so the two undo each other only as long as
    // neither state changes between the calls.
    if (getDeviceInfo().nowPlaying) {
        return static_cast<int64_t>(id - NOW_PLAYING_OFFSET);
    }
    return getShuffleMode() != 0 ? static_cast<int64_t>(id - SHUFFLE_OFFSET) : applicationId;
}

int64_t AppleCommunicator::toApplicationEntryId(int64_t driverId) const
{
    const uint64_t id = static_cast<uint64_t>(driverId);
    if (getDeviceInfo().nowPlaying) {
        return static_cast<int64_t>(id + NOW_PLAYING_OFFSET);
    }
    return getShuffleMode() != 0 ? static_cast<int64_t>(id + SHUFFLE_OFFSET) : driverId;
}

// Swaps 1 and 2 and turns every other result into 0.
int32_t AppleCommunicator::toRadioTagResultCode(int32_t result)
{
    return result == 1 ? 2 : result == 2 ? 1 : 0;
}

// Folds two modes into one code. Shuffle 1 and 2 are treated alike: with repeat 2 both give 21,
// with repeat 0 both give 18. Any other shuffle value counts as off, so repeat 1 then gives 4.
int32_t AppleCommunicator::toPlayMode(int32_t shuffle, int32_t repeat)
{
    if (shuffle == 1 || shuffle == 2) {
        return repeat == 1 ? 20 : repeat == 2 ? 21 : 18;
    }
    return repeat == 1 ? 4 : repeat == 2 ? 2 : 0;
}

int32_t AppleCommunicator::toEntryTypeCode(uint32_t kind, uint32_t folderFlag)
{
    // Indexed by kind, so the order matters. A negative value means that the kind alone does not
    // decide: kinds 0 and 12 become 1 with the folder flag set and 4 without it. Kind 3 gives 23
    // directly, and kinds from 15 on lie past the table and give 36.
    static const int32_t CODES[] = {-1, 18, 17, 23, 22, 21, 16, 20, 19, 33, 38, 37, -1, 34, 32};
    if (kind >= sizeof CODES / sizeof *CODES) {
        return 36;
    }
    if (CODES[kind] < 0) {
        return folderFlag != 0 ? 1 : 4;
    }
    return CODES[kind];
}

// ---- receiving

QrnEventPtr AppleCommunicator::deserialize(RpcBuffer& buffer)
{
    // The id stands first in the buffer and selects the event class; for an id makeReplyEvent does
    // not know, the empty pointer is returned and receiveEvent ignores it.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    QrnEventPtr event = makeReplyEvent(id);
    if (!event) {
        return event;
    }
    // The budget is not passed to the event; it has to exist before decoding begins and until
    // isExceeded has been read.
    qrn::communication::event::DecodeBudget budget(DECODE_LIMIT);
    try {
        event->deserialize(buffer);
    } catch (const std::exception& e) {
        m_Log.logLevel(5, "Dropped malformed reply 0x%08X: %s", id, e.what());
        return QrnEventPtr();
    }
    // Decoding can also fail without an exception. A partly filled event must not get through,
    // since receiveEvent copies its fields into the caches unexamined.
    if (buffer.hasError() || budget.isExceeded()) {
        m_Log.logLevel(5, "Dropped malformed reply %s", lookupReplyName(id).c_str());
        return QrnEventPtr();
    }
    return event;
}

// The instance comes out of the reply and is used as a vector index, which is not bounds-checked,
// so each handler of a browser reply asks here first.
bool AppleCommunicator::validInstance(uint32_t instance, const char* what)
{
    if (instance < BROWSER_INSTANCES) {
        return true;
    }
    m_Log.logLevel(5, "Dropped %s for browser instance %u: there are %u", what, instance, BROWSER_INSTANCES);
    return false;
}

void AppleCommunicator::receiveEvent(QrnEventPtr& holder)
{
    if (!holder) {
        return;
    }
    QrnEvent& e = *holder;
    const uint32_t id = e.getEventId();
    if (id != UPDATE_TIME_POSITION) {
        m_Log.logLevel(1, "Received %s", lookupReplyName(id).c_str());
    }
    // The range test comes before the handle is read from the event. Replies of another device end
    // here, before any cache or semaphore is touched.
    if (id < REPLY_BASE || id > REPLY_LAST || handleOf(e) != handle()) {
        return;
    }
    switch (id) {
    case REPLY_TRACKINFO:
        onTrackInfo(e);
        break;
    case REPLY_DEVICEINFO:
        onDeviceInfo(e);
        break;
    case REPLY_CURRENT_PLAYBACK_PATH:
        // The path is stored before the semaphore is raised, so the thread it wakes finds the new
        // value.
        setPlaybackPath(as<PathReply>(e).getData2());
        m_ReplySemaphore.up();
        break;
    case REPLY_CURRENT_BROWSER_PATH:
    case REPLY_BROWSER_PATH_CHANGE:
        onBrowserPath(e, id == REPLY_BROWSER_PATH_CHANGE);
        break;
    case REPLY_BROWSER_ENTRY:
        onBrowserEntry(e);
        break;
    case REPLY_BROWSER_ENTRY_CHECK: {
        auto& r = as<EntryCheckReply>(e);
        if (validInstance(r.getData2(), "entry check")) {
            {
                std::lock_guard<std::mutex> hold(m_BrowserLock);
                m_EntryChecks[r.getData2()][r.getData3()] = r.getData4();
                BrowseWaits& waits = m_BrowseWaits[r.getData2()];
                // A late reply for another id is cached as well, but only the id asked for last
                // ends the wait.
                if (waits.check.isPending() && waits.checkId == r.getData3()) {
                    waits.check.answered();
                }
            }
            messageBrowserCheck(r.getData2(), r.getData4());
        }
        break;
    }
    case REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION: {
        auto& r = as<IdToIndexReply>(e);
        if (validInstance(r.getData2(), "index conversion")) {
            {
                std::lock_guard<std::mutex> hold(m_BrowserLock);
                m_EntryIndexes[r.getData2()][r.getData3()] = r.getData4();
            }
            messageBrowserIdToIndex(r.getData2(), r.getData4());
        }
        break;
    }
    case RESPONSE_RADIO_TAG_STORAGE: {
        const int32_t result = as<RadioTagResultReply>(e).getData2();
        // The driver answers both kinds of tag request with the same id, so the transaction flag
        // decides which message method gets the result.
        if (getRadioTagTransaction()) {
            messageRadioTagTransactionResult(result);
        } else {
            messageRadioTagResult(result);
        }
        break;
    }
    case UPDATE_REPEAT_MODE:
        onRepeat(as<RepeatUpdate>(e).getData2());
        break;
    case UPDATE_SHUFFLE_MODE:
        onShuffle(as<ShuffleUpdate>(e).getData2());
        break;
    case UPDATE_TIME_POSITION:
        onTimePosition(as<U32Update>(e).getData2());
        break;
    case UPDATE_TRACK_CHANGED:
        setTrackInfo(as<TrackUpdate>(e).getData2());
        messageTrackChange();
        break;
    case UPDATE_TRACK_TAG_CHANGED:
        setTrackInfo(as<TrackTagUpdate>(e).getData3());
        messageTrackTagChange();
        break;
    case UPDATE_PLAYBACK_STATE_CHANGED:
        setPlaybackState(as<PlaybackStateUpdate>(e).getData2());
        messagePlaybackStateChange();
        break;
    case UPDATE_CHAPTER_CHANGED: {
        trackInfo track = getTrackInfo();
        track.chapter = as<U32Update>(e).getData2();
        setTrackInfo(track);
        messageChapterChange();
        break;
    }
    case UPDATE_MEDIA_APP_CHANGED: {
        deviceInfo device = getDeviceInfo();
        device.mediaAppName = as<TextUpdate>(e).getData2();
        setDeviceInfo(device);
        messageMediaAppChange();
        break;
    }
    case UPDATE_INITIALIZATION_DONE:
        messageInitialized();
        break;
    case UPDATE_CHECK_MEDIA_DONE:
        // The state is set before the semaphore is raised, because the woken thread learns the
        // outcome of the check from it.
        setPlaybackState(as<BoolUpdate>(e).getData2() ? StateConnected : StateEmpty);
        m_CheckMediaSemaphore.up();
        break;
    case UPDATE_TRACK_ERROR:
        messageTrackError(as<TrackErrorUpdate>(e).getData2());
        break;
    case UPDATE_TRACK_LIST_CHANGED:
        onTrackListChanged();
        break;
    case READY_TO_RECEIVE_COMMANDS:
        m_ReadySemaphore.up();
        break;
    case REPLY_LSM_CHECK:
        setLsmState(as<BoolUpdate>(e).getData2() ? 1 : 2);
        messageLsm();
        break;
    case UPDATE_DISCONNECTED:
        setPlaybackState(StateDisconnected);
        break;
    default:
        break;
    }
}

// Changes this one field in place under the lock, leaving the handle and the rest of the device
// record as they are.
void AppleCommunicator::setPlaybackState(StatePlayback state)
{
    std::lock_guard<std::mutex> hold(m_DeviceInfo.lock);
    m_DeviceInfo.value.playbackState = state;
}

void AppleCommunicator::onTrackInfo(QrnEvent& e)
{
    const trackInfo& track = as<TrackInfoReply>(e).getData4();
    // Must be evaluated before setTrackInfo, after which the track would be compared with itself
    // and no change would ever be announced.
    const bool same = isSameTrack(track);
    setTrackInfo(track);
    m_ReplySemaphore.up();
    if (!same) {
        messageTrackChange();
    }
}

void AppleCommunicator::onDeviceInfo(QrnEvent& e)
{
    const deviceInfo& device = as<DeviceInfoReply>(e).getData2();
    // Read before the record is replaced. A switch of this flag is announced as a track change,
    // and it also changes the offset used by the id conversions.
    const bool nowPlaying = getDeviceInfo().nowPlaying;
    setDeviceInfo(device);
    if (nowPlaying != device.nowPlaying) {
        messageTrackChange();
    }
    m_ReplySemaphore.up();
}

// Handles both path replies. The answer to a plain path query just updates the cache; the answer
// to a path change also ends the wait and calls messageBrowserPath, whether the change was
// accepted or refused.
void AppleCommunicator::onBrowserPath(QrnEvent& e, bool change)
{
    auto& r = as<BrowserPathReply>(e);
    const uint32_t instance = r.getData2();
    if (!validInstance(instance, "browser path")) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        if (change) {
            m_BrowseWaits[instance].path.answered();
        }
        // Depth 0 in answer to a change means refusal: the instance keeps its old path and lists,
        // and the flag is left for takePathChangeRefused. In answer to a plain query, depth 0 is
        // stored like any other path.
        if (change && r.getData3().depth == 0) {
            m_PathChangeRefused[instance] = true;
        } else {
            m_BrowserPaths[instance] = r.getData3();
        }
        if (change && r.getData3().depth != 0) {
            // The driver answers in order: what an instance's lists got
            // before its new path (a late answer to a query whose wait ran
            // out) is of the folder before.
            m_EntryChecks[instance].clear();
            m_EntryIndexes[instance].clear();
            m_BrowserEntries[instance].clear();
        }
    }
    if (change) {
        messageBrowserPath(instance);
    }
}

void AppleCommunicator::onBrowserEntry(QrnEvent& e)
{
    auto& r = as<BrowserEntryReply>(e);
    const uint32_t instance = r.getData2();
    const uint32_t first = r.getData3();
    if (!validInstance(instance, "browser entries")) {
        return;
    }
    const std::vector<entryInfo>& entries = r.getData4();
    if (entries.empty()) {
        m_Log.logLevel(5, "Received empty browser entry reply for instance %d (requested entry %d)",
                       static_cast<int>(instance), static_cast<int>(first));
    }
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        if (entries.empty()) {
            // Without a placeholder, getBrowserEntry would go on reporting the requested index as
            // not loaded after the driver has already answered.
            entryInfo dummy;
            dummy.name = "DUMMY";
            dummy.secondText = "DUMMY";
            m_BrowserEntries[instance][first] = dummy;
        }
        for (size_t k = 0; k < entries.size(); ++k) {
            // Entries are stored by absolute position: a reply with first 20 and three entries
            // fills 20, 21 and 22. Entries outside that range stay cached.
            m_BrowserEntries[instance][first + static_cast<uint32_t>(k)] = entries[k];
        }
        BrowseWaits& waits = m_BrowseWaits[instance];
        // A late reply to an earlier range is worth caching but must not end the wait for the
        // current one.
        if (waits.entries.isPending() && waits.first == first) {
            waits.entries.answered();
        }
    }
    messageBrowserEntry(instance);
}

void AppleCommunicator::onShuffle(int32_t mode)
{
    const int32_t old = getShuffleMode();
    if (mode != old) {
        {
            std::lock_guard<std::mutex> hold(m_BrowserLock);
            // The cached indexes were obtained under the old mode, so they are dropped for all
            // instances and have to be queried again.
            for (auto& indexes : m_EntryIndexes) {
                indexes.clear();
            }
        }
        if (!getInitialized()) {
            messageTrackChange();
        }
    }
    setShuffleMode(mode);
    if (old != ShuffleUnknown) {
        messageShuffleChange();
    }
}

void AppleCommunicator::onRepeat(int32_t mode)
{
    const int32_t old = getRepeatMode();
    setRepeatMode(mode);
    if (old != RepeatUnknown) {
        messageRepeatChange();
    }
}

// The first position after a jump that lies more than 2 s from the target
// is the driver's old position: it is dropped, the target stays.
void AppleCommunicator::onTimePosition(uint32_t ms)
{
    // Reads and clears the flag in one step, so a jump affects a single position update, even when
    // that update is then dropped.
    const bool jumped = m_JumpPending.exchange(false);
    {
        std::lock_guard<std::mutex> hold(m_TrackInfo.lock);
        const int64_t target = m_TrackInfo.value.position;
        const int64_t distance = target - static_cast<int64_t>(ms / 1000);
        if (jumped && (distance > 2 || distance < -2)) {
            return;
        }
        m_TrackInfo.value.position = ms;
    }
    // Called after the track lock is released, since a method that reads the position through
    // getTrackInfo takes the same lock.
    messagePositionChange();
}

// A new track list invalidates ids, indexes and paths alike, so all instances are emptied under
// one hold of the lock and no reader sees an old path beside cleared lists. Running waits are left
// alone and still end by reply or timeout.
void AppleCommunicator::onTrackListChanged()
{
    {
        std::lock_guard<std::mutex> hold(m_BrowserLock);
        for (uint32_t i = 0; i < BROWSER_INSTANCES; ++i) {
            m_EntryChecks[i].clear();
            m_EntryIndexes[i].clear();
            m_BrowserEntries[i].clear();
            m_BrowserPaths[i] = pathInfo();
        }
    }
    messageTrackListChange();
}

}}}}
