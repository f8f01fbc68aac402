// The Apple communicator against a recording communication client: replies
// built as the driver sends them go through its deserializer and receiver,
// and the cache, the semaphores and the notifications are checked. Also the
// driver protocol's records and name tables, the conversions as tables, and
// notifications racing the task thread's cache access (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/media/usb/AppleCommunicator.h"
#include "common/system/Clock.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"

using namespace qrn::halden2::drivers::apple::api;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::halden2::media::common::AnswerWait;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::halden2::media::usb::AppleCommunicator;

namespace {

// Keeps what is sent; registrations always succeed.
class RecordingClient : public qrn::communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    // No code in these tests asks for a queue, so a null one is enough to satisfy the interface.
    qrn::communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    // Stores a clone, so the record does not depend on what the sender does with its event after
    // the call. The lock is needed because requests may come from more than one thread.
    bool send(const QrnEventPtr& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back(event->clone());
        return true;
    }
    bool registerObserver(qrn::communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(qrn::communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(qrn::communication::IComReceive*) override { return true; }

    std::mutex lock;
    std::vector<QrnEventPtr> sent;
};

// Installs the recording client as the process-wide instance on the first call and returns the
// same object on later ones. It is never deleted, so the installed pointer stays valid until the
// process ends. Its list of sent events grows across tests, so a test must count from the size it
// finds at its start.
RecordingClient& client()
{
    static RecordingClient* installed = [] {
        auto* c = new RecordingClient();
        qrn::communication::ICommunicationClient::setInstance(c);
        return c;
    }();
    return *installed;
}

// Turns each notification hook into a short text with its arguments, in order of arrival. Tests
// compare the whole list, so an extra, missing or reordered notification fails as well as a wrong
// one.
class Recorder : public AppleCommunicator {
public:
    // Returns a copy made under the lock, so the caller can compare it while another thread goes
    // on adding names.
    std::vector<std::string> names() const
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Names;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Names.clear();
    }
    void messagePositionChange() override { note("position"); }
    void messageTrackChange() override { note("track"); }
    void messagePlaybackStateChange() override { note("state"); }
    void messageTrackListChange() override { note("list"); }
    void messagePlayModeChange() override { note("mode"); }
    void messageTrackTagChange() override { note("tag"); }
    void messageChapterChange() override { note("chapter"); }
    void messageChapters() override { note("chapters"); }
    void messageInitialized() override { note("initialized"); }
    void messageRadioTagResult(int32_t r) override { note("radio " + std::to_string(r)); }
    void messageRadioTagTransactionResult(int32_t r) override { note("transaction " + std::to_string(r)); }
    void messageBrowserIdToIndex(uint32_t i, uint32_t x) override { note("index " + std::to_string(i) + " " + std::to_string(x)); }
    // The bool goes through std::to_string as a number, so a failed check of instance 3 reads
    // "check 3 0" and a good one "check 3 1".
    void messageBrowserCheck(uint32_t i, bool r) override { note("check " + std::to_string(i) + " " + std::to_string(r)); }
    void messageBrowserEntry(uint32_t i) override { note("entry " + std::to_string(i)); }
    void messageBrowserPath(uint32_t i) override { note("path " + std::to_string(i)); }
    void messageMediaAppChange() override { note("app"); }
    void messageTrackError(int64_t id) override { note("error " + std::to_string(id)); }
    void messageLsm() override { note("lsm"); }
    void messageShuffleChange() override { note("shuffle"); }
    void messageRepeatChange() override { note("repeat"); }

private:
    void note(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Names.push_back(name);
    }
    // Mutable so that the const names() can take it.
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Names;
};

const uint16_t HANDLE = 7;

class AppleCommunicatorTest : public ::testing::Test {
protected:
    // Puts the recording client in place before the test body makes a request, then gives the
    // communicator the handle that delivered replies must carry. The device info is read, changed
    // and written back, so its other fields keep their defaults.
    void SetUp() override
    {
        client();
        deviceInfo d = m_C.getDeviceInfo();
        d.handle = HANDLE;
        m_C.setDeviceInfo(d);
    }
    // The reply as the driver sends it: id, fields, through the deserializer.
    void deliver(const QrnEvent& event)
    {
        RpcBuffer b;
        qrn::communication::QrnEventSerializer::getInstance()->serialize(b, event);
        deliverBytes(b);
    }
    // Writing leaves the position at the end of the buffer, so it is moved back for the
    // deserializer to begin at the id. Both steps run on the calling thread, so the cache and the
    // names can be checked as soon as this returns.
    void deliverBytes(RpcBuffer& b)
    {
        b.setPos(0);
        QrnEventPtr got = m_C.deserialize(b);
        m_C.receiveEvent(got);
    }
    trackInfo track(int64_t id)
    {
        trackInfo t;
        t.trackId = id;
        t.trackNumber = static_cast<uint32_t>(id);
        return t;
    }
    std::vector<std::string> names() const { return m_C.names(); }

