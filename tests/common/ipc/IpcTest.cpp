// Connection pairs, calls and sends, transfers and wait, named objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"

using namespace qrn::common::ipc;
namespace ipc = qrn::common::ipc;

namespace {

// Owns one handle to each end of a new connection. The destructor unlinks both, so a test that
// leaves early through an ASSERT still lets go of them. Locals declared after a Pair are destroyed
// before it, so their transfers are gone by the time the ends are unlinked.
struct Pair {
    Pair() { createConnectionPair(a, b); }
    ~Pair()
    {
        unlinkObject(a);
        unlinkObject(b);
    }
    Object* a = nullptr;
    Object* b = nullptr;
};

// Takes the length from the transfer because the messages travel without a terminating zero. After
// a cut message this is the stored part, so 10 bytes sent into a 4-byte buffer give a 4-character
// string.
std::string text(const Transfer& t)
{
    return std::string(static_cast<const char*>(t.getData()), t.getLength());
}

RpcBuffer request(int32_t id)
{
    RpcBuffer b;
    b.storeInt(id);
    return b;
}

// Serves `count` messages on `end`: calls are answered with id + 1000 (built
// in place behind the request), one-way sends are recorded.
void serve(Object* end, int count, std::vector<int32_t>* oneWay)
{
    // Request and answer share these 64 bytes: a 4-byte request leaves the answer 60 bytes,
    // starting at offset 4.
    uint8_t buffer[64];
    Transfer t;
    for (int i = 0; i < count; ++i) {
        t.init(buffer, sizeof buffer);
        ASSERT_TRUE(end->asynchronousReceive(t));
        // Completions go to the thread that armed the transfer, so arming and waiting have to stay
        // on the same thread. That thread must have no other transfer outstanding, or wait could
        // return that one and the comparison would fail.
        ASSERT_EQ(&t, ipc::wait(WAIT_FOREVER));
        RpcBuffer in(buffer, sizeof buffer, t.getLength());
        int32_t id = in.getInt();
        if (t.isCall()) {
            RpcBuffer out(buffer + t.getLength(), sizeof buffer - t.getLength());
            out.storeInt(id + 1000);
            ASSERT_TRUE(end->reply(t, out.getData(), out.getSize()));
        } else {
            // A one-way message is complete on arrival, while a call stays at WantReply until it
            // is answered.
            ASSERT_EQ(Transfer::Finished, t.getStatus());
            // The vector has no lock, so the test may read it once the serving thread is joined.
            oneWay->push_back(id);
        }
    }
}

}

TEST(IpcConnection, TwoThreadsExchangeCallsAndSends)
{
    Pair p;
    std::vector<int32_t> oneWay;
    // The count must match the traffic exactly: 20 calls and 20 sends make 40. serve waits without
    // a limit, so with a message too few the join would never return.
    std::thread server(serve, p.b, 40, &oneWay);
    for (int32_t i = 0; i < 20; ++i) {
        RpcBuffer reply;
        ASSERT_TRUE(call(p.a, request(i), reply, 5000));
        EXPECT_EQ(i + 1000, reply.getInt());
        ASSERT_TRUE(send(p.a, request(100 + i), 5000));
    }
    server.join();
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 20; ++i) {
        expected.push_back(100 + i);
    }
    EXPECT_EQ(expected, oneWay);
}

// Both ends act as client and server at the same time, with two threads sharing each handle. The
// ids are kept apart so that an answer delivered to the wrong caller shows: calls from a expect
// 1000 to 1009, calls from b expect 1050 to 1059.
TEST(IpcConnection, BothDirectionsAndBothEndsServe)
{
    Pair p;
    std::vector<int32_t> atB, atA;
    std::thread serverB(serve, p.b, 10, &atB);
    std::thread serverA(serve, p.a, 10, &atA);
    std::thread clientA([&] {
        for (int32_t i = 0; i < 10; ++i) {
            RpcBuffer reply;
            EXPECT_TRUE(call(p.a, request(i), reply, 5000));
            EXPECT_EQ(i + 1000, reply.getInt());
        }
    });
    for (int32_t i = 0; i < 10; ++i) {
        RpcBuffer reply;
        EXPECT_TRUE(call(p.b, request(50 + i), reply, 5000));
        EXPECT_EQ(1050 + i, reply.getInt());
    }
    clientA.join();
    serverA.join();
    serverB.join();
}

