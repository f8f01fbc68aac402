// The Bluetooth task on its own thread against a fake Bluetooth service: the
// test calls the task end as the application does, delivers the service's
// events on its own thread as the communication client's queue thread does,
// and reads what the task sent (through a fake client) and posted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/media/bluetooth/BtTask.h"
#include "app/media/common/task/Message.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "communication/ICommunicationClient.h"

namespace {

using namespace qrn::halden2::media::bluetooth;
namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::communication::event::QrnEventPtr;
using qrn::halden2::media::common::Message;

// The service's side of the communication client: keeps what the task sends
// (id and the first field), and can fail every send as a lost manager would.
class FakeServiceClient : public qrn::communication::ICommunicationClient {
public:
    struct Sent {
        uint32_t id;
        std::vector<uint8_t> fields;
        // Puts the first four bytes together as a little-endian number. Shorter payloads give 0,
        // and an event that starts with a 64-bit uid gives its low half.
        uint32_t first() const { return fields.size() >= 4 ? fields[0] | fields[1] << 8 | fields[2] << 16 | fields[3] << 24 : 0; }
    };

    void connect(const char*, const char*, bool) override {}
    qrn::communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    // Runs on the sender's thread while the test reads from its own, hence the lock around the
    // list. Serializing needs no lock, since the buffer is local.
    bool send(const QrnEventPtr& event) override
    {
        // Refuses before recording, so a failed send does not show up in sent() or in the counts
        // taken from it.
        if (failSends) {
            return false;
        }
        RpcBuffer b;
        event->serialize(b);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Keeps a copy of the bytes and not the event, so the record does not depend on what the
        // sender does with the event afterwards.
        m_Sent.push_back(Sent{event->getEventId(), std::vector<uint8_t>(b.getData(), b.getData() + b.getSize())});
        return true;
    }
    bool registerObserver(qrn::communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(qrn::communication::IComReceive*, const uint32_t* ids, int32_t count) override
    {
        // Written without the lock. The test reads it after startTask() has seen
        // NOTIFY_MEDIA_READY, and the task has registered by then.
        registered = std::vector<uint32_t>(ids, ids + count);
        return true;
    }
    bool unregisterObserver(qrn::communication::IComReceive*) override { return true; }

    // Returns a copy, so callers can walk or keep the list while the task goes on sending.
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sent;
    }
    // The first fields of the events of this id, from index `from` of all sent.
    std::vector<uint32_t> values(uint32_t id, size_t from = 0)
    {
        std::vector<uint32_t> out;
        // Takes one snapshot and loops over that. sent() locks m_Mutex, which is not recursive, so
        // this method must not hold the lock itself.
        const std::vector<Sent> all = sent();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].id == id) {
                out.push_back(all[i].first());
            }
        }
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.clear();
    }

    // Atomic because the test switches it while the task's thread may be in send().
    std::atomic<bool> failSends{false};
    std::vector<uint32_t> registered;

private:
    std::mutex m_Mutex;
    std::vector<Sent> m_Sent;
};

FakeServiceClient& fakeClient()
{
    // Made and installed as the process-wide client on the first call and not deleted, so the
    // pointer stays valid for a late user. Since the tests share this one object, SetUp() has to
    // reset it.
    static FakeServiceClient* client = [] {
        auto* made = new FakeServiceClient();
        qrn::communication::ICommunicationClient::setInstance(made);
        return made;
    }();
    return *client;
}

const char* const TASK_NAME = "qrn.media.bttest.task";

class BtTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process start-up sets the ICU data up before any task is
        // built (the task decodes the phone's texts); the ICU linked here
        // carries its data inside the library.
        qrn::hmi::i18n::QrnI18nInitialisator::setInitialised(true);
        // The call installs the fake, so it has to come before getInstance() is asked; otherwise
        // the comparison would not look at the fake at all.
        FakeServiceClient* installed = &fakeClient();
        ASSERT_EQ(installed, qrn::communication::ICommunicationClient::getInstance()) << "another client came first";
        // Removes what an earlier test left. An old NOTIFY_MEDIA_READY would end the wait in
        // startTask() before the new task is ready.
        fakeClient().clear();
        fakeClient().failSends = false;
    }
    void startTask(bool manualTime = false)
    {
        // The clock is switched before the task is built, so the task does not take a start time
        // from the real clock and then compare it with manual ones.
        if (manualTime) {
            Clock::useManualTime(1000);
        }
        ASSERT_TRUE(ipc::createConnectionPair(m_TaskEnd, m_AppEnd));
        // The task is given just the name, so its end must be registered under it before the task
        // is made and started.
        ASSERT_TRUE(ipc::registerNamedObject(TASK_NAME, m_TaskEnd, ipc::rn_LocalOnly));
        m_Task.reset(new BtTask(TASK_NAME));
        m_Task->start();
        // The task sends this event from its own start-up. Waiting for it keeps later commands and
        // events from meeting a half-started task, and keeps the event out of the counts that the
        // tests take with sentCount().
        ASSERT_TRUE(waitFor([] { return !fakeClient().values(QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY).empty(); }))
            << "the task's NOTIFY_MEDIA_READY";
    }
    void TearDown() override
    {
        // The task goes first, while the connection it uses still exists; then the name, and last
        // the two ends. m_TaskEnd is null if startTask() did not get as far as the connection.
        m_Task.reset();
        if (m_TaskEnd != nullptr) {
            ipc::unregisterNamedObject(TASK_NAME);
            ipc::unlinkObject(m_AppEnd);
            ipc::unlinkObject(m_TaskEnd);
        }
        // The clock is shared by the process, so manual time left on would stop the clock for the
        // tests that follow.
        if (Clock::isManual()) {
            Clock::useRealTime();
        }
    }

    template <class F>
    bool waitFor(F done, int ms = 5000)
    {
        // Sleeps in real time and not by Clock, so the wait also ends when a test has set the
        // clock to manual.
        for (int waited = 0; waited < ms; waited += 5) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Looks once more after the last sleep, so a condition met during it still counts.
        return done();
    }

    RpcBuffer call(std::initializer_list<int32_t> ints, int64_t tail64 = -1)
    {
        // The request is the command number, its int arguments and, if tail64 is not negative, a
        // 64-bit value. {253, 0, 0} with tail 9 becomes 12 bytes of ints and 8 of uid. A negative
        // uid cannot be sent this way.
        RpcBuffer request;
        for (int32_t v : ints) {
            request.storeInt(v);
        }
        if (tail64 >= 0) {
            request.storeInt64(tail64);
        }
        RpcBuffer reply;
        // Waits up to three seconds. A missing reply is recorded as a failure but does not end the
        // test, so the checks that follow may then fail on an empty reply as well.
        EXPECT_TRUE(ipc::call(m_AppEnd, request, reply, 3000)) << "reply to command " << *ints.begin();
        return reply;
    }

    // Takes the messages the task sent so far (waiting up to `ms` for the first).
    void drain(int ms = 20, int most = 1000)
    {
        // The bound `most` ends the loop when messages keep coming faster than they are taken, as
        // in the two-thread test.
        for (int taken = 0; taken < most; ++taken) {
            uint8_t record[Message::WIRE_SIZE];
            ipc::Transfer t;
            t.init(record, sizeof record);
            if (!m_AppEnd->receive(t, static_cast<uint32_t>(ms))) {
                return;
            }
            // Wraps the local record with the length that was received; load() has to read it
            // before the next round uses the array again.
            RpcBuffer b(record, sizeof record, t.getLength());
            // Ends after a quiet spell of the whole wait: a loaded machine
            // leaves gaps between the messages of one reaction.
            m_Messages.push_back(Message::load(b));
        }
    }
    bool hasMessage(int32_t kind, int32_t index, int32_t value, int32_t value2, size_t from = 0)
    {
        // Up to 100 rounds, each waiting at least 20 ms for quiet, so a missing message costs
        // about two seconds before the check fails. The search does not remove what it finds and
        // takes no notice of order; `from` is what keeps older messages out.
        for (int round = 0; round < 100; ++round) {
            drain();
            for (size_t i = from; i < m_Messages.size(); ++i) {
                const Message& m = m_Messages[i];
                if (m.kind == kind && m.index == index && m.value == value && m.value2 == value2) {
                    return true;
                }
            }
        }
        return false;
    }
    bool hasKind(int32_t kind, size_t from)
    {
        // Meant for checks that something was not posted, so it drains once and does not retry.
        // The longer wait of 100 ms gives a wrong message time to arrive.
        drain(100);
        for (size_t i = from; i < m_Messages.size(); ++i) {
            if (m_Messages[i].kind == kind) {
                return true;
            }
        }
        return false;
    }
    size_t mark()
    {
        // Takes in what earlier steps still have under way, so that the index returned separates
        // their messages from those of the next step.
        drain(50);
        return m_Messages.size();
    }

    void deliver(qrn::communication::event::QrnEvent* event)
    {
        // Takes over the raw pointer, so callers pass a fresh event and do not delete it.
        // receiveEvent() runs on the calling thread.
        QrnEventPtr holder(event);
        m_Task->receiveEvent(holder);
    }
    void deliverValue(uint32_t id, uint32_t value) { deliver(new BtValueEvent(id, value)); }
    // The stand-in's report of a phone: ready, AVRCP version, repeat 15,
    // shuffle 7, capabilities, connected, stopped.
    void connectPhone(uint32_t avrcp)
    {
        deliver(new BtFlagEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY, true));
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION, avrcp);
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE, 15);
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE, 7);
        // Versions 0 to 2 have browsing forced off, so the phone reports capabilities from version
        // 3 on.
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES, avrcp >= 3 ? 0x1010 : 0);
        deliver(new BtMediaStateEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE, 0, "Phone", 0));
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 0);
    }
    std::vector<uint32_t> sentValues(uint32_t id, size_t from) { return fakeClient().values(id, from); }
    // Counts the sent events whatever their id, which is the index that values() and sentValues()
    // take as `from`.
    size_t sentCount() { return fakeClient().sent().size(); }

    ipc::Object* m_TaskEnd = nullptr;
    ipc::Object* m_AppEnd = nullptr;
    std::unique_ptr<BtTask> m_Task;
    std::vector<Message> m_Messages;
};