    Recorder m_C;
};

// Handle 8 does not match the device's 7, so chapter 5 is neither stored nor notified; the same
// update with handle 7 is stored.
TEST_F(AppleCommunicatorTest, RepliesForAnotherHandleAreIgnoredAndHandleZeroCountsUntilTheTaskSetsOne)
{
    deliver(U32Update(UPDATE_CHAPTER_CHANGED, HANDLE + 1, 5));
    EXPECT_EQ(0u, m_C.getTrackInfo().chapter);
    EXPECT_TRUE(names().empty());
    deliver(U32Update(UPDATE_CHAPTER_CHANGED, HANDLE, 5));
    EXPECT_EQ(5u, m_C.getTrackInfo().chapter);

    // This communicator never gets a handle, so an update carrying handle 0 matches it. It also
    // has to accept an empty event pointer without failing.
    Recorder fresh;
    QrnEventPtr none;
    fresh.receiveEvent(none);
    RpcBuffer b;
    // Built by hand because deliver() feeds the fixture's own communicator, not this one.
    qrn::communication::QrnEventSerializer::getInstance()->serialize(b, U32Update(UPDATE_CHAPTER_CHANGED, 0, 2));
    b.setPos(0);
    QrnEventPtr got = fresh.deserialize(b);
    fresh.receiveEvent(got);
    EXPECT_EQ(2u, fresh.getTrackInfo().chapter);
}

TEST_F(AppleCommunicatorTest, TrackInfoForTheSameTrackWakesWithoutNotifyingAnotherTrackNotifies)
{
    // Track 0 is what the fresh cache already holds, so this reply counts as the same track: the
    // waiting side is woken, but no notification goes out.
    deliver(TrackInfoReply(REPLY_TRACKINFO, HANDLE, EngineDefault, 0, track(0)));
    EXPECT_TRUE(m_C.waitForReply());
    EXPECT_TRUE(names().empty());
    deliver(TrackInfoReply(REPLY_TRACKINFO, HANDLE, EngineDefault, 0, track(4)));
    EXPECT_TRUE(m_C.waitForReply());
    EXPECT_EQ(std::vector<std::string>{"track"}, names());
    EXPECT_EQ(4, m_C.getTrackInfo().trackId);
    // Each of the two replies woke one wait, and both have been used up, so a third wait finds
    // nothing and reports failure.
    EXPECT_FALSE(m_C.waitForReply());
}

TEST_F(AppleCommunicatorTest, ShuffleAndRepeatAreSilentAfterTheResetThenNotifyEvenUnchanged)
{
    // The first shuffle and repeat values after construction bring no notification of their own,
    // even though they are now known.
    deliver(ShuffleUpdate(UPDATE_SHUFFLE_MODE, HANDLE, ShuffleOff));
    deliver(RepeatUpdate(UPDATE_REPEAT_MODE, HANDLE, RepeatOff));
    // A new shuffle value while not initialized also reports a track change.
    EXPECT_EQ(std::vector<std::string>{"track"}, names());
    m_C.clear();
    // Gives instance 2 one cached conversion, entry id 55 to index 3, which the shuffle updates
    // below must keep or drop.
    deliver(IdToIndexReply(REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION, HANDLE, 2, 55, 3));
    deliver(ShuffleUpdate(UPDATE_SHUFFLE_MODE, HANDLE, ShuffleOff));
    deliver(RepeatUpdate(UPDATE_REPEAT_MODE, HANDLE, RepeatOff));
    EXPECT_EQ((std::vector<std::string>{"index 2 3", "shuffle", "repeat"}), names());
    // Shuffle was reported again with the value it already had, so the order of entries is the
    // same and the cached index still holds.
    EXPECT_EQ(1u, m_C.entryIndexCount(2));
    // A real change from off to on may reorder entries, so the cached indexes of instance 2 must
    // go; a stale one would point at the wrong entry.
    deliver(ShuffleUpdate(UPDATE_SHUFFLE_MODE, HANDLE, ShuffleOn));
    EXPECT_EQ(0u, m_C.entryIndexCount(2));
    EXPECT_EQ(1, m_C.getShuffleMode());
}

// The jump target is in seconds, the driver's updates are in milliseconds. With a target of 60 s,
// 61999 is 1999 ms off and 58000 is exactly 2000 ms off, so both pass. 63000 is 3000 ms off and
// 57999 is 2001 ms off, so both are dropped.
TEST_F(AppleCommunicatorTest, OnlyTheFirstPositionAfterAJumpIsFilteredAndOnlyWhenMoreThanTwoSecondsOff)
{
    struct Case {
        uint32_t firstMs;
        uint32_t expected;
    } cases[] = {{61999, 61999}, {58000, 58000}, {63000, 60}, {57999, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstMs);
        m_C.clear();
        // Sets the cached position to 60 beforehand, so a dropped update shows as an unchanged 60
        // and cannot be confused with the value left by the case before.
        trackInfo t = m_C.getTrackInfo();
        t.position = 60;
        m_C.setTrackInfo(t);
        m_C.jumpToTimeStamp(3, 60);
        deliver(U32Update(UPDATE_TIME_POSITION, HANDLE, c.firstMs));
        EXPECT_EQ(c.expected, m_C.getTrackInfo().position);
        // A position that passes is notified once; a dropped one is silent as well as not stored.
        EXPECT_EQ(c.expected == c.firstMs ? 1u : 0u, names().size());
        // This is 30 seconds away from the target and would be dropped as the first update, but
        // the jump's filter was used up by the update before it, whether that one passed or not.
        deliver(U32Update(UPDATE_TIME_POSITION, HANDLE, 90000));
        EXPECT_EQ(90000u, m_C.getTrackInfo().position);
    }
}

TEST_F(AppleCommunicatorTest, ARefusedPathChangeKeepsThePathSetsTheFlagAndStillNotifies)
{
    pathInfo path;
    path.depth = 1;
    path.extra = 4;
    path.entries.resize(1);
    path.entries[0].entryId = 1000;
    deliver(BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, HANDLE, 1, path));
    // A path of depth 0 in a change reply is how the driver refuses. The cached path of depth 1
    // has to survive it, because the instance is still in that folder.
    deliver(BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, HANDLE, 1, pathInfo()));
    pathInfo kept;
    ASSERT_TRUE(m_C.getBrowserPath(1, kept));
    EXPECT_EQ(1u, kept.depth);
    EXPECT_EQ(1000, kept.entries[0].entryId);
    EXPECT_EQ((std::vector<std::string>{"path 1", "path 1"}), names());
    // Taking the flag clears it, so one refusal is told to one caller and the second call gets
    // false.
    EXPECT_TRUE(m_C.takePathChangeRefused(1));
    EXPECT_FALSE(m_C.takePathChangeRefused(1));
}