TEST(IpcConnection, AsynchronousSendsQueueInOrderUntilReceived)
{
    Pair p;
    char m1[] = "first", m2[] = "second";
    Transfer s1, s2;
    s1.init(m1, 5);
    s2.init(m2, 6);
    ASSERT_TRUE(p.a->asynchronousSend(s1));
    ASSERT_TRUE(p.a->asynchronousSend(s2));
    EXPECT_EQ(nullptr, ipc::wait(20));   // nobody received yet
    EXPECT_EQ(Transfer::Pending, s1.getStatus());

    char buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    // Arming the receive matches it at once with the oldest queued send. This thread armed both
    // transfers, so both completions are already waiting for it and a timeout of 0 is enough.
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    // Completions come back in the order they happened: the send, the receive.
    EXPECT_EQ(&s1, ipc::wait(0));
    EXPECT_EQ(Transfer::Finished, s1.getStatus());
    EXPECT_EQ(&r, ipc::wait(0));
    EXPECT_EQ("first", text(r));
    EXPECT_EQ(Transfer::Finished, r.getStatus());
    // A finished transfer can be armed again without init and keeps its buffer; the length is then
    // that of the new message, 6 instead of 5.
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    EXPECT_EQ(&s2, ipc::wait(0));
    EXPECT_EQ(&r, ipc::wait(0));
    EXPECT_EQ("second", text(r));
    // One arm, one message: nothing more arrives until armed again.
    EXPECT_EQ(nullptr, ipc::wait(10));
}

TEST(IpcConnection, MessageLongerThanReceiveBufferIsCut)
{
    Pair p;
    char data[] = "0123456789";
    Transfer s;
    s.init(data, 10);
    ASSERT_TRUE(p.a->asynchronousSend(s));
    char small[4];
    Transfer r;
    r.init(small, sizeof small);
    ASSERT_TRUE(p.b->receive(r, 1000));
    // getLength counts the bytes stored in the buffer, getTotalLength the bytes that were sent.
    // Comparing the two is how a receiver notices a cut.
    EXPECT_EQ(4u, r.getLength());
    EXPECT_EQ(10u, r.getTotalLength());
    EXPECT_EQ("0123", text(r));
}

TEST(IpcConnection, ReplyExactlyOnceAndNotToOneWaySends)
{
    Pair p;
    std::thread caller([&] {
        RpcBuffer reply;
        EXPECT_TRUE(call(p.a, request(7), reply, 5000));
        EXPECT_EQ(1, reply.getInt());
        EXPECT_TRUE(send(p.a, request(8), 5000));
    });
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->receive(r, 5000));
    ASSERT_EQ(Transfer::WantReply, r.getStatus());
    int32_t one = 1, two = 2;
    EXPECT_TRUE(p.b->reply(r, &one, 4));
    EXPECT_EQ(Transfer::Finished, r.getStatus());
    // The first reply moved the transfer from WantReply to Finished, so there is no longer a
    // caller to answer.
    EXPECT_FALSE(p.b->reply(r, &two, 4));
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->receive(r, 5000));
    EXPECT_EQ(Transfer::Finished, r.getStatus());
    EXPECT_FALSE(p.b->reply(r, &two, 4));
    caller.join();
}

