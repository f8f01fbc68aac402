// Named objects of other processes: the socket path, exercised inside one
// process through the name service, and with a forked child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/ipc/NameService.h"
#include "common/ipc/Wire.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizer.h"

using namespace qrn::common::ipc;
namespace ipc = qrn::common::ipc;
using qrn::test::sanitizerRuntime;

namespace {

// Set in a child program started by a test; it uses its parent's directory.
const char* kChildRole = "QRN_IPC_TEST_CHILD";

// Every test process gets its own socket directory.
class SocketDirectory : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (std::getenv(kChildRole)) {
            return;
        }
        const std::string dir = qrn::test::makeProcessTempDir("qrn-ipc-test-");
        ASSERT_FALSE(dir.empty());
        ::setenv("QRN_IPC_DIR", dir.c_str(), 1);
    }
};
const auto* g_Env = ::testing::AddGlobalTestEnvironment(new SocketDirectory);

RpcBuffer remoteRequest(int32_t id)
{
    RpcBuffer b;
    b.storeInt(id);
    return b;
}

int32_t firstInt(const void* data, uint32_t length)
{
    RpcBuffer b(const_cast<void*>(data), length, length);
    return b.getInt();
}

// Serves `count` messages: calls get id + offset, one-way ids are recorded.
// Each may take up to 30 s: the first may come from a child process still
// starting on a loaded machine.
bool serve(Object* end, int count, int32_t offset, std::vector<int32_t>* oneWay)
{
    uint8_t buffer[64];
    for (int i = 0; i < count; ++i) {
        Transfer t;
        t.init(buffer, sizeof buffer);
        if (!end->receive(t, 30000)) {
            return false;
        }
        int32_t id = firstInt(buffer, t.getLength());
        if (t.isCall()) {
            int32_t answer = id + offset;
            if (!end->reply(t, &answer, 4)) {
                return false;
            }
        } else if (oneWay) {
            oneWay->push_back(id);
        }
    }
    return true;
}

