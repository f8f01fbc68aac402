// The engineering-menu client with a value provider written for the test,
// against the engineering-menu stand-in as a real process through the
// communication-manager stand-in; and how requests are built from bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "persistence/client/TWKClient.h"
#include "persistence/common/TWKEventStore.h"
#include "persistence/common/TWKEvents.h"
#include "persistence/common/TWKValueWriter.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/persistence/HexText.h"

namespace qrn { namespace test {

using common::ipc::RpcBuffer;
using communication::event::QrnEventPtr;
using halden2::persistence::client::TWKClient;
using halden2::persistence::common::ITWK;
using halden2::persistence::common::TWKIds;
using halden2::persistence::common::TWKReadRequestEvent;
using halden2::persistence::common::TWKValueWriter;
using halden2::persistence::common::TWKWriteRequestEvent;

namespace {

// Four tests drive TWKClient from its two ends: events enter through real processes, through
// deserialize() or through receiveEvent(), and come out as calls on an ITWK provider. Once start()
// has run, those calls arrive on the client's own thread, so what the providers record is guarded
// by their mutex. The client holds plain pointers to its provider, communication client and
// registry, so each test declares these first and they outlive it. The first test crosses process
// boundaries, while the others replace the communication client with NullCom and need no child
// process.
const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// Keys 1 to 3 have values, key 4 is never answered; writes are recorded
// (slowly, so that later writes arrive while one is handled).
class TestProvider : public ITWK {
public:
    // Has to be set before start(), because read() uses it on the client's thread without a check.
    TWKClient* client = nullptr;

    // The values are written between begin() and writeTerminator(), then sent with the same
    // request id and key so that the asker can match the answer. The default case returns before
    // sendReply(), so such a key produces no message at all, not even an error status.
    void read(uint32_t requestId, uint32_t key) override
    {
        RpcBuffer value;
        TWKValueWriter writer;
        writer.begin(value);
        switch (key) {
        case 1:
            writer.writeUInt32(5);
            break;
        case 2:
            writer.writeString("-");
            break;
        case 3:
            writer.writeInt16(-2);
            writer.writeInt8(-1);
            writer.writeString("");
            break;
        default:
            return;
        }
        writer.writeTerminator();
        client->sendReply(requestId, key, value, 0);
    }

    void write(uint32_t requestId, uint32_t key, RpcBuffer& value) override
    {
        // The pause comes before the lock, so the mutex is held only while the record is added.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the bytes from the current read position to the end. An empty value leaves the
        // trailing space in place, as in "5 7 ".
        writes.push_back(std::to_string(requestId) + " " + std::to_string(key) + " " +
                         hexOf(value.getData() + value.getPos(), value.getRemaining()));
    }

    std::mutex mutex;
    std::vector<std::string> writes;
};

// Gives a test its own registry, so the ids it registers stay apart from those in getInstance().
class Registry : public communication::QrnEventSerializer {};

}

// Read answers are byte-exact; an unanswered key gets nothing; each write
// reaches the provider with its own bytes though three arrive while the
// first is handled; nothing answers a write.
TEST(TWKClient, AnswersTheMenuStandInByteForByte)
{
    TempDir root;
    ::unsetenv("QRN_IPC_DIR");
    ::setenv("QRN_ROOT", root.path().c_str(), 1);
    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {"QRN_ROOT=" + root.path()},
                        root.path() + "/commgr.log");
    // The client may connect only once the manager reports that it is ready.
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));

    TestProvider provider;
    {
        // This inner scope ends the client before com, and both before the manager is terminated
        // below. The provider stays outside because its recorded writes are checked afterwards.
        communication::CommunicationClient com;
        com.connect("MEDIA", nullptr, false);
        TWKClient client(TWKIds::MEDIA_BASE, &provider, &com, communication::QrnEventSerializer::getInstance());
        provider.client = &client;
        // The name ends in the base id in hexadecimal: base 0x100 gives "TWKClient_100" in the
        // next test.
        EXPECT_EQ("TWKClient_200", client.getName());
        client.start(RpcBuffer());

        // Each read takes a request id and a key, and each write also takes its value in hex,
        // where "-" stands for no bytes. Request 5 therefore reaches the provider with an empty
        // value.
        ChildProcess menu({c_Bin + "qrn-engmenu", "ask", "9", "4", "read", "1", "1", "read", "2", "2", "read", "3",
                           "3", "write", "4", "7", "00ff10", "write", "5", "7", "-", "write", "6", "8", "abcdef",
                           "sleep", "600"},
                          {"QRN_ROOT=" + root.path()}, root.path() + "/engmenu.log");
        std::vector<std::string> lines;
        for (std::string line; menu.readLine(line, c_WaitMs);) {
            lines.push_back(line);
        }
        EXPECT_EQ(0, menu.wait(c_WaitMs)) << readFile(root.path() + "/engmenu.log");
        // Compares order as well as content. The text in brackets is the value read back, so it
        // must match what the provider wrote: for key 3, fffe is -2 in sixteen bits and ff is -1
        // in eight.
        EXPECT_EQ(std::vector<std::string>({
                      "ready",
                      "answer request=1 key=1 status=0 value=1000000000000003000000040000000500000000 (u32:5)",
                      "answer request=2 key=2 status=0 value=0d000000" "00000008" "00000001" "2d" "00000000 (str:\"-\")",
                      "answer request=3 key=3 status=0 value=1f" "000000" "00000006" "00000002" "fffe" "00000005"
                      "00000001" "ff" "00000008" "00000000" "00000000" " (i16:-2 i8:-1 str:\"\")",
                      "sent write request=4 key=7 value=00ff10",
                      "sent write request=5 key=7 value=-",
                      "sent write request=6 key=8 value=abcdef",
                  }),
                  lines);
    }
    std::lock_guard<std::mutex> lock(provider.mutex);
    EXPECT_EQ(std::vector<std::string>({"4 7 00ff10", "5 7 ", "6 8 abcdef"}), provider.writes);
    commgr.terminate();
    EXPECT_EQ(0, commgr.wait(c_WaitMs));
}