TEST(IpcConnection, CallTimesOutAndALateReplyIsRefused)
{
    Pair p;
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    // Armed before the call so that the request is delivered to r instead of waiting in the queue.
    // The call then runs out because this same thread is blocked in it and nobody replies.
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    RpcBuffer reply;
    // A known value put in beforehand shows whether a failed call writes to the caller's reply
    // buffer.
    reply.storeInt(99);
    EXPECT_FALSE(call(p.a, request(1), reply, 30));
    EXPECT_EQ(99, reply.getInt());   // untouched
    ASSERT_EQ(&r, ipc::wait(0));
    // The caller's timeout does not change the status of the received transfer, so a server learns
    // that the caller has gave up from the result of reply.
    EXPECT_EQ(Transfer::WantReply, r.getStatus());
    int32_t v = 5;
    EXPECT_FALSE(p.b->reply(r, &v, 4));
}

TEST(IpcConnection, CancellingAReceivedCallFailsTheCaller)
{
    Pair p;
    // Starts at -1 so that a call that failed, 0, differs from one whose result was never stored.
    std::atomic<int> result{-1};
    std::thread caller([&] {
        RpcBuffer reply;
        result = call(p.a, request(1), reply, 5000) ? 1 : 0;
    });
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->receive(r, 5000));
    ASSERT_TRUE(r.isCall());
    // The call has already been handed out by receive, so cancelling it gives up the answer and
    // ends the caller's wait with a failure. Cancelling before the completion is collected has a
    // different effect: the message goes back to the end.
    EXPECT_TRUE(p.b->cancel(r));
    caller.join();
    EXPECT_EQ(0, result.load());
}

TEST(IpcConnection, SendTimesOutWithoutReceiverAndIsNotDeliveredLater)
{
    Pair p;
    EXPECT_FALSE(send(p.a, request(1), 20));
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    // The expired send was taken out of the queue, so this receive finds nothing and times out
    // itself.
    EXPECT_FALSE(p.b->receive(r, 20));
    EXPECT_EQ(Transfer::TimedOut, r.getStatus());
}

TEST(IpcConnection, WithdrawnReceiveGivesItsMessageBack)
{
    Pair p;
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    ASSERT_TRUE(send(p.a, "hello", 5, 1000));   // taken by r, not yet returned
    EXPECT_TRUE(p.b->cancel(r));
    EXPECT_EQ(nullptr, ipc::wait(10));             // the firing is gone
    Transfer again;
    // A second buffer, so that the text compared below cannot be left over from the first
    // delivery.
    char other[16];
    again.init(other, sizeof other);
    ASSERT_TRUE(p.b->receive(again, 1000));   // but the message is not
    EXPECT_EQ("hello", text(again));
}

TEST(IpcConnection, WithdrawnCallReceiveKeepsTheCallerWaitingForTheNextReceiver)
{
    Pair p;
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    std::atomic<int32_t> answer{0};
    std::thread caller([&] {
        RpcBuffer reply;
        EXPECT_TRUE(call(p.a, request(3), reply, 5000));
        answer = reply.getInt();
    });
    // Wait until the call reached r, then withdraw r before taking it.
    for (int i = 0; i < 500 && r.getStatus() != Transfer::WantReply; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Transfer::WantReply, r.getStatus());
    EXPECT_TRUE(p.b->cancel(r));
    std::vector<int32_t> none;
    // The same call is delivered a second time, and its caller, still waiting, gets 3 + 1000.
    serve(p.b, 1, &none);
    caller.join();
    EXPECT_EQ(1003, answer.load());
}

TEST(IpcConnection, SendToAPairWhoseOtherEndIsGoneFails)
{
    // Raw handles instead of a Pair, because b is unlinked halfway through and the destructor of a
    // Pair would unlink it again.
    Object* a;
    Object* b;
    createConnectionPair(a, b);
    char m[] = "x";
    Transfer s;
    s.init(m, 1);
    ASSERT_TRUE(a->asynchronousSend(s));
    unlinkObject(b);   // the queued send fails, new ones are refused
    ASSERT_EQ(&s, ipc::wait(100));
    EXPECT_EQ(Transfer::Failure, s.getStatus());
    EXPECT_FALSE(send(a, m, 1, 100));
    unlinkObject(a);
}