TEST_F(BtTaskTest, RegistersTheNineteenEventsAndReportsAConnectedPhone)
{
    startTask();
    EXPECT_EQ(std::vector<uint32_t>(std::begin(BT_ACCEPTED_EVENTS), std::end(BT_ACCEPTED_EVENTS)),
              fakeClient().registered);
    connectPhone(3);
    // The last value is the medium type from the AVRCP version: 5 for version 3, and 4 in the A2DP
    // test below.
    EXPECT_TRUE(hasMessage(2, 0, 1, 5));
    EXPECT_EQ(5, call({108, 0, 0}).getInt());
    EXPECT_EQ("Phone", call({103, 0, 0}).getString());
    EXPECT_EQ("Phone", call({104, 0, 0}).getString());
    // The reply is two masks: the play modes the phone offers and then the functions it lacks. The
    // bit numbers are the mode numbers that SetModeTable gives to command 5; mode 6, for one, has
    // no bit here and sends nothing there.
    RpcBuffer modes = call({106, 0, 0});
    // repeat 15 and shuffle 7: off, all, group, track, the mixes and 20, 21.
    EXPECT_EQ(static_cast<int32_t>((1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 16) | (1u << 18) |
                                   (1u << 19) | (1u << 20) | (1u << 21)),
              modes.getInt());
    EXPECT_EQ(8, modes.getInt());  // only setting the time is missing
}