bool waitForStatus(const Transfer& t, Transfer::Status s)
{
    for (int i = 0; i < 2000 && t.getStatus() != s; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return t.getStatus() == s;
}

// A handle on the name once another process serves it. A sanitized child
// started on a loaded machine may take seconds to come up, so this waits
// up to 30 s, and no longer than `child` runs when it is given.
Object* openWhenServed(const char* name, qrn::test::ChildProcess* child = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Object* object = getNamedObject(name)) {
            return object;
        }
        if (child && !child->isRunning()) {
            return getNamedObject(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// The number in the next message received through the object; -1 when none
// came within 5 s.
int32_t receiveInt(Object* object)
{
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    return object->receive(r, 5000) ? firstInt(buffer, r.getLength()) : -1;
}

struct Served {
    Served(const char* name) : name(name)
    {
        createConnectionPair(named, other);
        EXPECT_TRUE(registerNamedObject(name, named));
        remote = detail::NameService::instance().open(name);
    }
    ~Served()
    {
        // Gives the name back, so that a repeated run serves it again.
        unregisterNamedObject(name.c_str());
        unlinkObject(remote);
        unlinkObject(named);
        unlinkObject(other);
    }
    std::string name;
    Object* named = nullptr;
    Object* other = nullptr;
    Object* remote = nullptr;
};

}

TEST(IpcRemote, CallsSendsAndReceivesTravelOverTheSocket)
{
    Served s("qrn.test.remote.basic");
    ASSERT_NE(nullptr, s.remote);
    EXPECT_EQ(ok_Connection, s.remote->getKind());
    std::vector<int32_t> oneWay;
    std::thread server([&] { EXPECT_TRUE(serve(s.other, 4, 1000, &oneWay)); });
    for (int32_t i = 0; i < 2; ++i) {
        RpcBuffer reply;
        ASSERT_TRUE(ipc::call(s.remote, remoteRequest(i), reply, 5000));
        EXPECT_EQ(1000 + i, reply.getInt());
        EXPECT_TRUE(ipc::send(s.remote, remoteRequest(50 + i), 5000));
    }
    server.join();
    EXPECT_EQ((std::vector<int32_t>{50, 51}), oneWay);

    // The other way: what the far end sends is received through the socket,
    // a call with WantReply, answered through the stand-in.
    std::thread caller([&] {
        RpcBuffer reply;
        EXPECT_TRUE(ipc::call(s.other, remoteRequest(7), reply, 5000));
        EXPECT_EQ(3007, reply.getInt());
        EXPECT_TRUE(ipc::send(s.other, remoteRequest(8), 5000));
    });
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.remote->asynchronousReceive(r));
    ASSERT_EQ(&r, ipc::wait(5000));
    ASSERT_EQ(Transfer::WantReply, r.getStatus());
    int32_t answer = firstInt(buffer, r.getLength()) + 3000;
    EXPECT_TRUE(s.remote->reply(r, &answer, 4));
    EXPECT_FALSE(s.remote->reply(r, &answer, 4));
    ASSERT_TRUE(s.remote->asynchronousReceive(r));
    ASSERT_EQ(&r, ipc::wait(5000));
    EXPECT_EQ(Transfer::Finished, r.getStatus());
    EXPECT_EQ(8, firstInt(buffer, r.getLength()));
    caller.join();
}

// A thread waiting for a receive on the other end of a served object reads
// the client's socket itself while it waits. What it reads for others must
// go out at once, not when its own wait ends, and the session ending under
// it must leave it waiting for local senders.
TEST(IpcRemote, AThreadServingTheSocketWhileItWaitsPassesOnWhatIsForOthers)
{
    Served s("qrn.test.remote.serving");
    ASSERT_NE(nullptr, s.remote);
    // A first message through the connection makes its session the one a
    // receiver on `other` serves.
    RpcBuffer first = remoteRequest(1);
    Transfer sent;
    sent.init(first.getData(), first.getSize());
    ASSERT_TRUE(s.remote->asynchronousSend(sent));
    ASSERT_EQ(1, receiveInt(s.other));
    ASSERT_EQ(&sent, ipc::wait(5000));
    std::atomic<int32_t> waited{0};
    std::thread waiter([&] { waited = receiveInt(s.other); });   // serves the socket, up to 5 s
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // lets it start waiting

    // A local call answered through the socket: the client's receive and
    // its reply are read by the waiting thread.
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        RpcBuffer reply;
        answered = ipc::call(s.other, remoteRequest(7), reply, 2000) && reply.getInt() == 1007;
    });
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.remote->asynchronousReceive(r));
    ASSERT_EQ(&r, ipc::wait(2000));
    ASSERT_EQ(Transfer::WantReply, r.getStatus());
    int32_t answer = firstInt(buffer, r.getLength()) + 1000;
    EXPECT_TRUE(s.remote->reply(r, &answer, 4));
    caller.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(0, waited);   // still waiting

    // The client goes away under the waiting thread: a local message still
    // reaches it.
    unlinkObject(s.remote);
    s.remote = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ipc::send(s.named, remoteRequest(9), 2000));
    waiter.join();
    EXPECT_EQ(9, waited);
}

// Many one-way messages from the client while the receiver keeps starting
// and ending short waits, each serving the socket: every message arrives
// once, in order.
TEST(IpcRemote, MessagesReadByShortWaitsArriveOnceInOrder)
{
    Served s("qrn.test.remote.churn");
    ASSERT_NE(nullptr, s.remote);
    const int32_t kMessages = sanitizerRuntime() ? 500 : 3000;
    std::vector<int32_t> received;
    std::thread receiver([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint8_t buffer[16];
        while (received.size() < static_cast<size_t>(kMessages) && std::chrono::steady_clock::now() < deadline) {
            Transfer r;
            r.init(buffer, sizeof buffer);
            if (s.other->receive(r, 1)) {
                received.push_back(firstInt(buffer, r.getLength()));
            }
        }
    });
    // In rounds: a client may have only so many operations in flight.
    const int32_t kRound = 100;
    std::vector<RpcBuffer> messages;
    for (int32_t i = 0; i < kMessages; ++i) {
        messages.push_back(remoteRequest(i));
    }
    std::vector<Transfer> sends(kRound);
    for (int32_t i = 0; i < kMessages; i += kRound) {
        for (int32_t j = 0; j < kRound; ++j) {
            sends[j].init(messages[i + j].getData(), messages[i + j].getSize());
            ASSERT_TRUE(s.remote->asynchronousSend(sends[j]));
        }
        for (int32_t j = 0; j < kRound; ++j) {
            Transfer* done = ipc::wait(10000);
            ASSERT_NE(nullptr, done) << "message " << i + j;
            EXPECT_EQ(Transfer::Finished, done->getStatus());
        }
        // A pause in which the receiver's waits run out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    receiver.join();
    ASSERT_EQ(static_cast<size_t>(kMessages), received.size());
    for (int32_t i = 0; i < kMessages; ++i) {
        ASSERT_EQ(i, received[i]);
    }
}

TEST(IpcRemote, CancellingAReceivedRemoteCallFailsTheCaller)
{
    Served s("qrn.test.remote.refuse");
    std::atomic<int> result{-1};
    std::thread caller([&] {
        RpcBuffer reply;
        result = ipc::call(s.other, remoteRequest(1), reply, 5000) ? 1 : 0;
    });
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.remote->receive(r, 5000));
    ASSERT_TRUE(r.isCall());
    EXPECT_TRUE(s.remote->cancel(r));
    caller.join();
    EXPECT_EQ(0, result.load());
}

