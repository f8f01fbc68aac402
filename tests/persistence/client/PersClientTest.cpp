// The persistence client against the persistence-master stand-in as a real
// process (records in its SQLite file, checked with the sqlite3 tool), and
// against a scripted master inside the test for replies the stand-in never
// sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "persistence/client/PersClient.h"
#include "persistence/client/PersWire.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/persistence/HexText.h"

namespace qrn { namespace test {

using common::ipc::Object;
using common::ipc::RpcBuffer;
using halden2::persistence::client::PersClient;
using halden2::persistence::client::PersConfigItem;
using halden2::persistence::client::PersWire;

namespace {

const int c_WaitMs = 20000;
const uint32_t c_Ns = 0x80000010;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

using Clock = std::chrono::steady_clock;

std::string loaded(const RpcBuffer& buffer)
{
    return hexOf(buffer.getData(), buffer.getSize());
}

RpcBuffer bytes(const std::string& text)
{
    RpcBuffer buffer;
    buffer.storeBlob(text.data(), static_cast<uint32_t>(text.size()));
    return buffer;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe)) {
        out += chunk;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return out;
}

// Waits for a semaphore the client returned, bounded.
bool completes(Object* semaphore, uint32_t ms = c_WaitMs)
{
    return common::ipc::waitForSemaphore(semaphore, ms);
}

// A private QRN_ROOT, so the master's name and record file are the test's own.
class RootedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("QRN_IPC_DIR");
        ::setenv("QRN_ROOT", root.path().c_str(), 1);
    }
    TempDir root;
};

class PersistenceMaster : public RootedTest {
protected:
    void TearDown() override
    {
        client.reset();
        stopMaster();
    }

    void startMaster(std::vector<std::string> args = {})
    {
        std::vector<std::string> argv = {c_Bin + "qrn-persmaster", "--db", db()};
        argv.insert(argv.end(), args.begin(), args.end());
        master.reset(new ChildProcess(argv, {"QRN_ROOT=" + root.path()}, root.path() + "/persmaster.log"));
        ASSERT_TRUE(master->waitForLine("qrn-persmaster: ready, records in " + db(), c_WaitMs));
    }
    void stopMaster()
    {
        if (master) {
            master->terminate();
            EXPECT_EQ(0, master->wait(c_WaitMs));
            master.reset();
        }
    }
    void startClient()
    {
        client.reset(new PersClient(0, nullptr, nullptr));
        ASSERT_TRUE(client->init());
    }
    std::string db() const { return root.path() + "/records.sqlite"; }

    std::unique_ptr<ChildProcess> master;
    std::unique_ptr<PersClient> client;
};

}

TEST_F(PersistenceMaster, SynchronousConfigureLoadAndStoreRoundTrip)
{
    startMaster();
    startClient();
    std::vector<PersConfigItem> items = {{c_Ns, 1, 2, 4, 596}, {c_Ns, 2, 0, 0, 0}};
    EXPECT_EQ(std::vector<bool>({true, true}), client->syncConfigure(items, -1));
    EXPECT_TRUE(client->syncConfigure({}, -1).empty());

    RpcBuffer buffer(64);
    EXPECT_EQ(5, client->syncLoad(c_Ns, 1, buffer, -1)) << "a record never stored is not found";
    EXPECT_EQ(0u, buffer.getSize());

    EXPECT_EQ(0, client->syncStore(c_Ns, 1, bytes("record one"), -1));
    EXPECT_EQ(0, client->syncStore(c_Ns, 2, RpcBuffer(), -1)) << "an empty record";
    EXPECT_EQ(0, client->syncLoad(c_Ns, 1, buffer, -1));
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>("record one"), 10), loaded(buffer));
    EXPECT_EQ(0u, buffer.getPos());
    RpcBuffer empty(16);
    EXPECT_EQ(0, client->syncLoad(c_Ns, 2, empty, 0));
    EXPECT_EQ(0u, empty.getSize());
    EXPECT_EQ("1|2|4|596\n", run("sqlite3 '" + db() + "' \"SELECT key, attribute1, attribute2, attribute3 FROM "
                                 "configured WHERE namespace = " + std::to_string(c_Ns) + " AND key = 1\" | tr -d ' '"));
}

