#include "lib/media/decoder/PolyphaseResampler.h"

#include <cstring>

#include "lib/media/audioalgo/FilterUtils.h"
#include "lib/media/decoder/SampleMath.h"

#if defined(__SSE2__) && !defined(QRN_NO_SIMD)
#include <emmintrin.h>
#endif

namespace qrn { namespace media { namespace decoder {

namespace {

const int32_t ONE = 48000;        // a whole input period in the units of u and t
const int32_t ROUNDING = 0x4000;  // one half in Q15
const int32_t LAST_PHASE = 20;
const int32_t PHASES_PER_SAMPLE = 21;

// A phase result is the Q15 sum of 15 products started at one half, clamped
// to +-2^30 and shifted back by 15; clamping first and shifting first then
// saturating to 16 bits give the same value, which the vector code uses.
// The interpolation between two results is from + t * (to - from) / 48000
// with the quotient truncated toward zero.
// QRN_NO_SIMD selects the plain code on x86 too, to check it against the
// vector code.
#if defined(__SSE2__) && !defined(QRN_NO_SIMD)

// The history and the filter arithmetic in SSE2 registers: per channel the
// 16 newest samples in two registers, newest in lane 0.
class Kernel {
public:
    Kernel(int16_t (*history)[16], const int16_t (*table)[16]) : m_Store(history), m_Table(table)
    {
        m_Left0 = load(history[0]);
        m_Left1 = load(history[0] + 8);
        m_Right0 = load(history[1]);
        m_Right1 = load(history[1] + 8);
    }
    ~Kernel()
    {
        store(m_Store[0], m_Left0);
        store(m_Store[0] + 8, m_Left1);
        store(m_Store[1], m_Right0);
        store(m_Store[1] + 8, m_Right1);
    }

    void push(int16_t left, int16_t right)
    {
        m_Left1 = _mm_or_si128(_mm_slli_si128(m_Left1, 2), _mm_srli_si128(m_Left0, 14));
        m_Left0 = _mm_insert_epi16(_mm_slli_si128(m_Left0, 2), left, 0);
        m_Right1 = _mm_or_si128(_mm_slli_si128(m_Right1, 2), _mm_srli_si128(m_Right0, 14));
        m_Right0 = _mm_insert_epi16(_mm_slli_si128(m_Right0, 2), right, 0);
    }

    void between(int32_t p, int32_t t, int16_t* out) const
    {
        storeInterpolated(phases(m_Table[p], m_Table[p + 1]), t, out);
    }

    void across(int32_t savedLeft, int32_t savedRight, int32_t t, int16_t* out) const
    {
        __m128i first = phases(m_Table[0], m_Table[0]);
        __m128i saved = _mm_set_epi32(0, 0, savedRight, savedLeft);
        storeInterpolated(_mm_unpacklo_epi64(saved, first), t, out);
    }

    void last(int32_t p, int32_t& left, int32_t& right) const
    {
        __m128i lanes = phases(m_Table[p], m_Table[p]);
        left = _mm_cvtsi128_si32(lanes);
        right = _mm_cvtsi128_si32(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 1, 1, 1)));
    }

private:
    static __m128i load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

    static __m128i dot(const int16_t* h, __m128i x0, __m128i x1)
    {
        return _mm_add_epi32(_mm_madd_epi16(load(h), x0), _mm_madd_epi16(load(h + 8), x1));
    }

    // Sums the four lanes of each of a, b, c, d into lanes 0..3.
    static __m128i horizontalSums(__m128i a, __m128i b, __m128i c, __m128i d)
    {
        __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    }

    // Phases a and b of both channels: lanes (a left, a right, b left,
    // b right) as 16-bit values in 32-bit lanes.
    __m128i phases(const int16_t* ha, const int16_t* hb) const
    {
        __m128i sums = horizontalSums(dot(ha, m_Left0, m_Left1), dot(ha, m_Right0, m_Right1),
                                      dot(hb, m_Left0, m_Left1), dot(hb, m_Right0, m_Right1));
        sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(ROUNDING)), 15);
        __m128i packed = _mm_packs_epi32(sums, sums);
        return _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
    }