namespace {

// Lays out a request as it arrives: four bytes of id, then the fields exactly as given, with no
// length between them. The fields have their low byte first, so "0100000002000000" is 1 followed
// by 2.
RpcBuffer requestBytes(uint32_t id, const std::string& fieldsHex)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    std::vector<uint8_t> fields = bytesOf(fieldsHex);
    buffer.storeBlob(fields.data(), static_cast<uint32_t>(fields.size()));
    // Rewinds so that deserialize() starts at the id.
    buffer.setPos(0);
    return buffer;
}

// Accepts every registration and send without doing anything, and counts only how often an
// observer is removed.
class NullCom : public communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const QrnEventPtr&) override { return true; }
    bool registerObserver(communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(communication::IComReceive*) override
    {
        ++unregistered;
        return true;
    }
    int unregistered = 0;
};

}

// Requests are built for base + 3 and + 4 only; without a provider they are
// consumed unread; each write request keeps its own copy of the value.
TEST(TWKClient, BuildsRequestsForItsTwoIdsOnly)
{
    NullCom com;
    Registry registry;
    TestProvider provider;
    // Never started: deserialize() is called directly on the test's thread.
    TWKClient client(0x100, &provider, &com, &registry);
    EXPECT_EQ("TWKClient_100", client.getName());

    RpcBuffer read = requestBytes(0x103, "0100000002000000");
    QrnEventPtr event = client.deserialize(read);
    // The cast pointer is owned by event and is valid only as long as event is.
    auto* readEvent = dynamic_cast<TWKReadRequestEvent*>(event.get());
    ASSERT_NE(nullptr, readEvent);
    EXPECT_EQ(1u, readEvent->getData1());
    EXPECT_EQ(2u, readEvent->getData2());

    // After request id 3 and key 4, whatever remains is the value, here aabb.
    RpcBuffer first = requestBytes(0x104, "0300000004000000aabb");
    RpcBuffer second = requestBytes(0x104, "0500000006000000cc");
    QrnEventPtr one = client.deserialize(first);
    // Both requests are built before either is checked. If they shared storage, the second would
    // have replaced aabb with cc.
    QrnEventPtr two = client.deserialize(second);
    auto* firstWrite = dynamic_cast<TWKWriteRequestEvent*>(one.get());
    auto* secondWrite = dynamic_cast<TWKWriteRequestEvent*>(two.get());
    ASSERT_NE(nullptr, firstWrite);
    ASSERT_NE(nullptr, secondWrite);
    EXPECT_EQ(3u, firstWrite->getRequestId());
    EXPECT_EQ(4u, firstWrite->getKey());
    EXPECT_EQ("aabb", hexOf(firstWrite->getValue().getData(), firstWrite->getValue().getSize()));
    // A provider reads from the current position, so the value must arrive rewound.
    EXPECT_EQ(0u, firstWrite->getValue().getPos());
    EXPECT_EQ("cc", hexOf(secondWrite->getValue().getData(), secondWrite->getValue().getSize()));

    RpcBuffer other = requestBytes(0x105, "0100000002000000");
    EXPECT_EQ(nullptr, client.deserialize(other));

    TWKClient without(0x100, nullptr, &com, &registry);
    RpcBuffer unread = requestBytes(0x104, "0100000002000000ff");
    // The id is that of a write, yet the result is a read request: without a provider, neither the
    // fields nor the value are looked at.
    QrnEventPtr consumed = without.deserialize(unread);
    ASSERT_NE(nullptr, dynamic_cast<TWKReadRequestEvent*>(consumed.get()));
    EXPECT_EQ(4u, unread.getPos()) << "only the id was read";
}

