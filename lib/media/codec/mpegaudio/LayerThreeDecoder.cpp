#include "lib/media/codec/mpegaudio/LayerThreeDecoder.h"

#include "lib/media/codec/mpegaudio/HuffmanTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/media/codec/mpegaudio/VectorSupport.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

constexpr int kLines = 576;
// Zero bytes behind the copied main data: a damaged granule may read this far past
// its data before its length check stops it.
constexpr int kMainPadding = 2048 + 16;

inline uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
}

// x^(4/3) * 2^(A/4) in Q28 for a Huffman value x, saturated to the int32 range.
inline int32_t requantiseLine(int32_t x, int32_t pow2, int shiftBase, const uint32_t* pow43)
{
    const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x);
    const uint32_t p = pow43[magnitude < static_cast<uint32_t>(kPowTableSize) ? magnitude : kPowTableSize - 1];
    const int64_t product = static_cast<int64_t>(p & 0x7FFFFFFu) * pow2;
    const int s = static_cast<int>(p >> 27) + shiftBase;
    int64_t r;
    if (s >= 0) {
        r = (s >= 31 || product > (int64_t(INT32_MAX) >> s)) ? INT32_MAX : product << s;
    } else if (s < -63) {
        r = 0;
    } else {
        r = (product + (int64_t(1) << (-s - 1))) >> -s;
        if (r > INT32_MAX) {
            r = INT32_MAX;
        }
    }
    return static_cast<int32_t>(x < 0 ? -r : r);
}

inline int floorDiv4(int a) { return (a - (a & 3)) / 4; }

// The IMDCT turns Q28 spectral values into time-domain values with 26 fractional
// bits: extreme but valid streams produce time-domain values beyond the Q28 range.
constexpr int kTimeFracBits = 26;

inline int32_t imdctDot(const int32_t* x, const int32_t* c, int n)
{
    constexpr int shift = 31 + 28 - kTimeFracBits;
    // Unsigned: sums of extreme values on damaged data wrap instead of overflowing.
    uint64_t acc = uint64_t(1) << (shift - 1);
    for (int k = 0; k < n; ++k) {
        acc += static_cast<uint64_t>(int64_t(x[k]) * c[k]);
    }
    return saturate32(static_cast<int64_t>(acc) >> shift);
}

// The windowed 36-point IMDCT of a long block: res[i] = sum_k in[k] * imdctLong[k][i],
// Q28 inputs and Q31 coefficients to Q26 outputs, each sum rounded once.
void imdctLongPortable(const int32_t* in, const int64_t (*m)[40], int32_t* res)
{
    constexpr int shift = 31 + 28 - kTimeFracBits;
    for (int i = 0; i < 36; ++i) {
        uint64_t acc = uint64_t(1) << (shift - 1);
        for (int k = 0; k < 18; ++k) {
            acc += static_cast<uint64_t>(int64_t(in[k]) * m[k][i]);
        }
        res[i] = saturate32(static_cast<int64_t>(acc) >> shift);
    }
}

#ifdef QRN_MPEGAUDIO_AVX2
__attribute__((target("avx2"))) void imdctLongAvx2(const int32_t* in, const int64_t (*m)[40], int32_t* res)
{
    constexpr int shift = 31 + 28 - kTimeFracBits;
    __m256i acc[9];
    for (int g = 0; g < 9; ++g) {
        acc[g] = _mm256_set1_epi64x(int64_t(1) << (shift - 1));
    }
    for (int k = 0; k < 18; ++k) {
        const __m256i x = _mm256_set1_epi32(in[k]);
        for (int g = 0; g < 9; ++g) {
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(&m[k][4 * g]));
            acc[g] = _mm256_add_epi64(acc[g], _mm256_mul_epi32(x, c));
        }
    }
    alignas(32) int64_t sums[36];
    for (int g = 0; g < 9; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4 * g), acc[g]);
    }
    for (int i = 0; i < 36; ++i) {
        res[i] = saturate32(sums[i] >> shift);
    }
}

#endif

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// The long-block IMDCT in single precision: the table's coefficients scaled to give
// Q26 outputs directly, 48 columns (36 used) as three vectors of sixteen lanes.
struct ImdctFloatTables {
    alignas(64) float m[3][18][48];

    ImdctFloatTables()
    {
        const LayerThreeTables& t = LayerThreeTables::get();
        const double scale = std::ldexp(1.0, -(31 + 28 - kTimeFracBits));
        for (int slot = 0; slot < 3; ++slot) {
            for (int k = 0; k < 18; ++k) {
                for (int i = 0; i < 48; ++i) {
                    m[slot][k][i] = i < 36 ? static_cast<float>(t.imdctLong[slot][k][i] * scale) : 0.0f;
                }
            }
        }
    }
};

// Set when the kernel is chosen: the float tables and the integer ones they stand for.
const ImdctFloatTables* g_ImdctFloat = nullptr;
const int64_t (*g_ImdctIntBase)[40] = nullptr;

// res must hold 48 values (the last 12 are scratch).
__attribute__((target("avx512f"))) void imdctLongFloat16(const int32_t* in, const int64_t (*m)[40], int32_t* res)
{
    const float (*f)[48] = g_ImdctFloat->m[(m - g_ImdctIntBase) / 18];
    __m512 acc[3] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    // The 18 inputs converted at once; each is then broadcast from its lane.
    alignas(64) float x[32];
    _mm512_store_ps(x, _mm512_cvtepi32_ps(_mm512_loadu_si512(in)));
    x[16] = static_cast<float>(in[16]);
    x[17] = static_cast<float>(in[17]);
    for (int k = 0; k < 18; ++k) {
        const __m512 v = _mm512_set1_ps(x[k]);
        for (int g = 0; g < 3; ++g) {
            acc[g] = _mm512_fmadd_ps(v, _mm512_load_ps(&f[k][16 * g]), acc[g]);
        }
    }
    // The largest float below 2^31 keeps the conversion from overflowing on damaged data.
    const __m512 hi = _mm512_set1_ps(2147483520.0f);
    const __m512 lo = _mm512_set1_ps(-2147483520.0f);
    for (int g = 0; g < 3; ++g) {
        _mm512_storeu_si512(res + 16 * g, _mm512_cvtps_epi32(_mm512_min_ps(_mm512_max_ps(acc[g], lo), hi)));
    }
}
QRN_MPEGAUDIO_AVX512_END
#endif