TEST_F(BtTaskTest, AnA2dpOnlyPhoneIsALineAndTakesNoPlayCommands)
{
    startTask();
    connectPhone(0);
    // Waiting for the report makes sure that the task has taken in version 0 before the commands
    // are tried.
    EXPECT_TRUE(hasMessage(2, 0, 1, 4));
    const size_t from = sentCount();
    call({2, 0, 0});
    call({4, 0, 1});
    EXPECT_TRUE(sentValues(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE, from).empty());
    RpcBuffer modes = call({106, 0, 0});
    // Steps over the mode mask to reach the mask of missing functions, where 15 is 8 + 4 + 2 + 1.
    modes.getInt();
    EXPECT_EQ(15, modes.getInt());  // no browsing, details, position or setting the time
}

TEST_F(BtTaskTest, SkipsSendOneRequestPerTrackThenPlay)
{
    startTask();
    connectPhone(3);
    struct Case {
        int32_t count;
        std::vector<uint32_t> requests;
    };
    // A count of n gives |n| requests, value 3 for forward and 4 for back, and then one 2 for
    // play. So -2 gives 4, 4, 2. A count of 0 still sends a single 4 before the play.
    const Case cases[] = {{3, {3, 3, 3, 2}}, {-2, {4, 4, 2}}, {0, {4, 2}}, {1, {3, 2}}};
    for (const Case& c : cases) {
        const size_t from = sentCount();
        call({4, 0, c.count});
        EXPECT_EQ(c.requests, sentValues(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE, from)) << c.count;
    }
}

TEST_F(BtTaskTest, PositionBeforeAnyTrackIsUidOneAndNothingElse)
{
    startTask();
    // Asked before a phone is connected: the reply must still have its full form of uid, position
    // and length, with the two numbers at 0.
    RpcBuffer position = call({105, 0, 0});
    EXPECT_EQ(1, position.getInt64());
    EXPECT_EQ(0, position.getInt());
    EXPECT_EQ(0, position.getInt());
    EXPECT_EQ(0u, position.getRemaining());
}

TEST_F(BtTaskTest, APlayedEntryIsPendingUntilItsTrackComes)
{
    startTask();
    connectPhone(3);
    const size_t from = sentCount();
    // The uid is above 2^32, so a place that cuts it to 32 bits shows up as 7 here.
    call({253, 0, 0}, 0x200000007ll);
    const auto sent = fakeClient().sent();
    ASSERT_EQ(from + 1, sent.size());
    EXPECT_EQ(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM, sent.back().id);
    // Until the track change arrives the entry is a bare kind 1 with uid 0, and the reply ends
    // there, without the text fields of a full entry.
    RpcBuffer pending = call({100, 0, 1});
    EXPECT_EQ(1, pending.getInt());
    EXPECT_EQ(0, pending.getInt64());
    EXPECT_EQ(0u, pending.getRemaining());
    const size_t at = mark();
    deliver(new BtUidEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED, 0x200000007ull));
    // The 64-bit uid travels in two 32-bit fields, low half first: 0x200000007 becomes 7 and 2.
    EXPECT_TRUE(hasMessage(10, 0, 7, 2, at));
    deliver(
        new BtMetadataEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA, "Art", "Tit", 3, "Alb", 180000, "Gen", 4));
    // The metadata carries 180000 ms while the message carries seconds: 180000 / 1000 = 180.
    EXPECT_TRUE(hasMessage(12, 0, 180, 0, at));
    EXPECT_TRUE(hasMessage(20, 0, 0, 0, at));
    // The test did not ask for the metadata; the task does so by itself on the track change, and
    // once.
    EXPECT_EQ(1u, sentValues(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA, from).size());
    RpcBuffer entry = call({100, 0, 1});
    EXPECT_EQ(2049, entry.getInt());
    EXPECT_EQ(0x200000007ll, entry.getInt64());
    EXPECT_EQ("", entry.getString());
    EXPECT_EQ("Tit", entry.getString());
    EXPECT_EQ(180000, entry.getInt());    // the entry's length in ms
    EXPECT_EQ("Alb", entry.getString());
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ("Art", entry.getString());
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ("", entry.getString());
    EXPECT_EQ(3, entry.getInt());
    EXPECT_EQ(4, entry.getInt());
    EXPECT_EQ("Gen", entry.getString());
    EXPECT_FALSE(entry.hasError());
    RpcBuffer position = call({105, 0, 0});
    EXPECT_EQ(0x200000007ll, position.getInt64());
    EXPECT_EQ(0, position.getInt());
    EXPECT_EQ(180, position.getInt());    // the medium's length in seconds
}

