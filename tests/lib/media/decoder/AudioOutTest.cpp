/*
 * Drives AudioOut with 16-bit PCM blocks and compares what reaches a recording device with values
 * worked out by hand or with a second AudioOut. The blocks are brought to 48000 Hz stereo and
 * posted in pages, while the last 50 pairs wait in a tail so that a jump in the audio can still
 * fade them out. A write therefore posts less than it takes in, and flush is needed before the
 * totals match. Separate tests check the filter table behind the rate conversion, and a random run
 * checks the bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/media/audioalgo/FilterUtils.h"
#include "lib/media/decoder/AudioOut.h"
#include "tests/lib/media/decoder/RecordingAudioDevice.h"

using namespace qrn::media::decoder;
using qrn::media::decoder::test::RecordingAudioDevice;

namespace {

class AudioOutTest : public ::testing::Test {
protected:
    // m_Out keeps using the page area and the device, so both are declared before it: members are
    // built in order of declaration and destroyed in reverse.
    AudioOutTest() : m_Pages(18432), m_Out("test.audioout", &m_Device, m_Pages.data(), 18432) {}

    // Frames of a ramp that differs per channel, so channel mapping shows.
    static std::vector<int16_t> ramp(uint32_t frames, uint32_t channels, int start = 1)
    {
        std::vector<int16_t> v;
        // Channel c carries (start + f) * (c + 1): the first frame of three channels is 1, 2, 3.
        // The remainder by 30000 keeps long ramps within int16_t.
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                v.push_back(static_cast<int16_t>((start + static_cast<int>(f)) * (c + 1) % 30000));
        return v;
    }

    static std::vector<int16_t> sine(uint32_t frames, uint32_t rate, double hz, double amplitude)
    {
        std::vector<int16_t> v;
        for (uint32_t f = 0; f < frames; ++f)
            v.push_back(static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * hz * f / rate))));
        return v;
    }

    std::vector<int16_t> m_Pages;
    RecordingAudioDevice m_Device;
    AudioOut m_Out;
};

}

TEST_F(AudioOutTest, EightPagesFromTheDecoderThreadsArea)
{
    // A page is 1152 stereo pairs, or 2304 samples, and 18432 / 2304 = 8.
    EXPECT_EQ(8u, m_Out.getNumberOfPages());
}

// At 48000 Hz no conversion takes place, so the samples must arrive bit for bit, with the mono
// channel on both sides. Of 2000 pairs, 2000 - 50 = 1950 are posted before the flush.
TEST_F(AudioOutTest, SameRateMonoIsCopiedAndTheLastFiftyPairsWait)
{
    std::vector<int16_t> in = ramp(2000, 1);
    ASSERT_TRUE(m_Out.write(in.data(), 2000, 48000, 1, false));
    ASSERT_EQ(1950u, m_Device.pairs());
    EXPECT_EQ(50u, m_Out.getTailPairs());
    for (uint32_t i = 0; i < 1950; ++i) {
        ASSERT_EQ(in[i], m_Device.left(i));
        ASSERT_EQ(in[i], m_Device.right(i));
    }
    EXPECT_EQ(2, m_Device.m_LastChannels);
    m_Out.flush();
    ASSERT_EQ(2000u, m_Device.pairs());
    EXPECT_EQ(in[1999], m_Device.left(1999));
    EXPECT_EQ(0u, m_Out.getTailPairs());
    // Two pages were used, flush waited for both to come back.
    EXPECT_EQ(2u, m_Device.m_Waits);
}

TEST_F(AudioOutTest, ChannelMappingTakesTheFirstTwoOfMany)
{
    for (uint32_t channels : {2u, 6u, 8u}) {
        RecordingAudioDevice device;
        // The page area can be lent to this second output because m_Out writes nothing in this
        // test.
        AudioOut out("test.audioout", &device, m_Pages.data(), 18432);
        std::vector<int16_t> in = ramp(300, channels);
        ASSERT_TRUE(out.write(in.data(), 300, 48000, channels, false));
        out.flush();
        ASSERT_EQ(300u, device.pairs());
        for (uint32_t i = 0; i < 300; ++i) {
            ASSERT_EQ(in[i * channels], device.left(i)) << channels;
            ASSERT_EQ(in[i * channels + 1], device.right(i)) << channels;
        }
    }
}

// Each input frame gives two pairs: the mean of the previous frame and itself, then the frame
// itself. 576 frames make 1152 pairs, of which 1152 - 50 = 1102 are posted.
TEST_F(AudioOutTest, HalfRateIsDoubledLinearly)
{
    std::vector<int16_t> in(576 * 2);
    for (uint32_t f = 0; f < 576; ++f) {
        in[2 * f] = static_cast<int16_t>(f == 0 ? -3 : 100 * f);
        in[2 * f + 1] = static_cast<int16_t>(f == 0 ? 32767 : -static_cast<int>(f));
    }
    ASSERT_TRUE(m_Out.write(in.data(), 576, 24000, 2, false));
    // One page of 1152 pairs; all but the tail posted.
    ASSERT_EQ(1102u, m_Device.pairs());
    // First pair from a previous value of 0, rounded down.
    EXPECT_EQ(-2, m_Device.left(0));
    EXPECT_EQ(16383, m_Device.right(0));
    EXPECT_EQ(-3, m_Device.left(1));
    EXPECT_EQ((-3 + 100) >> 1, m_Device.left(2));
    EXPECT_EQ((32767 - 1) >> 1, m_Device.right(2));
    EXPECT_EQ(100, m_Device.left(3));
}

// The filter history and the position between input and output samples must carry over from one
// write to the next. Feeding single frames and feeding blocks of 1000 then give identical samples
// at every rate tried.
TEST_F(AudioOutTest, BlockSizeDoesNotChangeTheConversion)
{
    for (uint32_t rate : {44100u, 8000u, 96000u, 500000u, 1000u}) {
        // The tone has seven samples per period at every rate, so it is equally demanding for each
        // of them.
        std::vector<int16_t> in = sine(3000, rate, rate / 7.0, 0.9);
        RecordingAudioDevice one, whole;
        std::vector<int16_t> pagesA(18432), pagesB(18432);
        AudioOut a("test.a", &one, pagesA.data(), 18432);
        AudioOut b("test.b", &whole, pagesB.data(), 18432);
        for (uint32_t f = 0; f < 3000; ++f)
            ASSERT_TRUE(a.write(&in[f], 1, rate, 1, false));
        for (uint32_t f = 0; f < 3000; f += 1000)
            ASSERT_TRUE(b.write(&in[f], 1000, rate, 1, false));
        a.flush();
        b.flush();
        ASSERT_EQ(whole.m_Samples, one.m_Samples) << rate;
        double expected = 3000.0 * 48000 / rate;
        // The tolerance grows with the pairs one input frame can make: at 1000 Hz a frame is worth
        // 48 pairs, at 500000 Hz less than one.
        EXPECT_NEAR(expected, whole.pairs(), 2 + 48000.0 / rate) << rate;
    }
}

TEST_F(AudioOutTest, DiscontinuityWithEmptyTailDropsThenFadesIn)
{
    std::vector<int16_t> in(400, 10000);
    ASSERT_TRUE(m_Out.write(in.data(), 400, 48000, 1, true));
    // 50 dropped, 50 faded in and posted, 250 posted, 50 in the tail.
    ASSERT_EQ(300u, m_Device.pairs());
    EXPECT_EQ(0, m_Device.left(0));
    // The fade rises by 10000 / 50 = 200 per pair at its start.
    EXPECT_EQ(200, m_Device.left(1));
    for (uint32_t i = 1; i < 50; ++i)
        ASSERT_LT(m_Device.left(i - 1), m_Device.left(i));
    EXPECT_LT(m_Device.left(49), 10000);
    EXPECT_EQ(10000, m_Device.left(50));
}

// The counts of dropped and collected pairs must survive between calls. After two writes 60 pairs
// came in: 50 were dropped and 10 are too few to fade, so nothing is posted. After four, 120 - 50
// - 50 = 20 remain.
TEST_F(AudioOutTest, FadeInSpansWrites)
{
    std::vector<int16_t> in(30, 10000);
    ASSERT_TRUE(m_Out.write(in.data(), 30, 48000, 1, true));
    ASSERT_TRUE(m_Out.write(in.data(), 30, 48000, 1, false));
    EXPECT_EQ(0u, m_Device.pairs());
    ASSERT_TRUE(m_Out.write(in.data(), 30, 48000, 1, false));
    ASSERT_TRUE(m_Out.write(in.data(), 30, 48000, 1, false));
    // 50 dropped, 50 collected and faded in, 20 in the tail.
    EXPECT_EQ(50u, m_Device.pairs());
    EXPECT_EQ(20u, m_Out.getTailPairs());
}

TEST_F(AudioOutTest, DiscontinuityWithFullTailFadesItOutFirst)
{
    std::vector<int16_t> loud(200, 20000);
    ASSERT_TRUE(m_Out.write(loud.data(), 200, 44100, 1, false));
    // The position where the old tail will land: posted pairs only, the 50 waiting ones are not
    // counted yet.
    uint32_t before = m_Device.pairs();
    std::vector<int16_t> quiet(200, -8);
    ASSERT_TRUE(m_Out.write(quiet.data(), 200, 44100, 1, true));
    ASSERT_GE(m_Device.pairs(), before + 50);
    // The faded tail: starts at the held level, ends near zero.
    EXPECT_GT(m_Device.left(before), 15000);
    // A linear fade over 50 pairs leaves about 20000 / 50 = 400 in the last one, below the limit
    // of 500.
    EXPECT_LT(std::abs(m_Device.left(before + 49)), 20000 / 40);

    // The converter restarted from silence: the same block after a reset in
    // a fresh output gives the same pairs.
    m_Out.flush();
    RecordingAudioDevice fresh;
    std::vector<int16_t> pages(18432);
    AudioOut ref("test.ref", &fresh, pages.data(), 18432);
    ASSERT_TRUE(ref.write(quiet.data(), 200, 44100, 1, true));
    ref.flush();
    // m_Samples holds left and right interleaved, hence the factor of two. Skipping before + 50
    // pairs leaves only what the second block made, which the fresh output has from its start.
    std::vector<int16_t> tailOfMine(m_Device.m_Samples.begin() + 2 * (before + 50), m_Device.m_Samples.end());
    EXPECT_EQ(fresh.m_Samples, tailOfMine);
}

// Accepted are rates from 1000 to 500000 Hz and one to eight channels. The refused calls all ask
// for a discontinuity, so a check made too late would fade the tail or reset the converter, and
// the final comparison with the undisturbed output would differ.
TEST_F(AudioOutTest, OutOfRangeInputChangesNothing)
{
    std::vector<int16_t> in = sine(500, 44100, 440, 0.5);
    RecordingAudioDevice plain;
    std::vector<int16_t> pages(18432);
    AudioOut ref("test.ref", &plain, pages.data(), 18432);
    ASSERT_TRUE(ref.write(in.data(), 250, 44100, 1, false));
    ASSERT_TRUE(ref.write(in.data() + 250, 250, 44100, 1, false));
    ref.flush();

    ASSERT_TRUE(m_Out.write(in.data(), 250, 44100, 1, false));
    uint32_t tail = m_Out.getTailPairs();
    EXPECT_FALSE(m_Out.write(in.data(), 10, 999, 1, true));
    EXPECT_FALSE(m_Out.write(in.data(), 10, 500001, 1, true));
    EXPECT_FALSE(m_Out.write(in.data(), 10, 44100, 9, true));
    EXPECT_FALSE(m_Out.write(in.data(), 10, 44100, 0, true));
    EXPECT_FALSE(m_Out.write(nullptr, 10, 44100, 1, true));
    EXPECT_EQ(tail, m_Out.getTailPairs());
    ASSERT_TRUE(m_Out.write(in.data() + 250, 250, 44100, 1, false));
    m_Out.flush();
    EXPECT_EQ(plain.m_Samples, m_Device.m_Samples);
}

// Two refusals mean two waits before the third attempt goes through. The page must then arrive
// once and whole: 50 pairs, starting with the first sample.
TEST_F(AudioOutTest, RefusedPostIsRetriedAfterAWait)
{
    std::vector<int16_t> in = ramp(100, 1);
    m_Device.m_RefuseNext = 2;
    ASSERT_TRUE(m_Out.write(in.data(), 100, 48000, 1, false));
    EXPECT_EQ(50u, m_Device.pairs());
    EXPECT_EQ(2u, m_Device.m_Waits);
    EXPECT_EQ(in[0], m_Device.left(0));
}

TEST_F(AudioOutTest, WaitsForAPageWhenAllAreInUse)
{
    std::vector<int16_t> in = ramp(1152 * 10, 1);
    ASSERT_TRUE(m_Out.write(in.data(), 1152 * 10, 48000, 1, false));
    // Eight pages free at start: the ninth and tenth page each wait once.
    EXPECT_EQ(2u, m_Device.m_Waits);
    m_Out.flush();
    EXPECT_EQ(1152u * 10, m_Device.pairs());
    // The flush waits for the eight pages still out: 2 + 8 = 10, one wait for each page used.
    EXPECT_EQ(10u, m_Device.m_Waits);
}

// The first 50 pairs had already gone to the device. The 50 in the tail are thrown away, so the
// later flush adds nothing.
TEST_F(AudioOutTest, DiscardDropsEverything)
{
    std::vector<int16_t> in = ramp(100, 1);
    ASSERT_TRUE(m_Out.write(in.data(), 100, 48000, 1, false));
    m_Out.discard();
    EXPECT_EQ(1u, m_Device.m_Discards);
    EXPECT_EQ(0u, m_Out.getTailPairs());
    m_Out.flush();
    EXPECT_EQ(50u, m_Device.pairs());
}

TEST_F(AudioOutTest, SilencerOnAShortTailWarnsAndStillFades)
{
    std::vector<int16_t> in(10, 8000);
    ASSERT_TRUE(m_Out.write(in.data(), 10, 48000, 1, false));
    ASSERT_TRUE(m_Out.write(in.data(), 10, 48000, 1, true));
    // Only the old tail is posted: the ten new frames all fall into the 50 pairs dropped after a
    // jump.
    ASSERT_EQ(10u, m_Device.pairs());
    EXPECT_EQ(8000, m_Device.left(0));
    // The fade is fitted to the ten pairs there are, so the last one keeps a tenth: 8000 / 10 =
    // 800. Steps meant for 50 pairs would leave it at about 6560.
    EXPECT_NEAR(800, m_Device.left(9), 2);
}

// The filter table: symmetric, each phase with a gain of about one in Q15,
// and no accumulation able to leave 32 bits at any rate in range.
TEST(FilterDesignTest, KaiserTableForEveryRate)
{
    // 315 coefficients are 21 phases of 15 taps; phase p uses every 21st coefficient, starting at
    // p.
    int16_t h[315];
    qrn::media::audioalgo::filterutils::createKaiserWindow(h, 315, 44100, 48000, 80, 21);
    for (int j = 0; j < 157; ++j)
        ASSERT_EQ(h[j], h[314 - j]);
    for (int p = 0; p < 21; ++p) {
        int sum = 0;
        for (int j = 0; j < 15; ++j)
            sum += h[21 * j + p];
        EXPECT_NEAR(32768, sum, 200) << p;
    }
    for (uint32_t rate = 1000; rate <= 500000; rate += rate < 60000 ? 97 : 4999) {
        qrn::media::audioalgo::filterutils::createKaiserWindow(h, 315, rate, 48000, 80, 21);
        for (int p = 0; p < 21; ++p) {
            int64_t absSum = 0;
            for (int j = 0; j < 15; ++j)
                absSum += std::abs(static_cast<int>(h[21 * j + p]));
            // The worst case is full-scale input with every sign matching its tap, plus a rounding
            // half of 16384. The sum of the magnitudes may reach 65535, about twice unity gain;
            // 65536 would no longer fit in a signed 32-bit sum.
            ASSERT_LT(absSum * 32768 + 16384, int64_t(1) << 31) << rate << " phase " << p;
        }
    }
}

TEST(FilterDesignTest, CutOffFollowsTheLowerRate)
{
    // 96000 Hz input: the cut-off comes from 48000 (21819 Hz), the same
    // normalised design as a 48000 Hz cut-off at twice the upsampled rate.
    int16_t h96[315];
    qrn::media::audioalgo::filterutils::createKaiserWindow(h96, 315, 96000, 48000, 80, 21);
    double fs = 96000.0 * 21;
    // Both divisions are integer divisions: 24000 - 2181 = 21819.
    double fc = 48000 / 2 - 48000 / 22;
    EXPECT_EQ(21819, fc);
    // In the middle of the filter the window and the sinc are both one, which leaves the plain
    // gain. The factor 21 makes up for the zeros put between input samples; the result, about
    // 14894.6, is cut to 14894.
    double g0 = 2 * fc / fs * 32767.0 * 21;
    EXPECT_EQ(static_cast<int>(g0), h96[157]);
    // Kaiser's formula for more than 50 dB gives 0.1102 * (80 - 8.7) = 7.85726; below 21 dB beta
    // is 0, which makes the window flat.
    EXPECT_NEAR(7.85726, qrn::media::audioalgo::filterutils::kaiserBeta(80), 1e-5);
    EXPECT_EQ(0.0, qrn::media::audioalgo::filterutils::kaiserBeta(20));
    EXPECT_NEAR(1.0, qrn::media::audioalgo::filterutils::besselI0(0), 1e-12);
    EXPECT_NEAR(2.2795853, qrn::media::audioalgo::filterutils::besselI0(2), 1e-6);
}

// Any mix of rates, channel counts, block sizes, jumps, flushes and discards
// (full-scale noise, so the filter clamps): everything stays in bounds, the
// tail never holds more than 50 pairs, and no write produces more pairs than
// its frames can make at 48000 Hz.
TEST(AudioOutStressTest, RandomUseStaysInBounds)
{
    RecordingAudioDevice device;
    std::vector<int16_t> pages(18432);
    AudioOut out("test.stress", &device, pages.data(), 18432);
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 gen(42);
    const uint32_t rates[] = {1000, 7999, 8000, 11025, 22050, 24000, 32000, 44100, 48000, 96000, 500000};
    // Room for the largest write: eight channels and at most 4999 frames. A write of zero frames
    // can occur too and must succeed.
    std::vector<int16_t> in(8 * 5000);
    for (int16_t& s : in)
        s = static_cast<int16_t>(gen());
    for (int i = 0; i < 300; ++i) {
        uint32_t rate = rates[gen() % 11];
        uint32_t channels = 1 + gen() % 8;
        uint32_t frames = gen() % 5000;
        bool jump = gen() % 5 == 0;
        // Counting the tail as well keeps pairs that merely move from the tail to the device from
        // looking newly made.
        size_t before = device.pairs() + out.getTailPairs();
        ASSERT_TRUE(out.write(in.data(), frames, rate, channels, jump));
        ASSERT_LE(out.getTailPairs(), 50u);
        size_t after = device.pairs() + out.getTailPairs();
        // For example, 4999 frames at 44100 Hz may add at most 5441 + 2 pairs. Pairs dropped after
        // a jump only lower the count, so this is an upper limit.
        ASSERT_LE(after, before + static_cast<size_t>(frames) * 48000 / rate + 2);
        if (gen() % 17 == 0)
            out.flush();
        if (gen() % 23 == 0)
            out.discard();
    }
}