using ImdctLong = void (*)(const int32_t*, const int64_t (*)[40], int32_t*);

ImdctLong chooseImdctLong(bool allowVector)
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (allowVector && __builtin_cpu_supports("avx512f")) {
        static const ImdctFloatTables tables;
        g_ImdctFloat = &tables;
        g_ImdctIntBase = LayerThreeTables::get().imdctLong[0];
        return imdctLongFloat16;
    }
    if (allowVector && __builtin_cpu_supports("avx2")) {
        return imdctLongAvx2;
    }
#endif
    return imdctLongPortable;
}

// The long-block IMDCT, window and overlap-add of a whole granule and channel: lines
// xr[18 sb + k], overlap and out as [time slot][subband]. Subbands at or above nz hold
// only zeros.
using ImdctGranule = void (*)(const int32_t* xr, int nz, int slot, int32_t (*overlap)[SBLIMIT],
                              int32_t (*out)[SBLIMIT]);

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// The 18-point DCT-IV behind the 36-point IMDCT scaled from Q28 inputs to Q26 outputs,
// and the three long windows, in single precision.
struct ImdctAcrossTables {
    float dct18[18][18];
    float window[3][36];

    ImdctAcrossTables()
    {
        const LayerThreeTables& t = LayerThreeTables::get();
        static const int kWindowOfSlot[3] = {0, 1, 3};
        for (int j = 0; j < 18; ++j) {
            for (int k = 0; k < 18; ++k) {
                dct18[j][k] = static_cast<float>(std::ldexp(t.dct18[j][k], -31 - 28 + kTimeFracBits));
            }
        }
        for (int slot = 0; slot < 3; ++slot) {
            for (int i = 0; i < 36; ++i) {
                window[slot][i] = static_cast<float>(std::ldexp(t.window[kWindowOfSlot[slot]][i], -31));
            }
        }
    }
};

const ImdctAcrossTables* g_ImdctAcross = nullptr;

// Adds with the saturation of saturate32: sums beyond the int32 range (damaged data
// only) become +-INT32_MAX.
__attribute__((target("avx512f"))) inline __m512i addSaturate(__m512i a, __m512i b)
{
    const __m512i sum = _mm512_add_epi32(a, b);
    const __m512i overflow = _mm512_and_si512(_mm512_xor_si512(a, sum), _mm512_xor_si512(b, sum));
    const __mmask16 wrapped = _mm512_cmplt_epi32_mask(overflow, _mm512_setzero_si512());
    const __m512i limit = _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(a, _mm512_setzero_si512()),
                                                  _mm512_set1_epi32(INT32_MAX), _mm512_set1_epi32(-INT32_MAX));
    return _mm512_max_epi32(_mm512_mask_blend_epi32(wrapped, sum, limit), _mm512_set1_epi32(-INT32_MAX));
}

// One windowed output rounded to an integer; the largest float below 2^31 keeps the
// conversion from overflowing on damaged data.
__attribute__((target("avx512f"))) inline __m512i windowToQ26(__m512 v, float w)
{
    v = _mm512_mul_ps(v, _mm512_set1_ps(w));
    return _mm512_cvtps_epi32(
        _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-2147483520.0f)), _mm512_set1_ps(2147483520.0f)));
}

// Sixteen subbands per pass, one in each lane: the lines of a subband are gathered into
// one lane of 18 vectors, the 18 DCT-IV outputs z are sums over broadcast coefficients,
// and the 36 windowed outputs (+z[i+9], -z[26-i], -z[i-27]) are rounded to Q26 integers
// and land in the [time slot][subband] order the synthesis reads, without transposing.
__attribute__((target("avx512f"))) void imdctGranuleAcross(const int32_t* xr, int nz, int slot,
                                                           int32_t (*overlap)[SBLIMIT], int32_t (*out)[SBLIMIT])
{
    const ImdctAcrossTables& t = *g_ImdctAcross;
    const float* window = t.window[slot];
    const __m512i lineIndex = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                 _mm512_set1_epi32(SSLIMIT));
    const __m512i zero = _mm512_setzero_si512();
    constexpr __mmask16 kOddSubbands = 0xAAAA;
    for (int g = 0; g < SBLIMIT; g += 16) {
        if (SSLIMIT * g >= nz) {
            // Nothing but zeros: the output is the overlap of the previous granule.
            for (int i = 0; i < SSLIMIT; ++i) {
                __m512i v = _mm512_loadu_si512(&overlap[i][g]);
                if (i & 1) {
                    v = _mm512_mask_sub_epi32(v, kOddSubbands, zero, v);
                }
                _mm512_storeu_si512(&out[i][g], v);
                _mm512_storeu_si512(&overlap[i][g], zero);
            }
            continue;
        }
        __m512 x[18];
        for (int k = 0; k < 18; ++k) {
            x[k] = _mm512_cvtepi32_ps(_mm512_i32gather_epi32(lineIndex, xr + SSLIMIT * g + k, 4));
        }
        __m512 z[18];
        for (int j = 0; j < 18; ++j) {
            __m512 even = _mm512_mul_ps(x[0], _mm512_set1_ps(t.dct18[j][0]));
            __m512 odd = _mm512_mul_ps(x[1], _mm512_set1_ps(t.dct18[j][1]));
            for (int k = 2; k < 18; k += 2) {
                even = _mm512_fmadd_ps(x[k], _mm512_set1_ps(t.dct18[j][k]), even);
                odd = _mm512_fmadd_ps(x[k + 1], _mm512_set1_ps(t.dct18[j][k + 1]), odd);
            }
            z[j] = _mm512_add_ps(even, odd);
        }
        for (int i = 0; i < SSLIMIT; ++i) {
            // Output i of this granule (z[i + 9] or -z[26 - i]) plus the stored overlap.
            const __m512 head = i < 9 ? z[i + 9] : _mm512_sub_ps(_mm512_setzero_ps(), z[26 - i]);
            __m512i v = addSaturate(windowToQ26(head, window[i]), _mm512_loadu_si512(&overlap[i][g]));
            if (i & 1) {
                v = _mm512_mask_sub_epi32(v, kOddSubbands, zero, v);
            }
            _mm512_storeu_si512(&out[i][g], v);
            // Output 18 + i (-z[8 - i] or -z[i - 9]) is the overlap of the next granule.
            const __m512 tail = _mm512_sub_ps(_mm512_setzero_ps(), i < 9 ? z[8 - i] : z[i - 9]);
            _mm512_storeu_si512(&overlap[i][g], windowToQ26(tail, window[SSLIMIT + i]));
        }
    }
}
QRN_MPEGAUDIO_AVX512_END
#endif

