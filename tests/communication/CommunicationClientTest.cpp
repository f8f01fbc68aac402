// The communication client on a fake transport: name registration,
// subscription announcements, routing, the watchdog ping and reports, the
// send buffer and the watchdog settings from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/system/Clock.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/communication/ClientFixture.h"

namespace qrn { namespace test {

namespace ae = communication::client;
using common::system::Clock;
using communication::event::QrnEventPtr;

// The expected payload carries TEST, the name registered before the test body ran, so a second
// connect must neither send anything nor replace that name.
TEST_F(ClientTest, ConnectRegistersTheNameOnce)
{
    client->connect("OTHER", nullptr, false);
    std::vector<Bytes> sent = client->fake->sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(WireBytes().i32(ae::ae_RegisterName).str("TEST").bytes(), sent[0]);
}

// Interest in an id is counted over all queues of the client. Only the step from nobody to
// somebody sends a subscribe, and only the step back to nobody sends an unsubscribe.
TEST_F(ClientTest, AnIdIsAnnouncedWhenTheFirstQueueWantsItAndWithdrawnWhenTheLastLeaves)
{
    communication::IComClientQueue* other = client->getQueue("other", 1);
    ASSERT_TRUE(client->registerObserver(&first, {0x1000, 0x1001}));
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    ASSERT_TRUE(other->registerObserver(&second, {0x1000}));
    ASSERT_TRUE(client->registerObserver(&third, {0x1001}));

    std::vector<Bytes> subscribes = client->fake->sentWithId(ae::ae_Subscribe);
    ASSERT_EQ(1u, subscribes.size());
    EXPECT_EQ((std::vector<uint32_t>{0x1000, 0x1001}), announcedIds(subscribes[0]));

    // Both queues get an event of the shared id.
    client->inject(intPayload(0x1000, 5));
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));

    // 0x1000 is still wanted by the second receiver on the other queue and 0x1001 by the third, so
    // this withdraws nothing. Each of the next two calls ends the last interest in one id and
    // sends one payload.
    ASSERT_TRUE(client->unregisterObserver(&first));
    EXPECT_TRUE(client->fake->sentWithId(ae::ae_Unsubscribe).empty());
    ASSERT_TRUE(other->unregisterObserver(&second));
    ASSERT_TRUE(client->unregisterObserver(&third));
    std::vector<Bytes> unsubscribes = client->fake->sentWithId(ae::ae_Unsubscribe);
    ASSERT_EQ(2u, unsubscribes.size());
    EXPECT_EQ(std::vector<uint32_t>{0x1000}, announcedIds(unsubscribes[0]));
    EXPECT_EQ(std::vector<uint32_t>{0x1001}, announcedIds(unsubscribes[1]));
    delete other;
}

TEST_F(ClientTest, EventsOfIdsNobodyWantsAreDroppedSilently)
{
    ScopedLogCapture capture;
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x2000, 1));
    // The wanted event goes in last: once it has arrived, the unwanted one has been dealt with
    // too, and its value 1 would show if it had slipped through.
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(first.waitForCount(1));
    EXPECT_EQ(std::vector<int32_t>{2}, first.values());
    EXPECT_TRUE(capture.backEnd().recordsOf("qrn.communication.comclient").empty());
}

TEST_F(ClientTest, UnexpectedInputIsLoggedAndDropped)
{
    ScopedLogCapture capture;
    ASSERT_TRUE(client->registerObserver(&first, {0x3000, 0x1000}));
    client->inject(intPayload(0x3000, 1));               // no deserializer
    client->inject(WireBytes().i32(0x01000003).bytes()); // administrative, not a ping
    client->inject(Bytes{1, 2});                          // no event id
    // The queue delivers in order, so the arrival of this event also proves that its thread has
    // already written the line about 0x3000.
    client->inject(intPayload(0x1000, 2));
    ASSERT_TRUE(first.waitForCount(1));
    std::vector<std::string> texts;
    for (const auto& record : capture.backEnd().recordsOf("qrn.communication.comclient")) {
        texts.push_back(record.text);
    }
    // The queue's line comes from its own thread, in any order with the others.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ((std::vector<std::string>{"ComClientQueue::notify: no deserializer found for EventID 3000",
                                        "Dropping a payload of 2 bytes: it holds no event id",
                                        "Unhandled admin event: 0x1000003"}),
              texts);
}

