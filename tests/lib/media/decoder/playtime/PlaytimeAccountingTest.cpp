// Play-time estimation, bit-rate sums, the quality account and the play
// position, on the figures a player would feed them.
#include <gtest/gtest.h>

#include "common/system/Clock.h"
#include "lib/media/decoder/BitRateAccounting.h"
#include "lib/media/decoder/PlayTimeCounter.h"
#include "lib/media/decoder/PlaytimeEstimation.h"
#include "lib/media/decoder/QualitySignal.h"

using namespace qrn::media::decoder;
using qrn::common::system::Clock;

namespace {

// A 128 kbit/s MPEG-1 layer III frame at 44100 Hz: 417.96 bytes, 26.12 ms.
void addFrames(PlaytimeEstimation& e, int64_t position, uint32_t kbps, int frames)
{
    // The frame size is cut to whole bytes: 128 kbit/s gives 18432000 / 44100 = 417, not 417.96.
    // The position decides which part the frames count towards.
    for (int i = 0; i < frames; ++i)
        e.addBytes(1152, 44100, kbps * 144000 / 44100, kbps, position, 1.0f);
}

} // namespace

TEST(PlaytimeEstimation, OnePartAt128Kbps)
{
    PlaytimeEstimation e;
    e.setSize(1048576);
    e.addPart(0, 1048576);
    // 125 frames of 16000 bytes per second's worth: exactly 128 kbit/s.
    for (int i = 0; i < 10; ++i)
        e.addBytes(1000, 1000, 16000, 128, 100, 1.0f);
    EXPECT_EQ(e.getPart(0).AvBitrate, 128u);
    // 1048576 bytes at 128 bits per millisecond last 65536 ms, and the figure is there before
    // computeEstimation() runs.
    EXPECT_EQ(e.getEstimation(), 65536u);
    e.computeEstimation();
    EXPECT_FALSE(e.isVbr());
    EXPECT_EQ(e.getEstimation(), 65536u);
    EXPECT_EQ(e.getAvBitrate(), 128u);
}

TEST(PlaytimeEstimation, VbrDecisionAndTheRemainderPart)
{
    // Parts 2 kbit/s apart still count as a constant rate; 3 apart make the file variable.
    struct { uint32_t a, b; bool vbr; } cases[] = {{128, 130, false}, {128, 131, true}, {128, 128, false}};
    for (const auto& c : cases) {
        PlaytimeEstimation e;
        e.setSize(3000000);
        e.addPart(0, 1000000);
        addFrames(e, 10, c.a, 20);
        e.addPart(1000000, 1000000);
        addFrames(e, 1000010, c.b, 20);
        e.addPart(2000000, 1000000); // the rest, not measured
        e.computeEstimation();
        EXPECT_EQ(e.isVbr(), c.vbr) << c.a << " " << c.b;
        // The unmeasured part takes the mean of the measured ones, rounded half up: 128 and 131
        // give 260 / 2 = 130.
        const uint32_t mean = (e.getPart(0).AvBitrate + e.getPart(1).AvBitrate + 1) / 2;
        EXPECT_EQ(e.getPart(2).AvBitrate, mean);
        EXPECT_GT(e.getPart(2).m_EstimatedMs, 0u);
        EXPECT_EQ(e.getEstimation(),
                  e.getPart(0).m_EstimatedMs + e.getPart(1).m_EstimatedMs + e.getPart(2).m_EstimatedMs);
    }
}

TEST(PlaytimeEstimation, FramesBeforeEveryPartOpenANewOneAndNoPartsMeanVbr)
{
    PlaytimeEstimation e;
    e.setSize(500000);
    e.addPart(1000, 1000);
    // Position 10 lies before the only part, which starts at 1000, so the frame opens a second
    // part there. That part gets the full size passed to setSize(), and part 0 stays unmeasured.
    addFrames(e, 10, 128, 1);
    ASSERT_EQ(e.getPartCount(), 2u);
    EXPECT_EQ(e.getPart(1).StartingPos, 10);
    EXPECT_EQ(e.getPart(1).Size, 500000);
    EXPECT_EQ(e.getPart(0).AvBitrate, 0u);

    PlaytimeEstimation none;
    none.computeEstimation();
    EXPECT_TRUE(none.isVbr());
    EXPECT_EQ(none.getEstimation(), 0u);
}