TEST(IpcConnection, LinkedHandleKeepsTheObjectAndUnlinkWithdrawsItsTransfers)
{
    Pair p;
    Object* second = linkObject(p.b);
    uint8_t buffer[16];
    {
        Transfer r;
        r.init(buffer, sizeof buffer);
        ASSERT_TRUE(second->asynchronousReceive(r));
        // Transfers belong to the handle they were armed through: r is withdrawn although p.b
        // still keeps the object alive.
        unlinkObject(second);   // withdraws r; r may now go away
    }
    // p.b still works and gets the message that r would have taken.
    char ok[] = "ok";
    Transfer s;
    s.init(ok, 2);
    ASSERT_TRUE(p.a->asynchronousSend(s));
    Transfer r2;
    r2.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->receive(r2, 1000));
    EXPECT_EQ("ok", text(r2));
    // receive returned r2 directly and left the completion of s for this thread to collect.
    EXPECT_EQ(&s, ipc::wait(0));
}

TEST(IpcConnection, DestroyingAnArmedTransferWithdrawsIt)
{
    Pair p;
    uint8_t buffer[16];
    {
        Transfer r;
        r.init(buffer, sizeof buffer);
        ASSERT_TRUE(p.b->asynchronousReceive(r));
    }
    // With r still armed this send would have succeeded and written through a transfer that no
    // longer exists.
    EXPECT_FALSE(send(p.a, "x", 1, 20));   // no receiver left
}

TEST(IpcConnection, ArmingAnArmedTransferIsRefused)
{
    Pair p;
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->asynchronousReceive(r));
    EXPECT_FALSE(p.b->asynchronousReceive(r));
    // The refused second arming left the first one in place, so exactly one cancel succeeds.
    EXPECT_TRUE(p.b->cancel(r));
    EXPECT_FALSE(p.b->cancel(r));
}

TEST(IpcConnection, CompletionsGoToTheArmingThread)
{
    Pair p;
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    std::atomic<bool> armed{false};
    Transfer* seen = nullptr;
    std::thread owner([&] {
        ASSERT_TRUE(p.b->asynchronousReceive(r));
        armed = true;
        // A plain pointer is enough, since the test reads it after joining this thread.
        seen = ipc::wait(5000);
    });
    while (!armed) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(send(p.a, "abc", 3, 1000));
    EXPECT_EQ(nullptr, ipc::wait(20));   // not this thread's transfer
    owner.join();
    EXPECT_EQ(&r, seen);
}

TEST(IpcConnection, AsynchronousCallReportsOnTheRequest)
{
    Pair p;
    int32_t question = 41;
    int32_t answer = 0;
    Transfer req, rep;
    req.init(&question, 4);
    rep.init(&answer, 4);
    // The call is queued before a server exists. Its completion is reported through req, while the
    // answer is written to the memory of rep: 41 + 1000.
    ASSERT_TRUE(p.a->asynchronousCall(req, rep));
    std::vector<int32_t> none;
    std::thread server(serve, p.b, 1, &none);
    ASSERT_EQ(&req, ipc::wait(5000));
    server.join();
    EXPECT_EQ(Transfer::Finished, req.getStatus());
    EXPECT_EQ(4u, rep.getLength());
    EXPECT_EQ(1041, answer);
}

TEST(IpcConnection, ReplyIntoCallerMemoryKeepsWhatFits)
{
    Pair p;
    std::thread server([&] {
        uint8_t buffer[64];
        Transfer r;
        r.init(buffer, sizeof buffer);
        ASSERT_TRUE(p.b->receive(r, 5000));
        // Eleven letters and the terminating zero make 12 bytes, three times what the caller has
        // room for.
        char big[12] = "abcdefghijk";
        EXPECT_TRUE(p.b->reply(r, big, 12));
    });
    uint8_t mem[4];
    RpcBuffer reply(mem, sizeof mem);
    ASSERT_TRUE(call(p.a, request(1), reply, 5000));
    server.join();
    // The size is that of the whole reply, not of the part kept, so just the first 4 bytes of mem
    // may be read here.
    EXPECT_EQ(12u, reply.getSize());
    EXPECT_EQ(0, std::memcmp(mem, "abcd", 4));
}

