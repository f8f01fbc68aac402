#include "lib/media/decoder/PolyphaseResampler.h"

#include <cstring>

#include "lib/media/audioalgo/FilterUtils.h"
#include "lib/media/decoder/SampleMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrn { namespace media { namespace decoder {


namespace {

const int32_t ONE = 48000;          // a whole input period in the units of u and t
const int32_t PHASE_WIDTH = 2285;   // u per phase, 48000 / 21 truncated
const int32_t ROUNDING = 0x4000;
const int32_t ACC_MAX = (1 << 30) - 1;
const int32_t ACC_MIN = -(1 << 30);

// Rounded, clamped accumulator back to a 16-bit sample.
inline int32_t scaleResult(int32_t acc)
{
    if (acc > ACC_MAX)
        acc = ACC_MAX;
    else if (acc < ACC_MIN)
        acc = ACC_MIN;
    return shiftRight(acc, 15);
}

#if !defined(__SSE2__)
inline int32_t dot16(const int16_t* h, const int16_t* x)
{
    int32_t sum = ROUNDING;
    for (int j = 0; j < 16; ++j)
        sum += static_cast<int32_t>(h[j]) * x[j];
    return sum;
}
#endif

}

PolyphaseResampler::PolyphaseResampler()
{
    std::memset(m_Coefficients, 0, sizeof(m_Coefficients));
    std::memset(m_PhaseTable, 0, sizeof(m_PhaseTable));
    m_ConverterRate = 0;
    m_PhaseStep = 0;
    reset();
}

void PolyphaseResampler::reset()
{
    m_U = 0;
    m_W = 0;
    m_T = 0;
    m_BoundaryPending = false;
    m_SampleHeld = false;
    m_Saved.left = 0;
    m_Saved.right = 0;
    std::memset(m_HistoryLeft, 0, sizeof(m_HistoryLeft));
    std::memset(m_HistoryRight, 0, sizeof(m_HistoryRight));
}

void PolyphaseResampler::setInputRate(uint32_t inputRate)
{
    if (inputRate == m_ConverterRate)
        return;
    reset();
    m_ConverterRate = inputRate;
    m_PhaseStep = static_cast<int32_t>((PHASES * inputRate) % OUTPUT_RATE);
    std::memset(m_Coefficients, 0, sizeof(m_Coefficients));
    audioalgo::filterutils::createKaiserWindow(m_Coefficients, COEFFICIENTS, inputRate,
                                               OUTPUT_RATE, ATTENUATION_DB, PHASES);
    buildPhaseTable();
}

void PolyphaseResampler::buildPhaseTable()
{
    // Tap 15 stays 0 so that a phase is one run of 16 multiply-adds.
    std::memset(m_PhaseTable, 0, sizeof(m_PhaseTable));
    for (uint32_t p = 0; p < PHASES; ++p) {
        for (uint32_t j = 0; j < TAPS; ++j)
            m_PhaseTable[p][j] = m_Coefficients[PHASES * j + p];
    }
}

#if defined(__SSE2__)

namespace {

inline __m128i madd16(const int16_t* h, const int16_t* x)
{
    __m128i lo = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(h)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
    __m128i hi = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(h + 8)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8)));
    return _mm_add_epi32(lo, hi);
}

// Sums the four lanes of each of a, b, c, d into lanes 0..3 of the result.
inline __m128i horizontalSums(__m128i a, __m128i b, __m128i c, __m128i d)
{
    __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

}

void PolyphaseResampler::phasePair(uint32_t p, Pair& a, Pair& b) const
{
    const int16_t* xl = m_HistoryLeft + m_W;
    const int16_t* xr = m_HistoryRight + m_W;
    __m128i sums = horizontalSums(madd16(m_PhaseTable[p], xl), madd16(m_PhaseTable[p], xr),
                                  madd16(m_PhaseTable[p + 1], xl), madd16(m_PhaseTable[p + 1], xr));
    sums = _mm_add_epi32(sums, _mm_set1_epi32(ROUNDING));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    a.left = scaleResult(lanes[0]);
    a.right = scaleResult(lanes[1]);
    b.left = scaleResult(lanes[2]);
    b.right = scaleResult(lanes[3]);
}