// A driver that leaves the path change, the entry query and the entry check
// unanswered: each wait ends at the bound with its notification, and only
// the next poll for the same path, an entry of the query's range and the
// same entry is told the failure. An answered query does not end.
TEST_F(AppleCommunicatorTest, UnansweredBrowseQueriesEndAtTheBoundAndTheirNextPollIsToldOnce)
{
    // Read before the requests are made, so no wait can have started earlier. That makes the bound
    // minus one millisecond, counted from here, too early for every one of them.
    const uint32_t before = Clock::getTickCounter();
    m_C.queryBrowserPathChange(1, 2, {1000, 1001});
    m_C.queryBrowserEntry(2, 10, 10);
    m_C.queryBrowserEntryCheck(3, 0, 55);
    // Instance 0 gets its answer at once, which ends its wait; it must be missing from the
    // expiries and failures checked below.
    m_C.queryBrowserEntry(0, 0, 10);
    deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, 0, 0, {entryInfo()}));
    // Removes the "entry 0" notification of the answered query, so the names that follow come from
    // expiry alone.
    m_C.clear();
    uint32_t ms = 0;
    ASSERT_TRUE(m_C.nextBrowseWaitEnd(before, ms));
    EXPECT_EQ(AnswerWait::TIMEOUT_MS, ms);  // at a time before the requests: all of it left
    m_C.expireBrowseWaits(before + AnswerWait::TIMEOUT_MS - 1);
    EXPECT_TRUE(names().empty());
    // The clock is read again after the requests, so this time is at or past the end of each open
    // wait, however long the lines between took.
    m_C.expireBrowseWaits(Clock::getTickCounter() + AnswerWait::TIMEOUT_MS);
    EXPECT_EQ((std::vector<std::string>{"path 1", "entry 2", "check 3 0"}), names());
    // Expired waits are removed, so there is no next end to sleep towards and a second expiry
    // would not notify again.
    EXPECT_FALSE(m_C.nextBrowseWaitEnd(before, ms));

    EXPECT_FALSE(m_C.takeEntryFailure(0, 0));
    EXPECT_TRUE(m_C.takePathFailure(1, {1000, 1001}));
    EXPECT_FALSE(m_C.takePathFailure(1, {1000, 1001}));
    // The query asked for 10 entries from index 10, which covers 10 to 19, so a poll for its last
    // index is told the failure.
    EXPECT_TRUE(m_C.takeEntryFailure(2, 19));
    EXPECT_TRUE(m_C.takeCheckFailure(3, 55));
    // A poll for something else forgets the failure.
    m_C.queryBrowserEntry(2, 10, 10);
    m_C.queryBrowserEntryCheck(3, 0, 55);
    m_C.expireBrowseWaits(Clock::getTickCounter() + AnswerWait::TIMEOUT_MS);
    // Index 20 lies just past the range 10 to 19. The poll returns false and also discards the
    // failure, which is why the poll for index 10 on the next line gets false too. The check for
    // entry 56 does the same to the failure of 55.
    EXPECT_FALSE(m_C.takeEntryFailure(2, 20));
    EXPECT_FALSE(m_C.takeEntryFailure(2, 10));
    EXPECT_FALSE(m_C.takeCheckFailure(3, 56));
    EXPECT_FALSE(m_C.takeCheckFailure(3, 55));
}

