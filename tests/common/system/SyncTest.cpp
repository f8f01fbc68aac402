// Mutex, Semaphore and AtomicInteger: the locking primitives of the platform.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/system/AtomicInteger.h"
#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"

namespace qrn { namespace common { namespace system {
namespace {

// Tells whether another thread would find the mutex locked. The attempt needs a thread of its own
// because tryLock() succeeds for the thread that already holds the mutex.
bool lockedElsewhere(Mutex& m)
{
    bool got = false;
    std::thread t([&] {
        got = m.tryLock();
        // A lock taken just for the test is given back at once, by the thread that took it.
        if (got) {
            m.unlock();
        }
    });
    // After the join, `got` can be read without a lock.
    t.join();
    return !got;
}

TEST(MutexTest, HolderMayLockAgainAndUnlocksAsOften)
{
    Mutex m;
    {
        MutexGuard outer(m);
        {
            MutexGuard inner(m);
            // A third level on the same thread, undone at once by the unlock below; the two guards
            // still hold the mutex.
            EXPECT_TRUE(m.tryLock());
            m.unlock();
            EXPECT_TRUE(lockedElsewhere(m));
        }
        // The inner guard is gone, but one level remains, so other threads are still kept out.
        EXPECT_TRUE(lockedElsewhere(m));
    }
    EXPECT_FALSE(lockedElsewhere(m));
}

TEST(MutexTest, GuardsACounterAcrossThreads)
{
    Mutex m;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                MutexGuard g(m);
                // Locks twice, so the counter is protected only if nested locking also keeps the
                // other threads out.
                MutexGuard again(m);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);
}

TEST(SemaphoreTest, UpBeforeDownStillCounts)
{
    Semaphore s;
    s.up();
    s.up();
    EXPECT_EQ(s.getCount(), 2u);
    s.down();
    EXPECT_TRUE(s.tryDown());
    EXPECT_FALSE(s.tryDown());
    Semaphore initial(1);
    // A timeout of 0 succeeds when a count is available.
    EXPECT_TRUE(initial.down(0));
}

TEST(SemaphoreTest, TimedDownGivesUpWithoutCountAndWakesOnUp)
{
    Semaphore s;
    EXPECT_FALSE(s.down(10));
    // A wait that timed out must not leave the count changed.
    EXPECT_EQ(s.getCount(), 0u);

    std::thread upper([&s] { s.up(); });
    // The up() may come before or during the wait; both end it. The long timeout is just an upper
    // bound.
    EXPECT_TRUE(s.down(60000));
    upper.join();
    EXPECT_EQ(s.getCount(), 0u);
}

TEST(SemaphoreTest, EveryUpReleasesExactlyOneDown)
{
    Semaphore s;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            s.down();
            ++passed;
        });
    }
    for (int i = 0; i < 4; ++i) {
        s.up();
    }
    // If an up() were lost, one waiter would stay blocked and its join would never return.
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(passed.load(), 4);
    EXPECT_EQ(s.getCount(), 0u);
}

TEST(AtomicIntegerTest, ExchangeAddReturnsTheOldValueAcrossThreads)
{
    AtomicInteger value(5);
    EXPECT_EQ(value.exchangeAdd(3), 5);
    EXPECT_EQ(value.get(), 8);
    // increment() and decrement() return the new value, whereas exchangeAdd() returns the old one.
    EXPECT_EQ(value.increment(), 9);
    EXPECT_EQ(value.decrement(), 8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                value.exchangeAdd(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The 8 from above plus 4 threads times 10000.
    EXPECT_EQ(value.get(), 40008);
}

}
}}}
