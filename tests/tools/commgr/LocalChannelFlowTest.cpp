// Events between two communication clients of this process through the
// manager stand-in running as its own process, over the local channel, where
// both clients keep many messages on their way: every event arrives once and
// in order, also when events too large for the receive requests held come
// between small ones, and events queued just before a client ends still
// leave. A client whose manager restarted, or dropped it, connects again,
// registers its name and its subscriptions again and goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/communication/event/OneEventRegistry.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

using communication::event::QrnEventPtr;
using Event = communication::event::QrnTemplateEvent2<int32_t, std::string>;
const uint32_t c_EventId = 0x5100;
const auto c_Patience = std::chrono::seconds(30);

using Registry = test::OneEventRegistry<Event>;

// Records the number and text length of every event.
class Recorder : public communication::IComReceive {
public:
    void receiveEvent(QrnEventPtr& event) override
    {
        auto* e = dynamic_cast<Event*>(event.get());
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Open; });
        m_Numbers.push_back(e ? e->getData1() : -1);
        m_Lengths.push_back(e ? e->getData2().size() : 0);
        m_Changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, c_Patience, [&] { return m_Numbers.size() >= count; });
    }
    bool waitForNumber(int32_t number, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, timeout, [&] {
            return std::find(m_Numbers.begin(), m_Numbers.end(), number) != m_Numbers.end();
        });
    }
    std::vector<int32_t> numbers()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Numbers;
    }
    std::vector<size_t> lengths()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lengths;
    }
    // While closed, the delivery of events waits: the client's queue fills.
    void setOpen(bool open)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = open;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    std::vector<int32_t> m_Numbers;
    std::vector<size_t> m_Lengths;
};

class LocalChannelFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QRN_ROOT", m_Root.path().c_str(), 1);
        ::unsetenv("QRN_IPC_DIR");
        startManager({});
    }

    // A manager of its own log (commgr-N.log, N counting the starts).
    void startManager(const std::vector<std::string>& options)
    {
        if (m_Manager) {
            m_Manager->terminate();
            ASSERT_EQ(0, m_Manager->wait(20000));
        }
        // No TCP: tests of the fixture run at once.
        std::vector<std::string> argv = {QRN_BINARY_DIR "/bin/qrn-commgr", "--ping-ms", "0", "--tcp", "off"};
        argv.insert(argv.end(), options.begin(), options.end());
        m_Log = m_Root.path() + "/commgr-" + std::to_string(++m_Starts) + ".log";
        m_Manager.reset(new ChildProcess(argv, {"QRN_LOG=3"}, m_Log));
        std::string line;
        while (m_Manager->readLine(line, 20000) && line != "qrn-commgr: ready") {
        }
        ASSERT_EQ("qrn-commgr: ready", line) << readFile(m_Log);
    }

    // Sends an event of the number until the recorder got it: a
    // subscription is in force once an event came through.
    bool sendUntilRouted(communication::CommunicationClient& sender, Recorder& recorder, int32_t number)
    {
        for (int attempt = 0; attempt < 150; ++attempt) {
            sender.send(QrnEventPtr(new Event(c_EventId, number, "")));
            if (recorder.waitForNumber(number, std::chrono::milliseconds(200))) {
                return true;
            }
        }
        return false;
    }

    TempDir m_Root;
    std::unique_ptr<ChildProcess> m_Manager;
    std::string m_Log;
    int m_Starts = 0;
};

// The client "FLOW.RX" with the recorder as the receiver of the event.
struct Receiver {
    explicit Receiver(Registry& registry) : client(&registry)
    {
        client.connect("FLOW.RX", nullptr, false);
        client.registerObserver(&recorder, {c_EventId});
    }
    ~Receiver() { client.unregisterObserver(&recorder); }

    Recorder recorder;
    communication::CommunicationClient client;
};

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}

