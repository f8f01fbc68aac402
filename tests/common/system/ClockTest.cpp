/*
 * Checks the process-wide Clock in its manual mode, where time moves by explicit calls that also
 * notify listeners, and after its return to real time.
 */
#include "common/system/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace qrn { namespace common { namespace system {
namespace {

class ClockTest : public ::testing::Test {
protected:
    // Clock keeps its mode in static state, so manual time would leak into later tests; the
    // destructor also runs after a failed assertion.
    ~ClockTest() override { Clock::useRealTime(); }
};

TEST_F(ClockTest, ManualTimeMovesOnlyOnAdvanceAndWrapsAt32Bits)
{
    Clock::useManualTime(0xFFFFFFF0u);
    EXPECT_TRUE(Clock::isManual());
    const uint32_t start = Clock::getTickCounter();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    EXPECT_EQ(Clock::getTickCounter(), start);
    Clock::advance(0x20);
    const uint32_t now = Clock::getTickCounter();
    EXPECT_EQ(now, 0x10u);
    // Unsigned subtraction gives the true distance across the wrap: 0x10 - 0xFFFFFFF0 is 0x20.
    EXPECT_EQ(static_cast<uint32_t>(now - start), 0x20u);
}

TEST_F(ClockTest, ListenersHearEveryChangeUntilRemoved)
{
    std::vector<uint32_t> heard;
    int id = Clock::addTimeListener([&heard] { heard.push_back(Clock::getTickCounter()); });
    Clock::useManualTime(100);
    Clock::advance(5);
    Clock::advance(0);
    Clock::removeTimeListener(id);
    Clock::advance(7);
    // Setting manual time notifies too, and so does advancing by 0, hence the second 105.
    EXPECT_EQ(heard, (std::vector<uint32_t>{100, 105, 105}));
}

TEST_F(ClockTest, RealTimeIsMonotonic)
{
    Clock::useManualTime(5);
    Clock::useRealTime();
    EXPECT_FALSE(Clock::isManual());
    uint64_t a = Clock::getHighResTick();
    uint64_t b = Clock::getHighResTick();
    EXPECT_LE(a, b);
    EXPECT_GT(Clock::getSystemTimeValue(), 1600000000000ull);
}

}
}}}