// Entries that came before an instance's new path (a late answer to a query
// of the folder before) are not kept as the new folder's.
TEST_F(AppleCommunicatorTest, ANewBrowserPathDropsTheEntriesThatCameBeforeIt)
{
    deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, 1, 0, {entryInfo()}));
    pathInfo path;
    path.depth = 1;
    path.entries.resize(1);
    path.entries[0].entryId = 1000;
    deliver(BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, HANDLE, 1, path));
    entryInfo e;
    // The entry at index 0 was cached before the path arrived, so it belongs to the former folder
    // and is gone.
    EXPECT_FALSE(m_C.getBrowserEntry(1, 0, e));
    // The same reply after the path is kept, which shows that the order of arrival decides and not
    // the content of the entry.
    deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, 1, 0, {entryInfo()}));
    EXPECT_TRUE(m_C.getBrowserEntry(1, 0, e));
    // A refused change keeps the path, and with it its entries.
    deliver(BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, HANDLE, 1, pathInfo()));
    EXPECT_TRUE(m_C.getBrowserEntry(1, 0, e));
}

TEST_F(AppleCommunicatorTest, AnEmptyEntryReplyLeavesADummyAtTheRequestedIndex)
{
    deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, 3, 25, {}));
    entryInfo e;
    ASSERT_TRUE(m_C.getBrowserEntry(3, 25, e));
    EXPECT_EQ(-1, e.entryId);
    EXPECT_EQ("DUMMY", e.name);
    EXPECT_EQ("DUMMY", e.secondText);
    EXPECT_EQ(31u, e.kind);
    EXPECT_EQ(std::vector<std::string>{"entry 3"}, names());
}

