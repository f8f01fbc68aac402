// The communication client on a fake transport, for tests of the client and
// its delivery queues: what the client sends is recorded, what it receives is
// injected as the transport would hand it over. Events are one-integer
// template events whose deserializer remembers the last event it built.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/client/AdminEvents.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/communication/event/WireBytes.h"
#include "tests/support/Gate.h"

namespace qrn { namespace test {

using IntEvent = communication::event::QrnTemplateEvent1<int32_t>;
using Bytes = std::vector<uint8_t>;

const auto c_Patience = std::chrono::seconds(10);

// Waits, bounded, until the predicate holds under the mutex.
template <class Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& changed, Predicate predicate)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, c_Patience, predicate);
}

class TestRegistry : public communication::QrnEventSerializer {
public:
    TestRegistry() = default;
};

class IntDeserializer : public communication::IEventSerializer {
public:
    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override
    {
        communication::event::QrnEventPtr event = communication::event::readEvent<IntEvent>(buffer);
        made = event.get();
        return event;
    }
    std::atomic<const communication::event::QrnEvent*> made{nullptr};
};

class FakeConnection : public communication::client::Connection {
public:
    using Connection::Connection;

    bool send(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.emplace_back(data, data + length);
        m_Changed.notify_all();
        return true;
    }

    std::vector<Bytes> sent()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sent;
    }

    // Payloads sent with this event id, in order.
    std::vector<Bytes> sentWithId(uint32_t eventId);
    // Waits until `count` payloads with the id were sent.
    bool waitForSent(uint32_t eventId, size_t count);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Bytes> m_Sent;
};

class TestClient : public communication::CommunicationClient {
public:
    explicit TestClient(communication::QrnEventSerializer* registry) : CommunicationClient(registry) {}
    FakeConnection* fake = nullptr;

    void inject(const Bytes& payload) { receive(payload.data(), static_cast<uint32_t>(payload.size())); }
    // Clears an instance a test installed with setInstance.
    static void forgetInstance() { sm_pInstance = nullptr; }

protected:
    communication::client::Connection* createConnection(const char*) override
    {
        fake = new FakeConnection(*this, logger());
        return fake;
    }
};

// Records what it receives; an optional hook runs inside receiveEvent.
class Receiver : public communication::IComReceive {
public:
    void receiveEvent(communication::event::QrnEventPtr& event) override;
    size_t count();
    bool waitForCount(size_t count);
    std::vector<int32_t> values();
    std::vector<const communication::event::QrnEvent*> pointers();

    std::function<void(communication::event::QrnEventPtr&)> hook;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<int32_t> m_Values;
    std::vector<const communication::event::QrnEvent*> m_Pointers;
};

// The payload of an IntEvent.
Bytes intPayload(uint32_t eventId, int32_t value);
// Ids of a subscribe or unsubscribe payload.
std::vector<uint32_t> announcedIds(const Bytes& payload);

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestRegistry registry;
    IntDeserializer deserializer;
    Receiver first, second, third;
    // Holds a receiver inside its delivery until opened; outlives the
    // client, whose queue threads may still be inside it.
    Gate gate;
    std::unique_ptr<TestClient> client;
};

}}