TEST_F(PersistenceMaster, AsynchronousConfigureLoadAndStoreRoundTrip)
{
    startMaster();
    startClient();
    std::vector<bool> results;
    Object* semaphore = client->configure({{c_Ns, 7, 1, 2, 3}}, results, -1);
    EXPECT_EQ(std::vector<bool>({false}), results) << "false until the reply arrives";
    ASSERT_TRUE(completes(semaphore));
    EXPECT_EQ(std::vector<bool>({true}), results);

    int32_t status = -1;
    RpcBuffer data = bytes(std::string("\x01\x00\x02\xFF", 4));
    ASSERT_EQ(semaphore, client->store(c_Ns, 7, data, &status, -1)) << "one semaphore per thread";
    ASSERT_TRUE(completes(semaphore));
    EXPECT_EQ(0, status);

    RpcBuffer buffer(64);
    status = -1;
    ASSERT_TRUE(completes(client->load(c_Ns, 7, buffer, &status, -1)));
    EXPECT_EQ(0, status);
    EXPECT_EQ("010002ff", loaded(buffer));

    RpcBuffer none(64);
    ASSERT_TRUE(completes(client->load(c_Ns, 8, none, &status, 1000)));
    EXPECT_EQ(5, status);
}

// The record is in the file once the store is answered: it survives the
// master being killed, is there for the sqlite3 tool, and is served again
// by the restarted master to a new client.
TEST_F(PersistenceMaster, AStoreSurvivesKillingAndRestartingTheMaster)
{
    startMaster();
    startClient();
    ASSERT_EQ(0, client->syncStore(c_Ns, 42, bytes("kept"), -1));
    client.reset();
    master->signal(SIGKILL);
    master->wait(c_WaitMs);
    master.reset();

    EXPECT_EQ("6b657074\n", run("sqlite3 '" + db() + "' \"SELECT lower(hex(data)) FROM records WHERE namespace = " +
                                std::to_string(c_Ns) + " AND key = 42\""));
    startMaster();
    startClient();
    RpcBuffer buffer(16);
    EXPECT_EQ(0, client->syncLoad(c_Ns, 42, buffer, -1));
    EXPECT_EQ("6b657074", loaded(buffer));
}

TEST_F(PersistenceMaster, APreloadedRecordIsServed)
{
    std::string file = root.path() + "/hwinfo.bin";
    std::ofstream(file, std::ios::binary).write("\x78\x56\x34\x12", 4);
    startMaster({"--preload", "0x80000001:4=" + file});
    startClient();
    uint8_t area[4] = {0, 0, 0, 0};
    RpcBuffer buffer(area, sizeof area);
    EXPECT_EQ(0, client->syncLoad(0x80000001, 4, buffer, -1));
    EXPECT_EQ("78563412", hexOf(area, 4));
    EXPECT_EQ(5, client->syncLoad(0x80000001, 5, buffer, -1));
}

// A load reserves room for at most 32768 record bytes, and never more than
// the buffer holds.
TEST_F(PersistenceMaster, ALoadDeliversAtMostTheRoomItReserved)
{
    startMaster();
    startClient();
    std::string big(40000, 'x');
    ASSERT_EQ(0, client->syncStore(c_Ns, 3, bytes(big), -1));
    RpcBuffer large(40000);
    EXPECT_EQ(0, client->syncLoad(c_Ns, 3, large, -1));
    EXPECT_EQ(32768u, large.getSize());
    uint8_t area[10];
    RpcBuffer small(area, sizeof area);
    EXPECT_EQ(0, client->syncLoad(c_Ns, 3, small, -1));
    EXPECT_EQ(10u, small.getSize());
    EXPECT_EQ("78787878787878787878", hexOf(area, 10));
}

TEST_F(PersistenceMaster, SynchronousCallsToASilentMasterTimeOut)
{
    startMaster({"--silent"});
    startClient();
    RpcBuffer buffer(16);
    auto start = Clock::now();
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, client->syncLoad(c_Ns, 1, buffer, 200));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(198));
    EXPECT_EQ(0u, buffer.getSize());
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, client->syncStore(c_Ns, 1, bytes("x"), 100));
    EXPECT_EQ(std::vector<bool>({false, false}), client->syncConfigure({{c_Ns, 1, 0, 0, 0}, {c_Ns, 2, 0, 0, 0}}, 100));
}