// The processor's granule kernel, or nullptr when subbands go one at a time.
ImdctGranule chooseImdctGranule(bool allowVector)
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (allowVector && __builtin_cpu_supports("avx512f")) {
        static const ImdctAcrossTables tables;
        g_ImdctAcross = &tables;
        return imdctGranuleAcross;
    }
#endif
    return nullptr;
}

// Requantisation of lines [0, n) with the exponent A of each line.
void requantisePortable(const int32_t* is, const int32_t* exponent, int n, int32_t* xr)
{
    const uint32_t* pow43 = LayerThreeTables::get().pow43;
    for (int i = 0; i < n; ++i) {
        const int a = exponent[i];
        xr[i] = requantiseLine(is[i], MPEG_pow2tab4[a & 3], floorDiv4(a) - 27, pow43);
    }
}

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// x^(4/3) in single precision: the table's mantissa, rounded to 24 bits, times its
// power of two.
struct PowFloatTable {
    alignas(64) float pow43[kPowTableSize];

    PowFloatTable()
    {
        const LayerThreeTables& t = LayerThreeTables::get();
        for (int x = 0; x < kPowTableSize; ++x) {
            const uint32_t p = t.pow43[x];
            pow43[x] = std::ldexp(static_cast<float>(p & 0x7FFFFFFu), static_cast<int>(p >> 27) - 25);
        }
    }
};

const PowFloatTable* g_PowFloat = nullptr;

// Sixteen lines at a time in single precision: x^(4/3) times the quarter-step factor
// (Q31), scaled by 2^(A / 4 - 2) to Q28 and rounded to an integer. Float keeps 24 bits
// of the product, far more than the output needs; values beyond the int32 range
// (extreme gains) saturate like the portable code, just below 2^31. Values up to 15,
// nearly all of them, come from a register; only larger ones are gathered.
__attribute__((target("avx512f"))) void requantiseFloat16(const int32_t* is, const int32_t* exponent, int n,
                                                          int32_t* xr)
{
    const float* pow43 = g_PowFloat->pow43;
    const __m512i maxIndex = _mm512_set1_epi32(kPowTableSize - 1);
    const __m512i fifteen = _mm512_set1_epi32(15);
    const __m512 small = _mm512_load_ps(pow43);
    const __m512 pow2Table =
        _mm512_setr_ps(static_cast<float>(MPEG_pow2tab4[0]), static_cast<float>(MPEG_pow2tab4[1]),
                       static_cast<float>(MPEG_pow2tab4[2]), static_cast<float>(MPEG_pow2tab4[3]), 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0);
    const __m512 limit = _mm512_set1_ps(2147483520.0f);
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i x = _mm512_loadu_si512(is + i);
        const __m512i a = _mm512_loadu_si512(exponent + i);
        const __m512i magnitude = _mm512_min_epu32(_mm512_abs_epi32(x), maxIndex);
        __m512 v = _mm512_permutexvar_ps(magnitude, small);
        const __mmask16 large = _mm512_cmpgt_epu32_mask(magnitude, fifteen);
        if (large != 0) {
            v = _mm512_mask_i32gather_ps(v, large, magnitude, pow43, 4);
        }
        const __m512 pow2 = _mm512_permutexvar_ps(_mm512_and_si512(a, _mm512_set1_epi32(3)), pow2Table);
        const __m512 shift = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_srai_epi32(a, 2), _mm512_set1_epi32(2)));
        const __m512 r = _mm512_min_ps(_mm512_scalef_ps(_mm512_mul_ps(v, pow2), shift), limit);
        __m512i q = _mm512_cvtps_epi32(r);
        q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(x, zero), zero, q);
        _mm512_storeu_si512(xr + i, q);
    }
    requantisePortable(is + i, exponent + i, n - i, xr + i);
}
QRN_MPEGAUDIO_AVX512_END
#endif

using RequantiseLines = void (*)(const int32_t*, const int32_t*, int, int32_t*);

RequantiseLines chooseRequantiseLines(bool allowVector)
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (allowVector && __builtin_cpu_supports("avx512f")) {
        static const PowFloatTable table;
        g_PowFloat = &table;
        return requantiseFloat16;
    }
#endif
    return requantisePortable;
}

// Alias reduction across one subband boundary: the eight butterflies between the last
// lines of the lower subband (lo[0], lo[-1], ...) and the first of the upper (hi[0],
// hi[1], ...), each product sum rounded once at the shift by 31 and saturated.
void aliasBoundaryPortable(int32_t* lo, int32_t* hi, const int32_t* cs, const int32_t* ca)
{
    for (int i = 0; i < 8; ++i) {
        const int32_t a = lo[-i];
        const int32_t c = hi[i];
        lo[-i] = saturate32((int64_t(a) * cs[i] - int64_t(c) * ca[i] + (int64_t(1) << 30)) >> 31);
        hi[i] = saturate32((int64_t(c) * cs[i] + int64_t(a) * ca[i] + (int64_t(1) << 30)) >> 31);
    }
}

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// The eight butterflies of a boundary as the eight 64-bit lanes; the same integer
// arithmetic as the portable version.
__attribute__((target("avx512f"))) void aliasBoundaryAvx512(int32_t* lo, int32_t* hi, const int32_t* cs,
                                                            const int32_t* ca)
{
    const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i a = _mm512_permutexvar_epi64(
        reverse, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo - 7))));
    const __m512i c = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)));
    const __m512i s = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs)));
    const __m512i k = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ca)));
    const __m512i half = _mm512_set1_epi64(int64_t(1) << 30);
    const __m512i low = _mm512_set1_epi64(-INT32_MAX);
    const __m512i high = _mm512_set1_epi64(INT32_MAX);
    __m512i l = _mm512_srai_epi64(_mm512_add_epi64(_mm512_sub_epi64(_mm512_mul_epi32(a, s), _mm512_mul_epi32(c, k)), half), 31);
    __m512i h = _mm512_srai_epi64(_mm512_add_epi64(_mm512_add_epi64(_mm512_mul_epi32(c, s), _mm512_mul_epi32(a, k)), half), 31);
    l = _mm512_min_epi64(_mm512_max_epi64(l, low), high);
    h = _mm512_min_epi64(_mm512_max_epi64(h, low), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo - 7), _mm512_cvtepi64_epi32(_mm512_permutexvar_epi64(reverse, l)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi), _mm512_cvtepi64_epi32(h));
}
QRN_MPEGAUDIO_AVX512_END
#endif

