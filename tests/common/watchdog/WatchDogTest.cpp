#include <gtest/gtest.h>

#include <thread>

#include "common/system/Clock.h"
#include "common/system/Thread.h"
#include "common/watchdog/WatchDogManager.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

using namespace qrn::common;

namespace {
class WatchDogTest : public ::testing::Test {
protected:
    void SetUp() override { system::Clock::useManualTime(0); }
    void TearDown() override { system::Clock::useRealTime(); }
};

struct Refresher : system::Runnable {
    explicit Refresher(watchdog::WatchDog& w) : dog(w) {}
    void run() override { dog.refresh(); }
    watchdog::WatchDog& dog;
};
}

TEST_F(WatchDogTest, ExpiredWatchDogIsReportedWithTimeAndThread)
{
    qrn::test::ScopedLogCapture capture;
    watchdog::WatchDog dog("qrn.media.MainThread", 5000, 10000);
    Refresher refresher(dog);
    system::Thread thread("qrn.test.Refresher", &refresher);
    thread.start();
    thread.join();

    watchdog::FailureInfo info;
    auto& manager = watchdog::WatchDogManager::getInstance();
    system::Clock::advance(6000);
    EXPECT_TRUE(manager.checkHealthState(info));        // late, not expired
    system::Clock::advance(6000);
    ASSERT_FALSE(manager.checkHealthState(info));
    EXPECT_EQ(12000u, info.passedTimeMs);
    EXPECT_EQ("qrn.test.Refresher", info.threadName);
    EXPECT_EQ("qrn.media.MainThread", info.watchDogName);
    auto lines = capture.backEnd().recordsOf("qrn.common.watchdog");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(4, lines[0].level);
    EXPECT_EQ(6, lines[1].level);

    dog.refresh();
    watchdog::FailureInfo again;
    EXPECT_TRUE(manager.checkHealthState(again));
    EXPECT_EQ(0u, again.passedTimeMs);
}

TEST_F(WatchDogTest, TheLongestExpiredWatchDogIsNamed)
{
    watchdog::WatchDog a("a", 100, 1000);
    system::Clock::advance(500);
    watchdog::WatchDog b("b", 100, 1000);
    system::Clock::advance(1200);
    watchdog::FailureInfo info;
    EXPECT_FALSE(watchdog::WatchDogManager::getInstance().checkHealthState(info));
    EXPECT_EQ("a", info.watchDogName);
    EXPECT_EQ(1700u, info.passedTimeMs);
}