TEST(IpcRemote, WithdrawnRemoteReceiveGivesTheMessageBack)
{
    Served s("qrn.test.remote.undo");
    uint8_t buffer[32];
    {
        Transfer r;
        r.init(buffer, sizeof buffer);
        ASSERT_TRUE(s.remote->asynchronousReceive(r));
        ASSERT_TRUE(ipc::send(s.other, "kept", 4, 5000));
        ASSERT_TRUE(waitForStatus(r, Transfer::Finished));   // fired, not returned
        EXPECT_TRUE(s.remote->cancel(r));
    }
    EXPECT_EQ(nullptr, ipc::wait(20));
    Transfer again;
    again.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.named->receive(again, 5000));
    EXPECT_EQ("kept", std::string(reinterpret_cast<char*>(buffer), again.getLength()));
}

TEST(IpcRemote, AReplyAfterTheTimeOutNeverReachesTheNextCall)
{
    Served s("qrn.test.remote.timeout");
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.other->asynchronousReceive(r));
    RpcBuffer reply;
    EXPECT_FALSE(ipc::call(s.remote, remoteRequest(1), reply, 50));
    ASSERT_EQ(&r, ipc::wait(5000));
    ASSERT_EQ(1, firstInt(buffer, r.getLength()));
    std::atomic<int32_t> second{0};
    std::thread caller([&] {
        RpcBuffer answer;
        EXPECT_TRUE(ipc::call(s.remote, remoteRequest(2), answer, 5000));
        second = answer.getInt();
    });
    int32_t stale = 1001;
    s.other->reply(r, &stale, 4);   // too late: nobody may get it
    EXPECT_TRUE(serve(s.other, 1, 1000, nullptr));
    caller.join();
    EXPECT_EQ(1002, second.load());
}

TEST(IpcRemote, SemaphoreOfAnotherProcess)
{
    Object* sem = createCountingSemaphore(0);
    ASSERT_TRUE(registerNamedObject("qrn.test.remote.sem", sem));
    Object* remote = detail::NameService::instance().open("qrn.test.remote.sem");
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(ok_CountingSemaphore, remote->getKind());
    EXPECT_TRUE(releaseSemaphore(remote));
    EXPECT_TRUE(waitForSemaphore(sem, 5000));
    Transfer t;
    t.init(nullptr, 0);
    ASSERT_TRUE(remote->asynchronousReceive(t));
    EXPECT_EQ(nullptr, ipc::wait(20));
    releaseSemaphore(sem);
    EXPECT_EQ(&t, ipc::wait(5000));
    unlinkObject(remote);
    unregisterNamedObject("qrn.test.remote.sem");
    unlinkObject(sem);
}

TEST(IpcRemote, AClientCannotGiveBackWhatItWasNeverGiven)
{
    Object* sem = createCountingSemaphore(0);
    ASSERT_TRUE(registerNamedObject("qrn.test.remote.undo.sem", sem));
    int fd = detail::Wire::connectTo(detail::NameService::directory() + "/qrn.test.remote.undo.sem");
    ASSERT_GE(fd, 0);
    detail::Frame frame;
    ASSERT_TRUE(detail::Wire::read(fd, frame, 2000));
    // A forged give-back, then one real release taken by a wait.
    ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Undo, 12345)));
    ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Release, 0)));
    ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Receive, 7)));
    ASSERT_TRUE(detail::Wire::read(fd, frame, 5000));
    EXPECT_EQ(detail::f_Done, frame.header.type);
    EXPECT_EQ(7u, frame.header.id);
    EXPECT_EQ(static_cast<uint32_t>(Transfer::Finished), frame.header.arg);
    EXPECT_FALSE(waitForSemaphore(sem, 0));   // the forged one added nothing
    ::close(fd);
    unregisterNamedObject("qrn.test.remote.undo.sem");
    unlinkObject(sem);
}

