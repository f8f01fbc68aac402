// The audio output's rate conversion checked against sox's own conversion of
// the same signals: tones and sweeps at the common file rates, in mono,
// stereo and six channels, converted to 48000 Hz stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/media/decoder/AudioOut.h"
#include "tests/lib/media/decoder/RecordingAudioDevice.h"
#include "tests/lib/media/decoder/SignalAnalysis.h"

using namespace qrn::media::decoder;
using namespace qrn::media::decoder::test;

namespace {

const double SECONDS = 2.0;

std::vector<int16_t> tone(uint32_t rate, double hz, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(SECONDS * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    return v;
}

// Linear sweep from f0 to f1 over the whole signal.
std::vector<int16_t> sweep(uint32_t rate, double f0, double f1, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(SECONDS * rate));
    double duration = SECONDS;
    for (size_t i = 0; i < v.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * duration));
        v[i] = static_cast<int16_t>(std::lrint(amplitude * 32767 * std::sin(phase)));
    }
    return v;
}

std::vector<double> toDouble(const std::vector<int16_t>& v)
{
    std::vector<double> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = v[i] / 32768.0;
    return out;
}

// Runs the channels (interleaved) through an AudioOut in blocks of 1000
// frames and returns the device's record.
RecordingAudioDevice convert(const std::vector<std::vector<int16_t>>& channels, uint32_t rate)
{
    RecordingAudioDevice device;
    std::vector<int16_t> pages(18432);
    AudioOut out("test.rate", &device, pages.data(), 18432);
    size_t frames = channels[0].size();
    std::vector<int16_t> interleaved;
    for (size_t f = 0; f < frames; ++f)
        for (const auto& c : channels)
            interleaved.push_back(c[f]);
    uint32_t n = static_cast<uint32_t>(channels.size());
    for (size_t f = 0; f < frames; f += 1000) {
        uint32_t block = static_cast<uint32_t>(std::min<size_t>(1000, frames - f));
        EXPECT_TRUE(out.write(&interleaved[f * n], block, rate, n, false));
    }
    out.flush();
    return device;
}

struct Comparison {
    double snr;
    double delay;
};

// Aligns our output to sox's conversion of the same input and measures the
// SNR over the middle, away from the start-up and the end.
Comparison compareWithSox(const std::vector<int16_t>& input, const std::vector<double>& ours,
                          uint32_t rate)
{
    std::vector<double> ref = toDouble(soxTo48k(input, rate));
    EXPECT_FALSE(ref.empty());
    if (ref.empty())
        return {0, 0};
    size_t n = std::min(ref.size(), ours.size());
    ref.resize(n);
    std::vector<double> mine(ours.begin(), ours.begin() + n);
    double delay = estimateDelay(ref, mine);
    std::vector<double> shifted = delayed(ref, delay);
    size_t margin = 4000;
    return {snrDb(shifted, mine, margin, n - margin), delay};
}

}

// Thresholds, from the converter's design (15 taps per phase, 21 phases with
// linear interpolation, 80 dB Kaiser window) with a few dB of margin: a 1 kHz
// tone matches sox to 70 dB and has a THD+N below -75 dB; sweeps up to a fifth
// of the lower Nyquist frequency match to 50 dB, up to two fifths to 35 dB
// (the short filter already rolls off above that). The delay is the filter's
// group delay of 157 upsampled samples.
const double TONE_SNR_DB = 70;
const double TONE_THDN_DB = -75;
const double LOW_SWEEP_SNR_DB = 50;
const double MID_SWEEP_SNR_DB = 35;

double groupDelay(uint32_t rate)
{
    return 157.0 * 48000 / (21.0 * rate);
}

void expectMatch(const std::vector<int16_t>& input, const std::vector<double>& ours, uint32_t rate,
                 double minSnr, const char* what)
{
    Comparison c = compareWithSox(input, ours, rate);
    EXPECT_GE(c.snr, minSnr) << what << " at " << rate;
    EXPECT_NEAR(groupDelay(rate), c.delay, 0.1) << what << " at " << rate;
}

class RateConversionTest : public ::testing::TestWithParam<uint32_t> {
protected:
    uint32_t rate() const { return GetParam(); }
    double nyquist() const { return std::min(rate(), 48000u) / 2.0; }
};

TEST_P(RateConversionTest, MonoToneMatchesSoxWithLowDistortion)
{
    std::vector<int16_t> t = tone(rate(), 1000, 0.5);
    RecordingAudioDevice d = convert({t}, rate());
    std::vector<double> left = d.channel(0);
    EXPECT_EQ(left, d.channel(1));
    EXPECT_NEAR(SECONDS * 48000, left.size(), 2);
    expectMatch(t, left, rate(), TONE_SNR_DB, "tone");
    EXPECT_LE(thdnDb(left, 1000, 48000, 4000, left.size() - 4000), TONE_THDN_DB) << rate();
}

TEST_P(RateConversionTest, StereoKeepsEachChannel)
{
    std::vector<int16_t> l = tone(rate(), 1000, 0.5);
    std::vector<int16_t> r = sweep(rate(), 20, 0.2 * nyquist(), 0.7);
    RecordingAudioDevice d = convert({l, r}, rate());
    expectMatch(l, d.channel(0), rate(), TONE_SNR_DB, "left tone");
    expectMatch(r, d.channel(1), rate(), LOW_SWEEP_SNR_DB, "right sweep");
}

TEST_P(RateConversionTest, SixChannelsUseTheFirstTwo)
{
    std::vector<int16_t> l = sweep(rate(), 20, 0.4 * nyquist(), 0.5);
    std::vector<int16_t> r = tone(rate(), 1000, 0.25);
    std::vector<std::vector<int16_t>> channels = {l, r};
    for (int c = 2; c < 6; ++c)
        channels.push_back(sweep(rate(), 0.4 * nyquist(), 30, 0.9));
    RecordingAudioDevice d = convert(channels, rate());
    expectMatch(l, d.channel(0), rate(), MID_SWEEP_SNR_DB, "left sweep");
    expectMatch(r, d.channel(1), rate(), TONE_SNR_DB, "right tone");
}

INSTANTIATE_TEST_SUITE_P(Rates, RateConversionTest,
                         ::testing::Values(8000u, 11025u, 22050u, 44100u, 96000u));

// Below 2286 Hz several outputs fall between two input samples' outer phases;
// each must be interpolated across that gap, or a tone shows spikes.
TEST(LowRateConversionTest, ToneStaysCleanBelowOnePhasePerOutput)
{
    for (uint32_t rate : {1000u, 2000u}) {
        std::vector<int16_t> t = tone(rate, rate / 10.0, 0.5);
        RecordingAudioDevice d = convert({t}, rate);
        std::vector<double> left = d.channel(0);
        double thdn = thdnDb(left, rate / 10.0, 48000, 4000, left.size() - 4000);
        EXPECT_LE(thdn, TONE_THDN_DB) << rate;
    }
}
