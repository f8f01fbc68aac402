// The status-record queues, the command receiver and the blob buffer, each on
// its own, driven from the test thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/media/common/task/BlobBuffer.h"
#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/common/task/MessageRing.h"
#include "app/media/common/task/MultithreadedMessageQueue.h"
#include "common/ipc/Ipc.h"

using namespace qrn::halden2::media::common;
namespace ipc = qrn::common::ipc;

namespace {

struct Ends {
    Ends() { ipc::createConnectionPair(task, app); }
    ~Ends()
    {
        ipc::unlinkObject(task);
        ipc::unlinkObject(app);
    }
    ipc::Object* task = nullptr;
    ipc::Object* app = nullptr;
};

// Takes one record at the application end (the sender's send completes).
bool takeRecord(ipc::Object* app, Message& m, uint32_t timeoutMs = 5000)
{
    uint8_t bytes[Message::WIRE_SIZE];
    ipc::Transfer t;
    t.init(bytes, sizeof bytes);
    if (!app->receive(t, timeoutMs)) {
        return false;
    }
    ipc::RpcBuffer b(bytes, sizeof bytes, t.getLength());
    m = Message::load(b);
    return t.getLength() == Message::WIRE_SIZE;
}

// Receives `count` records, letting the queue send the next after each.
std::vector<int32_t> drainQueue(Ends& e, MessageQueue& q, int count)
{
    std::vector<int32_t> values;
    for (int i = 0; i < count; ++i) {
        Message m;
        if (!takeRecord(e.app, m)) {
            break;
        }
        values.push_back(m.value);
        EXPECT_TRUE(q.transmissionDone(ipc::wait(1000)));
    }
    return values;
}

// Runs the owning thread's side of the queue and receives until nothing
// more comes.
std::vector<Message> drainMultithreaded(Ends& e, MultithreadedMessageQueue& q)
{
    std::vector<Message> received;
    Message m;
    for (;;) {
        if (ipc::Transfer* t = ipc::wait(0)) {
            EXPECT_TRUE(q.transmissionSignaled(t));
            continue;
        }
        if (!takeRecord(e.app, m, 50)) {
            return received;
        }
        received.push_back(m);
    }
}

std::vector<int32_t> range(int32_t from, int32_t to)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i < to; ++i) {
        v.push_back(i);
    }
    return v;
}

}

TEST(MessageQueue, FullRingKeepsTheFirst32AndTakesOneMoreAfterASend)
{
    Ends e;
    MessageQueue q;
    q.setConnection(e.task);
    for (int32_t i = 0; i < 40; ++i) {
        q.post(Message{11, 0, i, 0});
    }
    EXPECT_EQ(32, q.getCount());
    Message m;
    ASSERT_TRUE(takeRecord(e.app, m));
    EXPECT_EQ(0, m.value);
    ASSERT_TRUE(q.transmissionDone(ipc::wait(1000)));
    q.post(Message{11, 0, 100, 0});
    q.post(Message{11, 0, 101, 0});    // full again: dropped
    std::vector<int32_t> expected = range(1, 32);
    expected.push_back(100);
    EXPECT_EQ(expected, drainQueue(e, q, 32));
    EXPECT_FALSE(q.isSending());
    EXPECT_EQ(0, q.getCount());
}