// A master that dies with a request in flight fails the request with
// STATUS_FAILED and releases its thread; the log line names the transfer's
// state and its error (the link to the master broke).
TEST_F(PersistenceMaster, AMasterDyingWithARequestInFlightFailsIt)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("2"));
    startMaster({"--silent", "--verbose"});
    startClient();
    RpcBuffer buffer(16);
    int32_t status = -1;
    Object* semaphore = client->load(c_Ns, 1, buffer, &status, 0);
    std::string line;
    ASSERT_TRUE(master->readLine(line, c_WaitMs));
    master->signal(SIGKILL);
    master->wait(c_WaitMs);
    master.reset();
    ASSERT_TRUE(completes(semaphore));
    EXPECT_EQ(PersClient::STATUS_FAILED, status);
    EXPECT_EQ(0u, buffer.getSize());
    std::vector<std::string> errors;
    for (const auto& r : capture.backEnd().recordsOf("qrn.halden2.persistence.client")) {
        if (r.level == 5) {
            errors.push_back(r.text);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"PersClient call failed with Transfer::m_Status: 5 error: " +
                                       std::to_string(ECONNRESET) + "\n"},
              errors);
}

// A master killed and started again is opened again at the next request:
// while it is away a request fails at once, and the requests after its
// start reach the new master through a new handle, opened once.
TEST_F(PersistenceMaster, AMasterStartedAgainIsOpenedAgainAtTheNextRequest)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("3"));
    startMaster();
    startClient();
    int32_t status = -1;
    ASSERT_TRUE(completes(client->store(c_Ns, 1, bytes("before"), &status, 1000)));
    ASSERT_EQ(0, status);
    master->signal(SIGKILL);
    master->wait(c_WaitMs);
    master.reset();
    ASSERT_TRUE(completes(client->store(c_Ns, 1, bytes("away"), &status, 1000)));
    EXPECT_EQ(PersClient::STATUS_FAILED, status);

    startMaster();
    ASSERT_TRUE(completes(client->store(c_Ns, 1, bytes("after"), &status, 1000)));
    EXPECT_EQ(0, status);
    RpcBuffer buffer(16);
    ASSERT_TRUE(completes(client->load(c_Ns, 1, buffer, &status, 1000)));
    EXPECT_EQ(0, status);
    EXPECT_EQ("6166746572", loaded(buffer));
    size_t opened = 0;
    for (const auto& r : capture.backEnd().recordsOf("qrn.halden2.persistence.client")) {
        opened += r.text == "persistence master qrn.persmaster.tx opened again\n";
    }
    EXPECT_EQ(1u, opened);
}

// A master that ends between its owner's look-up and the client's init
// fails the init with a log line instead of ending the process; the unused
// client goes without a thread to stop, and a master registered later
// serves a new one.
TEST_F(PersistenceMaster, AMasterGoneBeforeInitFailsItWithoutEndingTheProcess)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("2"));
    startMaster();
    Object* seen = common::ipc::getNamedObject(PersClient::MASTER_NAME);
    ASSERT_NE(nullptr, seen);
    common::ipc::unlinkObject(seen);
    stopMaster();

    client.reset(new PersClient(0, nullptr, nullptr));
    EXPECT_FALSE(client->init());
    EXPECT_FALSE(client->isStarted());
    client.reset();
    std::vector<std::string> errors;
    for (const auto& r : capture.backEnd().recordsOf("qrn.halden2.persistence.client")) {
        if (r.level == 5) {
            errors.push_back(r.text);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"no persistence master qrn.persmaster.tx, the client stays unused\n"}, errors);

    startMaster();
    startClient();
    EXPECT_EQ(0, client->syncStore(c_Ns, 1, bytes("later"), -1));
}

