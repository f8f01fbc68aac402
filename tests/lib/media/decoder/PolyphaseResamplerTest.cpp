// The vectorised converter against a plain model of the algorithm: the
// history ring of 16 samples stored twice, 32-bit accumulation clamped to
// +-2^30, and interpolation in 64-bit integers. Outputs must agree bit for
// bit, including full-scale input that drives the clamping and the largest
// differences between neighbouring phases.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/media/audioalgo/FilterUtils.h"
#include "lib/media/decoder/PolyphaseResampler.h"

using qrn::media::decoder::PolyphaseResampler;

namespace {

// m_U is the position of the next output relative to phase 0 of the newest sample, in 1/48000 of
// an input sample: an output adds the input rate, an input sample takes 48000 off. 21 * m_U /
// 48000 gives the phase, and m_T, the remainder of that division, is the weight towards the
// following phase. At 44100 the second output has m_U = 44100, and 926100 / 48000 gives phase 19
// with m_T = 14100.
class ModelResampler {
public:
    explicit ModelResampler(uint32_t rate) : m_Rate(static_cast<int32_t>(rate))
    {
        qrn::media::audioalgo::filterutils::createKaiserWindow(m_H, 315, rate, 48000, 80, 21);
        m_Step = static_cast<int32_t>((21 * rate) % 48000);
    }

    // Ends when the input is used up or maxPairs pairs are written. The caller must offer the
    // frames beyond consumed again, and a held sample is resumed only if the call brings at least
    // one frame.
    uint32_t convert(const int16_t* in, uint32_t frames, int16_t* out, uint32_t maxPairs,
                     uint32_t& consumed)
    {
        uint32_t produced = 0;
        consumed = 0;
        while (consumed < frames && produced < maxPairs) {
            // A held sample is already in the ring and was counted by the call that took it;
            // storing another now would shift the history under its remaining outputs.
            if (!m_Held) {
                for (int c = 0; c < 2; ++c) {
                    // With the second copy, phase() can read 15 samples upwards from m_W without
                    // wrapping.
                    m_X[c][m_W] = in[2 * consumed + c];
                    m_X[c][m_W + 16] = in[2 * consumed + c];
                }
                ++consumed;
            }
            // The output left over between phase 20 of the previous sample and phase 0 of this
            // one. The loop condition guarantees room for it.
            if (m_Boundary) {
                for (int c = 0; c < 2; ++c)
                    out[2 * produced + c] = lerp(m_Saved[c], phase(0, c));
                ++produced;
                advance();
                // Adds the output's step together with the 48000 not yet taken off for the
                // previous sample. At rate 1000, 46000 becomes -1000, so the next output still
                // lies in the same gap.
                m_U += m_Rate - 48000;
                m_Boundary = false;
            }
            int32_t p = 0;
            bool toBoundary = false;
            // At high rates many samples yield no output: at 500000 the first output moves m_U to
            // 500000, and ten samples pass before it is down to 20000.
            if (m_U < 48000) {
                p = phaseOf(m_U);
                // Phase 20 is the last of a sample, so its upper neighbour is phase 0 of a sample
                // not yet stored.
                if (p >= 20) {
                    toBoundary = true;
                } else {
                    for (;;) {
                        if (produced == maxPairs) {
                            // Returning before m_W and m_U move on lets the next call continue
                            // within this sample.
                            m_Held = true;
                            return produced;
                        }
                        m_U += m_Rate;
                        // p = -1: still between the last phase of the
                        // previous sample and phase 0 of this one.
                        for (int c = 0; c < 2; ++c)
                            out[2 * produced + c] = p < 0 ? lerp(m_Saved[c], phase(0, c))
                                                          : lerp(phase(p, c), phase(p + 1, c));
                        ++produced;
                        advance();
                        if (m_U > 47999) {
                            m_Held = false;
                            break;
                        }
                        p = phaseOf(m_U);
                        if (p >= 20) {
                            m_Held = false;
                            toBoundary = true;
                            break;
                        }
                    }
                }
            }
            if (toBoundary && p == 20) {
                // Has to be computed before the next sample changes the history.
                m_Saved[0] = phase(20, 0);
                m_Saved[1] = phase(20, 1);
                m_Boundary = true;
            }
            m_W = (m_W + 15) & 15;
            if (!m_Boundary)
                m_U -= 48000;
        }
        return produced;
    }

private:
    // Whole phases of position u, rounded down (u is negative while the next
    // output lies before phase 0 of the newest sample).
    static int32_t phaseOf(int32_t u)
    {
        // Integer division rounds towards zero, so negative values need the other formula: u =
        // -1000 gives v = -21000 and phase -1, not 0.
        int32_t v = u * 21;
        return v >= 0 ? v / 48000 : -((-v + 47999) / 48000);
    }