TEST_F(AppleCommunicatorTest, ForgedInstancesAndImpossibleCountsAreDroppedWithoutThrowing)
{
    pathInfo path;
    path.depth = 1;
    path.entries.resize(1);
    deliver(BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, HANDLE, 7, path));
    // Instances 0 to 3 are used throughout these tests, so 4 is the first number past the range.
    // The replies around it try 7, 9 and the largest 32-bit value; a dropped reply also sends no
    // notification.
    deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, 4, 0, {entryInfo()}));
    deliver(EntryCheckReply(REPLY_BROWSER_ENTRY_CHECK, HANDLE, 9, 1, true));
    deliver(IdToIndexReply(REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION, HANDLE, 0xFFFFFFFF, 1, 1));
    EXPECT_TRUE(names().empty());
    // A path claiming 2^31-1 entries, and an entry vector claiming as many.
    for (uint32_t id : {uint32_t(REPLY_CURRENT_PLAYBACK_PATH), uint32_t(REPLY_BROWSER_ENTRY)}) {
        // Written field by field, because a real record would have to hold that many entries to
        // produce such a count.
        RpcBuffer b;
        b.storeInt(static_cast<int32_t>(id));
        b.storeInt(HANDLE);
        // An entry reply carries its instance and start index ahead of the vector, while the
        // playback path begins right after the handle.
        if (id == REPLY_BROWSER_ENTRY) {
            b.storeInt(0);
            b.storeInt(0);
        }
        b.storeInt(0x7FFFFFFF);
        b.storeInt(0);
        b.setPos(0);
        // One integer follows the claimed count, far too little for the entries, so the result
        // must be an empty pointer rather than an exception or a huge allocation.
        EXPECT_FALSE(m_C.deserialize(b)) << std::hex << id;
    }
    // The dropped replies must not wake a waiting caller either, since the cache holds nothing new
    // for it.
    EXPECT_FALSE(m_C.waitForReply());
    // An id outside the replies builds nothing.
    RpcBuffer b;
    b.storeInt(static_cast<int32_t>(REPLY_LAST + 1));
    b.storeInt(HANDLE);
    b.setPos(0);
    EXPECT_FALSE(m_C.deserialize(b));
}

TEST_F(AppleCommunicatorTest, RepliesUpdateTheCacheBeforeTheyNotifyOrWake)
{
    // The transaction flag chooses which hook gets the next result. The values arrive as the
    // driver sent them: toRadioTagResultCode() would turn 1 into 2, yet the list below expects
    // "transaction 1".
    m_C.setRadioTagTransaction(true);
    deliver(RadioTagResultReply(RESPONSE_RADIO_TAG_STORAGE, HANDLE, static_cast<RadioTagResult>(1)));
    m_C.setRadioTagTransaction(false);
    deliver(RadioTagResultReply(RESPONSE_RADIO_TAG_STORAGE, HANDLE, static_cast<RadioTagResult>(2)));
    // A negative answer to the media check sets the state to empty and wakes the waiting caller,
    // but leaves no name in the list below.
    deliver(BoolUpdate(UPDATE_CHECK_MEDIA_DONE, HANDLE, false));
    EXPECT_EQ(StateEmpty, m_C.getDeviceInfo().playbackState);
    EXPECT_TRUE(m_C.waitForCheckMediaDone());
    deliver(BoolUpdate(REPLY_LSM_CHECK, HANDLE, false));
    // The reply's false is kept as state 2 and not as 0.
    EXPECT_EQ(2, m_C.getLsmState());
    deliver(TextUpdate(UPDATE_MEDIA_APP_CHANGED, HANDLE, "org.other.player"));
    EXPECT_EQ("org.other.player", m_C.getDeviceInfo().mediaAppName);
    deliver(TrackErrorUpdate(UPDATE_TRACK_ERROR, HANDLE, 12));
    deliver(HandleEvent(READY_TO_RECEIVE_COMMANDS, HANDLE));
    EXPECT_TRUE(m_C.waitForReady());
    deliver(HandleEvent(UPDATE_DISCONNECTED, HANDLE));
    EXPECT_EQ(StateDisconnected, m_C.getDeviceInfo().playbackState);
    deliver(HandleEvent(UPDATE_TRACK_LIST_CHANGED, HANDLE));
    // The list is in order of delivery. The media check, the ready event and the disconnection are
    // missing from it: the first two wake a semaphore, and the disconnection is seen here through
    // the cached playback state.
    EXPECT_EQ((std::vector<std::string>{"transaction 1", "radio 2", "lsm", "app", "error 12", "list"}), names());
}