// Behind a full ring of ordinary records: the records a request waits for
// (completions, the track) still get a slot, one per kind and slot or
// medium, the newest values winning; the database's state records get
// theirs, every change, and beyond their reserve the newest of the same
// kind and medium takes the new state; the micro-mute records get theirs
// even when those reserves are used up, and beyond their own the newest
// waiting one is replaced, so that the last mute state always arrives.
TEST(MessageQueue, AwaitedStateAndMuteRecordsPassAFullRing)
{
    Ends e;
    MessageQueue q;
    q.setConnection(e.task);
    for (int32_t i = 0; i < 32; ++i) {
        q.post(Message{11, 0, i, 0});
    }
    q.post(Message{11, 0, 99, 0});    // dropped
    q.post(Message{22, 0, 0, 0});     // ordinary: dropped
    q.post(Message{31, 1, 1, 0});
    q.post(Message{31, 1, 0, 0});     // the same slot's: replaces the values
    q.post(Message{10, 0, 500, 0});
    q.post(Message{31, 2, 1, 0});
    q.post(Message{10, 0, 501, 0});   // the same medium's track: replaces
    EXPECT_EQ(35, q.getCount());
    std::vector<Message> expected;
    for (int32_t i = 0; i < 32; ++i) {
        expected.push_back(Message{11, 0, i, 0});
    }
    expected.push_back(Message{31, 1, 0, 0});
    expected.push_back(Message{10, 0, 501, 0});
    expected.push_back(Message{31, 2, 1, 0});
    // The reserve holds one record of every completion kind for each of
    // the seven slots, and some tracks; then awaited records are dropped.
    std::vector<int32_t> kinds = {30, 32, 33, 34, 35, 36, 37, 51, 52, 53};
    for (int32_t slot = 0; slot < 7; ++slot) {
        for (int32_t kind : kinds) {
            q.post(Message{kind, slot, 0, 0});
            expected.push_back(Message{kind, slot, 0, 0});
        }
        if (slot != 1 && slot != 2) {
            q.post(Message{31, slot, 0, 0});
            expected.push_back(Message{31, slot, 0, 0});
        }
    }
    for (int32_t medium = 1; medium < 3; ++medium) {
        q.post(Message{10, medium, medium, 0});
        expected.push_back(Message{10, medium, medium, 0});
    }
    ASSERT_EQ(MessageRing::RING_SIZE + MessageRing::AWAITED_RESERVE, q.getCount());
    q.post(Message{10, 3, 0, 0});      // no room left: dropped
    q.post(Message{30, 1, 7, 0});      // but a waiting one still takes new values
    for (Message& waiting : expected) {
        if (waiting.kind == 30 && waiting.index == 1) {
            waiting.value = 7;
        }
    }
    // Availability 4, 5, 7 of medium 0, and more changes: each its own
    // record while the reserve lasts, in posting order.
    const std::vector<Message> states = {{23, 0, 4, 0}, {23, 0, 5, 0}, {23, 0, 7, 0}, {24, 0, 1, 0},
                                         {23, 1, 4, 0}, {23, 1, 0, 0}, {24, 1, 0, 0},  {23, 1, 5, 1}};
    ASSERT_EQ(static_cast<size_t>(MessageRing::KEPT_RESERVE), states.size());
    const size_t firstState = expected.size();
    for (const Message& state : states) {
        q.post(state);
        expected.push_back(state);
    }
    q.post(Message{23, 1, 7, 0});      // reserve used up: the latest state
    q.post(Message{23, 0, 0, 0});      // of the medium replaces its newest
    expected[firstState + 7] = Message{23, 1, 7, 0};
    expected[firstState + 2] = Message{23, 0, 0, 0};
    ASSERT_EQ(MessageRing::KEPT_LIMIT, q.getCount());
    for (int32_t i = 0; i < MessageRing::MUTE_RESERVE; ++i) {
        q.post(Message{60, i % 2, 200 + i, 0});
        expected.push_back(Message{60, i % 2, 200 + i, 0});
    }
    q.post(Message{60, 0, 300, 0});    // replaces the newest mute record
    expected.back() = Message{60, 0, 300, 0};
    q.post(Message{11, 0, 98, 0});     // dropped
    ASSERT_EQ(MessageRing::SLOTS, q.getCount());
    Message m;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(takeRecord(e.app, m)) << i;
        EXPECT_EQ(expected[i].kind, m.kind) << i;
        EXPECT_EQ(expected[i].index, m.index) << i;
        EXPECT_EQ(expected[i].value, m.value) << i;
        EXPECT_EQ(expected[i].value2, m.value2) << i;
        ASSERT_TRUE(q.transmissionDone(ipc::wait(1000)));
    }
    EXPECT_EQ(0, q.getCount());
    // The ring wraps over the reserve slots as well.
    for (int32_t i = 0; i < MessageRing::SLOTS + 10; ++i) {
        q.post(Message{11, 0, i, 0});
        ASSERT_TRUE(takeRecord(e.app, m));
        EXPECT_EQ(i, m.value);
        ASSERT_TRUE(q.transmissionDone(ipc::wait(1000)));
    }
}

