// Events per second from one communication client to another through the
// manager stand-in (qrn-commgr, run as its own process), over the local
// channel and over TCP. Each iteration sends a batch of events and waits until
// the receiving client's default queue has delivered all of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tests/communication/event/OneEventRegistry.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace qrn;
using communication::event::QrnEventPtr;
using Event = communication::event::QrnTemplateEvent2<int32_t, std::string>;
// A request of the HMI's player interface: the TCP transport, the HMI's,
// carries no other events.
const uint32_t c_EventId = 0x2029000;
const int c_Batch = 10000;

using Registry = test::OneEventRegistry<Event>;

class Counter : public communication::IComReceive {
public:
    void receiveEvent(QrnEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Count;
        m_Changed.notify_all();
    }
    bool waitFor(long count, std::chrono::milliseconds patience = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, patience, [&] { return m_Count >= count; });
    }
    long count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    long m_Count = 0;
};

// The manager process, shared by every benchmark of the run.
class Manager {
public:
    Manager()
    {
        ::setenv("QRN_ROOT", m_Root.path().c_str(), 1);
        ::setenv("QRN_LOG", "5", 1);
        m_Process.reset(new test::ChildProcess(
            {QRN_BINARY_DIR "/bin/qrn-commgr", "--tcp", "127.0.0.1:0", "--ping-ms", "0"}));
        std::string line;
        while (m_Process->readLine(line, 10000) && line != "qrn-commgr: ready") {
            if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
                m_TcpAddress = line.substr(16);
            }
        }
    }
    const std::string& tcpAddress() const { return m_TcpAddress; }

private:
    test::TempDir m_Root;
    std::string m_TcpAddress;
    std::unique_ptr<test::ChildProcess> m_Process;
};

Manager& manager()
{
    static Manager instance;
    return instance;
}

void throughput(benchmark::State& state, bool tcp)
{
    const std::string& tcpAddress = manager().tcpAddress();
    const char* address = tcp ? tcpAddress.c_str() : nullptr;
    Registry registry(c_EventId);
    Counter counter;
    {
        communication::CommunicationClient receiver(&registry);
        communication::CommunicationClient sender(&registry);
        receiver.connect("BENCH.RX", address, false);
        sender.connect("BENCH.TX", address, false);
        receiver.registerObserver(&counter, {c_EventId});
        QrnEventPtr event(new Event(c_EventId, 1, std::string(static_cast<size_t>(state.range(0)), 'x')));
        // The subscription travels on the receiver's connection: it is in
        // place once an event of the sender came through.
        bool routed = false;
        for (int attempt = 0; attempt < 50 && !routed; ++attempt) {
            sender.send(event);
            routed = counter.waitFor(1, std::chrono::milliseconds(100));
        }
        if (!routed) {
            state.SkipWithError("the manager does not route");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long expected = counter.count();
        for (auto _ : state) {
            for (int i = 0; i < c_Batch; ++i) {
                sender.send(event);
            }
            expected += c_Batch;
            if (!counter.waitFor(expected)) {
                state.SkipWithError("events lost");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * c_Batch);
        receiver.unregisterObserver(&counter);
    }
}

void BM_EventsThroughManager_LocalChannel(benchmark::State& state)
{
    throughput(state, false);
}

void BM_EventsThroughManager_Tcp(benchmark::State& state)
{
    throughput(state, true);
}

BENCHMARK(BM_EventsThroughManager_LocalChannel)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventsThroughManager_Tcp)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