TEST_F(AppleCommunicatorTest, RequestsCarryTheHandleAndTheirFieldsInProtocolOrder)
{
    // The client is shared with the other tests, so the three requests are found relative to the
    // number already recorded.
    const size_t from = client().sent.size();
    m_C.sendSkip(SkipToTrack, 1);
    m_C.sendPlayFirstTrackFirstFolder(CategoryDefault, 99);
    m_C.queryBrowserPathChange(2, 2, {1000, 1001});
    std::lock_guard<std::mutex> hold(client().lock);
    // An assert and not an expect, because the lines below index the list and must not run if a
    // request is absent.
    ASSERT_EQ(from + 3, client().sent.size());
    // The casts are unchecked and rest on the requests being recorded in the order they were made:
    // skip, first track, path change.
    const auto& skip = static_cast<SkipEvent&>(*client().sent[from]);
    EXPECT_EQ(uint32_t(SKIP_COMMAND), skip.getEventId());
    EXPECT_EQ(HANDLE, skip.getData1());
    EXPECT_EQ(SkipToTrack, skip.getData2());
    EXPECT_EQ(1u, skip.getData3());
    const auto& first = static_cast<CategoryEvent&>(*client().sent[from + 1]);
    EXPECT_EQ(CategoryDefault, first.getData2());
    const auto& change = static_cast<PathChangeEvent&>(*client().sent[from + 2]);
    EXPECT_EQ((std::vector<int64_t>{1000, 1001}), change.getData4());
}

TEST(AppleProtocol, NameTablesRecordsAndWireSizes)
{
    // These two updates have no entry in the reply table, so the lookup gives its fallback text.
    EXPECT_EQ("Unknown Cmd", lookupReplyName(UPDATE_TRACK_ERROR));
    EXPECT_EQ("Unknown Cmd", lookupReplyName(UPDATE_DISCONNECTED));
    EXPECT_EQ("QRNEVENT_APPLE_MEDIA_REPLY_LSM_CHECK", lookupReplyName(REPLY_LSM_CHECK));
    // The command table runs from 0x09500000 to 0x0950001B, so 0x0950001C below is the first id
    // past its end.
    EXPECT_EQ("QRNEVENT_APPLE_MEDIA_QUERY_LSM_CHECK", lookupCommandName(0x0950001B));
    EXPECT_EQ("QRNEVENT_APPLE_MEDIA_EJECT_COMMAND", lookupCommandName(0x09500000));
    EXPECT_EQ("Unknown Cmd", lookupCommandName(0x0950001C));
    EXPECT_EQ("StateFastRewind", lookupPlaybackStateName(8));
    EXPECT_EQ("Unknown Cmd", lookupPlaybackStateName(9));
    RpcBuffer b;
    pathInfo().serialize(b);
    // A path without entries takes eight bytes.
    EXPECT_EQ(8u, b.getSize());
    pathInfo short_;
    // The depth promises two entries but one exists. Writing must throw at the missing one, not
    // send a record whose count disagrees with its content.
    short_.depth = 2;
    short_.entries.resize(1);
    EXPECT_THROW(short_.serialize(b), std::out_of_range);
    const entryInfo e;
    EXPECT_EQ(1u, e.folderFlag);
    EXPECT_EQ(-1, e.entryId);
    EXPECT_EQ(31u, e.kind);
    EXPECT_EQ("UNKNOWN", e.name);
}

