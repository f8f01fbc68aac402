// The QNX transport against a scripted channel owner in this process: the
// factory's address texts, the init and send messages byte for byte, the
// receive requests that grow to the capacity the owner asks for and hold
// back while the client is backed up, and the new connection after the
// owner dropped the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors/ConnectException.h"
#include "common/errors/SystemException.h"
#include "common/ipc/Ipc.h"
#include "communication/client/Connection.h"
#include "communication/client/QnxChannel.h"
#include "communication/client/QnxConnection.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/communication/event/WireBytes.h"

namespace qrn { namespace test {

namespace ipc = common::ipc;
namespace client = communication::client;
using Bytes = std::vector<uint8_t>;

namespace {

const auto c_Wait = std::chrono::seconds(10);
const uint32_t c_ClientId = 7;

// Every test process gets its own directory of named objects.
class IpcDirectory : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("QRN_IPC_DIR", m_Dir.path().c_str(), 1); }

private:
    TempDir m_Dir;
};
const auto* g_Env = ::testing::AddGlobalTestEnvironment(new IpcDirectory);

class NullCallback : public client::IReceiveCallback {
public:
    void receive(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        payloads.emplace_back(data, data + length);
        changed.notify_all();
    }
    void connectionLost() override {}
    void connectionRestored() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++restored;
        changed.notify_all();
    }
    bool isBackedUp() const override { return flapping ? looks++ % 2 == 0 : backedUp.load(); }

    bool waitForRestored(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, c_Wait, [&] { return restored >= count; });
    }

    bool waitForPayloads(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, c_Wait, [&] { return payloads.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> payloads;
    int restored = 0;
    std::atomic<bool> backedUp{false};
    // Backed up at every other look.
    std::atomic<bool> flapping{false};
    mutable std::atomic<int> looks{0};
};

// Owns the manager's default channel. Connects are answered with id 7, init
// and send messages with status 0; every message is recorded; receive
// requests are held for the test to answer.
class ScriptedChannel {
public:
    ScriptedChannel()
    {
        ipc::createConnectionPair(m_Public, m_Channel);
        ipc::registerNamedObject("qrn.communication.commgr", m_Public);
        m_Thread = std::thread([this] { serve(); });
    }
    ~ScriptedChannel()
    {
        m_Running = false;
        m_Thread.join();
        ipc::unregisterNamedObject("qrn.communication.commgr");
        ipc::unlinkObject(m_Public);
        ipc::unlinkObject(m_Channel);
    }

    std::vector<Bytes> messages()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Messages;
    }

    // True once the message came, within the patience.
    bool waitForMessage(const Bytes& message)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, c_Wait, [&] {
            return std::find(m_Messages.begin(), m_Messages.end(), message) != m_Messages.end();
        });
    }

    // The next held receive request's announced capacity, or 0 on time-out.
    uint32_t nextReceiveRequest()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, c_Wait, [&] { return !m_Held.empty(); })) {
            return 0;
        }
        return client::readLe32(m_Held.front().second.data() + 12);
    }

    // True once exactly `count` receive requests are held, within the patience.
    bool waitForHeld(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, c_Wait, [&] { return m_Held.size() == count; });
    }
    bool waitForHeldAtLeast(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, c_Wait, [&] { return m_Held.size() >= count; });
    }
    size_t heldCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Held.size();
    }

    // Answers the oldest held receive request with a status and reply data.
    void answer(int32_t status, const Bytes& data)
    {
        std::unique_ptr<ipc::Transfer> request;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            request = std::move(m_Held.front().first);
            m_Held.pop_front();
        }
        Bytes reply = WireBytes().i32(static_cast<uint32_t>(status)).bytes();
        reply.insert(reply.end(), data.begin(), data.end());
        m_Channel->reply(*request, reply.data(), static_cast<uint32_t>(reply.size()));
    }