TEST_F(ClientTest, PingIsAnsweredWhileTheQueueThreadIsBusy)
{
    first.hook = [&](QrnEventPtr&) { gate.passThrough(); };
    ASSERT_TRUE(client->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    ASSERT_TRUE(gate.waitUntilEntered());

    // inject runs the client's receive on the test's own thread, so the answer must be there when
    // it returns. It carries the ping's number plus one, 41 giving 42.
    client->inject(WireBytes().i32(ae::ae_Ping).i32(41).bytes());
    std::vector<Bytes> answers = client->fake->sentWithId(ae::ae_PingAnswer);
    // Opened before the assertions, because a failing ASSERT leaves the test body at once, with
    // the receiver still held in its delivery.
    gate.open();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(WireBytes().i32(ae::ae_PingAnswer).i32(42).bytes(), answers[0]);
}

// Ticks are manual: an event received at 1000 on a queue of class 0 (2000 ms)
// whose receiver is still busy at 3500 is reported by the ping at 3500, once.
TEST_F(ClientTest, AnOverdueDeliveryIsReportedOncePerQueue)
{
    ScopedLogCapture capture;
    Clock::useManualTime(1000);
    communication::IComClientQueue* queue = client->getQueue("slow", 0);
    first.hook = [&](QrnEventPtr&) {
        // The receiver records an event before it runs its hook, so the count is already 1 inside
        // the first delivery. Later deliveries skip the gate.
        if (first.count() == 1) {
            gate.passThrough();
        }
    };
    ASSERT_TRUE(queue->registerObserver(&first, {0x1000}));
    client->inject(intPayload(0x1000, 1));
    ASSERT_TRUE(gate.waitUntilEntered());
    client->inject(intPayload(0x1000, 2));

    // Time is now 2500, still below the deadline of 1000 + 2000 = 3000, so this ping is answered
    // without a report. The next advance gives 3500, which is 500 ms too late.
    Clock::advance(1500);
    client->inject(WireBytes().i32(ae::ae_Ping).i32(1).bytes());
    EXPECT_TRUE(client->fake->sentWithId(ae::ae_WatchdogReport).empty());
    Clock::advance(1000);
    client->inject(WireBytes().i32(ae::ae_Ping).i32(2).bytes());
    gate.open();
    ASSERT_TRUE(first.waitForCount(2));
    Clock::advance(5000);
    client->inject(intPayload(0x1000, 3));
    ASSERT_TRUE(first.waitForCount(3));
    // Deleting the queue waits for its thread, so that thread no longer reads the clock when real
    // time returns.
    delete queue;
    Clock::useRealTime();

    std::vector<Bytes> reports = client->fake->sentWithId(ae::ae_WatchdogReport);
    ASSERT_EQ(1u, reports.size());
    // After the name and the event id come the times entered, started, deadline and now. The first
    // two are equal because the clock stood still between receipt and delivery.
    EXPECT_EQ(WireBytes().i32(ae::ae_WatchdogReport).str("slow").i32(0x1000).i32(1000).i32(1000).i32(3000)
                  .i32(3500).bytes(),
              reports[0]);
    EXPECT_EQ(2u, client->fake->sentWithId(ae::ae_PingAnswer).size());
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(6, records[0].level);
    EXPECT_EQ("\x1b[41mCommunicationClient watchdog: queue: 'slow' event: 0x1000 entered: 1000 started: 1000 "
              "deadline: 3000 now: 3500\x1b[0m",
              records[0].text);
}

TEST_F(ClientTest, AnEventLargerThanTheSendBufferIsSentWhole)
{
    std::string text(19991, 'x');
    QrnEventPtr event(new communication::event::QrnTemplateEvent1<std::string>(0x1234, text));
    ASSERT_TRUE(client->send(event));
    std::vector<Bytes> sent = client->fake->sentWithId(0x1234);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(WireBytes().i32(0x1234).str(text).bytes(), sent[0]);
    // 4 bytes of id, 19991 characters and one more byte for the string make 19996.
    EXPECT_EQ(19996u, sent[0].size());
    // The grown buffer serves the next event too.
    ASSERT_TRUE(client->send(event));
    EXPECT_EQ(sent[0], client->fake->sentWithId(0x1234).at(1));
}

TEST_F(ClientTest, AdministrativeRequestsOfKindsOneAndTwo)
{
    // Kind 0 counts as success but sends nothing, while kind 3 is refused. The total of 3 at the
    // end is the name registration plus the requests of kinds 1 and 2.
    EXPECT_TRUE(client->adminRequest(0, 5, "none"));
    EXPECT_FALSE(client->adminRequest(3, 5, "none"));
    EXPECT_TRUE(client->adminRequest(1, 5, "first"));
    EXPECT_TRUE(client->adminRequest(2, -1, "second"));
    EXPECT_EQ(std::vector<Bytes>{WireBytes().i32(ae::ae_AdminRequest1).i32(5).str("first").bytes()},
              client->fake->sentWithId(ae::ae_AdminRequest1));
    EXPECT_EQ(std::vector<Bytes>{WireBytes().i32(ae::ae_AdminRequest2).i32(0xFFFFFFFF).str("second").bytes()},
              client->fake->sentWithId(ae::ae_AdminRequest2));
    EXPECT_EQ(3u, client->fake->sent().size());
}

TEST(ClientInstance, TheProcessWideClientIsMadeOnceAndForgottenWhenDestroyed)
{
    communication::ICommunicationClient* instance = communication::ICommunicationClient::getInstance();
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(instance, communication::ICommunicationClient::getInstance());
    EXPECT_EQ(instance, communication::CommunicationClient::getInstance());
    EXPECT_FALSE(communication::ICommunicationClient::setInstance(nullptr));
    communication::CommunicationClient::destroyInstance();
    TestRegistry registry;
    TestClient other(&registry);
    EXPECT_TRUE(communication::ICommunicationClient::setInstance(&other));
    EXPECT_EQ(&other, communication::ICommunicationClient::getInstance());
    // destroyInstance leaves a client installed through setInstance in place. This one lives on
    // the test's stack, so the pointer to it has to be cleared before the scope ends, or later
    // callers would get a dead object.
    communication::CommunicationClient::destroyInstance();
    EXPECT_EQ(&other, communication::ICommunicationClient::getInstance());
    TestClient::forgetInstance();
}

TEST(ClientWithoutConnection, SendsNothingAndRoutesNothing)
{
    TestRegistry registry;
    Receiver receiver;
    TestClient client(&registry);
    QrnEventPtr event(new IntEvent(0x1000, 1));
    // Without a call to connect there is no connection, and each of these calls must report
    // failure by returning false.
    EXPECT_FALSE(client.send(event));
    EXPECT_FALSE(client.registerObserver(&receiver, {0x1000}));
    EXPECT_TRUE(client.unregisterObserver(&receiver) == false);
}

// One setting of the environment variable and what it yields for one queue. The setting is in
// seconds, the expected timeout in milliseconds, and warnings is the number of log lines expected.
struct WatchdogCase {
    const char* environment;
    const char* queue;
    uint32_t watchdogClass;
    uint32_t expectedMs;
    size_t warnings;
};

// Names the case in the test list by its setting and queue.
void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << '"' << c.environment << "\" " << c.queue; }