TEST(IpcNames, RegisterFindAndRefuse)
{
    Pair p;
    EXPECT_EQ(nullptr, getNamedObject("qrn.test.names.absent"));
    ASSERT_TRUE(registerNamedObject("qrn.test.names.a", p.a, rn_LocalOnly));
    // A name in use is refused even for a different object, and the first registration stays, as
    // the lookup below shows.
    EXPECT_FALSE(registerNamedObject("qrn.test.names.a", p.b, rn_LocalOnly));
    for (const char* bad : {"", "a/b", "..", "x..y", "../escape", "/abs", "tab\there"}) {
        EXPECT_FALSE(registerNamedObject(bad, p.b, rn_LocalOnly)) << bad;
        EXPECT_EQ(nullptr, getNamedObject(bad)) << bad;
    }
    EXPECT_FALSE(registerNamedObject(std::string(101, 'n').c_str(), p.b, rn_LocalOnly));

    Object* found = getNamedObject("qrn.test.names.a");
    ASSERT_NE(nullptr, found);
    // The found handle is the same end: what it sends arrives at p.b.
    std::thread t([&] { EXPECT_TRUE(send(found, "via-name", 8, 5000)); });
    char buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(p.b->receive(r, 5000));
    t.join();
    EXPECT_EQ("via-name", text(r));
    // A lookup hands out a handle of its own, which has to be unlinked apart from the
    // registration.
    unlinkObject(found);
    EXPECT_TRUE(unregisterNamedObject("qrn.test.names.a"));
    EXPECT_EQ(nullptr, getNamedObject("qrn.test.names.a"));
}

TEST(IpcNames, RegisteredEndOutlivesItsCreatorsHandles)
{
    Object* a;
    Object* b;
    createConnectionPair(a, b);
    ASSERT_TRUE(registerNamedObject("qrn.test.keep.a", a, rn_LocalOnly));
    ASSERT_TRUE(registerNamedObject("qrn.test.keep.b", b, rn_LocalOnly));
    // From here on the registrations alone keep the two ends alive and connected.
    unlinkObject(a);
    unlinkObject(b);
    Object* x = getNamedObject("qrn.test.keep.a");
    Object* y = getNamedObject("qrn.test.keep.b");
    ASSERT_TRUE(x && y);
    std::thread t([&] { EXPECT_TRUE(send(x, "still", 5, 5000)); });
    char buffer[8];
    Transfer r;
    r.init(buffer, sizeof buffer);
    EXPECT_TRUE(y->receive(r, 5000));
    t.join();
    unlinkObject(x);
    unlinkObject(y);
    // Names outlast the handles, so they are removed to keep them out of later tests in the same
    // process.
    unregisterNamedObject("qrn.test.keep.a");
    unregisterNamedObject("qrn.test.keep.b");
}

TEST(IpcWait, TimesOutWithNullAndRepostReturnsATransferAgain)
{
    EXPECT_EQ(nullptr, ipc::wait(0));
    EXPECT_EQ(nullptr, ipc::wait(15));
    // A count of 1 lets the receive below complete at once. A semaphore carries no message, hence
    // the null buffer of length 0.
    Object* sem = createCountingSemaphore(1);
    Transfer t;
    t.init(nullptr, 0);
    ASSERT_TRUE(sem->asynchronousReceive(t));
    ASSERT_EQ(&t, ipc::wait(0));
    // Puts the collected transfer back into this thread's queue without arming it again; it comes
    // out once more and then the queue is empty.
    EXPECT_TRUE(repost(t));
    EXPECT_EQ(&t, ipc::wait(0));
    EXPECT_EQ(nullptr, ipc::wait(0));
    unlinkObject(sem);
}