TEST(IpcRemote, ASendToATimerOfAnotherProcessFails)
{
    Object* timer = createTimer();
    ASSERT_TRUE(registerNamedObject("qrn.test.remote.timer", timer));
    Object* remote = detail::NameService::instance().open("qrn.test.remote.timer");
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(ok_Timer, remote->getKind());
    char data[] = "x";
    Transfer t;
    t.init(data, 1);
    ASSERT_TRUE(remote->asynchronousSend(t));
    ASSERT_EQ(&t, ipc::wait(5000));
    EXPECT_EQ(Transfer::Failure, t.getStatus());
    // Its own operations still work over the socket.
    Transfer expiry;
    expiry.init(nullptr, 0);
    ASSERT_TRUE(remote->asynchronousReceive(expiry));
    EXPECT_TRUE(setTimer(remote, 1, false));
    EXPECT_EQ(&expiry, ipc::wait(5000));
    unlinkObject(remote);
    unregisterNamedObject("qrn.test.remote.timer");
    unlinkObject(timer);
}

TEST(IpcRemote, OversizedFrameClosesTheConnection)
{
    Served s("qrn.test.remote.big");
    int fd = detail::Wire::connectTo(detail::NameService::directory() + "/qrn.test.remote.big");
    ASSERT_GE(fd, 0);
    detail::Frame hello;
    ASSERT_TRUE(detail::Wire::read(fd, hello, 2000));
    detail::FrameHeader h;
    h.type = detail::f_Send;
    h.length = 0x7FFFFFFF;
    ASSERT_EQ(static_cast<ssize_t>(sizeof h), ::send(fd, &h, sizeof h, MSG_NOSIGNAL));
    char c;
    EXPECT_EQ(0, ::recv(fd, &c, 1, 0));   // closed by the server
    ::close(fd);
    // The object itself still serves.
    std::thread server([&] { EXPECT_TRUE(serve(s.other, 1, 1, nullptr)); });
    RpcBuffer reply;
    EXPECT_TRUE(ipc::call(s.remote, remoteRequest(1), reply, 5000));
    server.join();
}

namespace {

// A client of the raw socket protocol that asks for receives and then stops
// reading, as a stopped process does.
int stalledReceiver(const std::string& name, int receives, uint32_t capacity)
{
    int fd = detail::Wire::connectTo(detail::NameService::directory() + "/" + name);
    detail::Frame hello;
    if (fd < 0 || !detail::Wire::read(fd, hello, 2000)) {
        return -1;
    }
    for (int i = 1; i <= receives; ++i) {
        if (!detail::Wire::write(fd, detail::Wire::make(detail::f_Receive, static_cast<uint32_t>(i), capacity))) {
            return -1;
        }
    }
    return fd;
}

// The ids of the messages in the whole Done frames left in the socket.
std::vector<int32_t> doneMessages(int fd)
{
    std::vector<int32_t> ids;
    detail::Frame f;
    while (detail::Wire::read(fd, f, 2000)) {
        if (f.header.type == detail::f_Done && f.header.arg == Transfer::Finished) {
            ids.push_back(firstInt(f.payload.data(), static_cast<uint32_t>(f.payload.size())));
        }
    }
    return ids;
}

}