// A negative time-out takes the client-wide one when set, else the form's
// default: 3000 ms for a synchronous call, no deadline for an asynchronous
// request.
TEST_F(PersistenceMaster, ANegativeTimeoutTakesTheClientWideOneOrTheFormsDefault)
{
    startMaster({"--silent"});
    startClient();
    RpcBuffer buffer(16);
    int32_t status = -1;
    client->setTimeout(150);
    auto start = Clock::now();
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, client->syncLoad(c_Ns, 1, buffer, -1));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    start = Clock::now();
    ASSERT_TRUE(completes(client->load(c_Ns, 1, buffer, &status, -1)));
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, status);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(148));

    client->setTimeout(-1);
    start = Clock::now();
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, client->syncLoad(c_Ns, 1, buffer, -1));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2998));
    Object* semaphore = client->load(c_Ns, 1, buffer, &status, -1);
    EXPECT_FALSE(completes(semaphore, 500)) << "no deadline";
    client.reset();
    EXPECT_TRUE(completes(semaphore));
    EXPECT_EQ(PersClient::STATUS_CLIENT_STOPPED, status);
}

namespace {

// A thread that makes one asynchronous load and notes when and how it ended.
struct Requester {
    int32_t status = -1;
    bool released = false;
    Clock::duration took{};

    void loadFrom(PersClient& client, uint32_t key, int32_t timeout, std::mutex& orderMutex,
                  std::vector<uint32_t>& order, bool& submitted)
    {
        RpcBuffer buffer(16);
        auto start = Clock::now();
        Object* semaphore = client.load(c_Ns, key, buffer, &status, timeout);
        {
            std::lock_guard<std::mutex> lock(orderMutex);
            submitted = true;
        }
        released = completes(semaphore);
        took = Clock::now() - start;
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(key);
    }
};

// Waits, bounded, until the first `count` flags are set under the mutex.
void waitUntilSubmitted(std::mutex& mutex, const bool* flags, int count)
{
    for (int n = 0; n < 5000; ++n) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (std::count(flags, flags + count, true) == count) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "requests not made in time";
}

}

// Three threads ask a master that never answers: the requests with deadlines
// expire earliest first with STATUS_TIMEOUT, whatever order they were made
// in; the one without deadline waits until the client stops, and is then
// released with STATUS_CLIENT_STOPPED.
TEST_F(PersistenceMaster, DeadlinesExpireInDeadlineOrderAndStopReleasesTheRest)
{
    startMaster({"--silent"});
    startClient();
    std::mutex orderMutex;
    std::vector<uint32_t> order;
    Requester late, early, never;
    bool submitted[3] = {false, false, false};
    PersClient* shared = client.get();
    std::thread neverThread([&] { never.loadFrom(*shared, 3, 0, orderMutex, order, submitted[0]); });
    waitUntilSubmitted(orderMutex, submitted, 1);
    std::thread lateThread([&] { late.loadFrom(*shared, 1, 600, orderMutex, order, submitted[1]); });
    waitUntilSubmitted(orderMutex, submitted + 1, 1);
    std::thread earlyThread([&] { early.loadFrom(*shared, 2, 200, orderMutex, order, submitted[2]); });
    lateThread.join();
    earlyThread.join();

    EXPECT_EQ(std::vector<uint32_t>({2, 1}), order);
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, early.status);
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, late.status);
    // Deadlines count whole milliseconds of the platform tick.
    EXPECT_GE(early.took, std::chrono::milliseconds(198));
    EXPECT_GE(late.took, std::chrono::milliseconds(598));
    EXPECT_LT(early.took, late.took);
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ(2u, order.size()) << "the request without deadline is still waiting";
    }
    client.reset();
    neverThread.join();
    EXPECT_TRUE(never.released);
    EXPECT_EQ(PersClient::STATUS_CLIENT_STOPPED, never.status);
}