TEST(BitRateAccounting, MillisecondsCarryTheRemainderAndSumsStayBounded)
{
    BitRateAccounting a;
    // A call with no bytes, no samples or no sample rate must leave the sums untouched, the frame
    // count included.
    a.add(0, 1152, 44100);
    a.add(418, 0, 44100);
    a.add(418, 1152, 0);
    EXPECT_EQ(a.getFrames(), 0u);
    // 1152 samples at 44100 Hz are 26122 us: 26 ms, and one more every 8 to
    // 9 frames.
    uint32_t previous = 0;
    for (int i = 1; i <= 1000; ++i) {
        a.add(418, 1152, 44100);
        uint32_t step = a.getMilliseconds() - previous;
        previous = a.getMilliseconds();
        EXPECT_TRUE(step == 26 || step == 27) << i;
    }
    // Dropping the fraction at each frame would end at 26000 ms; carrying it gives 1000 * 26.122 =
    // 26122.
    EXPECT_EQ(a.getMilliseconds(), 26122u);
    EXPECT_EQ(a.getKbps(), 128u);

    // Unreduced, the 1000 additions of 4294967 bytes would come to nearly 2^32, twice the bound
    // checked below. The frame count must survive the reduction in part, not restart from nothing.
    BitRateAccounting big;
    for (int i = 0; i < 1000; ++i)
        big.add(0x7FFFFFFF / 500, 1152, 44100);
    EXPECT_LT(big.getBytes(), 0x80000000u);
    EXPECT_GT(big.getFrames(), 250u);
}

TEST(QualitySignal, DamagedTimeAccumulatesAndGoodTimePaysBack)
{
    Clock::useManualTime(1000);
    {
        QualitySignal alternating(nullptr);
        alternating.noteBad(); // inactive: ignored
        // The first good note makes the signal active; from here on bad notes count.
        alternating.noteGood();
        // Ten rounds hold 50 s of damage in all, but each 5 s of it is followed by 5 s of good
        // time, so the account never builds up.
        for (int i = 0; i < 10; ++i) {
            alternating.noteBad();
            Clock::advance(5000);
            alternating.noteGood();
            Clock::advance(5000);
            EXPECT_FALSE(alternating.isLimitExceeded()) << i;
        }
    }
    {
        QualitySignal damaged(nullptr);
        damaged.noteGood();
        damaged.noteBad();
        Clock::advance(7000);
        // The second bad note books the 7000 ms since the first. That is over the limit, while the
        // 3500 ms left after halving are not.
        damaged.noteBad();
        EXPECT_TRUE(damaged.isLimitExceeded());
        damaged.halve();
        EXPECT_FALSE(damaged.isLimitExceeded());
        EXPECT_EQ(damaged.getAccumulatedMs(), 3500u);
    }
    // The manual time is set through static calls, so it would otherwise stay in force for later
    // tests in the same process.
    Clock::useRealTime();
}

TEST(PlayTimeCounter, AdvanceMoveBackAndPositions)
{
    PlayTimeCounter c(nullptr);
    c.advance(44100, 44100, false);
    EXPECT_EQ(c.getPositionMs(), 1000u);
    for (int i = 0; i < 100; ++i)
        c.advance(1152, 44100, false);
    // 115200 samples at 44100 Hz are 2612 ms; cutting each frame to 26 ms would give only 2600.
    EXPECT_EQ(c.getPositionMs(), 1000u + 2612u);
    // Going back 10 s from 3.6 s stops at zero; the unsigned position must not wrap.
    c.moveBack(10 * 44100, 44100, false);
    EXPECT_EQ(c.getPositionMs(), 0u);
    c.setPositionMs(61234, false);
    EXPECT_EQ(c.getPositionMs(), 61234u);
    // No samples at rate zero must neither divide by zero nor move the position.
    c.advance(0, 0, true);
    EXPECT_EQ(c.getPositionMs(), 61234u);
}