TEST(IpcRemote, APeerThatStopsReadingIsDroppedAndNoMessageIsLost)
{
    Served s("qrn.test.remote.stall");
    const int kMessages = 200;
    const uint32_t kSize = 65536;   // together far more than the peer may leave unread
    int fd = stalledReceiver("qrn.test.remote.stall", kMessages, kSize);
    ASSERT_GE(fd, 0);
    // The sends must return although the receiver does not read: the frames
    // are written by nobody who holds a lock or blocks.
    std::vector<std::unique_ptr<Transfer>> sends;
    std::vector<std::vector<uint8_t>> messages;
    for (int32_t i = 0; i < kMessages; ++i) {
        messages.emplace_back(kSize, 0);
        std::memcpy(messages.back().data(), &i, 4);
    }
    for (int32_t i = 0; i < kMessages; ++i) {
        sends.emplace_back(new Transfer);
        sends.back()->init(messages[i].data(), kSize);
        ASSERT_TRUE(s.other->asynchronousSend(*sends.back()));
    }
    // The peer is dropped: its socket is shut down.
    pollfd p{fd, POLLRDHUP, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 10000));
    std::vector<int32_t> seen = doneMessages(fd);
    ::close(fd);
    EXPECT_LT(seen.size(), static_cast<size_t>(kMessages));
    // Everything the stalled peer did not get goes to another client, once.
    std::vector<uint8_t> buffer(kSize);
    while (seen.size() < static_cast<size_t>(kMessages)) {
        Transfer r;
        r.init(buffer.data(), kSize);
        ASSERT_TRUE(s.remote->receive(r, 5000)) << seen.size() << " messages arrived";
        seen.push_back(firstInt(buffer.data(), r.getLength()));
    }
    std::sort(seen.begin(), seen.end());
    for (int32_t i = 0; i < kMessages; ++i) {
        EXPECT_EQ(i, seen[i]);
    }
    for (int i = 0; i < kMessages; ++i) {
        Transfer* done = ipc::wait(5000);
        ASSERT_NE(nullptr, done);
        EXPECT_EQ(Transfer::Finished, done->getStatus());
    }
}

namespace {

size_t residentBytes()
{
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}

TEST(IpcRemote, AGivenBackMessageIsNoLongerThanTheOneDelivered)
{
    Served s("qrn.test.remote.undo.size");
    int fd = stalledReceiver("qrn.test.remote.undo.size", 1, 64);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ipc::send(s.other, "four", 4, 5000));
    detail::Frame done;
    ASSERT_TRUE(detail::Wire::read(fd, done, 5000));
    ASSERT_EQ(detail::f_Done, done.header.type);
    // Giving back a larger message than the one delivered adds nothing.
    std::vector<uint8_t> larger(1000, 'x');
    ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Undo, 1, 0, larger.data(), 1000)));
    ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Undo, 1, 0, "four", 4)));
    uint8_t buffer[2000];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(s.named->receive(r, 5000));
    EXPECT_EQ("four", std::string(reinterpret_cast<char*>(buffer), r.getLength()));
    EXPECT_FALSE(s.named->receive(r, 100));
    ::close(fd);
}

TEST(IpcRemote, AClientCannotMakeTheServerHoldMoreThanItsShare)
{
    const size_t kMiB = 1024 * 1024;
    Served s("qrn.test.remote.memory");
    size_t before = residentBytes();
    // 256 receives of the largest frame each: about a gigabyte if granted.
    const int kReceives = 256;
    int fd = stalledReceiver("qrn.test.remote.memory", kReceives, detail::Wire::kMaxPayload);
    ASSERT_GE(fd, 0);
    int refused = 0;
    detail::Frame f;
    while (refused < kReceives - 16 && detail::Wire::read(fd, f, 5000)) {
        refused += f.header.type == detail::f_Done && f.header.arg == Transfer::Failure;
    }
    EXPECT_GE(refused, kReceives - 16);
    size_t during = residentBytes();
    ::close(fd);
    if (sanitizerRuntime()) {
        return;   // its allocator keeps freed memory in quarantine
    }
    EXPECT_LT(during, before + 64 * kMiB) << "held while connected";
    // The session's memory goes back when the client leaves.
    size_t after = residentBytes();
    for (int i = 0; i < 500 && after > before + 8 * kMiB; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = residentBytes();
    }
    EXPECT_LT(after, before + 8 * kMiB) << "held after the client left";
    // The object still serves others.
    std::thread sender([&] { EXPECT_TRUE(ipc::send(s.other, remoteRequest(5), 5000)); });
    uint8_t buffer[16];
    Transfer r;
    r.init(buffer, sizeof buffer);
    EXPECT_TRUE(s.remote->receive(r, 5000));
    sender.join();
}