// A second request of a thread whose first is still outstanding gets
// STATUS_BUSY at once, on the same semaphore, and sends nothing; once the
// first has ended the thread may ask again.
TEST_F(PersistenceMaster, ASecondRequestOnABusyContextIsRefused)
{
    startMaster({"--silent", "--verbose"});
    startClient();
    RpcBuffer buffer(16);
    int32_t first = -1;
    int32_t second = -1;
    int32_t third = -1;
    std::vector<bool> results;
    Object* semaphore = client->load(c_Ns, 1, buffer, &first, 300);
    EXPECT_EQ(semaphore, client->store(c_Ns, 1, bytes("x"), &second, -1));
    EXPECT_EQ(PersClient::STATUS_BUSY, second);
    EXPECT_EQ(semaphore, client->load(c_Ns, 2, buffer, &third, -1));
    EXPECT_EQ(PersClient::STATUS_BUSY, third);
    EXPECT_EQ(semaphore, client->configure({{c_Ns, 1, 0, 0, 0}}, results, -1));
    EXPECT_FALSE(completes(semaphore, 0)) << "a refused request releases nothing";
    ASSERT_TRUE(completes(semaphore));
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, first);
    EXPECT_FALSE(completes(semaphore, 0));

    Object* again = client->load(c_Ns, 1, buffer, &first, 100);
    EXPECT_EQ(semaphore, again);
    ASSERT_TRUE(completes(again));
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, first);
    // The master saw one request per accepted call, none for the refused.
    std::string line;
    int seen = 0;
    while (master->readLine(line, 500)) {
        seen += line.find("(not answered)") != std::string::npos;
    }
    EXPECT_EQ(2, seen);
}

// Every thread waiting on the client when it stops is released with
// STATUS_CLIENT_STOPPED, whether its request was in flight or still queued.
TEST_F(PersistenceMaster, AClientStoppedWithRequestsInFlightReleasesAllWaiters)
{
    startMaster({"--silent"});
    startClient();
    const int threads = 6;
    std::mutex orderMutex;
    std::vector<uint32_t> order;
    std::vector<Requester> requesters(threads);
    bool submitted[threads] = {};
    std::vector<std::thread> running;
    PersClient* shared = client.get();
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] {
            requesters[i].loadFrom(*shared, static_cast<uint32_t>(i), -1, orderMutex, order, submitted[i]);
        });
    }
    // Every request made (some in flight, some perhaps still queued).
    waitUntilSubmitted(orderMutex, submitted, threads);
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_TRUE(order.empty());
    }
    client.reset();
    for (std::thread& t : running) {
        t.join();
    }
    for (const Requester& r : requesters) {
        EXPECT_TRUE(r.released);
        EXPECT_EQ(PersClient::STATUS_CLIENT_STOPPED, r.status);
    }
}

// A reply that comes after its request expired is not mistaken for the
// answer to the thread's next request.
TEST_F(PersistenceMaster, ALateReplyAfterExpiryIsNotTakenForTheNextRequest)
{
    startMaster({"--delay-ms", "400"});
    startClient();
    ASSERT_EQ(0, client->syncStore(c_Ns, 1, bytes("one"), 0));
    ASSERT_EQ(0, client->syncStore(c_Ns, 2, bytes("two"), 0));
    RpcBuffer first(16);
    int32_t status = -1;
    ASSERT_TRUE(completes(client->load(c_Ns, 1, first, &status, 100)));
    EXPECT_EQ(PersClient::STATUS_TIMEOUT, status);
    EXPECT_EQ(0u, first.getSize());
    RpcBuffer second(16);
    ASSERT_TRUE(completes(client->load(c_Ns, 2, second, &status, 0)));
    EXPECT_EQ(0, status);
    EXPECT_EQ("74776f", loaded(second));
    EXPECT_EQ(0u, first.getSize());
}