TEST_F(BtTaskTest, WithoutItsTrackThePlayItemTimesOutAfterSixSeconds)
{
    startTask(true);
    connectPhone(3);
    // Gives the task a current track, which is what it must report when the played item 9 does not
    // arrive.
    deliver(new BtUidEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED, 5));
    call({253, 0, 0}, 9);
    // 5900 ms is just short of the limit, so the entry is still pending. The 100 ms added below
    // make exactly 6000, which must already count as expired.
    Clock::advance(5900);
    EXPECT_EQ(1, call({100, 0, 0}).getInt());
    const size_t at = mark();
    Clock::advance(100);
    // The message names uid 5, the track known before, and not the 9 that was asked for. The
    // length that follows is 0 because no metadata came for it.
    EXPECT_TRUE(hasMessage(10, 0, 5, 0, at));
    EXPECT_TRUE(hasMessage(12, 0, 0, 0, at));
    EXPECT_TRUE(hasMessage(20, 0, 0, 0, at));
    EXPECT_EQ(2049, call({100, 0, 0}).getInt());
}

TEST_F(BtTaskTest, PlayStatesAreIgnoredForFourSecondsAfterAFastForward)
{
    startTask(true);
    connectPhone(3);
    const size_t from = sentCount();
    call({7, 0, 0});
    EXPECT_EQ(std::vector<uint32_t>{5}, sentValues(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE, from));
    size_t at = mark();
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 2);
    // Play state 2 would normally be announced with kind 14, as it is further down once the window
    // has ended; inside the window it is dropped.
    EXPECT_FALSE(hasKind(14, at));
    Clock::advance(4000);
    call({108, 0, 0});  // the expiry is taken before this command
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 2);
    EXPECT_TRUE(hasMessage(14, 0, 1, 5, at));
    // Fast rewind running ends the window at once and keeps it open.
    call({8, 0, 0});
    // Command 8 opens a new window. The clock is not moved from here on, so the state change
    // announced below cannot come from an expiry.
    at = mark();
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 6);
    EXPECT_TRUE(hasMessage(13, 0, 1, 0, at));
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 1);
    EXPECT_TRUE(hasMessage(14, 0, 0, 5, at));
    at = mark();
    // The window has ended by now, so the silence belongs to state 3 itself, which gives no
    // message of kind 14.
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, 3);
    EXPECT_FALSE(hasKind(14, at));
}

