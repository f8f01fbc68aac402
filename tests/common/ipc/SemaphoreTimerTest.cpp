// Counting and nestable semaphores and timers: the rules the tasks rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"

using namespace qrn::common::ipc;
namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;

namespace {

// Arms the object to report through t. Semaphores and timers carry no data, so t gets no memory.
// The object refers to t itself, and ipc::wait() returns its address: t must stay alive until it
// has been returned or cancelled, or the object is unlinked.
Transfer* armWait(Object* o, Transfer& t)
{
    t.init(nullptr, 0);
    EXPECT_TRUE(o->asynchronousReceive(t));
    return &t;
}

// Puts the clock under the test's control, starting at 1000, so that expiries depend on
// Clock::advance() and ipc::wait(0) is a mere poll. The clock is shared by the whole process, so
// TearDown() must restore real time for the tests that sleep.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::useManualTime(1000); }
    void TearDown() override { Clock::useRealTime(); }
};

}

TEST(IpcCountingSemaphore, ReleaseBeforeTheWaitCounts)
{
    Object* sem = createCountingSemaphore(0);
    EXPECT_TRUE(releaseSemaphore(sem));
    EXPECT_TRUE(releaseSemaphore(sem));
    // Takes one of the two counts; the arm below takes the other.
    EXPECT_TRUE(waitForSemaphore(sem, 0));
    Transfer t;
    armWait(sem, t);
    EXPECT_EQ(&t, ipc::wait(0));
    armWait(sem, t);
    EXPECT_EQ(nullptr, ipc::wait(10));   // no count left: the arm stays armed
    // No new arm is needed: the wait that timed out left t armed, and this release fires it.
    releaseSemaphore(sem);
    EXPECT_EQ(&t, ipc::wait(0));
    EXPECT_FALSE(waitForSemaphore(sem, 10));
    unlinkObject(sem);
}

TEST(IpcCountingSemaphore, AnArmIsOneShot)
{
    Object* sem = createCountingSemaphore(0);
    Transfer t;
    armWait(sem, t);
    releaseSemaphore(sem);
    // The arm was used up by the first release, so this one stays in the count until the semaphore
    // is armed again.
    releaseSemaphore(sem);
    EXPECT_EQ(&t, ipc::wait(0));
    EXPECT_EQ(nullptr, ipc::wait(10));   // the second release waits for the next arm
    armWait(sem, t);
    EXPECT_EQ(&t, ipc::wait(0));
    unlinkObject(sem);
}

TEST(IpcCountingSemaphore, ReleasesFromManyThreadsAreNeverLost)
{
    Object* sem = createCountingSemaphore(0);
    const int threads = 4, each = 500;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        Transfer t;
        // One arm per expected release, 2000 in all. The long time-out turns a lost release into a
        // failed count instead of a hang.
        for (int i = 0; i < threads * each; ++i) {
            armWait(sem, t);
            if (ipc::wait(10000) == &t) {
                ++taken;
            }
        }
    });
    std::vector<std::thread> releasers;
    for (int i = 0; i < threads; ++i) {
        releasers.emplace_back([&] {
            for (int j = 0; j < each; ++j) {
                releaseSemaphore(sem);
            }
        });
    }
    for (auto& r : releasers) {
        r.join();
    }
    waiter.join();
    EXPECT_EQ(threads * each, taken.load());
    // The count must end at 0: together with the total above, this shows that no release was lost
    // or counted twice.
    EXPECT_FALSE(waitForSemaphore(sem, 0));
    unlinkObject(sem);
}

TEST(IpcCountingSemaphore, WithdrawDropsAPendingGrantAndGivesTheCountBack)
{
    Object* sem = createCountingSemaphore(0);
    {
        Transfer t;
        armWait(sem, t);
        releaseSemaphore(sem);          // fires t; ipc::wait() has not returned it
        // Cancelling succeeds even though t has already fired, because the firing was not yet
        // returned. It has to happen before t goes out of scope.
        EXPECT_TRUE(sem->cancel(t));
    }                                   // t is gone
    EXPECT_EQ(nullptr, ipc::wait(10));      // the firing was dropped with it
    EXPECT_TRUE(waitForSemaphore(sem, 0));   // the release was not lost
    unlinkObject(sem);
}

