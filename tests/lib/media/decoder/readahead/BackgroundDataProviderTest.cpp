// The producer on "Media_Worker" and its consumer on the test thread (the
// decoder thread's role): every unit arrives once and in order across many
// pauses and wake-ups, a worker that would wait while the consumer waits
// ends with state 4, a stop ends a paused worker, and synchronous mode
// produces in the consumer's thread. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "common/system/Mutex.h"
#include "lib/media/decoder/BackgroundDataProvider.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/decoder/Worker.h"

using namespace qrn::media::decoder;
using qrn::common::system::MutexGuard;

namespace {

// Produces the numbers 1..count into a queue of `room` places.
class CountingProvider : public BackgroundDataProvider {
public:
    CountingProvider(int count, size_t room) : m_Count(count), m_Room(room) {}

    // Consumer side: the next number, or 0 when none is ready.
    int take()
    {
        int value = 0;
        {
            MutexGuard guard(getMutex());
            if (!m_Queue.empty()) {
                value = m_Queue.front();
                m_Queue.pop_front();
            }
        }
        if (value != 0) {
            wakeWorker();
        }
        return value;
    }

    bool stallUntilConsumerWaits = false;
    int processCalls = 0;

protected:
    bool isFinished() override { return m_Next > m_Count; }
    uint32_t getFillLevel() override { return static_cast<uint32_t>(m_Queue.size() * 100 / m_Room); }
    bool canProcess() override
    {
        if (stallUntilConsumerWaits) {
            getMutex().unlock();
            while (!isConsumerWaiting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            getMutex().lock();
            return false;
        }
        return m_Queue.size() < m_Room;
    }
    int32_t process() override
    {
        ++processCalls;
        // The "read" happens without the mutex, as a real provider's does.
        getMutex().unlock();
        std::this_thread::yield();
        getMutex().lock();
        m_Queue.push_back(m_Next++);
        return ps_Produced;
    }

private:
    int m_Count;
    size_t m_Room;
    int m_Next = 1;
    std::deque<int> m_Queue;
};

void waitForHandBack(Worker& worker, qrn::common::system::Runnable* job)
{
    while (worker.workerCheck() != job) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(1000);
    }
}

}

TEST(BackgroundDataProvider, EveryUnitArrivesOnceAndInOrder)
{
    Worker worker("Media_Worker");
    CountingProvider provider(3000, 4);
    QualitySignal quality(&provider);
    provider.setQualitySignal(&quality);
    provider.setSynchronousMode(false);
    provider.postWorker(&worker);
    std::vector<int> got;
    for (;;) {
        int v = provider.take();
        if (v != 0) {
            got.push_back(v);
        } else if (!provider.processOrWait() && !provider.isRunning()) {
            break;
        }
    }
    waitForHandBack(worker, &provider);
    for (int w = provider.take(); w != 0; w = provider.take()) {
        got.push_back(w);
    }
    ASSERT_EQ(3000u, got.size());
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(i + 1, got[i]);
    }
    EXPECT_FALSE(provider.isRunning());
    EXPECT_EQ(BackgroundDataProvider::ps_Produced, provider.getLastProcessState());
}

TEST(BackgroundDataProvider, WorkerThatWouldWaitForAWaitingConsumerStalls)
{
    Worker worker("Media_Worker");
    CountingProvider provider(10, 4);
    provider.stallUntilConsumerWaits = true;
    provider.setSynchronousMode(false);
    provider.postWorker(&worker);
    provider.processOrWait();
    waitForHandBack(worker, &provider);
    EXPECT_EQ(BackgroundDataProvider::ps_Stalled, provider.getLastProcessState());
    EXPECT_FALSE(provider.isConsumerWaiting());
    EXPECT_FALSE(provider.processOrWait());
    provider.resetProcessState();
    EXPECT_EQ(BackgroundDataProvider::ps_Idle, provider.getLastProcessState());
}

TEST(BackgroundDataProvider, StopEndsAPausedWorker)
{
    Worker worker("Media_Worker");
    CountingProvider provider(100, 2);
    provider.setSynchronousMode(false);
    provider.postWorker(&worker);
    while (!provider.isRunningPaused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A paused worker waits for room: the consumer does not wait for it.
    EXPECT_FALSE(provider.processOrWait());
    provider.requestStop();
    waitForHandBack(worker, &provider);
    EXPECT_FALSE(provider.isRunning());
    EXPECT_EQ(1, provider.take());
    EXPECT_EQ(2, provider.take());
    EXPECT_EQ(0, provider.take());
}

TEST(BackgroundDataProvider, SynchronousModeProducesInTheConsumersThread)
{
    CountingProvider provider(3, 2);
    EXPECT_TRUE(provider.isSynchronous());
    EXPECT_TRUE(provider.processOrWait());
    EXPECT_TRUE(provider.processOrWait());
    EXPECT_FALSE(provider.processOrWait()); // no room
    EXPECT_EQ(1, provider.take());
    provider.prefill(99);
    EXPECT_EQ(2, provider.take());
    EXPECT_EQ(3, provider.take());
    EXPECT_FALSE(provider.processOrWait()); // finished
    EXPECT_EQ(3, provider.processCalls);
    EXPECT_FALSE(provider.prefill(100));
}