TEST(AppleCommunicatorConversions, PlayModesEntryTypesResultsAndEntryIdsAsTables)
{
    // Rows are shuffle, columns are repeat. Shuffle 1 with repeat 2 gives 21. Shuffle 1 and 2 give
    // the same row, and the value 3 is handled as 0 in both directions.
    const int32_t modes[4][4] = {{0, 4, 2, 0}, {18, 20, 21, 18}, {18, 20, 21, 18}, {0, 4, 2, 0}};
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t r = 0; r < 4; ++r) {
            EXPECT_EQ(modes[s][r], AppleCommunicator::toPlayMode(s, r)) << s << " " << r;
        }
    }
    // The position in the table is the driver's kind, for entries whose folder flag is 0: kind 3
    // gives 23.
    const int32_t types[] = {4, 18, 17, 23, 22, 21, 16, 20, 19, 33, 38, 37, 4, 34, 32, 36, 36};
    for (uint32_t kind = 0; kind < 17; ++kind) {
        EXPECT_EQ(types[kind], AppleCommunicator::toEntryTypeCode(kind, 0)) << kind;
    }
    // A flag other than 0 decides alone. Kind 12 gives 4 in the table above, but 1 here with flag
    // 5.
    EXPECT_EQ(1, AppleCommunicator::toEntryTypeCode(0, 1));
    EXPECT_EQ(1, AppleCommunicator::toEntryTypeCode(12, 5));
    // Pairs of driver value and result: 1 and 2 are swapped, and the other values tried, including
    // -1, give 0.
    const int32_t results[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 0}, {-1, 0}};
    for (const auto& r : results) {
        EXPECT_EQ(r[1], AppleCommunicator::toRadioTagResultCode(r[0]));
    }
    client();
    Recorder c;
    // Now playing selects the 3e18 offset whatever the shuffle mode; otherwise a shuffle mode
    // other than 0 selects 4e18, and 0 adds nothing. Entry 5 while shuffled becomes
    // 4000000000000000005, which still fits a signed 64-bit integer.
    struct Case {
        bool nowPlaying;
        int32_t shuffle;
        int64_t offset;
    } cases[] = {{false, 0, 0}, {false, 1, 4000000000000000000LL}, {true, 0, 3000000000000000000LL},
                 {true, 1, 3000000000000000000LL}, {false, 3, 4000000000000000000LL}};
    for (const Case& k : cases) {
        deviceInfo d = c.getDeviceInfo();
        d.nowPlaying = k.nowPlaying;
        c.setDeviceInfo(d);
        c.setShuffleMode(k.shuffle);
        EXPECT_EQ(5 + k.offset, c.toApplicationEntryId(5));
        // The offset must come off again completely, or the driver would be asked for an entry id
        // it does not know.
        EXPECT_EQ(5, c.toDriverEntryId(c.toApplicationEntryId(5)));
    }
}

// The delivery thread's replies and notifications against the task
// thread's reads and single-field writes of the cache.
TEST_F(AppleCommunicatorTest, NotificationsRaceTheTaskThreadsCacheAccessCleanly)
{
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int i = 0; i < 300; ++i) {
            deliver(TrackUpdate(UPDATE_TRACK_CHANGED, HANDLE, track(i)));
            deliver(U32Update(UPDATE_TIME_POSITION, HANDLE, static_cast<uint32_t>(i * 1000)));
            // The value alternates, so the replies keep changing the mode that
            // toApplicationEntryId() reads on the other thread.
            deliver(ShuffleUpdate(UPDATE_SHUFFLE_MODE, HANDLE, static_cast<ShuffleMode>(i % 2)));
            deliver(BrowserEntryReply(REPLY_BROWSER_ENTRY, HANDLE, static_cast<uint32_t>(i % 4), 0, {entryInfo()}));
        }
        done = true;
    });
    int64_t last = 0;
    while (!done) {
        trackInfo t = m_C.getTrackInfo();
        t.chapter += 1;
        m_C.setTrackInfo(t);
        last = m_C.toApplicationEntryId(t.trackId);
        m_C.jumpToTimeStamp(t.trackId, 1);
        entryInfo e;
        // The result is ignored: whether the entry is there depends on how the replies and
        // clearing interleave, and the access itself is what is tested.
        m_C.getBrowserEntry(1, 0, e);
        m_C.clearBrowserCaches(2);
    }
    // The checks below need the last delivery to be finished, and the thread has to be joined
    // before its captured locals go away.
    delivery.join();
    EXPECT_NE(-1, last);
    // The loop's read-modify-write of the track may put back a track it read
    // just before the last change; once no writer races, a change holds.
    const int64_t settled = m_C.getTrackInfo().trackId;
    // Tracks 0 to 299 were delivered, so whichever the race left behind must be a whole id from
    // that range.
    EXPECT_TRUE(settled >= 0 && settled <= 299) << settled;
    deliver(TrackUpdate(UPDATE_TRACK_CHANGED, HANDLE, track(300)));
    EXPECT_EQ(300, m_C.getTrackInfo().trackId);
}

}