// c_SetMode by the current repeat and shuffle: the requests, in order, as
// {repeat or shuffle, value}.
TEST_F(BtTaskTest, SetModeTable)
{
    startTask();
    connectPhone(3);
    const uint32_t R = QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE;
    const uint32_t S = QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE;
    typedef std::vector<std::pair<uint32_t, uint32_t>> Requests;
    struct Case {
        uint32_t repeat;
        uint32_t shuffle;
        int32_t mode;
        Requests requests;
    };
    // A value that is already right is mostly not requested again: mode 20 at 3/0 sends just the
    // shuffle, at 2/0 both. Mode 0 is different and sends both even when they match. The order
    // depends on the mode as well: mode 2 clears the shuffle before it sets the repeat, while mode
    // 18 sends the repeat first.
    const Case cases[] = {
        {3, 2, 20, {}},
        {3, 0, 20, {{S, 2}}},
        {2, 0, 20, {{R, 3}, {S, 2}}},
        {1, 1, 21, {}},
        {2, 0, 0, {{R, 2}, {S, 0}}},
        {2, 2, 2, {{S, 0}, {R, 1}}},
        {2, 0, 3, {{R, 0}}},
        {2, 0, 4, {{R, 3}}},
        {1, 0, 18, {{R, 2}, {S, 2}}},
        {2, 0, 19, {{S, 1}}},
        {2, 0, 6, {}},
    };
    for (const Case& c : cases) {
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE, c.repeat);
        deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE, c.shuffle);
        const size_t from = sentCount();
        call({5, 0, c.mode});
        Requests got;
        // Walks the full list and not values(), which picks out one id and would lose the order
        // between repeat and shuffle requests.
        const auto sent = fakeClient().sent();
        for (size_t i = from; i < sent.size(); ++i) {
            got.emplace_back(sent[i].id, sent[i].first());
        }
        EXPECT_EQ(c.requests, got) << "mode " << c.mode << " from " << c.repeat << "/" << c.shuffle;
    }
    // The way back from the phone's values to a mode: repeat 3 reads as mode 20 with shuffle 1 as
    // well, although setting mode 20 asks for shuffle 2.
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE, 3);
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE, 1);
    EXPECT_EQ(20, call({109, 0, 0}).getInt());
}

TEST_F(BtTaskTest, OnlyACapabilityChangeIsReported)
{
    startTask();
    connectPhone(3);
    size_t at = mark();
    // The same value that connectPhone() reported, so there is no change to announce.
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES, 0x1010);
    EXPECT_FALSE(hasKind(2, at));
    deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES, 0x1000);
    EXPECT_TRUE(hasMessage(2, 0, 0, 5, at));
    RpcBuffer modes = call({106, 0, 0});
    modes.getInt();
    // With 0x1000 in place of 0x1010, bit 4 joins the missing functions beside the 8 for setting
    // the time.
    EXPECT_EQ(8 | 4, modes.getInt());
}

TEST_F(BtTaskTest, ARootPlayingPathShowsTheNowPlayingFolder)
{
    startTask();
    connectPhone(2);
    // The reply is a count and, for each element, its kind, uid, two names and an int. With no
    // playing path from the phone yet, the task puts its own folder with a fixed uid below the
    // root.
    RpcBuffer path = call({101, 0, 0});
    EXPECT_EQ(2, path.getInt());
    EXPECT_EQ(4, path.getInt());
    EXPECT_EQ(1, path.getInt64());
    EXPECT_EQ("Root", path.getString());
    EXPECT_EQ("Root", path.getString());
    EXPECT_EQ(0, path.getInt());
    EXPECT_EQ(4, path.getInt());
    EXPECT_EQ(static_cast<int64_t>((256ull << 32) | 0x1FFFF), path.getInt64());
    EXPECT_EQ("filterCriteria.nowPlaying", path.getString());
    EXPECT_EQ("NowPlaying", path.getString());
    EXPECT_EQ(0, path.getInt());
    deliver(new BtPlayingPathEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH,
                                   MediaElementList{MediaElement(1, "Root", 4, 0), MediaElement(6, "Song", 1, 2)}));
    path = call({101, 0, 0});
    EXPECT_EQ(2, path.getInt());
    // These five reads step over the root element; what follows is the song, which has taken the
    // place of the made-up folder.
    path.getInt();
    path.getInt64();
    path.getString();
    path.getString();
    path.getInt();
    EXPECT_EQ(1, path.getInt());
    EXPECT_EQ(6, path.getInt64());
    EXPECT_EQ("Song", path.getString());
}