// Operations that ended give their share back, also when the session keeps
// them for the next ones: a client may go on forever with calls that
// together far exceed what it may hold at once.
TEST(IpcRemote, OperationsThatEndedGiveTheirShareBack)
{
    Served s("qrn.test.remote.share");
    int fd = stalledReceiver("qrn.test.remote.share", 0, 0);
    ASSERT_GE(fd, 0);
    const int kCalls = 40;
    std::vector<uint8_t> large(1024 * 1024, 'x');   // 40 of them: far more than a client's share
    std::thread server([&] {
        std::vector<uint8_t> buffer(large.size());
        for (int i = 0; i < kCalls; ++i) {
            Transfer r;
            r.init(buffer.data(), static_cast<uint32_t>(buffer.size()));
            ASSERT_TRUE(s.other->receive(r, 5000));
            ASSERT_TRUE(s.other->reply(r, "ok", 2));
        }
    });
    for (uint32_t i = 1; i <= kCalls; ++i) {
        ASSERT_TRUE(detail::Wire::write(fd, detail::Wire::make(detail::f_Call, i, 0, large.data(),
                                                                static_cast<uint32_t>(large.size()))));
        detail::Frame done;
        ASSERT_TRUE(detail::Wire::read(fd, done, 5000));
        ASSERT_EQ(detail::f_Done, done.header.type);
        ASSERT_EQ(Transfer::Finished, done.header.arg) << "call " << i << " refused";
        EXPECT_EQ("ok", std::string(done.payload.begin(), done.payload.end()));
    }
    server.join();
    ::close(fd);
}

TEST(IpcRemote, StaleSocketIsReplacedAndALiveOneIsLeftAlone)
{
    std::string path = detail::NameService::directory() + "/qrn.test.remote.stale";
    {
        // A socket file whose process is gone.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ::close(fd);
    }
    Served s("qrn.test.remote.stale");
    ASSERT_NE(nullptr, s.remote);
    EXPECT_EQ(ok_Connection, s.remote->getKind());
    // Publishing the name again leaves its server alone.
    EXPECT_TRUE(detail::NameService::instance().publish("qrn.test.remote.stale"));
    std::thread server([&] { EXPECT_TRUE(serve(s.other, 1, 1, nullptr)); });
    RpcBuffer reply;
    EXPECT_TRUE(ipc::call(s.remote, remoteRequest(1), reply, 5000));
    server.join();
}

TEST(IpcRemote, ANameServedByAnotherProcessCannotBeRegistered)
{
    const char* name = "qrn.test.remote.taken";
    // The other process serves the name until its message is taken.
    qrn::test::ChildProcess owner({QRN_SEND_AND_EXIT, name, "42"});
    Object* remote = openWhenServed(name);
    ASSERT_NE(nullptr, remote);
    Object *named, *other;
    createConnectionPair(named, other);
    EXPECT_FALSE(registerNamedObject(name, named));
    EXPECT_TRUE(registerNamedObject(name, named, rn_LocalOnly));   // inside this process only
    EXPECT_TRUE(unregisterNamedObject(name));
    // The owner still serves it.
    EXPECT_EQ(42, receiveInt(remote));
    EXPECT_EQ(0, owner.wait(5000));
    unlinkObject(remote);
    // Once the owner is gone the name is free.
    EXPECT_TRUE(registerNamedObject(name, named));
    EXPECT_TRUE(unregisterNamedObject(name));
    unlinkObject(named);
    unlinkObject(other);
}

TEST(IpcRemote, UnknownNameGivesNull)
{
    EXPECT_EQ(nullptr, getNamedObject("qrn.test.remote.nobody"));
    EXPECT_EQ(nullptr, getNamedObject("../../etc/passwd"));
}