TEST(IpcNestableSemaphore, HolderNestsOthersQueue)
{
    Object* mutex = createNestableSemaphore();
    ASSERT_TRUE(registerNamedObject("qrn.media.decoder.mutex", mutex, rn_LocalOnly));
    // A second handle to the same semaphore, found by name; it is unlinked separately at the end.
    Object* other = getNamedObject("qrn.media.decoder.mutex");
    Transfer mine;
    armWait(mutex, mine);
    ASSERT_EQ(&mine, ipc::wait(0));
    // The holder now holds it twice, so two releases are needed before another thread gets it.
    armWait(mutex, mine);               // nested take by the holder: at once
    ASSERT_EQ(&mine, ipc::wait(0));

    std::atomic<bool> granted{false};
    std::thread client([&] {
        Transfer t;
        armWait(other, t);
        if (ipc::wait(5000) == &t) {
            granted = true;
        }
    });
    // Gives the client time to queue. A slow client cannot make the next check fail, as the
    // semaphore is held either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(granted.load());
    EXPECT_TRUE(releaseSemaphore(mutex));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(granted.load());       // still held once
    EXPECT_TRUE(releaseSemaphore(mutex));
    client.join();
    EXPECT_TRUE(granted.load());
    // Held by the client thread (which ended holding it): we may not release.
    EXPECT_FALSE(releaseSemaphore(mutex));
    unlinkObject(other);
    unregisterNamedObject("qrn.media.decoder.mutex");
    unlinkObject(mutex);
}

TEST(IpcNestableSemaphore, WithdrawThenReleaseLeavesTheRightStateEitherWay)
{
    Object* mutex = createNestableSemaphore();
    // Case 1: the grant came before the cancel (not yet returned by wait).
    {
        Transfer t;
        armWait(mutex, t);
        EXPECT_TRUE(mutex->cancel(t));
        releaseSemaphore(mutex);        // refused or not: must not over-release
    }
    EXPECT_EQ(nullptr, ipc::wait(0));
    // Case 2: another thread holds it; our wait is withdrawn before the grant.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        Transfer h;
        armWait(mutex, h);
        EXPECT_EQ(&h, ipc::wait(1000));
        phase = 1;
        while (phase != 2) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(releaseSemaphore(mutex));
    });
    while (phase != 1) {
        std::this_thread::yield();
    }
    {
        Transfer t;
        armWait(mutex, t);
        EXPECT_EQ(nullptr, ipc::wait(10));
        EXPECT_TRUE(mutex->cancel(t));
        EXPECT_FALSE(releaseSemaphore(mutex));   // not ours: the holder keeps it
    }
    phase = 2;
    holder.join();
    // Free again: a new wait is granted at once.
    EXPECT_TRUE(waitForSemaphore(mutex, 0));
    EXPECT_TRUE(releaseSemaphore(mutex));
    unlinkObject(mutex);
}

TEST_F(ManualClock, OneShotTimerFiresOnceAfterItsTime)
{
    Object* timer = createTimer();
    Transfer t;
    armWait(timer, t);
    // Due at 1000 + 500 = 1500. At 1499 nothing fires, at exactly 1500 it does.
    setTimer(timer, 500, false);
    Clock::advance(499);
    EXPECT_EQ(nullptr, ipc::wait(0));
    Clock::advance(1);
    EXPECT_EQ(&t, ipc::wait(0));
    armWait(timer, t);
    Clock::advance(5000);
    EXPECT_EQ(nullptr, ipc::wait(0));        // one-shot: nothing more
    // t is still armed here, so it is withdrawn before it goes out of scope.
    EXPECT_TRUE(timer->cancel(t));
    unlinkObject(timer);
}

TEST_F(ManualClock, TimerSetBeforeItIsArmedStillFires)
{
    Object* timer = createTimer();
    setTimer(timer, 100, false);
    // The timer expired at 1100 with nothing armed; the expiry is kept and fires the arm made at
    // 1150.
    Clock::advance(150);
    Transfer t;
    armWait(timer, t);
    EXPECT_EQ(&t, ipc::wait(0));
    unlinkObject(timer);
}

TEST_F(ManualClock, RestartReplacesTheRunningTime)
{
    Object* timer = createTimer();
    Transfer t;
    armWait(timer, t);
    setTimer(timer, 300, false);
    Clock::advance(200);
    // Set again at 1200, the timer is due at 1700. At 1600 the first due time, 1300, has long
    // passed and must not fire.
    setTimer(timer, 500, false);
    Clock::advance(400);
    EXPECT_EQ(nullptr, ipc::wait(0));
    Clock::advance(100);
    EXPECT_EQ(&t, ipc::wait(0));
    unlinkObject(timer);
}