// A client whose thread was asked to stop by its owner still leaves the
// registry and the communication client when it goes.
TEST(TWKClient, UnregistersWhenDestroyedAfterAStop)
{
    NullCom com;
    Registry registry;
    TestProvider provider;
    {
        TWKClient client(0x100, &provider, &com, &registry);
        client.start(RpcBuffer());
        EXPECT_EQ(&client, registry.getCurrent(0x103));
        // The thread has already ended when the destructor runs, so the cleanup must not depend on
        // it still running.
        client.requestStop();
        client.join();
    }
    EXPECT_EQ(nullptr, registry.getCurrent(0x103));
    EXPECT_EQ(nullptr, registry.getCurrent(0x104));
    // Exactly one: stopping and then destroying must not unregister twice.
    EXPECT_EQ(1, com.unregistered);
}

namespace {

// Holds the client's thread in its first call until opened; counts calls.
class GatedProvider : public ITWK {
public:
    void read(uint32_t, uint32_t) override { pass(reads); }
    void write(uint32_t, uint32_t, RpcBuffer&) override { pass(writes); }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // held is never reset, so this also succeeds if the call arrived before the wait began.
        return changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [this] { return held; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    bool waitForCalls(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Tests for equality, so count must be the final total; a total that has gone past it ends
        // in a timeout and false.
        return changed.wait_for(lock, std::chrono::milliseconds(c_WaitMs), [&] { return reads + writes == count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool gateOpen = false;
    int reads = 0;
    int writes = 0;

private:
    // Waiting on the gate releases the mutex, which lets open() and waitUntilHeld() take it
    // meanwhile. The counter rises only after the gate, so a held call is not yet counted. Once
    // open, the gate stays open and later calls pass straight through.
    void pass(int& counter)
    {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return gateOpen; });
        ++counter;
        changed.notify_all();
    }
};

}

// While the provider is busy the queue holds write values up to its byte
// bound and requests up to its count bound; the rest is dropped, one log
// line each, and what was queued is handled once the provider is free.
TEST(TWKClient, ABusyProviderBoundsTheQueueByBytesAndCount)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("2"));
    NullCom com;
    Registry registry;
    GatedProvider provider;
    TWKClient client(0x100, &provider, &com, &registry);
    client.start(RpcBuffer());
    const std::string mebibyte(1024 * 1024, 'v');
    RpcBuffer value;
    value.storeBlob(mebibyte.data(), static_cast<uint32_t>(mebibyte.size()));
    auto write = [&](uint32_t request) {
        QrnEventPtr event(new TWKWriteRequestEvent(0x104, request, 7, value));
        client.receiveEvent(event);
    };
    write(0);
    // Request 0 must have left the queue before the flood starts, otherwise it would take up room
    // and the counts below would be off by one.
    ASSERT_TRUE(provider.waitUntilHeld());
    for (uint32_t request = 1; request < 300; ++request) {
        write(request);
    }
    // The byte bound counts the capacity of the event's own buffer, which may exceed the mebibyte
    // stored, so it is measured here.
    const size_t held = TWKWriteRequestEvent(0x104, 0, 7, value).getValue().getCapacity();
    // Rounds down: a capacity of exactly 1048576 fits four times into 4194304, anything slightly
    // larger only three times.
    const int queuedWrites = static_cast<int>(TWKClient::MAX_QUEUED_BYTES / held);
    ASSERT_GE(queuedWrites, 1);
    // Reads carry no value: only the count bound stops them.
    for (uint32_t request = 0; request < 100; ++request) {
        QrnEventPtr event(new TWKReadRequestEvent(0x103, request, 1));
        client.receiveEvent(event);
    }
    const int queuedReads = static_cast<int>(TWKClient::MAX_QUEUED_REQUESTS) - queuedWrites;
    const auto dropped = capture.backEnd().recordsOf("qrn.halden2.persistence.client.TWKClient");
    // With four writes queued, 60 reads fit, so 295 writes and 40 reads are dropped, 335 in all.
    // With three writes and 61 reads the sum is the same.
    ASSERT_EQ(static_cast<size_t>(299 - queuedWrites + 100 - queuedReads), dropped.size());
    EXPECT_EQ(5, dropped.front().level);
    // The writes were sent first, so the first drop is a write.
    EXPECT_EQ("dropping request 0x104 with " + std::to_string(held) +
                  " value bytes: the queue is full (at most 64 requests and 4194304 bytes)\n",
              dropped.front().text);

    provider.open();
    // The extra one is request 0, which was held in the provider and not in the queue.
    ASSERT_TRUE(provider.waitForCalls(1 + queuedWrites + queuedReads));
    std::lock_guard<std::mutex> lock(provider.mutex);
    EXPECT_EQ(1 + queuedWrites, provider.writes);
    EXPECT_EQ(queuedReads, provider.reads);
}

}}