namespace {

// The child's side: calls and sends to the parent's object, then serves its
// own named object and calls and sends back through it.
bool childRole()
{
    bool ok = true;
    Object* parent = getNamedObject("qrn.test.fork.parent");
    RpcBuffer reply;
    ok = ok && parent && ipc::call(parent, remoteRequest(5), reply, 5000) && reply.getInt() == 1005;
    ok = ok && ipc::send(parent, remoteRequest(77), 5000);
    Object *named, *other;
    createConnectionPair(named, other);
    ok = ok && registerNamedObject("qrn.test.fork.child", named);
    ok = ok && serve(other, 2, 2000, nullptr);
    RpcBuffer answer;
    ok = ok && ipc::call(other, remoteRequest(9), answer, 5000) && answer.getInt() == 3009;
    // The child ends right after this send: it completes only once the
    // parent's receive has the message.
    ok = ok && ipc::send(other, remoteRequest(10), 5000);
    return ok;
}

// The parent's side, with the child started by `startChild`.
void parentRole(pid_t (*startChild)())
{
    Object *parentNamed, *parentOther;
    createConnectionPair(parentNamed, parentOther);
    ASSERT_TRUE(registerNamedObject("qrn.test.fork.parent", parentNamed));
    std::vector<int32_t> oneWay;
    std::thread server([&] { EXPECT_TRUE(serve(parentOther, 2, 1000, &oneWay)); });
    pid_t child = startChild();
    ASSERT_GT(child, 0);

    Object* childObject = openWhenServed("qrn.test.fork.child");
    ASSERT_NE(nullptr, childObject);
    RpcBuffer reply;
    EXPECT_TRUE(ipc::call(childObject, remoteRequest(3), reply, 5000));
    EXPECT_EQ(2003, reply.getInt());
    EXPECT_TRUE(ipc::send(childObject, remoteRequest(4), 5000));
    // The child calls and sends on its other end; we receive through the socket.
    uint8_t buffer[32];
    Transfer r;
    r.init(buffer, sizeof buffer);
    ASSERT_TRUE(childObject->asynchronousReceive(r));
    ASSERT_EQ(&r, ipc::wait(5000));
    ASSERT_TRUE(r.isCall());
    int32_t answer = firstInt(buffer, r.getLength()) + 3000;
    EXPECT_TRUE(childObject->reply(r, &answer, 4));
    ASSERT_TRUE(childObject->asynchronousReceive(r));
    ASSERT_EQ(&r, ipc::wait(5000));
    EXPECT_EQ(Transfer::Finished, r.getStatus());
    EXPECT_EQ(10, firstInt(buffer, r.getLength()));

    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The child is gone: a receive on its object fails.
    if (childObject->asynchronousReceive(r)) {
        ASSERT_EQ(&r, ipc::wait(5000));
    }
    EXPECT_EQ(Transfer::Failure, r.getStatus());
    server.join();
    EXPECT_EQ(std::vector<int32_t>{77}, oneWay);
    unlinkObject(childObject);
    unregisterNamedObject("qrn.test.fork.parent");
    unlinkObject(parentNamed);
    unlinkObject(parentOther);
}

pid_t forkOnly()
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(childRole() ? 0 : 1);
    }
    return pid;
}

// A fresh program: the test binary again, running only the child's test.
pid_t forkAndExec()
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildRole, "1", 1);
        char filter[] = "--gtest_filter=IpcRemoteChild.Role";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    return pid;
}


}

TEST(IpcRemoteChild, Role)
{
    if (!std::getenv(kChildRole)) {
        GTEST_SKIP() << "runs as the child of ChildProcessCallsAndSendsToTheParentAndBack";
    }
    ::_exit(childRole() ? 0 : 1);
}

TEST(IpcRemote, ForkedChildCallsAndSendsToTheParentAndBack)
{
    // A sanitizer runtime's locks may be copied held by a fork from a
    // threaded process, so the child may hang; the fork+exec test covers
    // the same path there.
    if (sanitizerRuntime()) {
        GTEST_SKIP() << "fork without exec under a sanitizer runtime";
    }
    parentRole(&forkOnly);
}

TEST(IpcRemote, ChildProgramCallsAndSendsToTheParentAndBack)
{
    parentRole(&forkAndExec);
}

namespace {

// Rounds of the send-and-exit test; fewer under a sanitizer runtime, whose
// process start-up is slow.
int sendAndExitRounds()
{
    return sanitizerRuntime() ? 150 : 1000;
}

// Senders that run at once, each under a name of its own. A round mostly
// waits: for the child to start, to serve, to end; on a loaded machine each
// of these waits for a turn on a processor, and a thousand rounds one after
// the other took minutes there.
const int kSendAndExitSlots = 8;

// The rounds first, first + kSendAndExitSlots, ... of the send-and-exit test,
// each with a sender of its own serving `name`; counts the messages that did
// not arrive whole.
void sendAndExitSlot(const std::string& name, int first, std::atomic<int>& lost)
{
    for (int round = first; round < sendAndExitRounds(); round += kSendAndExitSlots) {
        qrn::test::ChildProcess child({QRN_SEND_AND_EXIT, name, std::to_string(round)});
        Object* remote = openWhenServed(name.c_str(), &child);
        ASSERT_NE(nullptr, remote) << "round " << round << (child.isRunning() ? ": not served" : ": the child ended");
        uint8_t buffer[16];
        Transfer r;
        r.init(buffer, sizeof buffer);
        ASSERT_TRUE(remote->asynchronousReceive(r));
        ASSERT_EQ(&r, ipc::wait(30000)) << "round " << round << ": no message";
        // The sender's send returned true only if it exits with 0.
        ASSERT_EQ(0, child.wait(30000)) << "round " << round;
        if (r.getStatus() != Transfer::Finished || firstInt(buffer, r.getLength()) != round) {
            ++lost;
        }
        unlinkObject(remote);
    }
}

}

