#include "tests/communication/ClientFixture.h"

namespace qrn { namespace test {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

std::vector<Bytes> FakeConnection::sentWithId(uint32_t eventId)
{
    std::vector<Bytes> matching;
    for (const Bytes& payload : sent()) {
        if (payload.size() >= 4 && communication::client::readLe32(payload.data()) == eventId) {
            matching.push_back(payload);
        }
    }
    return matching;
}

bool FakeConnection::waitForSent(uint32_t eventId, size_t count)
{
    auto deadline = std::chrono::steady_clock::now() + c_Patience;
    while (sentWithId(eventId).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void Receiver::receiveEvent(QrnEventPtr& event)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Values.push_back(static_cast<IntEvent&>(*event).getData1());
        m_Pointers.push_back(event.get());
    }
    if (hook) {
        hook(event);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Changed.notify_all();
}

size_t Receiver::count()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Values.size();
}

bool Receiver::waitForCount(size_t count)
{
    return waitUntil(m_Mutex, m_Changed, [&] { return m_Values.size() >= count; });
}

std::vector<int32_t> Receiver::values()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Values;
}

std::vector<const QrnEvent*> Receiver::pointers()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pointers;
}

Bytes intPayload(uint32_t eventId, int32_t value)
{
    return WireBytes().i32(eventId).i32(static_cast<uint32_t>(value)).bytes();
}

std::vector<uint32_t> announcedIds(const Bytes& payload)
{
    common::ipc::RpcBuffer in(const_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()),
                              static_cast<uint32_t>(payload.size()));
    in.getInt();
    EXPECT_EQ("foo", in.getString());
    std::vector<uint32_t> ids(static_cast<uint32_t>(in.getInt()));
    for (uint32_t& id : ids) {
        id = static_cast<uint32_t>(in.getInt());
    }
    EXPECT_FALSE(in.hasError());
    EXPECT_EQ(0u, in.getRemaining());
    return ids;
}

void ClientTest::SetUp()
{
    registry.registerSerializer(&deserializer, {0x1000, 0x1001});
    client.reset(new TestClient(&registry));
    client->connect("TEST", nullptr, false);
    ASSERT_NE(nullptr, client->fake);
}

void ClientTest::TearDown()
{
    client.reset();
}

}}
