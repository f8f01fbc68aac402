// The picture IPC provider on its own thread, called through a connection
// pair registered under a name of this process as the picture server
// registers its object: each op code reaches the reader and answers as the
// protocol says, read replies are exactly the bytes read behind their count
// (the reply buffer grows past 196 bytes, never beyond 1 MiB + 4), malformed
// requests get no reply and the next one is served, the name may appear
// after the provider started, and the provider stops within its receive
// time-out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/ipc/Ipc.h"
#include "lib/hmi/picserver/ipc/IPCBuffer.h"
#include "lib/hmi/picserver/ipc/IPCConnection.h"
#include "lib/hmi/picserver/ipc/PictureIPCProvider.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

namespace {

namespace cipc = common::ipc;

std::string uniqueName()
{
    static int n = 0;
    return "qrn.test.picserver." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

// The picture server's end: a registered connection pair.
class PictureServer {
public:
    explicit PictureServer(const std::string& name) : m_Name(name) {}
    ~PictureServer()
    {
        cipc::unregisterNamedObject(m_Name.c_str());
        cipc::unlinkObject(m_Local);
    }
    bool publish()
    {
        if (!cipc::createConnectionPair(m_Named, m_Local)) {
            return false;
        }
        const bool registered = cipc::registerNamedObject(m_Name.c_str(), m_Named, cipc::rn_LocalOnly);
        // The registry keeps its own hold on the named end.
        cipc::unlinkObject(m_Named);
        m_Named = nullptr;
        return registered;
    }
    // The whole reply, or false without one within the time-out.
    bool call(const cipc::RpcBuffer& request, std::vector<uint8_t>& reply, uint32_t timeoutMs = 5000)
    {
        return m_Local->call(request.getData(), request.getSize(), reply, timeoutMs);
    }
    bool callInt(int32_t op, int32_t& value, uint32_t timeoutMs = 5000)
    {
        cipc::RpcBuffer request;
        request.storeInt(op);
        std::vector<uint8_t> reply;
        if (!call(request, reply, timeoutMs) || reply.size() != 4) {
            return false;
        }
        std::memcpy(&value, reply.data(), 4);
        return true;
    }

private:
    std::string m_Name;
    cipc::Object* m_Named = nullptr;
    cipc::Object* m_Local = nullptr;
};

class PictureIPCProviderTest : public ::testing::Test {
protected:
    PictureIPCProviderTest() : name(uniqueName()), server(name), reader(pattern(1000), 3) {}

    void start()
    {
        provider.reset(new PictureIPCProvider(&reader, name.c_str()));
        provider->startThread();
    }
    // A read request; the reply's count and bytes.
    bool read(uint32_t size, int32_t& count, std::string& bytes)
    {
        cipc::RpcBuffer request;
        request.storeInt(PictureIPCProvider::op_Read);
        request.storeInt(static_cast<int32_t>(size));
        std::vector<uint8_t> reply;
        if (!server.call(request, reply) || reply.size() < 4) {
            return false;
        }
        std::memcpy(&count, reply.data(), 4);
        bytes.assign(reinterpret_cast<const char*>(reply.data()) + 4, reply.size() - 4);
        return true;
    }

    std::string name;
    PictureServer server;
    test::MemoryPictureReader reader;
    std::unique_ptr<PictureIPCProvider> provider;
};

}

TEST_F(PictureIPCProviderTest, EachOpCodeCallsTheReaderAndAnswers)
{
    ASSERT_TRUE(server.publish());
    start();
    int32_t value = -1;
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Available, value));
    EXPECT_EQ(1, value);
    cipc::RpcBuffer open;
    open.storeInt(PictureIPCProvider::op_Open);
    open.storeString("F#|/a/b.jpg");
    std::vector<uint8_t> reply;
    ASSERT_TRUE(server.call(open, reply));
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), reply);
    EXPECT_EQ("F#|/a/b.jpg", reader.lastId());
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_GetImageType, value));
    EXPECT_EQ(3, value);
    cipc::RpcBuffer skip;
    skip.storeInt(PictureIPCProvider::op_Skip);
    skip.storeInt(10);
    ASSERT_TRUE(server.call(skip, reply));
    EXPECT_EQ((std::vector<uint8_t>{10, 0, 0, 0}), reply);
    int32_t count = 0;
    std::string bytes;
    ASSERT_TRUE(read(5, count, bytes));
    EXPECT_EQ(5, count);
    EXPECT_EQ(pattern(15).substr(10), bytes);
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Close, value));
    EXPECT_EQ(1, value);
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Close, value));
    EXPECT_EQ(0, value);
    reader.setOpenFails(true);
    ASSERT_TRUE(server.call(open, reply));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), reply);
}