private:
    void serve()
    {
        std::vector<uint8_t> buffer(1 << 20);
        while (m_Running) {
            std::unique_ptr<ipc::Transfer> request(new ipc::Transfer);
            request->init(buffer.data(), static_cast<uint32_t>(buffer.size()));
            if (!m_Channel->receive(*request, 50)) {
                continue;
            }
            Bytes message(buffer.data(), buffer.data() + request->getLength());
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Messages.push_back(message);
            m_Changed.notify_all();
            uint32_t kind = client::readLe32(message.data());
            bool receiveRequest = kind == client::qk_Message && message.size() >= 16 && message[8] == 0;
            if (receiveRequest) {
                m_Held.emplace_back(std::move(request), message);
                m_Changed.notify_all();
            } else if (request->isCall()) {
                uint8_t status[4];
                client::writeLe32(status, kind == client::qk_Connect ? c_ClientId : 0);
                m_Channel->reply(*request, status, sizeof status);
            }
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& held : m_Held) {
            uint8_t status[4];
            client::writeLe32(status, static_cast<uint32_t>(-9));
            m_Channel->reply(*held.first, status, sizeof status);
        }
    }

    ipc::Object* m_Public = nullptr;
    ipc::Object* m_Channel = nullptr;
    std::atomic<bool> m_Running{true};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Bytes> m_Messages;
    std::deque<std::pair<std::unique_ptr<ipc::Transfer>, Bytes>> m_Held;
};

Bytes kernelMessage(uint32_t kind, const Bytes& message)
{
    Bytes bytes = WireBytes().i32(kind).i32(kind == client::qk_Connect ? 0 : c_ClientId).bytes();
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

Bytes header(uint16_t type, uint32_t value)
{
    return WireBytes().ch(static_cast<uint8_t>(type)).ch(0).ch(0).ch(0).i32(value).bytes();
}

}

TEST(QnxConnection, TheDefaultChannelByAnyOfItsNames)
{
    common::logging::Logger logger("qrn.communication.comclient");
    for (const char* address : {static_cast<const char*>(nullptr), "LOCAL", "qnx://local/qrn.communication.commgr",
                                "qnx://global/qrn.communication.commgr"}) {
        ScriptedChannel channel;
        NullCallback callback;
        {
            std::unique_ptr<client::Connection> connection(client::createConnection(callback, logger, address));
            ASSERT_NE(0u, channel.nextReceiveRequest());
        }
        // The disconnect is a one-way send: it returns once the channel took
        // it, which may be before the channel's thread recorded it.
        ASSERT_TRUE(channel.waitForMessage(kernelMessage(client::qk_Disconnect, {})))
            << (address ? address : "none");
        std::vector<Bytes> messages = channel.messages();
        ASSERT_EQ(4u, messages.size()) << (address ? address : "none");
        EXPECT_EQ(kernelMessage(client::qk_Connect, {}), messages[0]);
        EXPECT_EQ(kernelMessage(client::qk_Message, header(2, 0)), messages[1]);
        EXPECT_EQ(kernelMessage(client::qk_Message, header(0, 32768)), messages[2]);
        EXPECT_EQ(kernelMessage(client::qk_Disconnect, {}), messages[3]);
    }
}

TEST(QnxConnection, AddressesThatNameNoChannel)
{
    common::logging::Logger logger("qrn.communication.comclient");
    NullCallback callback;
    struct Bad {
        const char* address;
        const char* message;
    };
    for (const Bad& bad : {Bad{"qnx://remote/x", "Neither local nor global QNX protocol"},
                           Bad{"udp://host:1", "Invalid protocol: udp://host:1"},
                           Bad{"qnx://local/nobody.serves.this", "Could not connect to QNX ComMgr"}}) {
        try {
            delete client::createConnection(callback, logger, bad.address);
            ADD_FAILURE() << bad.address;
        } catch (const common::errors::ConnectException& e) {
            EXPECT_EQ(std::string(bad.message), e.what());
        }
    }
    EXPECT_THROW(delete client::createConnection(callback, logger, "tcp://localhost:1"),
                 common::errors::SystemException);
}