// A thread may end while its request is still in flight: its context (and
// semaphore) stays until the transmitter has completed the request.
TEST_F(PersistenceMaster, AThreadMayEndBeforeItsRequestCompletes)
{
    startMaster({"--delay-ms", "300"});
    startClient();
    ASSERT_EQ(0, client->syncStore(c_Ns, 1, bytes("one"), 0));
    RpcBuffer buffer(16);
    int32_t status = -1;
    std::thread([&] { client->load(c_Ns, 1, buffer, &status, 0); }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    client.reset();   // the transmitter has ended: what it wrote is seen
    EXPECT_EQ(0, status);
    EXPECT_EQ("6f6e65", loaded(buffer));
}

namespace {

// A master inside the test that answers every call with the next scripted
// reply, for replies the stand-in never sends.
class ScriptedMaster {
public:
    explicit ScriptedMaster(std::vector<std::vector<uint8_t>> replies) : m_Replies(std::move(replies))
    {
        EXPECT_TRUE(common::ipc::createConnectionPair(m_Named, m_Local));
        EXPECT_TRUE(common::ipc::registerNamedObject(PersClient::MASTER_NAME, m_Named, common::ipc::rn_LocalOnly));
        m_Thread = std::thread([this] { serve(); });
    }
    ~ScriptedMaster()
    {
        m_Thread.join();
        common::ipc::unregisterNamedObject(PersClient::MASTER_NAME);
        common::ipc::unlinkObject(m_Named);
        common::ipc::unlinkObject(m_Local);
    }

private:
    void serve()
    {
        for (const std::vector<uint8_t>& reply : m_Replies) {
            uint8_t request[256];
            common::ipc::Transfer call;
            call.init(request, sizeof request);
            if (!m_Local->receive(call, c_WaitMs)) {
                return;
            }
            m_Local->reply(call, reply.data(), static_cast<uint32_t>(reply.size()));
        }
    }

    std::vector<std::vector<uint8_t>> m_Replies;
    Object* m_Named = nullptr;
    Object* m_Local = nullptr;
    std::thread m_Thread;
};

std::vector<uint8_t> words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        PersWire::putWord(out, value);
    }
    return out;
}

struct MalformedReply {
    const char* name;
    std::vector<uint8_t> reply;
};

class ScriptedReplies : public RootedTest {};

}

// Load and store replies shorter than their 16-byte header, or of an unknown
// type, end with STATUS_FAILED and deliver nothing; both forms release the
// caller.
TEST_F(ScriptedReplies, MalformedLoadAndStoreRepliesFailWithoutReadingPast)
{
    const MalformedReply cases[] = {
        {"empty", {}},
        {"head only", words({1, 0, 0})},
        {"cut status", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown type", words({3, 0, 0, 0})},
    };
    for (const MalformedReply& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMaster master({c.reply, c.reply, c.reply});
        PersClient client(0, nullptr, nullptr);
        client.init();
        RpcBuffer buffer(16);
        int32_t status = -1;
        ASSERT_TRUE(completes(client.load(c_Ns, 1, buffer, &status, 1000)));
        EXPECT_EQ(PersClient::STATUS_FAILED, status);
        EXPECT_EQ(0u, buffer.getSize());
        ASSERT_TRUE(completes(client.store(c_Ns, 1, bytes("x"), &status, 1000)));
        EXPECT_EQ(PersClient::STATUS_FAILED, status);
        if (c.reply.size() < PersWire::REPLY_HEAD_SIZE) {
            EXPECT_EQ(PersClient::STATUS_FAILED, client.syncLoad(c_Ns, 1, buffer, 1000));
        } else {
            // The synchronous form leaves the reply type to the caller.
            EXPECT_EQ(0, client.syncLoad(c_Ns, 1, buffer, 1000));
        }
        EXPECT_EQ(0u, buffer.getSize());
    }
}

// A configure reply takes the reply's count when it is within the room the
// request made; a count above it, a negative one, or one the bytes do not
// hold is refused and the result bits stay false.
TEST_F(ScriptedReplies, ConfigureRepliesAreReadWithinTheirRoom)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"fewer items", words({0, 0, 0, 1, 1, 1, 0}), {true}},
        {"non-zero status", words({0, 0, 0, 2, 1, 1, 0, 1, 2, 7}), {true, false}},
        {"more items than asked", words({0, 0, 0, 3, 1, 1, 0, 1, 2, 0, 1, 3, 0}), {false, false}},
        {"count beyond the bytes", words({0, 0, 0, 2, 1, 1, 0}), {false, false}},
        {"negative count", words({0, 0, 0, 0xFFFFFFFF}), {false, false}},
        {"short", words({0, 0}), {false, false}},
    };
    std::vector<PersConfigItem> items = {{1, 1, 0, 0, 0}, {1, 2, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMaster master({c.reply, c.reply});
        PersClient client(0, nullptr, nullptr);
        client.init();
        std::vector<bool> results;
        ASSERT_TRUE(completes(client.configure(items, results, 1000)));
        EXPECT_EQ(c.expected, results);
        EXPECT_EQ(c.expected, client.syncConfigure(items, 1000));
    }
}

}}