TEST_F(PictureIPCProviderTest, ReadRepliesHoldExactlyTheBytesRead)
{
    ASSERT_TRUE(server.publish());
    start();
    reader.open(std::string("x"));
    int32_t count = 0;
    std::string bytes;
    ASSERT_TRUE(read(196, count, bytes));
    EXPECT_EQ(196, count);
    EXPECT_EQ(200, provider->replyCapacity());
    ASSERT_TRUE(read(197, count, bytes));
    EXPECT_EQ(197, count);
    EXPECT_EQ(201, provider->replyCapacity());
    EXPECT_EQ(pattern(393).substr(196), bytes);
    // A reader that gives fewer bytes than asked.
    reader.setChunk(50);
    ASSERT_TRUE(read(300, count, bytes));
    EXPECT_EQ(50, count);
    EXPECT_EQ(50u, bytes.size());
    reader.setChunk(100000);
    ASSERT_TRUE(read(1000, count, bytes));
    EXPECT_EQ(1000 - 443, count);
    ASSERT_TRUE(read(1000, count, bytes));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(bytes.empty());

    // Sizes up to 2^32 - 1: at most 1 MiB asked of the reader and answered.
    reader.setBytes(pattern(5 * 1024 * 1024));
    reader.setChunk(1u << 30);
    reader.reset();
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u, 2u * 1024 * 1024}) {
        ASSERT_TRUE(read(size, count, bytes)) << size;
        EXPECT_EQ(static_cast<int32_t>(PictureIPCProvider::MAX_READ_BYTES), count) << size;
        EXPECT_EQ(PictureIPCProvider::MAX_READ_BYTES, reader.requested.back()) << size;
        EXPECT_EQ(static_cast<int32_t>(PictureIPCProvider::MAX_READ_BYTES + 4), provider->replyCapacity());
    }
}

TEST_F(PictureIPCProviderTest, MalformedRequestsGetNoReplyAndTheNextIsServed)
{
    ASSERT_TRUE(server.publish());
    start();
    cipc::RpcBuffer openWithoutId;
    openWithoutId.storeInt(PictureIPCProvider::op_Open);
    cipc::RpcBuffer empty;
    for (int32_t op : {0, 7, 100, -1, INT32_MIN}) {
        int32_t value = 0;
        EXPECT_FALSE(server.callInt(op, value, 300)) << op;
    }
    std::vector<uint8_t> reply;
    EXPECT_FALSE(server.call(openWithoutId, reply, 300));
    EXPECT_EQ(0, reader.opens);
    int32_t value = 0;
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Available, value));
    EXPECT_EQ(1, value);
}

TEST_F(PictureIPCProviderTest, TheNameMayComeAfterTheProvider)
{
    // Built while nobody has registered the name.
    start();
    ASSERT_TRUE(server.publish());
    int32_t value = 0;
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Available, value, 5000))
        << "the provider did not look the name up again";
    EXPECT_EQ(1, value);
}

TEST_F(PictureIPCProviderTest, StopsWithinOneReceiveTimeOut)
{
    ASSERT_TRUE(server.publish());
    start();
    int32_t value = 0;
    ASSERT_TRUE(server.callInt(PictureIPCProvider::op_Available, value));
    const auto begin = std::chrono::steady_clock::now();
    provider->stopThread();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    // Nobody receives any more: a call gets no reply.
    EXPECT_FALSE(server.callInt(PictureIPCProvider::op_Available, value, 300));
}

TEST(IPCConnection, AReceiveThatTimedOutStaysArmedAndTakesTheNextRequest)
{
    const std::string name = uniqueName();
    PictureServer server(name);
    ASSERT_TRUE(server.publish());
    IPCConnection connection(name.c_str());
    IPCBuffer request(2048);
    EXPECT_FALSE(connection.receiveCall(request, 50));
    EXPECT_FALSE(connection.receiveCall(request, 50));
    // Replying without a request is refused.
    EXPECT_FALSE(connection.reply(request, 100));
    std::thread caller([&] {
        int32_t value = 0;
        EXPECT_TRUE(server.callInt(42, value));
        EXPECT_EQ(43, value);
    });
    ASSERT_TRUE(connection.receiveCall(request, 5000));
    EXPECT_EQ(42, request.getInt());
    IPCBuffer reply(16);
    reply.storeInt(43);
    EXPECT_TRUE(connection.reply(reply, 5000));
    caller.join();
    EXPECT_FALSE(connection.receiveCall(request, 50));
    connection.cancelReceive();
}

}}}}