// A coalesced post of a record equal to one that waits unsent adds
// nothing; one in flight, or one with other values, does not hold a new one
// back. holdsUnsent sees the waiting records by kind and medium.
TEST(MessageQueue, CoalescedRecordsWaitOnlyOnce)
{
    Ends e;
    MessageQueue q;
    q.setConnection(e.task);
    q.postCoalesced(Message{22, 0, 0, 0});      // in flight at once
    q.postCoalesced(Message{22, 0, 0, 0});
    EXPECT_FALSE(q.holdsUnsent(17, 0));
    q.post(Message{17, 0, 5, 0});
    EXPECT_TRUE(q.holdsUnsent(17, 0));
    EXPECT_FALSE(q.holdsUnsent(17, 1));
    q.postCoalesced(Message{22, 0, 0, 0});      // merged into the second
    q.postCoalesced(Message{22, 1, 0, 0});
    q.postCoalesced(Message{22, 0, 3, 0});      // another value: its own record
    EXPECT_EQ(5, q.getCount());
    std::vector<std::pair<int32_t, int32_t>> received;
    Message m;
    while (q.getCount() != 0) {
        ASSERT_TRUE(takeRecord(e.app, m));
        received.push_back({m.kind, m.index});
        ASSERT_TRUE(q.transmissionDone(ipc::wait(1000)));
    }
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{22, 0}, {22, 0}, {17, 0}, {22, 1}, {22, 0}}), received);
    EXPECT_FALSE(q.holdsUnsent(17, 0));
}

TEST(MessageQueue, RecordsPostedBeforeTheConnectionGoOutInOrderAndIndicesWrap)
{
    Ends e;
    MessageQueue q;
    q.post(Message{1, 2, 0, 4});
    q.post(Message{1, 2, 1, 4});
    EXPECT_FALSE(q.isSending());
    Message m;
    EXPECT_FALSE(takeRecord(e.app, m, 20));
    q.setConnection(e.task);
    EXPECT_EQ((std::vector<int32_t>{0, 1}), drainQueue(e, q, 2));
    // 70 more, one at a time: the indices pass 31 twice.
    for (int32_t i = 0; i < 70; ++i) {
        q.post(Message{1, 2, i, 4});
        ASSERT_TRUE(takeRecord(e.app, m));
        EXPECT_EQ(i, m.value);
        EXPECT_EQ(1, m.kind);
        EXPECT_EQ(2, m.index);
        EXPECT_EQ(4, m.value2);
        ASSERT_TRUE(q.transmissionDone(ipc::wait(1000)));
    }
    ipc::Transfer other;
    EXPECT_FALSE(q.transmissionDone(&other));
}