PolyphaseResampler::Pair PolyphaseResampler::phase(uint32_t p) const
{
    const int16_t* xl = m_HistoryLeft + m_W;
    const int16_t* xr = m_HistoryRight + m_W;
    __m128i zero = _mm_setzero_si128();
    __m128i sums = horizontalSums(madd16(m_PhaseTable[p], xl), madd16(m_PhaseTable[p], xr), zero,
                                  zero);
    sums = _mm_add_epi32(sums, _mm_set1_epi32(ROUNDING));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    return Pair{scaleResult(lanes[0]), scaleResult(lanes[1])};
}

#else

void PolyphaseResampler::phasePair(uint32_t p, Pair& a, Pair& b) const
{
    a = phase(p);
    b = phase(p + 1);
}

PolyphaseResampler::Pair PolyphaseResampler::phase(uint32_t p) const
{
    return Pair{scaleResult(dot16(m_PhaseTable[p], m_HistoryLeft + m_W)),
                scaleResult(dot16(m_PhaseTable[p], m_HistoryRight + m_W))};
}

#endif

void PolyphaseResampler::pushSample(int16_t left, int16_t right)
{
    m_HistoryLeft[m_W] = left;
    m_HistoryLeft[m_W + 16] = left;
    m_HistoryRight[m_W] = right;
    m_HistoryRight[m_W + 16] = right;
}

void PolyphaseResampler::advanceFraction()
{
    m_T += m_PhaseStep;
    if (m_T > ONE - 1)
        m_T -= ONE;
}

int16_t PolyphaseResampler::interpolate(int32_t from, int32_t to, int32_t fraction)
{
    // The product needs more than 32 bits when the two values lie far apart.
    int64_t step = static_cast<int64_t>(fraction) * (to - from) / ONE;
    return static_cast<int16_t>(from + static_cast<int32_t>(step));
}

uint32_t PolyphaseResampler::convert(const int16_t* in, uint32_t frames, uint32_t stride,
                                     uint32_t rightOffset, int16_t* out, uint32_t maxPairs,
                                     uint32_t& consumed)
{
    const int32_t rate = static_cast<int32_t>(m_ConverterRate);
    uint32_t produced = 0;
    consumed = 0;

    while (consumed < frames && produced < maxPairs) {
        if (!m_SampleHeld) {
            const int16_t* frame = in + static_cast<size_t>(consumed) * stride;
            pushSample(frame[0], frame[rightOffset]);
            ++consumed;
        }

        if (m_BoundaryPending) {
            // Between phase 20 of the previous sample and phase 0 of this one.
            Pair b = phase(0);
            out[2 * produced] = interpolate(m_Saved.left, b.left, m_T);
            out[2 * produced + 1] = interpolate(m_Saved.right, b.right, m_T);
            ++produced;
            advanceFraction();
            m_U += rate - ONE;
            m_BoundaryPending = false;
        }

        int32_t p = 0;
        bool boundary = false;
        if (m_U < ONE) {
            p = m_U / PHASE_WIDTH;
            if (p >= 20) {
                boundary = true;
            } else {
                for (;;) {
                    if (produced == maxPairs) {
                        // Page full: this sample goes on in the next call.
                        m_SampleHeld = true;
                        return produced;
                    }
                    m_U += rate;
                    Pair a, b;
                    phasePair(static_cast<uint32_t>(p), a, b);
                    out[2 * produced] = interpolate(a.left, b.left, m_T);
                    out[2 * produced + 1] = interpolate(a.right, b.right, m_T);
                    ++produced;
                    advanceFraction();
                    if (m_U > ONE - 1) {
                        m_SampleHeld = false;
                        break;
                    }
                    p = m_U / PHASE_WIDTH;
                    if (p >= 20) {
                        m_SampleHeld = false;
                        boundary = true;
                        break;
                    }
                }
            }
        }

        if (boundary && p == 20) {
            // The next output lies beyond the last phase of this sample.
            m_Saved = phase(20);
            m_BoundaryPending = true;
        }

        // Consume the sample.
        m_W = (m_W + 15) & 15;
        if (!m_BoundaryPending)
            m_U -= ONE;
    }
    return produced;
}

}}}