    // Interpolates lanes (from left, from right, to left, to right) in double
    // precision without a division: (to - from) * (t * c) with c = 1/48000
    // enlarged by 2^-45. After the roundings of the two products the result
    // is still larger in magnitude than the true quotient, by less than a
    // relative 2^-44; a true quotient below 65536 that is not whole lies at
    // least 1/48000 below the next integer, so truncation toward zero gives
    // exactly the integer quotient.
    static void storeInterpolated(__m128i lanes, int32_t t, int16_t* out)
    {
        static const double INVERSE = 1.0 / ONE * (1.0 + 1.0 / (1ull << 45));
        __m128i diff = _mm_sub_epi32(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 2, 3, 2)), lanes);
        __m128d scaled = _mm_mul_pd(_mm_cvtepi32_pd(diff), _mm_set1_pd(t * INVERSE));
        __m128i result = _mm_add_epi32(lanes, _mm_cvttpd_epi32(scaled));
        int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(result, result));
        std::memcpy(out, &pair, sizeof(pair));
    }

    int16_t (*m_Store)[16];
    const int16_t (*m_Table)[16];
    __m128i m_Left0, m_Left1, m_Right0, m_Right1;
};

#else

// The same arithmetic in plain integers.
class Kernel {
public:
    Kernel(int16_t (*history)[16], const int16_t (*table)[16]) : m_History(history), m_Table(table) {}

    void push(int16_t left, int16_t right)
    {
        std::memmove(m_History[0] + 1, m_History[0], 15 * sizeof(int16_t));
        std::memmove(m_History[1] + 1, m_History[1], 15 * sizeof(int16_t));
        m_History[0][0] = left;
        m_History[1][0] = right;
    }

    void between(int32_t p, int32_t t, int16_t* out) const
    {
        for (int c = 0; c < 2; ++c)
            out[c] = interpolate(result(m_Table[p], c), result(m_Table[p + 1], c), t);
    }

    void across(int32_t savedLeft, int32_t savedRight, int32_t t, int16_t* out) const
    {
        out[0] = interpolate(savedLeft, result(m_Table[0], 0), t);
        out[1] = interpolate(savedRight, result(m_Table[0], 1), t);
    }

    void last(int32_t p, int32_t& left, int32_t& right) const
    {
        left = result(m_Table[p], 0);
        right = result(m_Table[p], 1);
    }

private:
    int32_t result(const int16_t* h, int channel) const
    {
        int32_t sum = ROUNDING;
        for (int j = 0; j < 15; ++j)
            sum += static_cast<int32_t>(h[j]) * m_History[channel][j];
        if (sum > (1 << 30) - 1)
            sum = (1 << 30) - 1;
        else if (sum < -(1 << 30))
            sum = -(1 << 30);
        return shiftRight(sum, 15);
    }

    static int16_t interpolate(int32_t from, int32_t to, int32_t t)
    {
        // The product needs more than 32 bits when the values lie far apart.
        int64_t step = static_cast<int64_t>(t) * (to - from) / ONE;
        return static_cast<int16_t>(from + static_cast<int32_t>(step));
    }

    int16_t (*m_History)[16];
    const int16_t (*m_Table)[16];
};

#endif

}

PolyphaseResampler::PolyphaseResampler()
{
    std::memset(m_Coefficients, 0, sizeof(m_Coefficients));
    std::memset(m_PhaseTable, 0, sizeof(m_PhaseTable));
    m_ConverterRate = 0;
    m_PhaseJump = 0;
    m_PhaseStep = 0;
    reset();
}