class WatchdogSettings : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(WatchdogSettings, TimeoutOfAQueue)
{
    const WatchdogCase& c = GetParam();
    ScopedLogCapture capture;
    ::setenv("QRN_COMCLIENT_WATCHDOG", c.environment, 1);
    TestRegistry registry;
    {
        TestClient client(&registry);
        ::unsetenv("QRN_COMCLIENT_WATCHDOG");
        // The variable is already unset here, so the settings must have been read while the client
        // was constructed.
        EXPECT_EQ(c.expectedMs, client.watchdogTimeout(c.queue, c.watchdogClass));
    }
    EXPECT_EQ(c.warnings, capture.backEnd().recordsOf("qrn.communication.comclient").size());
}

// A later entry for the same queue wins: default=1,default=4 gives 4000. An unreadable entry costs
// one warning and leaves the default of the queue's class: x=1s,y=-3,=4 holds three of them, so x
// of class 1 gets 10000. Zero is a valid setting, and stray commas pass without a warning.
INSTANTIATE_TEST_SUITE_P(Environment, WatchdogSettings, ::testing::Values(
    WatchdogCase{"logconfig=5,default=1", "default", 2, 1000, 0},
    WatchdogCase{"logconfig=5,default=1", "logconfig", 3, 5000, 0},
    WatchdogCase{"default=1,default=4", "default", 2, 4000, 0},
    WatchdogCase{"a=1=2,b", "a", 0, 2000, 2},
    WatchdogCase{"x=", "x", 0, 2000, 1},
    WatchdogCase{"x=1s,y=-3,=4", "x", 1, 10000, 3},
    WatchdogCase{"x=0", "x", 3, 0, 0},
    WatchdogCase{"", "q", 7, 30000, 0},
    WatchdogCase{",,", "q", 3, 120000, 0}));

TEST(ClientQueues, AQueueKeepsItsTimeoutWhenAskedForAgainWithAnother)
{
    ScopedLogCapture capture;
    TestRegistry registry;
    TestClient client(&registry);
    communication::IComClientQueue* asked = client.getQueue("default", 0);
    // Class 2 stands for 30000 ms and class 0 for 2000 ms. Asking for one name with both gives the
    // same queue and a single line about the difference.
    EXPECT_EQ(client.getQueue("default", 2), asked);
    auto records = capture.backEnd().recordsOf("qrn.communication.comclient");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(4, records[0].level);
    EXPECT_EQ("Different timeouts specified for queue 'default': 30000ms vs. 2000ms", records[0].text);
}

}}