using AliasBoundary = void (*)(int32_t*, int32_t*, const int32_t*, const int32_t*);

AliasBoundary chooseAliasBoundary(bool allowVector)
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (allowVector && __builtin_cpu_supports("avx512f")) {
        return aliasBoundaryAvx512;
    }
#endif
    return aliasBoundaryPortable;
}

// Mid/side decoding of lines [0, n): left = (m + s) / sqrt 2, right = (m - s) / sqrt 2,
// each product rounded at the shift by 31.
void midSidePortable(int32_t* l, int32_t* r, int n)
{
    for (int i = 0; i < n; ++i) {
        const int32_t m = l[i];
        const int32_t s = r[i];
        l[i] = mulQ31(wrapAdd(m, s), kMidSideFactor);
        r[i] = mulQ31(wrapSub(m, s), kMidSideFactor);
    }
}

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// Eight lines at a time in 64-bit lanes, the same integer arithmetic as the portable
// version.
__attribute__((target("avx512f"))) void midSideAvx512(int32_t* l, int32_t* r, int n)
{
    const __m512i factor = _mm512_set1_epi64(kMidSideFactor);
    const __m512i half = _mm512_set1_epi64(int64_t(1) << 30);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
        const __m512i sum = _mm512_cvtepi32_epi64(_mm256_add_epi32(m, s));
        const __m512i diff = _mm512_cvtepi32_epi64(_mm256_sub_epi32(m, s));
        const __m512i left = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(sum, factor), half), 31);
        const __m512i right = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(diff, factor), half), 31);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + i), _mm512_cvtepi64_epi32(left));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), _mm512_cvtepi64_epi32(right));
    }
    midSidePortable(l + i, r + i, n - i);
}
QRN_MPEGAUDIO_AVX512_END
#endif

using MidSide = void (*)(int32_t*, int32_t*, int);

MidSide chooseMidSide(bool allowVector)
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (allowVector && __builtin_cpu_supports("avx512f")) {
        return midSideAvx512;
    }
#endif
    return midSidePortable;
}

ImdctLong g_ImdctLong = chooseImdctLong(true);
ImdctGranule g_ImdctGranule = chooseImdctGranule(true);
MidSide g_MidSide = chooseMidSide(true);
RequantiseLines g_RequantiseLines = chooseRequantiseLines(true);
AliasBoundary g_AliasBoundary = chooseAliasBoundary(true);

inline int32_t mulTruncQ31(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t(a) * b) >> 31); }

}  // namespace

uint32_t LayerThreeDecoder::BitReader::peek(int n) const
{
    const uint64_t word = loadBigEndian64(buf + (pos >> 3)) << (pos & 7);
    return static_cast<uint32_t>(word >> (64 - n));
}

void LayerThreeDecoder::selectKernels(bool allowVector)
{
    g_ImdctLong = chooseImdctLong(allowVector);
    g_ImdctGranule = chooseImdctGranule(allowVector);
    g_MidSide = chooseMidSide(allowVector);
    g_AliasBoundary = chooseAliasBoundary(allowVector);
    g_RequantiseLines = chooseRequantiseLines(allowVector);
}

LayerThreeDecoder::LayerThreeDecoder()
{
    LayerThreeTables::get();
    Reset();
}

void LayerThreeDecoder::Reset()
{
    std::memset(m_Overlap, 0, sizeof(m_Overlap));
    std::memset(m_Sf, 0, sizeof(m_Sf));
    m_Reservoir.reset();
}

bool LayerThreeDecoder::readSideInfo(InputBitStream& bs, const FrameParams& fr, SideInfo& si)
{
    const bool lsf = fr.version != 1;
    const int nch = fr.stereo == 2 ? 2 : 1;
    std::memset(&si, 0, sizeof(si));
    if (lsf) {
        si.main_data_begin = static_cast<uint16_t>(bs.GetBits(8));
        bs.SkipBits(nch == 1 ? 1 : 2);
    } else {
        si.main_data_begin = static_cast<uint16_t>(bs.GetBits(9));
        bs.SkipBits(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch) {
            for (int band = 0; band < 4; ++band) {
                si.scfsi[ch][band] = static_cast<uint8_t>(bs.GetBit());
            }
        }
    }
    const bool rate8000 = fr.version == 2 && fr.sampling_frequency == 2;
    for (int gr = 0; gr < (lsf ? 1 : 2); ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            GranuleChannel& gc = si.gr[gr][ch];
            gc.part2_3_length = static_cast<uint16_t>(bs.GetBits(12));
            gc.big_values = static_cast<uint16_t>(bs.GetBits(9));
            gc.global_gain = static_cast<int16_t>(static_cast<int>(bs.GetBits(8)) - 210);
            gc.scalefac_compress = static_cast<uint16_t>(bs.GetBits(lsf ? 9 : 4));
            gc.window_switching = static_cast<uint8_t>(bs.GetBit());
            if (gc.window_switching) {
                gc.block_type = static_cast<uint8_t>(bs.GetBits(2));
                gc.mixed_block = static_cast<uint8_t>(bs.GetBit());
                gc.table_select[0] = static_cast<uint8_t>(bs.GetBits(5));
                gc.table_select[1] = static_cast<uint8_t>(bs.GetBits(5));
                for (int w = 0; w < 3; ++w) {
                    gc.subblock_gain[w] = static_cast<uint8_t>(bs.GetBits(3));
                }
                if (gc.block_type == 0) {
                    return false;
                }
                const bool shortRegions = gc.block_type == 2 && (!gc.mixed_block || rate8000);
                gc.region0_count = shortRegions ? 8 : 7;
                gc.region1_count = shortRegions ? 12 : 13;
            } else {
                for (int r = 0; r < 3; ++r) {
                    gc.table_select[r] = static_cast<uint8_t>(bs.GetBits(5));
                }
                gc.region0_count = static_cast<uint8_t>(bs.GetBits(4));
                gc.region1_count = static_cast<uint8_t>(bs.GetBits(3));
            }
            if (!lsf) {
                gc.preflag = static_cast<uint8_t>(bs.GetBit());
            }
            gc.scalefac_mult = bs.GetBit() ? 4 : 2;
            gc.count1table_select = static_cast<uint8_t>(bs.GetBit());
        }
    }
    return true;
}