    int32_t phase(int p, int c) const
    {
        // Half of the divisor 32768, which turns the rounding down at the end into rounding to
        // nearest.
        int64_t acc = 16384;
        for (int j = 0; j < 15; ++j)
            acc += static_cast<int64_t>(m_H[21 * j + p]) * m_X[c][m_W + j];
        // The converter's 32-bit sum must equal the exact one.
        EXPECT_LT(acc, int64_t(1) << 31);
        EXPECT_GE(acc, -(int64_t(1) << 31));
        if (acc > (1 << 30) - 1)
            acc = (1 << 30) - 1;
        if (acc < -(1 << 30))
            acc = -(1 << 30);
        // Rounds down for negative sums too: -1 gives 0 - 1 = -1. After the clamping the result
        // lies within -32768 to 32767.
        return static_cast<int32_t>(acc / 32768 - (acc % 32768 < 0 ? 1 : 0));
    }
    int16_t lerp(int32_t a, int32_t b) const
    {
        // The product needs 64 bits: 47999 * 65535 is about 3.1 * 10^9. The quotient is cut
        // towards zero, also when b is below a.
        return static_cast<int16_t>(a + static_cast<int64_t>(m_T) * (b - a) / 48000);
    }
    void advance()
    {
        // Both terms are below 48000, so one subtraction is enough.
        m_T += m_Step;
        if (m_T > 47999)
            m_T -= 48000;
    }

    int16_t m_H[315];
    int16_t m_X[2][32] = {};
    int32_t m_Rate;
    int32_t m_Step;
    int32_t m_U = 0, m_W = 0, m_T = 0;
    int32_t m_Saved[2] = {};
    bool m_Boundary = false, m_Held = false;
};

// Changes the kind of signal every 500 frames; the same seed gives the same samples. The channels
// differ outside the noise too: the square flips every frame on the left and every second frame on
// the right.
std::vector<int16_t> testSignal(uint32_t frames, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<int16_t> v(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        int kind = (i / 500) % 3;
        for (int c = 0; c < 2; ++c) {
            int32_t s;
            if (kind == 0)
                s = static_cast<int32_t>(gen() % 65536) - 32768;            // noise
            else if (kind == 1)
                s = ((i / (1 + c)) & 1) ? 32767 : -32768;                   // full-scale square
            else
                s = static_cast<int32_t>(((i * (7 + c)) % 200) * 327) - 32768; // saw
            v[2 * i + c] = static_cast<int16_t>(s);
        }
    }
    return v;
}

}

TEST(PolyphaseResamplerTest, MatchesThePlainModelBitForBit)
{
    // 2285 and 2286 lie on either side of one phase per output (21 * 2285 = 47985, 21 * 2286 =
    // 48006), and 47999 and 48001 on either side of the output rate.
    for (uint32_t rate : {1000u, 1500u, 2285u, 2286u, 8000u, 11025u, 22050u, 32000u, 44100u, 47999u, 48001u, 88200u,
                          96000u, 192000u, 500000u}) {
        std::vector<int16_t> in = testSignal(6000, rate);
        PolyphaseResampler fast;
        fast.setInputRate(rate);
        ModelResampler model(rate);
        std::mt19937 gen(rate);
        uint32_t pos = 0;
        while (pos < 6000) {
            // Random block sizes and output room make calls end both between samples and in the
            // middle of one; frames not taken come round again through pos.
            uint32_t block = std::min<uint32_t>(1 + gen() % 700, 6000 - pos);
            uint32_t maxPairs = 1 + gen() % 1152;
            std::vector<int16_t> a(2 * maxPairs), b(2 * maxPairs);
            uint32_t usedA = 0, usedB = 0;
            uint32_t nA = fast.convert(&in[2 * pos], block, 2, 1, a.data(), maxPairs, usedA);
            uint32_t nB = model.convert(&in[2 * pos], block, b.data(), maxPairs, usedB);
            ASSERT_EQ(nB, nA) << rate;
            ASSERT_EQ(usedB, usedA) << rate;
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + 2 * nA, b.begin())) << rate << " at " << pos;
            pos += usedA;
        }
    }
}

TEST(PolyphaseResamplerTest, RedesignsOnlyOnARateChange)
{
    PolyphaseResampler r;
    r.setInputRate(44100);
    std::vector<int16_t> in = testSignal(100, 1);
    std::vector<int16_t> out(400);
    uint32_t used = 0;
    // Room for 200 pairs is ample, as 100 frames at 44100 give about 109 and at 32000 about 150.
    uint32_t first = r.convert(in.data(), 100, 2, 1, out.data(), 200, used);
    // Same rate: the state runs on, so the same input gives other output.
    r.setInputRate(44100);
    std::vector<int16_t> again(400);
    r.convert(in.data(), 100, 2, 1, again.data(), 200, used);
    EXPECT_NE(std::vector<int16_t>(out.begin(), out.begin() + 2 * first),
              std::vector<int16_t>(again.begin(), again.begin() + 2 * first));
    // A new rate starts from silence.
    r.setInputRate(32000);
    // A converter that has seen no input is the reference for the cleared state.
    PolyphaseResampler fresh;
    fresh.setInputRate(32000);
    std::vector<int16_t> x(400), y(400);
    uint32_t n1 = r.convert(in.data(), 100, 2, 1, x.data(), 200, used);
    uint32_t n2 = fresh.convert(in.data(), 100, 2, 1, y.data(), 200, used);
    EXPECT_EQ(n2, n1);
    EXPECT_EQ(y, x);
}
