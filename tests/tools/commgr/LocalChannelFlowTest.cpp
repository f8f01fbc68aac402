// Events between two communication clients of this process through the
// manager stand-in running as its own process, over the local channel, where
// both clients keep many messages on their way: every event arrives once and
// in order, also when events too large for the receive requests held come
// between small ones, and events queued just before a client ends still
// leave.
#include <gtest/gtest.h>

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
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Numbers.push_back(e ? e->getData1() : -1);
        m_Lengths.push_back(e ? e->getData2().size() : 0);
        m_Changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, c_Patience, [&] { return m_Numbers.size() >= count; });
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

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<int32_t> m_Numbers;
    std::vector<size_t> m_Lengths;
};

class LocalChannelFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QRN_ROOT", m_Root.path().c_str(), 1);
        ::unsetenv("QRN_IPC_DIR");
        m_Manager.reset(new ChildProcess({QRN_BINARY_DIR "/bin/qrn-commgr", "--ping-ms", "0"}));
        std::string line;
        while (m_Manager->readLine(line, 20000) && line != "qrn-commgr: ready") {
        }
        ASSERT_EQ("qrn-commgr: ready", line);
    }

    TempDir m_Root;
    std::unique_ptr<ChildProcess> m_Manager;
};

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

}}