TEST_F(ManualClock, StopDropsTheExpiryAndWithdrawDropsAPendingFiring)
{
    Object* timer = createTimer();
    setTimer(timer, 100, false);
    Clock::advance(100);                // expired, nothing armed: kept
    stopTimer(timer);                   // ... and dropped by the stop
    Transfer t;
    armWait(timer, t);
    EXPECT_EQ(nullptr, ipc::wait(0));
    setTimer(timer, 50, false);
    Clock::advance(50);                 // fires t; not returned yet
    // Stopping comes after the firing here, so the cancel below is what withdraws t. The two calls
    // together must leave nothing pending.
    stopTimer(timer);
    EXPECT_TRUE(timer->cancel(t));
    EXPECT_EQ(nullptr, ipc::wait(0));        // the firing is gone
    armWait(timer, t);
    Clock::advance(1000);
    EXPECT_EQ(nullptr, ipc::wait(0));        // and does not come back
    timer->cancel(t);
    unlinkObject(timer);
}

TEST_F(ManualClock, PeriodicTimerFoldsMissedExpiries)
{
    Object* timer = createTimer();
    setTimer(timer, 2000, true);
    Transfer t;
    armWait(timer, t);
    Clock::advance(2000);
    EXPECT_EQ(&t, ipc::wait(0));
    // The clock goes from 3000 to 9000, past the expiries at 5000, 7000 and 9000. They fold into
    // one firing, and the next comes at 11000, still on the original beat.
    Clock::advance(6000);               // three periods while nothing was armed
    armWait(timer, t);
    EXPECT_EQ(&t, ipc::wait(0));
    armWait(timer, t);
    EXPECT_EQ(nullptr, ipc::wait(0));
    Clock::advance(2000);
    EXPECT_EQ(&t, ipc::wait(0));
    stopTimer(timer);
    unlinkObject(timer);
}

TEST_F(ManualClock, TimesBeyondTheTickRangeAreShortenedNotWrapped)
{
    Object* timer = createTimer();
    Transfer t;
    armWait(timer, t);
    // Added to the clock in 32 bits, 1000 + 0xFFFFFFFF would give 999, a time already past, and
    // the timer would fire at once.
    setTimer(timer, 0xFFFFFFFFu, true);   // would wrap into the past
    Clock::advance(1000000);
    EXPECT_EQ(nullptr, ipc::wait(0));
    setTimer(timer, 1, true);
    // The missed periods must be skipped by calculation; stepping through them one by one would
    // take billions of rounds.
    Clock::advance(2000000000u);          // two billion periods behind: one expiry
    EXPECT_EQ(&t, ipc::wait(0));
    armWait(timer, t);
    EXPECT_EQ(nullptr, ipc::wait(0));
    stopTimer(timer);
    unlinkObject(timer);
}

TEST_F(ManualClock, UnlinkingAnArmedTimerDisarmsIt)
{
    Object* timer = createTimer();
    {
        Transfer t;
        armWait(timer, t);
        setTimer(timer, 10, false);
        // Unlinking must also drop the timer's reference to t, since no cancel follows and t ends
        // with this block. The advance below passes the due time of 1010 to show it.
        unlinkObject(timer);
    }                                   // t freed right after
    Clock::advance(100);
    EXPECT_EQ(nullptr, ipc::wait(0));
}

TEST(IpcTimer, RealTimeTimerFires)
{
    Object* timer = createTimer();
    Transfer t;
    armWait(timer, t);
    setTimer(timer, 20, false);
    // The wait may last far longer than the 20 ms timer, so a busy machine does not fail the test.
    EXPECT_EQ(&t, ipc::wait(5000));
    unlinkObject(timer);
}

#include "common/system/LimitedSemaphore.h"

TEST(LimitedSemaphore, RemembersUpToItsLimitAndWaitsWithATimeOut)
{
    qrn::common::system::LimitedSemaphore reply(0, 3);
    // Five ups against a limit of 3: the last two are not remembered, so exactly three downs
    // succeed and the fourth times out.
    for (int i = 0; i < 5; ++i) {
        reply.up();
    }
    EXPECT_EQ(3u, reply.getCount());
    EXPECT_TRUE(reply.down(0));
    EXPECT_TRUE(reply.down(0));
    EXPECT_TRUE(reply.down(0));
    EXPECT_FALSE(reply.down(20));
    // Raises the semaphore while the main thread is probably already blocked in down(), to check
    // that a waiter is woken as well.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply.up();
    });
    EXPECT_TRUE(reply.down(5000));
    late.join();
    reply.up();
    reply.drain();
    EXPECT_FALSE(reply.tryDown());
    // The starting count of 5 is cut to the limit of 1, and an up() at the limit reports false.
    qrn::common::system::LimitedSemaphore ready(5, 1);   // starts at its limit
    EXPECT_EQ(1u, ready.getCount());
    EXPECT_FALSE(ready.up());
}