TEST(IpcWait, SeveralCompletionsAtOnceInOrderUpToTheGivenNumber)
{
    Pair p;
    char messages[3][4] = {"one", "two", "six"};
    Transfer sends[3];
    for (int i = 0; i < 3; ++i) {
        sends[i].init(messages[i], 3);
        ASSERT_TRUE(p.a->asynchronousSend(sends[i]));
    }
    Transfer* done[4] = {};
    EXPECT_EQ(0u, ipc::wait(done, 4, 0));   // nothing completed yet
    EXPECT_EQ(0u, ipc::wait(done, 4, 15));

    // Another thread takes the three: the first wakes the waiter, who then
    // takes what is there, at most as many as asked for.
    std::thread receiver([&p] {
        char buffer[8];
        Transfer t;
        for (int i = 0; i < 3; ++i) {
            t.init(buffer, sizeof buffer);
            ASSERT_TRUE(p.b->receive(t, 1000));
        }
    });
    receiver.join();
    // All three sends are complete after the join, so the limit of 2 decides the result and the
    // third is left for the next wait.
    ASSERT_EQ(2u, ipc::wait(done, 2, 1000));
    EXPECT_EQ(&sends[0], done[0]);
    EXPECT_EQ(&sends[1], done[1]);
    ASSERT_EQ(1u, ipc::wait(done, 4, 1000));
    EXPECT_EQ(&sends[2], done[0]);
    EXPECT_EQ(Transfer::Finished, sends[2].getStatus());
    EXPECT_EQ(0u, ipc::wait(done, 0, 0));
}

TEST(IpcConnection, CallsArmedTogetherArriveInOrderAndARefusalStopsTheRest)
{
    Pair p;
    int32_t questions[3] = {7, 8, 9};
    Transfer requests[3];
    std::vector<uint8_t> replies[3];
    Transfer* reqs[3];
    std::vector<uint8_t>* reps[3];
    for (int i = 0; i < 3; ++i) {
        requests[i].init(&questions[i], 4);
        reqs[i] = &requests[i];
        reps[i] = &replies[i];
    }
    ASSERT_EQ(3u, p.a->asynchronousCalls(reqs, reps, 3));
    std::vector<int32_t> none;
    std::thread server(serve, p.b, 3, &none);
    Transfer* done[3];
    size_t got = 0;
    while (got < 3) {
        // A wait may return fewer than asked for. Each round therefore appends behind those
        // already collected and asks for the rest: after 1 of 3 it writes from done[1] and takes
        // at most 2.
        size_t n = ipc::wait(done + got, 3 - got, 5000);
        ASSERT_GT(n, 0u);
        got += n;
    }
    server.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(&requests[i], done[i]);
        int32_t answer = 0;
        // A reply vector is sized to the answer it receives, here from empty to 4 bytes.
        ASSERT_EQ(sizeof answer, replies[i].size());
        std::memcpy(&answer, replies[i].data(), sizeof answer);
        EXPECT_EQ(1007 + i, answer);
    }

    // The second is armed already: it and the rest are refused, the first
    // goes.
    int32_t answer = 0;
    Transfer reply;
    reply.init(&answer, sizeof answer);
    ASSERT_TRUE(p.a->asynchronousCall(requests[1], reply));
    // Requests are armed in array order up to the first refusal: 0 is armed, 1 is already armed
    // and stops the run, 2 is not reached. The cancels below confirm this, succeeding for 0 and 1
    // and failing for 2.
    EXPECT_EQ(1u, p.a->asynchronousCalls(reqs, reps, 3));
    EXPECT_TRUE(p.a->cancel(requests[0]));
    EXPECT_TRUE(p.a->cancel(requests[1]));
    EXPECT_FALSE(p.a->cancel(requests[2]));
}