TEST_F(BtTaskTest, BrowsingPollsSendOneRequestAndTheAnswerIsAnnounced)
{
    startTask();
    connectPhone(3);
    size_t from = sentCount();
    // The arguments are 0, the browser id 2 and a path length of 0. The reply 1 means that the
    // path is not there yet, so the application polls again; the second poll must not send a
    // second request.
    EXPECT_EQ(1, call({200, 0, 2, 0}).getInt());
    EXPECT_EQ(1, call({200, 0, 2, 0}).getInt());
    EXPECT_EQ(1u, fakeClient().values(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH, from).size());
    size_t at = mark();
    deliver(new BtChangePathResponseEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, 2, 3));
    EXPECT_TRUE(hasMessage(30, 2, 0, 0, at));
    // This poll takes the answer and so returns the path machine to idle. The 3 read next by
    // command 250 is the number from the response.
    EXPECT_EQ(0, call({200, 0, 2, 0}).getInt());
    EXPECT_EQ(3, call({250, 2}).getInt());
    from = sentCount();
    // Here 0 means that the entry is not there yet. The arguments are the browser id and the
    // index, and the index must match that of the element delivered below.
    EXPECT_EQ(0, call({252, 2, 1}).getInt());
    EXPECT_EQ(0, call({252, 2, 1}).getInt());
    EXPECT_EQ(1u, fakeClient().values(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, from).size());
    at = mark();
    deliver(new BtInstanceElementsEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS, 2,
                                        MediaElementList{MediaElement(12, "Album", 2, 1)}));
    EXPECT_TRUE(hasMessage(32, 2, 0, 0, at));
    RpcBuffer entry = call({252, 2, 1});
    EXPECT_EQ(4, entry.getInt());
    EXPECT_EQ(12, entry.getInt64());
    EXPECT_EQ("Album", entry.getString());
    // An answer nobody waits for is not announced.
    at = mark();
    // The poll above has taken the entry, so the item machine is idle and a further list from the
    // phone has no request to belong to.
    deliver(new BtInstanceElementsEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS, 2, MediaElementList()));
    EXPECT_FALSE(hasKind(32, at));
}

TEST_F(BtTaskTest, BrowserIdsOutsideTheSlotsAndAnswersForNoInstanceAreDropped)
{
    startTask();
    connectPhone(3);
    const size_t from = sentCount();
    // A refused id gets the same reply as an entry or path still awaited, 0 and 1 in turn, so the
    // sent count is what shows that no request went out.
    EXPECT_EQ(0, call({252, 16, 0}).getInt());
    EXPECT_EQ(1, call({200, 0, -1, 0}).getInt());
    EXPECT_EQ(from, sentCount());
    const size_t at = mark();
    deliver(new BtChangePathResponseEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, 5, 3));
    EXPECT_FALSE(hasKind(30, at));
    EXPECT_EQ(0, call({250, 5}).getInt());  // made now, fresh: the answer made none
}

TEST_F(BtTaskTest, ADisconnectEjectsAndTheNextBrowseStartsAtTheRoot)
{
    startTask();
    connectPhone(3);
    // Creates browser instance 0. The path and the response below would otherwise be dropped,
    // since answers do not make an instance.
    call({200, 0, 0, 0});
    deliver(new BtInstanceElementsEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH, 0,
                                        MediaElementList{MediaElement(1, "Root", 4, 0), MediaElement(3, "A", 2, 0)}));
    deliver(new BtChangePathResponseEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, 0, 4));
    // Confirms that the instance stands at [Root, A] before the disconnect; without this the root
    // seen afterwards would prove nothing.
    EXPECT_EQ(2, call({255, 0}).getInt());
    const size_t at = mark();
    deliver(new BtMediaStateEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE, 2, "Phone", 0));
    EXPECT_TRUE(hasMessage(4, 0, 0, 5, at));
    EXPECT_EQ(4, call({108, 0, 0}).getInt());
    RpcBuffer path = call({255, 0});
    EXPECT_EQ(1, path.getInt());
    path.getInt();
    EXPECT_EQ(1, path.getInt64());
    // The response above had set 4, so 0 shows that the instance is a fresh one and not the old
    // one with its path cut back.
    EXPECT_EQ(0, call({250, 0}).getInt());
}