TEST(MultithreadedMessageQueue, ThreePostersKeep32InPostingOrder)
{
    Ends e;
    MultithreadedMessageQueue q;
    q.setConnection(e.task);
    std::vector<std::thread> posters;
    for (int32_t p = 0; p < 3; ++p) {
        posters.emplace_back([&q, p] {
            for (int32_t i = 0; i < 11; ++i) {
                q.post(Message{20, p, i, 0});
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    q.messageStart();   // posted before the start: sent now
    std::vector<int32_t> last(3, -1);
    const std::vector<Message> received = drainMultithreaded(e, q);
    for (const Message& m : received) {
        ASSERT_GE(m.index, 0);
        ASSERT_LT(m.index, 3);
        EXPECT_GT(m.value, last[m.index]);   // each poster's records in order
        last[m.index] = m.value;
    }
    EXPECT_EQ(32u, received.size());
    ipc::Transfer other;
    EXPECT_FALSE(q.transmissionSignaled(&other));
    q.cancel();
}

// Posted from another thread behind a full ring, a completion still
// counts and goes out last.
TEST(MultithreadedMessageQueue, ACompletionPassesAFullRing)
{
    Ends e;
    MultithreadedMessageQueue q;
    q.setConnection(e.task);
    std::thread poster([&q] {
        for (int32_t i = 0; i < 40; ++i) {
            q.post(Message{11, 0, i, 0});
        }
        q.post(Message{30, 4, 0, 0});
    });
    poster.join();
    q.messageStart();
    const std::vector<Message> received = drainMultithreaded(e, q);
    ASSERT_EQ(33u, received.size());
    EXPECT_EQ(30, received.back().kind);
    EXPECT_EQ(4, received.back().index);
    q.cancel();
}

// A phone that disconnects and connects faster than the application takes
// the records: behind a full ring the newest presence record of a medium
// (checking, inserted, ejected) takes the place of the one of that medium
// that waits, so the application's last record of the medium is the last
// one posted, whatever its kind; another medium's record gets its own slot.
TEST(MultithreadedMessageQueue, ABurstOfEjectsAndInsertionsEndsWithTheLastOfEachMedium)
{
    Ends e;
    MultithreadedMessageQueue q;
    q.setConnection(e.task);
    std::thread poster([&q] {
        q.post(Message{11, 0, 7, 0});
        for (int32_t i = 0; i < 200; ++i) {
            q.post(Message{4, 0, 0, 5});
            q.post(Message{2, 0, 1, 5});
        }
        q.post(Message{4, 1, 0, 3});
    });
    poster.join();
    q.messageStart();
    const std::vector<Message> received = drainMultithreaded(e, q);
    ASSERT_EQ(MessageRing::RING_SIZE + 1u, received.size());
    EXPECT_EQ(11, received.front().kind);
    for (size_t i = 1; i + 2 < received.size(); ++i) {
        EXPECT_EQ(i % 2 == 1 ? 4 : 2, received[i].kind) << i;   // each change while there is room
    }
    const Message& last = received[received.size() - 2];
    EXPECT_EQ(2, last.kind);
    EXPECT_EQ(0, last.index);
    EXPECT_EQ(1, last.value);
    EXPECT_EQ(5, last.value2);
    EXPECT_EQ(4, received.back().kind);
    EXPECT_EQ(1, received.back().index);
    q.cancel();
}

// A reply that does not fit the command buffer goes back empty: the bytes
// behind its last whole item are those of earlier commands.
TEST(CommandReceiver, AReplyThatDoesNotFitGoesBackEmpty)
{
    Ends e;
    CommandReceiver receiver;
    receiver.setConnection(e.task);
    receiver.receiveNext();
    std::thread app([&] {
        std::vector<uint8_t> reply;
        const std::vector<uint8_t> earlier(3000, 'x');
        EXPECT_TRUE(e.app->call(earlier.data(), 3000, reply, 5000));
        EXPECT_EQ(4u, reply.size());
        EXPECT_TRUE(e.app->call("cmd", 3, reply, 5000));
        EXPECT_EQ(0u, reply.size()) << std::string(reply.begin(), reply.end()).substr(0, 40);
    });
    ipc::RpcBuffer in, out;
    ASSERT_TRUE(receiver.getCommand(ipc::wait(5000), in, out));
    out.storeInt(1);
    EXPECT_TRUE(receiver.reply(out));
    ASSERT_TRUE(receiver.getCommand(ipc::wait(5000), in, out));
    out.storeInt(2);
    out.storeString(std::string(CommandReceiver::BUFFER_SIZE, 'T'));
    out.storeInt(3);
    EXPECT_FALSE(receiver.reply(out));
    app.join();
}

TEST(CommandReceiver, CallGetsTheReplyBuiltBehindTheCommandOneWaySendGetsNone)
{
    Ends e;
    CommandReceiver receiver;
    receiver.setConnection(e.task);
    receiver.receiveNext();
    std::vector<uint8_t> big(4000, 0xab);
    std::atomic<uint32_t> replyCapacity{0};
    std::thread app([&] {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(e.app->call(big.data(), 4000, reply, 5000));
        ASSERT_EQ(4u, reply.size());
        uint32_t v;
        std::memcpy(&v, reply.data(), 4);
        replyCapacity = v;
        EXPECT_TRUE(ipc::send(e.app, "one-way", 7, 5000));
    });
    ipc::RpcBuffer in, out;
    ipc::Transfer* t = ipc::wait(5000);
    ASSERT_TRUE(receiver.getCommand(t, in, out));
    EXPECT_EQ(4000u, in.getRemaining());
    out.storeInt(static_cast<int32_t>(out.getCapacity()));
    EXPECT_EQ(in.getData() + 4000, out.getData());   // in place, behind the command
    receiver.reply(out);

    t = ipc::wait(5000);
    ASSERT_TRUE(receiver.getCommand(t, in, out));
    EXPECT_EQ(7u, in.getRemaining());
    out.storeInt(1);
    receiver.reply(out);     // nothing goes back; the sender is released
    app.join();
    EXPECT_EQ(96u, replyCapacity.load());

    ipc::Transfer other;
    EXPECT_FALSE(receiver.getCommand(&other, in, out));
    // The next receive is armed.
    std::thread again([&] { EXPECT_TRUE(ipc::send(e.app, "x", 1, 5000)); });
    EXPECT_TRUE(receiver.getCommand(ipc::wait(5000), in, out));
    receiver.reply(out);
    again.join();
}

namespace {
ipc::RpcBuffer piece(int32_t flags, const char* bytes)
{
    ipc::RpcBuffer b;
    b.storeInt(flags);
    b.storeBlob(bytes, static_cast<uint32_t>(std::strlen(bytes)));
    return b;
}

std::string incoming(BlobBuffer& blob)
{
    ipc::RpcBuffer& in = blob.getIncoming();
    return std::string(reinterpret_cast<const char*>(in.getData()), in.getSize());
}

ipc::RpcBuffer readRequest(int32_t offset, int32_t length)
{
    ipc::RpcBuffer b;
    b.storeInt(offset);
    b.storeInt(length);
    return b;
}
}

TEST(BlobBuffer, PiecesMakeOneBlock)
{
    BlobBuffer blob;
    struct Case {
        std::vector<std::pair<int32_t, const char*>> pieces;
        bool complete;
        std::string block;
    };
    std::vector<Case> cases = {
        {{{1, "ab"}, {0, "cd"}, {0, "ef"}, {2, "gh"}}, true, "abcdefgh"},
        {{{3, "whole"}}, true, "whole"},
        {{{1, "lost"}, {0, "too"}, {1, "new"}, {2, "er"}}, true, "newer"},
        {{{1, "not"}, {0, "yet"}}, false, ""},
        {{{3, ""}}, true, ""},
    };
    for (const Case& c : cases) {
        bool complete = false;
        for (const auto& p : c.pieces) {
            ipc::RpcBuffer b = piece(p.first, p.second);
            complete = blob.appendChunk(b);
        }
        EXPECT_EQ(c.complete, complete) << c.block;
        EXPECT_EQ(c.block, incoming(blob));
    }
    blob.clearIncoming();
    EXPECT_EQ(0u, blob.getIncoming().getSize());
}

TEST(BlobBuffer, ReadingABlockInPieces)
{
    BlobBuffer blob;
    struct Case {
        int32_t offset, length;
        bool rebuild;
        uint32_t bytes;
    };
    const Case cases[] = {{0, 4, true, 4}, {4, 4, false, 4}, {8, 4, false, 2}, {12, 4, true, 0},
                          {0, 0, false, 0}, {-1, 4, true, 0}};
    for (const Case& c : cases) {
        ipc::RpcBuffer request = readRequest(c.offset, c.length);
        bool rebuild = blob.beginRead(request);
        EXPECT_EQ(c.rebuild, rebuild) << c.offset << "," << c.length;
        if (rebuild) {
            blob.getOutgoing().storeBlob("0123456789", 10);
        }
        ipc::RpcBuffer reply;
        blob.readChunk(request, reply);
        EXPECT_EQ(c.bytes, reply.getSize()) << c.offset << "," << c.length;
        if (c.offset == 8) {
            EXPECT_EQ(0, std::memcmp(reply.getData(), "89", 2));
        }
    }
}