void LayerThreeDecoder::readScaleFactorsMpeg1(BitReader& br, const GranuleChannel& gc, const uint8_t* scfsi, int gr,
                                              ScaleFactors& sf)
{
    const int slen1 = kSlen[0][gc.scalefac_compress & 15];
    const int slen2 = kSlen[1][gc.scalefac_compress & 15];
    if (gc.window_switching && gc.block_type == 2) {
        int sfb = 0;
        if (gc.mixed_block) {
            for (; sfb < 8; ++sfb) {
                sf.l[sfb] = static_cast<uint8_t>(br.get(slen1));
            }
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            const int len = sfb < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w) {
                sf.s[sfb][w] = static_cast<uint8_t>(br.get(len));
            }
        }
        sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
        return;
    }
    static const int kGroups[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g) {
        if (gr == 1 && scfsi[g]) {
            continue;
        }
        const int len = g < 2 ? slen1 : slen2;
        for (int sfb = kGroups[g]; sfb < kGroups[g + 1]; ++sfb) {
            sf.l[sfb] = static_cast<uint8_t>(br.get(len));
        }
    }
    sf.l[21] = 0;
}

void LayerThreeDecoder::readScaleFactorsLsf(BitReader& br, const GranuleChannel& gc, bool intensityChannel,
                                            ScaleFactors& sf, int& intensityScale)
{
    int slen[4] = {0, 0, 0, 0};
    int blockNumber;
    int sfc = gc.scalefac_compress;
    if (intensityChannel) {
        intensityScale = sfc & 1;
        sfc >>= 1;
        if (sfc < 180) {
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = (sfc % 36) % 6;
            blockNumber = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc % 64) >> 4;
            slen[1] = (sfc % 16) >> 2;
            slen[2] = sfc % 4;
            blockNumber = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            blockNumber = 5;
        }
    } else if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc % 16) >> 2;
        slen[3] = sfc % 4;
        blockNumber = 0;
    } else if (sfc < 500) {
        sfc -= 400;
        slen[0] = (sfc >> 2) / 5;
        slen[1] = (sfc >> 2) % 5;
        slen[2] = sfc % 4;
        blockNumber = 1;
    } else {
        sfc -= 500;
        slen[0] = sfc / 3;
        slen[1] = sfc % 3;
        blockNumber = 2;
    }
    const bool shortBlocks = gc.window_switching && gc.block_type == 2;
    const int kind = shortBlocks ? (gc.mixed_block ? 2 : 1) : 0;
    const uint8_t* counts = kLsfPartitions[blockNumber][kind];
    uint8_t values[40] = {};
    int n = 0;
    for (int p = 0; p < 4; ++p) {
        for (int j = 0; j < counts[p] && n < 40; ++j) {
            values[n++] = static_cast<uint8_t>(br.get(slen[p]));
        }
    }
    std::memset(&sf, 0, sizeof(sf));
    if (kind == 0) {
        std::memcpy(sf.l, values, 21);
    } else {
        int at = 0;
        int sfb = 0;
        if (kind == 2) {
            std::memcpy(sf.l, values, 6);
            at = 6;
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            for (int w = 0; w < 3; ++w) {
                sf.s[sfb][w] = values[at++];
            }
        }
    }
}

namespace {

// The linbits that follow a value of 15 (in tables that have them), then the value's
// sign bit when it is not zero.
inline void readEscapeAndSign(uint64_t& window, int& used, int linbits, int32_t& v)
{
    if (linbits != 0 && v == 15) {
        v += static_cast<int32_t>(window >> (64 - linbits));
        window <<= linbits;
        used += linbits;
    }
    const int hasSign = v != 0;
    const int32_t mask = -static_cast<int32_t>((window >> 63) & static_cast<uint64_t>(hasSign));
    v = (v ^ mask) - mask;
    window <<= hasSign;
    used += hasSign;
}

// One pair the first-level table does not resolve on its own: a code longer than the
// table (walked through the nodes) or a value of 15 followed by linbits. Reads from
// window, which it advances together with used.
void decodePairSlow(uint64_t& window, int& used, uint32_t f, const uint16_t* nodes, int linbits, int32_t& x,
                    int32_t& y)
{
    if (f != 0) {
        const int n = static_cast<int>(fastCodeBits(f));
        x = static_cast<int32_t>(fastValues(f) >> 4);
        y = static_cast<int32_t>(fastValues(f) & 15u);
        window <<= n;
        used += n;
    } else {
        uint32_t node = nodes[0];
        while (node & 0x8000u) {
            const int n = static_cast<int>(node & 7u);
            node = nodes[((node >> 3) & 0x3FFu) + static_cast<uint32_t>(window >> (64 - n))];
            window <<= n;
            used += n;
        }
        x = static_cast<int32_t>((node >> 8) & 0x7Fu);
        y = static_cast<int32_t>(node & 0xFFu);
    }
    readEscapeAndSign(window, used, linbits, x);
    readEscapeAndSign(window, used, linbits, y);
}

// A 64-bit bit buffer over the main data that holds 56 to 63 bits after each refill.
// The refill's load address is known one refill ahead, so only the shifts of the
// buffer chain one code to the next.
struct RefillReader {
    const uint8_t* base;
    const uint8_t* next;  // 8 x (next - base) is the stream position of the buffer's end
    uint64_t bits = 0;    // most significant first
    uint32_t count = 0;   // bits held