TEST_F(LocalChannelFlow, ManyEventsArriveOnceAndInOrderLargeOnesAmongThem)
{
    Registry registry(c_EventId);
    Recorder recorder;
    communication::CommunicationClient receiver(&registry);
    receiver.connect("FLOW.RX", nullptr, false);
    receiver.registerObserver(&recorder, {c_EventId});
    size_t warmUp = 0;
    {
        communication::CommunicationClient sender(&registry);
        sender.connect("FLOW.TX", nullptr, false);
        // The subscription travels on the receiver's connection: in place
        // once an event of the sender came through.
        bool routed = false;
        for (int attempt = 0; attempt < 100 && !routed; ++attempt) {
            ASSERT_TRUE(sender.send(QrnEventPtr(new Event(c_EventId, -1, ""))));
            routed = recorder.waitFor(1);
        }
        ASSERT_TRUE(routed);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        warmUp = recorder.numbers().size();
        // Every 700th event is larger than the receive requests made so far.
        const int count = 5000;
        for (int i = 0; i < count; ++i) {
            size_t length = i % 700 == 350 ? 100000 + static_cast<size_t>(i) : 8;
            ASSERT_TRUE(sender.send(QrnEventPtr(new Event(c_EventId, i, std::string(length, 'x')))));
        }
        // The last ones are still on their way when the sender ends.
    }
    ASSERT_TRUE(recorder.waitFor(warmUp + 5000));
    std::vector<int32_t> numbers = recorder.numbers();
    std::vector<size_t> lengths = recorder.lengths();
    std::vector<int32_t> flow(numbers.begin() + static_cast<long>(warmUp), numbers.end());
    ASSERT_EQ(5000u, flow.size());
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(i, flow[static_cast<size_t>(i)]) << "event " << i;
        size_t expected = i % 700 == 350 ? 100000 + static_cast<size_t>(i) : 8;
        ASSERT_EQ(expected, lengths[warmUp + static_cast<size_t>(i)]) << "event " << i;
    }
    receiver.unregisterObserver(&recorder);
}

// The manager ends and another starts on the same channel: the client
// connects to it, registers its name and its subscription again and gets
// the events sent through the new manager.
TEST_F(LocalChannelFlow, AClientGoesOnAfterTheManagerRestarts)
{
    Registry registry(c_EventId);
    Receiver receiver(registry);
    {
        communication::CommunicationClient sender(&registry);
        sender.connect("FLOW.TX", nullptr, false);
        ASSERT_TRUE(sendUntilRouted(sender, receiver.recorder, 1));
    }
    startManager({});
    communication::CommunicationClient sender(&registry);
    sender.connect("FLOW.TX", nullptr, false);
    ASSERT_TRUE(sendUntilRouted(sender, receiver.recorder, 2));
    const std::string log = readFile(m_Log);
    EXPECT_EQ(1u, occurrences(log, "'FLOW.RX' (qnx) registered its name")) << log;
    EXPECT_EQ(1u, occurrences(log, "'FLOW.RX' (qnx) subscribes 0x5100")) << log;
}

// A client that takes no events for a while (its queue's receiver waits)
// is dropped by a manager whose backlog for it is full; it connects again
// and, once its receiver goes on, gets what was sent since.
TEST_F(LocalChannelFlow, AClientTheManagerDroppedRegistersAgain)
{
    startManager({"--max-backlog", "20000"});
    Registry registry(c_EventId);
    Receiver receiver(registry);
    Recorder& recorder = receiver.recorder;
    communication::CommunicationClient sender(&registry);
    sender.connect("FLOW.TX", nullptr, false);
    ASSERT_TRUE(sendUntilRouted(sender, recorder, -1));
    recorder.setOpen(false);
    // More than the receiver's queue holds before it takes no more, and
    // more than the manager keeps for it then.
    const int flood = static_cast<int>(communication::CommunicationClient::c_MaxHeldEvents) + 1000;
    for (int i = 0; i < flood; ++i) {
        ASSERT_TRUE(sender.send(QrnEventPtr(new Event(c_EventId, i, std::string(100, 'x')))));
    }
    auto until = std::chrono::steady_clock::now() + c_Patience;
    while (occurrences(readFile(m_Log), "'FLOW.RX' (qnx) registered its name") < 2 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    recorder.setOpen(true);
    ASSERT_TRUE(sendUntilRouted(sender, recorder, 100000));
    const std::string log = readFile(m_Log);
    // Dropped again while the rest of the flood comes, it registers again
    // each time.
    const size_t drops = occurrences(log, "'FLOW.RX' (qnx): does not take events");
    EXPECT_GE(drops, 1u) << log.substr(0, 4000);
    EXPECT_EQ(drops + 1, occurrences(log, "'FLOW.RX' (qnx) registered its name")) << log.substr(0, 4000);
    EXPECT_EQ(drops + 1, occurrences(log, "'FLOW.RX' (qnx) subscribes 0x5100")) << log.substr(0, 4000);
}

}}