TEST(IpcRemote, AOneWaySendIsDeliveredEvenWhenTheSenderEndsAtOnce)
{
    std::atomic<int> lost{0};
    std::vector<std::thread> slots;
    for (int slot = 0; slot < kSendAndExitSlots; ++slot) {
        std::string name = "qrn.test.remote.sendexit." + std::to_string(slot);
        slots.emplace_back([name, slot, &lost] { sendAndExitSlot(name, slot, lost); });
    }
    for (std::thread& slot : slots) {
        slot.join();
    }
    EXPECT_EQ(0, lost.load()) << "messages lost of " << sendAndExitRounds();
}

namespace {

// Processor time the process has used so far, from /proc.
double processCpuSeconds(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) {
        return -1;
    }
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the command's closing parenthesis: 14 and 15 are utime, stime.
    const char* p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
        return -1;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}

// A serving process without descriptors left cannot accept: it tries again
// now and then instead of spinning, and serves once descriptors are free.
TEST(IpcRemote, RunningOutOfDescriptorsDoesNotSpin)
{
    if (sanitizerRuntime()) {
        GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own";
    }
    const char* name = "qrn.test.remote.nofds";
    qrn::test::ChildProcess owner({"sh", "-c", "ulimit -n 16 && exec \"$0\" \"$@\"", QRN_SEND_AND_EXIT, name, "7"});
    std::string path = detail::NameService::directory() + "/" + name;
    std::vector<int> clients;
    // Up to 30 s, as openWhenServed waits for a child that is starting.
    const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clients.empty() && owner.isRunning() && std::chrono::steady_clock::now() < startBy) {
        int fd = detail::Wire::connectTo(path);
        if (fd >= 0) {
            clients.push_back(fd);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_FALSE(clients.empty());
    // More than its descriptors allow, fewer than its listening queue holds.
    for (int i = 0; i < 11; ++i) {
        int fd = detail::Wire::connectTo(path);
        if (fd >= 0) {
            clients.push_back(fd);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double before = processCpuSeconds(owner.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = processCpuSeconds(owner.pid()) - before;
    EXPECT_LT(used, 0.2) << "processor seconds in one second";
    for (int fd : clients) {
        ::close(fd);
    }
    // With its descriptors back it serves again.
    Object* remote = openWhenServed(name);
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(7, receiveInt(remote));
    EXPECT_EQ(0, owner.wait(5000));
    unlinkObject(remote);
}

namespace {

// Whether every thread of PID has stopped. kill(SIGSTOP) returns before
// they do: a thread woken in a receive by the signal still takes what has
// arrived before it stops.
bool allThreadsStopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool stopped = true;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::FILE* file = std::fopen((tasks + "/" + entry->d_name + "/stat").c_str(), "r");
        char state = '?';
        // The state follows the command name in parentheses, which may hold blanks.
        if (file != nullptr) {
            char line[512] = {};
            if (std::fgets(line, sizeof line, file) != nullptr) {
                const char* close = std::strrchr(line, ')');
                if (close != nullptr && close[1] == ' ') {
                    state = close[2];
                }
            }
            std::fclose(file);
        }
        stopped = stopped && (state == 'T' || state == 't');
    }
    ::closedir(dir);
    return stopped;
}

}

// A send to a process that has stopped gives up after its time-out, even
// when its message is larger than what the socket takes.
TEST(IpcRemote, ASendToAStoppedProcessEndsWithItsTimeOut)
{
    const char* name = "qrn.test.remote.stopped";
    qrn::test::ChildProcess owner({QRN_SEND_AND_EXIT, name, "7", "serve"});
    Object* remote = openWhenServed(name);
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(7, receiveInt(remote));
    // A send that arrives makes this thread's link to the process.
    ASSERT_TRUE(ipc::send(remote, "x", 1, 5000));
    ::kill(owner.pid(), SIGSTOP);
    const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allThreadsStopped(owner.pid()) && std::chrono::steady_clock::now() < stopBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(allThreadsStopped(owner.pid()));
    std::vector<uint8_t> big(1024 * 1024, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ipc::send(remote, big.data(), static_cast<uint32_t>(big.size()), 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::kill(owner.pid(), SIGCONT);
    unlinkObject(remote);
}