// A channel that is registered but never served fails the connect after the
// connect time-out instead of holding start-up for good.
TEST(QnxConnection, AChannelNobodyServesFailsTheConnect)
{
    ipc::Object* served = nullptr;
    ipc::Object* unserved = nullptr;
    ASSERT_TRUE(ipc::createConnectionPair(served, unserved));
    ASSERT_TRUE(ipc::registerNamedObject("qrn.test.silent", served));
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client::QnxConnection(callback, logger, "qrn.test.silent", false), common::errors::ConnectException);
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(client::QnxConnection::c_ConnectTimeoutMs));
    ipc::unregisterNamedObject("qrn.test.silent");
    ipc::unlinkObject(served);
    ipc::unlinkObject(unserved);
}

TEST(QnxConnection, SendCarriesTheHeaderAndThePayload)
{
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);
    Bytes payload = WireBytes().i32(0x1234).str("hi").bytes();
    ASSERT_TRUE(connection.send(payload.data(), static_cast<uint32_t>(payload.size())));
    Bytes expected = header(1, static_cast<uint32_t>(payload.size()));
    expected.insert(expected.end(), payload.begin(), payload.end());
    // send() queues: the message is on its way when it returns.
    EXPECT_TRUE(channel.waitForMessage(kernelMessage(client::qk_Message, expected)));
}

TEST(QnxConnection, AReceiveRequestGrowsToTheCapacityTheOwnerAsksFor)
{
    ScopedLogCapture capture;
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);

    ASSERT_EQ(32768u, channel.nextReceiveRequest());
    channel.answer(40005, {});
    ASSERT_EQ(40005u, channel.nextReceiveRequest());
    Bytes event = WireBytes().i32(0x1234).bytes();
    event.resize(40001, 0x5a);
    Bytes reply = WireBytes().i32(static_cast<uint32_t>(event.size())).bytes();
    reply.insert(reply.end(), event.begin(), event.end());
    channel.answer(0, reply);
    ASSERT_TRUE(callback.waitForPayloads(1));
    EXPECT_EQ(event, callback.payloads[0]);
    EXPECT_EQ(40005u, channel.nextReceiveRequest());

    // A reply whose length word promises more than it carries is dropped.
    channel.answer(0, WireBytes().i32(100).i32(0x1234).bytes());
    ASSERT_EQ(40005u, channel.nextReceiveRequest());
    channel.answer(0, WireBytes().i32(4).i32(0x4321).bytes());
    ASSERT_TRUE(callback.waitForPayloads(2));
    EXPECT_EQ(WireBytes().i32(0x4321).bytes(), callback.payloads[1]);

    // An owner that answers with more than the request's buffer holds is cut
    // to the buffer, as MsgReply is: the event's tail is missing, and the
    // reply dropped.
    ASSERT_EQ(40005u, channel.nextReceiveRequest());
    Bytes tooLong = WireBytes().i32(40010).bytes();
    tooLong.resize(4 + 40010, 0x5a);
    channel.answer(0, tooLong);
    ASSERT_EQ(40005u, channel.nextReceiveRequest());
    channel.answer(0, WireBytes().i32(4).i32(0x5678).bytes());
    ASSERT_TRUE(callback.waitForPayloads(3));
    EXPECT_EQ(WireBytes().i32(0x5678).bytes(), callback.payloads[2]);
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("QnxConnection::run(): dropping a reply of 8 bytes that announces 100 bytes of event", records[0].text);
    EXPECT_EQ("QnxConnection::run(): dropping a reply of 40005 bytes that announces 40010 bytes of event",
              records[1].text);
}

// The client asks for more events at once while they flow (twice as many
// requests after each event), and keeps to what the owner holds once the
// owner refuses one as busy.
TEST(QnxConnection, ReceiveRequestsMultiplyWhileEventsFlowUpToWhatTheOwnerHolds)
{
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);
    auto event = [](uint32_t id) { return WireBytes().i32(4).i32(id).bytes(); };

    ASSERT_TRUE(channel.waitForHeld(1));
    channel.answer(0, event(1));
    ASSERT_TRUE(channel.waitForHeld(2));
    channel.answer(0, event(2));
    ASSERT_TRUE(channel.waitForHeld(4));
    // Busy: the three still held are what the owner takes.
    channel.answer(-EBUSY, {});
    ASSERT_TRUE(channel.waitForHeld(3));
    for (uint32_t id = 3; id <= 5; ++id) {
        channel.answer(0, event(id));
        ASSERT_TRUE(channel.waitForHeld(3));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(3u, channel.heldCount());
    ASSERT_TRUE(callback.waitForPayloads(5));
    for (uint32_t id = 1; id <= 5; ++id) {
        EXPECT_EQ(WireBytes().i32(id).bytes(), callback.payloads[id - 1]);
    }
}

