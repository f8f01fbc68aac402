// Delivery on a queue's thread: clones for all receivers but the last,
// registrations changed from inside a delivery, receivers that fail, and a
// queue destroyed with events still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/communication/ClientFixture.h"

namespace qrn { namespace test {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

TEST_F(ClientTest, AllReceiversButTheLastGetClones)
{
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&second, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&third, {0x1000}));
    const QrnEvent* original = nullptr;
    // The first two keep their events, so that no address is reused.
    std::vector<QrnEventPtr> kept;
    first.hook = [&](QrnEventPtr& event) { kept.push_back(std::move(event)); };
    second.hook = first.hook;
    third.hook = [&](QrnEventPtr&) { original = deserializer.made; };
    client->inject(intPayload(0x1000, 7));
    ASSERT_TRUE(third.waitForCount(1));

    EXPECT_EQ(std::vector<int32_t>{7}, first.values());
    EXPECT_EQ(std::vector<int32_t>{7}, second.values());
    EXPECT_EQ(std::vector<int32_t>{7}, third.values());
    EXPECT_EQ(original, third.pointers()[0]);
    EXPECT_NE(original, first.pointers()[0]);
    EXPECT_NE(original, second.pointers()[0]);
    EXPECT_NE(first.pointers()[0], second.pointers()[0]);
}

TEST_F(ClientTest, ARegistrationChangedDuringADeliveryCountsFromTheNextEvent)
{
    Receiver late;
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&second, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&third, {0x1000}));
    // The first receiver leaves, removes the third and brings in a new one,
    // all inside its first delivery.
    first.hook = [&](QrnEventPtr&) {
        client->unregisterObserver(&first);
        client->unregisterObserver(&third);
        client->registerObserver(&late, {0x1000});
    };
    client->inject(intPayload(0x1000, 1));
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(late.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(2));

    EXPECT_EQ(std::vector<int32_t>{1}, first.values());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), second.values());
    EXPECT_TRUE(third.values().empty());
    EXPECT_EQ(std::vector<int32_t>{2}, late.values());
    // The id stayed wanted all along: one announcement, no withdrawal.
    EXPECT_EQ(1u, client->fake->sentWithId(communication::client::ae_Subscribe).size());
    EXPECT_TRUE(client->fake->sentWithId(communication::client::ae_Unsubscribe).empty());
}

TEST_F(ClientTest, TheLastReceiverLeavingDuringADeliveryWithdrawsTheId)
{
    first.hook = [&](QrnEventPtr&) { client->unregisterObserver(&first); };
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    ASSERT_TRUE(client->fake->waitForSent(communication::client::ae_Unsubscribe, 1));
    // Registering again announces the id again.
    first.hook = nullptr;
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(first.waitForCount(2));
    EXPECT_EQ(2u, client->fake->sentWithId(communication::client::ae_Subscribe).size());
}

TEST_F(ClientTest, AFailingReceiverDoesNotStopTheQueue)
{
    ScopedLogCapture capture;
    first.hook = [&](QrnEventPtr& event) {
        if (static_cast<IntEvent&>(*event).getData1() == 1) {
            throw std::runtime_error("broken");
        }
    };
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&second, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(second.waitForCount(2));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), first.values());
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("ComClientQueue::notify: receiver failed on EventID 1000 on queue 'default': broken", records[0].text);
}

TEST_F(ClientTest, ADestroyedQueueDropsWhatItHasNotDelivered)
{
    communication::IComClientQueue* queue = client->getQueue("own", 1);
    first.hook = [&](QrnEventPtr&) { gate.passThrough(); };
    ASSERT_TRUE(queue->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    ASSERT_TRUE(gate.waitUntilEntered());
    client->inject(intPayload(0x1000, 2));
    client->inject(intPayload(0x1000, 3));

    std::thread destroyer([queue] { delete queue; });
    // The destructor stops the queue at once and then waits for the delivery
    // in progress; give it that moment before the delivery ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.open();
    destroyer.join();
    EXPECT_EQ(std::vector<int32_t>{1}, first.values());
    std::vector<Bytes> unsubscribes = client->fake->sentWithId(communication::client::ae_Unsubscribe);
    ASSERT_EQ(1u, unsubscribes.size());
    EXPECT_EQ(std::vector<uint32_t>{0x1000}, announcedIds(unsubscribes[0]));
    // A new queue of the same name is a new queue.
    communication::IComClientQueue* again = client->getQueue("own", 1);
    EXPECT_NE(nullptr, again);
    delete again;
}

// A named queue that nobody deleted ends with its client: its thread, which
// counts each event it hands on against the client, finishes the delivery
// in progress first and drops the rest, never touching the client after it.
TEST_F(ClientTest, NamedQueuesEndWithTheirClient)
{
    communication::IComClientQueue* queue = client->getQueue("own", 1);
    first.hook = [&](QrnEventPtr&) { gate.passThrough(); };
    ASSERT_TRUE(queue->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    ASSERT_TRUE(gate.waitUntilEntered());
    client->inject(intPayload(0x1000, 2));

    std::atomic<bool> ended{false};
    std::thread ender([&] {
        client.reset();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended) << "the client ended while its queue was still delivering";
    gate.open();
    ender.join();
    // Whatever the queue would still hand on comes at once after the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::vector<int32_t>{1}, first.values());
}

// Decoding runs on the queue's thread: a deserializer that throws, or a
// registry that does, loses that one event; the next one is delivered.
TEST_F(ClientTest, DecodingThatThrowsDoesNotStopTheQueue)
{
    struct Throwing : communication::IEventSerializer {
        QrnEventPtr deserialize(common::ipc::RpcBuffer&) override { throw std::runtime_error("undecodable"); }
    } throwing;
    struct ThrowingRegistry : TestRegistry {
        QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override
        {
            if (buffer.peekInt() == 0x1003) {
                throw 42;
            }
            return TestRegistry::deserialize(buffer);
        }
    };
    ScopedLogCapture capture;
    registry.registerSerializer(&throwing, {0x1002});
    ASSERT_TRUE(client->registerObserver(&first, {0x1000, 0x1002}));
    client->inject(intPayload(0x1002, 1));
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(first.waitForCount(1));
    EXPECT_EQ(std::vector<int32_t>{2}, first.values());
    auto records = capture.backEnd().recordsOf("qrn.communication.serializer");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Dropping event 0x1002: deserializer failed: undecodable", records[0].text);
    registry.unregisterSerializer(&throwing);

    ThrowingRegistry odd;
    odd.registerSerializer(&deserializer, {0x1000, 0x1003});
    TestClient other(&odd);
    other.connect("OTHER", nullptr, false);
    ASSERT_TRUE(other.registerObserver(&second, {0x1000, 0x1003}));
    other.inject(intPayload(0x1003, 3));
    other.inject(intPayload(0x1000, 4));
    ASSERT_TRUE(second.waitForCount(1));
    EXPECT_EQ(std::vector<int32_t>{4}, second.values());
    // The first event was dropped as one without an event; the second as
    // one whose decoding failed.
    records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("ComClientQueue::notify: no deserializer found for EventID 1002", records[0].text);
    EXPECT_EQ("ComClientQueue::notify: decoding failed for EventID 1003", records[1].text);
}

}}