void PolyphaseResampler::reset()
{
    m_Phase = 0;
    m_T = 0;
    m_BoundaryPending = false;
    m_SampleHeld = false;
    m_SavedLeft = 0;
    m_SavedRight = 0;
    std::memset(m_History, 0, sizeof(m_History));
}

void PolyphaseResampler::setInputRate(uint32_t inputRate)
{
    if (inputRate == m_ConverterRate)
        return;
    reset();
    m_ConverterRate = inputRate;
    m_PhaseJump = static_cast<int32_t>((PHASES * inputRate) / OUTPUT_RATE);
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

uint32_t PolyphaseResampler::convert(const int16_t* in, uint32_t frames, uint32_t stride,
                                     uint32_t rightOffset, int16_t* out, uint32_t maxPairs,
                                     uint32_t& consumed)
{
    Kernel kernel(m_History, m_PhaseTable);
    return run(kernel, in, frames, stride, rightOffset, out, maxPairs, consumed);
}

template <class K>
uint32_t PolyphaseResampler::run(K& kernel, const int16_t* in, uint32_t frames, uint32_t stride,
                                 uint32_t rightOffset, int16_t* out, uint32_t maxPairs,
                                 uint32_t& consumed)
{
    // The state lives in locals while converting: the output stores could
    // otherwise alias the members and force a reload after every pair.
    //
    // Tracking u as (p, t) keeps the phase index and the interpolation
    // fraction exactly consistent: a phase index taken as u / 2285 (48000 / 21
    // rounded down) would run a phase ahead of t just below each phase
    // boundary and put those outputs one phase late.
    const int32_t jump = m_PhaseJump;
    const int32_t step = m_PhaseStep;
    int32_t p = m_Phase;
    int32_t t = m_T;
    bool boundaryPending = m_BoundaryPending;
    bool sampleHeld = m_SampleHeld;
    uint32_t produced = 0;
    uint32_t taken = 0;

    // One output further: u grows by the input rate.
    auto advance = [&p, &t, jump, step]() {
        p += jump;
        t += step;
        if (t > ONE - 1) {
            t -= ONE;
            ++p;
        }
    };

    while (taken < frames && produced < maxPairs) {
        if (!sampleHeld) {
            const int16_t* frame = in + static_cast<size_t>(taken) * stride;
            kernel.push(frame[0], frame[rightOffset]);
            ++taken;
        }

        if (boundaryPending) {
            // Between the last phase of the previous sample and phase 0 of
            // this one; u then counts from this sample.
            kernel.across(m_SavedLeft, m_SavedRight, t, out + 2 * produced);
            ++produced;
            advance();
            p -= PHASES_PER_SAMPLE;
            boundaryPending = false;
        }

        if (p < PHASES_PER_SAMPLE) {
            while (p < LAST_PHASE && produced < maxPairs) {
                // Below input rates of 2286 Hz several outputs fall between
                // the last phase of the previous sample and phase 0 of this
                // one (p = -1); they interpolate across that gap as the
                // first one did.
                if (p < 0)
                    kernel.across(m_SavedLeft, m_SavedRight, t, out + 2 * produced);
                else
                    kernel.between(p, t, out + 2 * produced);
                ++produced;
                advance();
            }
            // Output full with phases of this sample left: it goes on in the
            // next call.
            sampleHeld = p < LAST_PHASE;
            if (sampleHeld)
                break;
            if (p == LAST_PHASE) {
                // The next output lies beyond the last phase of this sample.
                kernel.last(LAST_PHASE, m_SavedLeft, m_SavedRight);
                boundaryPending = true;
            }
        }

        // The sample is used up; with a boundary pending its u still counts
        // until the next sample's first output.
        if (!boundaryPending)
            p -= PHASES_PER_SAMPLE;
    }

    m_Phase = p;
    m_T = t;
    m_BoundaryPending = boundaryPending;
    m_SampleHeld = sampleHeld;
    consumed = taken;
    return produced;
}

}}}