    RefillReader(const uint8_t* buf, uint64_t pos) : base(buf), next(buf + (pos >> 3))
    {
        refill();
        skip(static_cast<uint32_t>(pos & 7));
    }
    void refill()
    {
        bits |= loadBigEndian64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void skip(uint32_t n)
    {
        bits <<= n & 63u;
        count -= n;
    }
    uint64_t position() const { return static_cast<uint64_t>(next - base) * 8 - count; }
};

// The big-value pairs of lines [i, limit) of one region. A pair the table resolves
// shifts the buffer once, by its code and sign bits together, and its signs are taken
// off that chain without branches (whether a value is zero is not predictable). One
// pair takes at most 19 + 2 x (13 + 1) bits; without linbits at most 21, and two pairs
// are read per refill.
template <bool kLinbits>
int decodePairs(RefillReader& rd, const uint32_t* fast, const uint16_t* nodes, int linbits, int i, int limit,
                int32_t* is)
{
    constexpr int kPairsPerRefill = kLinbits ? 1 : 2;
    while (i < limit) {
        rd.refill();
        for (int pair = 0; pair < kPairsPerRefill && i < limit; ++pair, i += 2) {
            const uint32_t f = fast[rd.bits >> (64 - kHuffmanFastBits)];
            int32_t x;
            int32_t y;
            if (f != 0 && (!kLinbits || (f & kHuffmanEscape) == 0)) {
                x = static_cast<int32_t>(fastValues(f) >> 4);
                y = static_cast<int32_t>(fastValues(f) & 15u);
                const uint64_t signs = rd.bits << fastCodeBits(f);
                const int32_t xMask = -static_cast<int32_t>(signs >> 63);
                const int32_t yMask = -static_cast<int32_t>((signs << (x != 0)) >> 63);
                x = (x ^ xMask) - xMask;
                y = (y ^ yMask) - yMask;
                rd.skip(fastTotalBits(f));
            } else {
                uint64_t window = rd.bits;
                int used = 0;
                decodePairSlow(window, used, f, nodes, linbits, x, y);
                rd.skip(static_cast<uint32_t>(used));
            }
            is[i] = x;
            is[i + 1] = y;
        }
    }
    return i;
}

}  // namespace

int LayerThreeDecoder::decodeHuffman(BitReader& br, uint64_t end, const GranuleChannel& gc, const SfBandIndex& sfb,
                                     bool rate8000, int32_t* is)
{
    const int bvEnd = 2 * std::min<int>(gc.big_values, 288);
    int region1;
    int region2 = kLines;
    if (gc.window_switching && gc.block_type == 2) {
        region1 = rate8000 ? 72 : 36;
    } else if (gc.window_switching) {
        region1 = sfb.l[gc.region0_count + 1];
    } else {
        region1 = sfb.l[gc.region0_count + 1];
        const int i2 = gc.region0_count + gc.region1_count + 2;
        region2 = i2 > 22 ? kLines : sfb.l[i2];
    }
    region1 = std::min(region1, bvEnd);
    region2 = std::max(region1, std::min(region2, bvEnd));
    const int limits[3] = {region1, region2, bvEnd};

    RefillReader rd(br.buf, br.pos);
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const HuffmanTable& table = kBigValueTables[gc.table_select[region] & 31];
        const int limit = limits[region];
        if (table.nodes == nullptr) {
            for (; i < limit; ++i) {
                is[i] = 0;
            }
            continue;
        }
        const uint32_t* fast = bigValueFastTable(gc.table_select[region]);
        if (table.linbits == 0) {
            i = decodePairs<false>(rd, fast, table.nodes, 0, i, limit, is);
        } else {
            i = decodePairs<true>(rd, fast, table.nodes, table.linbits, i, limit, is);
        }
    }

    // Count1 codes are at most 6 bits: the fast table resolves every one of them.
    const uint32_t* quad = count1FastTable(gc.count1table_select);
    while (i <= kLines - 4 && rd.position() < end) {
        rd.refill();
        const uint32_t f = quad[rd.bits >> (64 - kHuffmanFastBits)];
        uint64_t signs = rd.bits << fastCodeBits(f);
        int32_t v[4];
        for (int k = 0; k < 4; ++k) {
            const int present = static_cast<int>((fastValues(f) >> (3 - k)) & 1u);
            const int32_t negative = static_cast<int32_t>((signs >> 63) & static_cast<uint64_t>(present));
            v[k] = present - 2 * negative;
            signs <<= present;
        }
        rd.skip(fastTotalBits(f));
        if (rd.position() > end) {
            break;  // the quadruple ran past the channel's data: dropped
        }
        is[i] = v[0];
        is[i + 1] = v[1];
        is[i + 2] = v[2];
        is[i + 3] = v[3];
        i += 4;
    }
    br.pos = rd.position();
    return i;
}

int LayerThreeDecoder::requantise(const GranuleChannel& gc, const ScaleFactors& sf, const int32_t* is, int nz,
                                  int32_t* xr)
{
    const SfBandIndex& b = *m_Bands;
    const int gain = gc.global_gain;
    const int mult = gc.scalefac_mult;
    // First the exponent of every line, band by band, then all lines in one pass.
    alignas(64) int32_t exponent[kLines];
    auto band = [&](int from, int to, int a) {
        to = std::min(to, nz);
        for (int i = from; i < to; ++i) {
            exponent[i] = a;
        }
    };
    if (gc.window_switching && gc.block_type == 2) {
        int sfb = 0;
        if (gc.mixed_block) {
            for (int l = 0; l < m_MixedLongBands && b.l[l] < nz; ++l) {
                band(b.l[l], b.l[l + 1], gain - mult * (sf.l[l] + gc.preflag * kPretab[l]));
            }
            sfb = 3;
        }
        for (; sfb < 13 && 3 * b.s[sfb] < nz; ++sfb) {
            const int width = b.s[sfb + 1] - b.s[sfb];
            const int base = 3 * b.s[sfb];
            for (int w = 0; w < 3; ++w) {
                band(base + w * width, base + (w + 1) * width,
                     gain - 8 * gc.subblock_gain[w] - mult * sf.s[sfb][w]);
            }
        }
    } else {
        for (int l = 0; l < 22 && b.l[l] < nz; ++l) {
            band(b.l[l], b.l[l + 1], gain - mult * (sf.l[l] + gc.preflag * kPretab[l]));
        }
    }
    g_RequantiseLines(is, exponent, nz, xr);
    std::fill(xr + nz, xr + kLines, 0);
    return nz;
}

namespace {

void midSideTruncated(int32_t* left, int32_t* right, int from, int to)
{
    for (int i = from; i < to; ++i) {
        const int32_t m = left[i];
        const int32_t s = right[i];
        left[i] = mulTruncQ31(wrapAdd(m, s), kMidSideFactor);
        right[i] = mulTruncQ31(wrapSub(m, s), kMidSideFactor);
    }
}

// One band above the intensity bound: the left channel carries the signal, both sides
// get it scaled by the factors of the band's intensity position. Position 7 (and, for
// MPEG-1, anything above the ratio table) marks a band without intensity processing.
void intensityBand(int32_t* left, int32_t* right, int from, int to, int pos, bool ms, bool lsf, int intensityScale)
{
    const LayerThreeTables& t = LayerThreeTables::get();
    if (pos == 7 || (!lsf && pos > 7)) {
        if (ms) {
            midSideTruncated(left, right, from, to);
        }
        return;
    }
    int32_t kl;
    int32_t kr;
    if (lsf) {
        kl = t.lsfIntensity[intensityScale][pos & 31][0];
        kr = t.lsfIntensity[intensityScale][pos & 31][1];
    } else {
        kl = t.isRatio[pos];
        kr = (1 << 28) - kl;
    }
    for (int i = from; i < to; ++i) {
        const int32_t v = left[i];
        left[i] = mulQ28(v, kl);
        right[i] = mulQ28(v, kr);
    }
}

}  // namespace