TEST_F(BtTaskTest, AFailedSendStrandsNoMachine)
{
    startTask();
    connectPhone(3);
    fakeClient().failSends = true;
    // The replies look the same as for a request under way; the caller is not told of the failed
    // send. What matters is that both machines are idle again afterwards.
    EXPECT_EQ(0, call({252, 1, 0}).getInt());
    EXPECT_EQ(1, call({200, 0, 1, 0}).getInt());
    fakeClient().failSends = false;
    const size_t from = sentCount();
    // Same polls as before. A machine still waiting for an answer to the lost request would send
    // nothing here, and the counts below would be 0.
    EXPECT_EQ(0, call({252, 1, 0}).getInt());
    EXPECT_EQ(1, call({200, 0, 1, 0}).getInt());
    EXPECT_EQ(1u, fakeClient().values(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, from).size());
    EXPECT_EQ(1u, fakeClient().values(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH, from).size());
}

TEST_F(BtTaskTest, PlayLeftMostWithoutABrowserUsesInstanceZeroAndTheRange)
{
    startTask();
    connectPhone(3);
    // Sets the range to start at uid 0x44. Command 15 then has to play that uid although no
    // browser has been opened.
    call({6, 0}, 0x44);
    const size_t from = sentCount();
    call({15, 0});
    const auto sent = fakeClient().sent();
    ASSERT_EQ(from + 1, sent.size());
    EXPECT_EQ(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM, sent.back().id);
    // Wraps the stored bytes without copying, which is why the const has to be cast away. `sent`
    // is a local copy and must outlive `fields`.
    RpcBuffer fields(const_cast<uint8_t*>(sent.back().fields.data()), static_cast<uint32_t>(sent.back().fields.size()),
                     static_cast<uint32_t>(sent.back().fields.size()));
    EXPECT_EQ(0, fields.getInt());
    EXPECT_EQ(1, fields.getInt());
    EXPECT_EQ(0x44, fields.getInt64());
}

// Commands on the task thread and events on a second thread at once, as the
// process runs them: nothing is lost or torn (TSan watches the rest).
TEST_F(BtTaskTest, CommandsAndEventsOnTwoThreads)
{
    startTask();
    connectPhone(3);
    // The delivery thread runs until this is set, so events keep coming for as long as the
    // commands below take.
    std::atomic<bool> stop{false};
    std::thread delivery([&] {
        for (uint32_t i = 0; !stop; ++i) {
            deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, i % 3);
            deliver(new BtUidEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED, i));
            deliver(new BtChangePathResponseEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, i % 4, i));
            deliver(new BtInstanceElementsEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS, i % 4,
                                                MediaElementList{MediaElement(i, "x", 1, 0)}));
            // The value alternates, so each delivery is a change that the task has to report and
            // not a repeat it may drop.
            deliverValue(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES, i % 2 ? 0x1010 : 0x10);
            if (i % 50 == 0) {
                // Multiples of 100 disconnect and the 50s between them connect again. The browser
                // instances are thus cleared while the commands below are using them.
                deliver(new BtMediaStateEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE, i % 100 ? 0 : 2, "P", 0));
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The browser ids 0 to 3 are the same four that the delivery thread answers, so both
        // threads meet on the same instances.
        call({252, i % 4, 0});
        call({200, 0, i % 4, 0});
        call({100, 0, 1});
        call({4, 0, 1});
        // Takes up to eight messages without waiting. A normal drain looks for a quiet spell,
        // which does not come while the other thread keeps the task posting.
        drain(0, 8);
    }
    // Must be set before join(), as the delivery loop has no other end.
    stop = true;
    delivery.join();
    // After the load the task still has to answer, and with a whole reply.
    EXPECT_FALSE(call({105, 0, 0}).hasError());
}

}  // namespace