// The owner drops the client (it answers a receive request with -EBADF, as
// the manager does for a client it dropped): the client connects again,
// makes the init exchange, tells its owner before any event and receives on
// the new connection; sends made meanwhile are dropped, later ones go out.
TEST(QnxConnection, AClientTheOwnerDroppedConnectsAgainAndGoesOn)
{
    ScopedLogCapture capture;
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);
    ASSERT_TRUE(channel.waitForHeld(1));
    channel.answer(-EBADF, {});
    ASSERT_TRUE(callback.waitForRestored(1));
    ASSERT_TRUE(channel.waitForHeld(1));
    std::vector<Bytes> messages = channel.messages();
    ASSERT_EQ(7u, messages.size());
    EXPECT_EQ(kernelMessage(client::qk_Disconnect, {}), messages[3]);
    EXPECT_EQ(kernelMessage(client::qk_Connect, {}), messages[4]);
    EXPECT_EQ(kernelMessage(client::qk_Message, header(2, 0)), messages[5]);
    EXPECT_EQ(kernelMessage(client::qk_Message, header(0, 32768)), messages[6]);
    channel.answer(0, WireBytes().i32(4).i32(0x1234).bytes());
    ASSERT_TRUE(callback.waitForPayloads(1));
    Bytes payload = WireBytes().i32(0x4321).bytes();
    ASSERT_TRUE(connection.send(payload.data(), static_cast<uint32_t>(payload.size())));
    Bytes expected = header(1, 4);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_TRUE(channel.waitForMessage(kernelMessage(client::qk_Message, expected)));
    EXPECT_EQ(1, callback.restored);
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("QnxConnection::run(): MsgSend failed -9; connecting to the manager again", records[0].text);
    EXPECT_EQ(0u, records[1].text.find("QnxConnection: connected to the manager again after ")) << records[1].text;
}

// While the owner is backed up, no new receive request goes out but one a
// second; once it is not, the requests multiply again as events flow.
TEST(QnxConnection, ABackedUpOwnerGetsOneReceiveRequestASecond)
{
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);
    auto event = [](uint32_t id) { return WireBytes().i32(4).i32(id).bytes(); };
    ASSERT_TRUE(channel.waitForHeld(1));
    callback.backedUp = true;
    channel.answer(0, event(1));
    // The first request of a backed-up owner goes at once, the next a
    // second later.
    ASSERT_TRUE(channel.waitForHeld(1));
    auto asked = std::chrono::steady_clock::now();
    channel.answer(0, event(2));
    ASSERT_TRUE(callback.waitForPayloads(2));
    ASSERT_TRUE(channel.waitForHeld(1));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    callback.backedUp = false;
    channel.answer(0, event(3));
    ASSERT_TRUE(channel.waitForHeldAtLeast(2));
    ASSERT_TRUE(callback.waitForPayloads(3));
}

// An owner that catches up between two looks of the transport (its queue
// drains just then, and it says nothing): the transport is never left
// waiting for good with no request out.
TEST(QnxConnection, AnOwnerThatCatchesUpBetweenTwoLooksStillGetsEvents)
{
    ScriptedChannel channel;
    NullCallback callback;
    common::logging::Logger logger("qrn.communication.comclient");
    client::QnxConnection connection(callback, logger, "qrn.communication.commgr", false);
    ASSERT_TRUE(channel.waitForHeld(1));
    callback.flapping = true;
    // The request a backed-up owner gets at once, then one while it is
    // backed up and caught up by turns.
    for (uint32_t id = 1; id <= 3; ++id) {
        channel.answer(0, WireBytes().i32(4).i32(id).bytes());
        ASSERT_TRUE(channel.waitForHeldAtLeast(1)) << id;
    }
    EXPECT_TRUE(callback.waitForPayloads(3));
}

}}