void LayerThreeDecoder::intensityLong(int sfbFrom, int sfbTo, bool ms, bool lsf, int intensityScale)
{
    const SfBandIndex& b = *m_Bands;
    for (int sfb = sfbFrom; sfb < sfbTo; ++sfb) {
        const int pos = m_Sf[1].l[sfb < 21 ? sfb : 20];
        intensityBand(m_Xr[0], m_Xr[1], b.l[sfb], b.l[sfb + 1], pos, ms, lsf, intensityScale);
    }
}

void LayerThreeDecoder::intensityShort(int sfbFrom, int window, bool ms, bool lsf, int intensityScale)
{
    const SfBandIndex& b = *m_Bands;
    for (int sfb = sfbFrom; sfb < 13; ++sfb) {
        const int width = b.s[sfb + 1] - b.s[sfb];
        const int from = 3 * b.s[sfb] + window * width;
        const int pos = m_Sf[1].s[sfb < 12 ? sfb : 11][window];
        intensityBand(m_Xr[0], m_Xr[1], from, from + width, pos, ms, lsf, intensityScale);
    }
}

namespace {

bool anyNonZero(const int32_t* x, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (x[i] != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void LayerThreeDecoder::stereo(const FrameParams& fr, const GranuleChannel& right, int intensityScale)
{
    const bool ms = (fr.mode_ext & 2) != 0;
    const bool intensity = (fr.mode_ext & 1) != 0;
    const bool lsf = fr.version != 1;
    const int nz = std::max(m_Nz[0], m_Nz[1]);
    int32_t* l = m_Xr[0];
    int32_t* r = m_Xr[1];
    if (!intensity) {
        if (ms) {
            g_MidSide(l, r, nz);
        }
        m_Nz[0] = m_Nz[1] = nz;
        return;
    }
    const SfBandIndex& b = *m_Bands;
    if (right.window_switching && right.block_type == 2) {
        const int shortFrom = right.mixed_block ? 3 : 0;
        bool shortNonZero = false;
        for (int w = 0; w < 3; ++w) {
            int bound = shortFrom;
            for (int sfb = 12; sfb >= shortFrom; --sfb) {
                const int width = b.s[sfb + 1] - b.s[sfb];
                const int from = 3 * b.s[sfb] + w * width;
                if (anyNonZero(r, from, from + width)) {
                    bound = sfb + 1;
                    break;
                }
            }
            if (bound > shortFrom) {
                shortNonZero = true;
            }
            if (ms) {
                for (int sfb = shortFrom; sfb < bound; ++sfb) {
                    const int width = b.s[sfb + 1] - b.s[sfb];
                    const int from = 3 * b.s[sfb] + w * width;
                    midSideTruncated(l, r, from, from + width);
                }
            }
            intensityShort(bound, w, ms, lsf, intensityScale);
        }
        if (right.mixed_block) {
            int bound = m_MixedLongBands;
            if (!shortNonZero) {
                bound = 0;
                for (int sfb = m_MixedLongBands - 1; sfb >= 0; --sfb) {
                    if (anyNonZero(r, b.l[sfb], b.l[sfb + 1])) {
                        bound = sfb + 1;
                        break;
                    }
                }
            }
            if (ms) {
                midSideTruncated(l, r, 0, b.l[bound]);
            }
            intensityLong(bound, m_MixedLongBands, ms, lsf, intensityScale);
        }
    } else {
        int bound = 0;
        for (int sfb = 21; sfb >= 0; --sfb) {
            if (b.l[sfb] < m_Nz[1] && anyNonZero(r, b.l[sfb], b.l[sfb + 1])) {
                bound = sfb + 1;
                break;
            }
        }
        if (ms) {
            midSideTruncated(l, r, 0, b.l[bound]);
        }
        intensityLong(bound, 22, ms, lsf, intensityScale);
    }
    m_Nz[0] = m_Nz[1] = kLines;
}

void LayerThreeDecoder::hybrid(const GranuleChannel& gc, int ch)
{
    const LayerThreeTables& t = LayerThreeTables::get();
    const SfBandIndex& b = *m_Bands;
    int32_t* xr = m_Xr[ch];
    int nz = m_Nz[ch];
    const bool shortBlocks = gc.window_switching && gc.block_type == 2;

    if (shortBlocks) {
        int32_t tmp[kLines];
        const int first = gc.mixed_block ? 3 : 0;
        const int begin = 3 * b.s[first];
        for (int sfb = first; sfb < 13; ++sfb) {
            const int width = b.s[sfb + 1] - b.s[sfb];
            const int base = 3 * b.s[sfb];
            for (int w = 0; w < 3; ++w) {
                for (int j = 0; j < width; ++j) {
                    tmp[base + 3 * j + w] = xr[base + w * width + j];
                }
            }
        }
        std::memcpy(xr + begin, tmp + begin, sizeof(int32_t) * (kLines - begin));
        nz = kLines;
    }

    // Alias reduction between adjacent subbands (only the first boundary of mixed blocks).
    const int lastBoundary = shortBlocks ? (gc.mixed_block ? 1 : 0) : SBLIMIT - 1;
    for (int sb = 1; sb <= lastBoundary && SSLIMIT * sb - 8 < nz; ++sb) {
        g_AliasBoundary(xr + SSLIMIT * sb - 1, xr + SSLIMIT * sb, t.cs, t.ca);
        nz = std::max(nz, std::min(kLines, SSLIMIT * sb + 8));
    }

    // A mixed block (also of block type 1 or 3) takes the first two subbands with the
    // normal window: those granules go subband by subband.
    const bool oneWindow = !(gc.window_switching && (gc.block_type == 2 || gc.mixed_block));
    if (oneWindow && g_ImdctGranule != nullptr) {
        const int slot = gc.block_type == 0 ? 0 : gc.block_type == 1 ? 1 : 2;
        g_ImdctGranule(xr, nz, slot, m_Overlap[ch], m_Hybrid[ch]);
        return;
    }
    for (int sb = 0; sb < SBLIMIT; ++sb) {
        alignas(64) int32_t res[48];  // 36 values, room for the vector kernels
        const int32_t* in = xr + SSLIMIT * sb;
        const int type = (gc.window_switching && gc.mixed_block && sb < 2) ? 0 : gc.block_type;
        if (SSLIMIT * sb >= nz || (type != 2 && !anyNonZero(in, 0, SSLIMIT))) {
            for (int i = 0; i < SSLIMIT; ++i) {
                int32_t v = m_Overlap[ch][i][sb];
                if ((sb & 1) && (i & 1)) {
                    v = -v;
                }
                m_Hybrid[ch][i][sb] = v;
                m_Overlap[ch][i][sb] = 0;
            }
            continue;
        }
        if (type == 2) {
            std::memset(res, 0, sizeof(res));
            for (int w = 0; w < 3; ++w) {
                int32_t x[6];
                int32_t z[6];
                for (int k = 0; k < 6; ++k) {
                    x[k] = in[3 * k + w];
                }
                for (int j = 0; j < 6; ++j) {
                    z[j] = imdctDot(x, t.dct6[j], 6);
                }
                int32_t y[12];
                for (int i = 0; i < 3; ++i) {
                    y[i] = z[i + 3];
                    y[i + 9] = -z[i];
                }
                for (int i = 3; i < 9; ++i) {
                    y[i] = -z[8 - i];
                }
                for (int i = 0; i < 12; ++i) {
                    res[6 + 6 * w + i] = saturate32(int64_t(res[6 + 6 * w + i]) + mulQ31(y[i], t.window[2][i]));
                }
            }
        } else {
            g_ImdctLong(in, t.imdctLong[type == 0 ? 0 : type == 1 ? 1 : 2], res);
        }
        for (int i = 0; i < SSLIMIT; ++i) {
            int32_t v = saturate32(int64_t(res[i]) + m_Overlap[ch][i][sb]);
            if ((sb & 1) && (i & 1)) {
                v = -v;
            }
            m_Hybrid[ch][i][sb] = v;
            m_Overlap[ch][i][sb] = res[SSLIMIT + i];
        }
    }
}

LayerThreeDecoder::Result LayerThreeDecoder::decode(InputBitStream& bs, const FrameParams& fr, SynthesisFilter& synth,
                                                    OutputBuffer& out)
{
    const bool lsf = fr.version != 1;
    const int nch = fr.stereo == 2 ? 2 : 1;
    const int granules = lsf ? 1 : 2;
    const bool rate8000 = fr.version == 2 && fr.sampling_frequency == 2;
    SideInfo si;
    if (!readSideInfo(bs, fr, si)) {
        return Result::Forbidden;
    }
    m_Bands = &sf_band_index[(fr.version == 1 ? 3 : fr.version == 2 ? 6 : 0) + (fr.sampling_frequency % 3)];
    m_MixedLongBands = lsf ? 6 : 8;

    // This frame's main data goes into the reservoir behind what earlier frames left.
    const int sideBytes = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    int mainBytes = static_cast<int>(fr.frameBytes()) - 4 - (fr.error_protection ? 2 : 0) - sideBytes;
    mainBytes = std::max(0, std::min(mainBytes, static_cast<int>(bs.BytesLeft())));
    const uint64_t frameStart = m_Reservoir.writePos();
    m_Reservoir.append(bs.GetBuffer() + bs.GetByteIndex(), static_cast<uint32_t>(mainBytes));

    const uint64_t readByte = (m_Reservoir.readBit() + 7) >> 3;
    m_Reservoir.setReadBit(readByte * 8);
    const int64_t held = static_cast<int64_t>(frameStart) - static_cast<int64_t>(readByte);
    if (held < si.main_data_begin) {
        return Result::NoMainData;
    }
    const uint64_t start = frameStart - si.main_data_begin;
    if (start > m_Reservoir.writePos() || m_Reservoir.writePos() - start > Reservoir::kSize) {
        return Result::Inconsistent;
    }
    const uint32_t length = static_cast<uint32_t>(m_Reservoir.writePos() - start);
    m_Reservoir.copyOut(start, m_Main);
    std::memset(m_Main + length, 0, kMainPadding);
    BitReader br{m_Main, 0};
    const uint64_t total = uint64_t(length) * 8;

    const bool intensityStereo = nch == 2 && fr.mode == 1 && (fr.mode_ext & 1);
    int16_t pcm[2 * SSLIMIT * SBLIMIT];
    for (int gr = 0; gr < granules; ++gr) {
        int intensityScale = 0;
        for (int ch = 0; ch < nch; ++ch) {
            if (br.pos > total) {
                return Result::Inconsistent;
            }
            GranuleChannel& gc = si.gr[gr][ch];
            const uint64_t part2Start = br.pos;
            if (lsf) {
                readScaleFactorsLsf(br, gc, intensityStereo && ch == 1, m_Sf[ch], intensityScale);
                gc.preflag = (!(intensityStereo && ch == 1) && gc.scalefac_compress >= 500) ? 1 : 0;
            } else {
                readScaleFactorsMpeg1(br, gc, si.scfsi[ch], gr, m_Sf[ch]);
            }
            const uint64_t end = part2Start + gc.part2_3_length;
            const int nz = br.pos < end ? decodeHuffman(br, end, gc, *m_Bands, rate8000, m_Is) : 0;
            br.pos = end;
            m_Nz[ch] = requantise(gc, m_Sf[ch], m_Is, nz, m_Xr[ch]);
        }
        if (nch == 2 && fr.mode == 1 && (fr.mode_ext & 3) != 0) {
            stereo(fr, si.gr[gr][1], intensityScale);
        }
        for (int ch = 0; ch < nch; ++ch) {
            hybrid(si.gr[gr][ch], ch);
        }
        for (int t = 0; t < SSLIMIT; ++t) {
            for (int ch = 0; ch < nch; ++ch) {
                synth.Synthesize(m_Hybrid[ch][t], ch, pcm + ch * SSLIMIT * SBLIMIT + t * SBLIMIT, kTimeFracBits);
            }
        }
        out.Write(pcm, SSLIMIT, nch);
    }
    m_Reservoir.setReadBit(start * 8 + br.pos);
    return Result::Decoded;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
