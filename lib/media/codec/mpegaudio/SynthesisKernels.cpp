/*
 * Computes one synthesis step in integer or single-precision arithmetic. A matrixing kernel folds
 * 32 subband values into a 32-point DCT-II and spreads the result over 64 V values; a windowing
 * kernel then sums sixteen weighted runs of the V ring into 32 PCM samples. Callers reach both
 * through two function pointers that selectSynthesisKernel sets as a pair, because the pair must
 * agree on the number format of the ring: integers for the portable and AVX2 kernels, floats for
 * the AVX-512 ones. The cosines in g_SynthCos have to be filled before the first matrixing.
 */
#include "lib/media/codec/mpegaudio/SynthesisKernels.h"

#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"

#include "lib/media/codec/mpegaudio/VectorSupport.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// Saturates so that folding two full-scale values keeps its sign and fits the 32-bit operands of
// dotQ31.
inline int32_t satAdd(int32_t a, int32_t b) { return saturate32(int64_t(a) + b); }
inline int32_t satSub(int32_t a, int32_t b) { return saturate32(int64_t(a) - b); }

// Sum of products accumulated in 64 bits (wrapping only on damaged data), rounded at
// the shift by 31.
inline int32_t dotQ31(const int32_t* x, const int32_t* c, int n)
{
    // Half of 2^31, so the final shift rounds to nearest: a product sum of 3 * 2^30 gives (4 *
    // 2^30) >> 31 = 2. The sum is unsigned because signed overflow would be undefined.
    uint64_t acc = uint64_t(1) << 30;
    for (int k = 0; k < n; ++k) {
        acc += static_cast<uint64_t>(int64_t(x[k]) * c[k]);
    }
    return saturate32(static_cast<int64_t>(acc) >> 31);
}

// DCT-II of size N, X[m] = sum S[k] cos((2k+1) m pi / 2N), written to out[m * stride].
template <int N>
struct Dct {
    static const int32_t* odd();
    // Splits the outputs by parity. Inputs k and N-1-k share a cosine for even m and differ in its
    // sign for odd m, so odd outputs need just the differences, and even ones are a half-size DCT
    // of the sums. Doubling the stride puts each level in its place: Dct<32> with stride 1 fills
    // 1, 3, .. 31, the next levels 2, 6, .. 30, then 4, 12, 20, 28, then 8 and 24, then 16, and
    // Dct<1> fills 0.
    static void run(const int32_t* in, int32_t* out, int stride)
    {
        constexpr int H = N / 2;
        int32_t sum[H];
        int32_t diff[H];
        for (int k = 0; k < H; ++k) {
            sum[k] = satAdd(in[k], in[N - 1 - k]);
            diff[k] = satSub(in[k], in[N - 1 - k]);
        }
        const int32_t* c = odd();
        for (int p = 0; p < H; ++p) {
            out[(2 * p + 1) * stride] = dotQ31(diff, c + p * H, H);
        }
        Dct<H>::run(sum, out, 2 * stride);
    }
};

// Ends the recursion: the one sum left is X[0], whose cosines are all 1, so it needs no scaling.
template <>
struct Dct<1> {
    static void run(const int32_t* in, int32_t* out, int) { out[0] = in[0]; }
};

template <> const int32_t* Dct<32>::odd() { return g_SynthCos.odd32; }
template <> const int32_t* Dct<16>::odd() { return g_SynthCos.odd16; }
template <> const int32_t* Dct<8>::odd() { return g_SynthCos.odd8; }
template <> const int32_t* Dct<4>::odd() { return g_SynthCos.odd4; }
template <> const int32_t* Dct<2>::odd() { return g_SynthCos.odd2; }

// V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64) expressed through X of the DCT-II:
// V[0..15] = X[16..31], V[16] = 0, V[17..47] = -X[31..1], V[48..63] = -X[0..15].
// V from the 32 DCT outputs.
inline void dctToV(const int32_t* x, int32_t* v)
{
    for (int i = 0; i < 16; ++i) {
        v[i] = x[16 + i];
        v[48 + i] = -x[i];
    }
    v[16] = 0;
    for (int i = 17; i < 48; ++i) {
        v[i] = -x[48 - i];
    }
}

void matrixPortable(const int32_t* samples, int32_t* v)
{
    int32_t x[32];
    Dct<32>::run(samples, x, 1);
    dctToV(x, v);
}

inline int16_t toPcm(int64_t acc, int fracBits)
{
    // Rounds twice, first to 13 fractional bits, then to whole PCM steps. With fracBits 28, an acc
    // of 2^40 becomes 4096 and then (4096 + 4096) >> 13 = 1, so a half rounds up. The clamp must
    // precede the cast, which would drop the high bits of a louder value.
    int64_t v = (acc + (int64_t(1) << (fracBits - 1))) >> fracBits;
    v = (v + (1 << 12)) >> 13;
    if (v > 32767) {
        return 32767;
    }
    if (v < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// Output j sums sixteen products: in each of eight 128-word steps, one word from the run at the
// step's start and one from the run 96 words on. Just the start of a run is masked, so offset must
// be a multiple of 32: the highest start is then 992 and its run ends at 1023, inside the ring.
void windowPortable(const int32_t* ring, int32_t offset, const int32_t* window, int16_t* out, int fracBits)
{
    int64_t acc[32] = {};
    for (int i = 0; i < 8; ++i) {
        const int32_t* a = ring + ((offset + 128 * i) & 1023);
        const int32_t* b = ring + ((offset + 128 * i + 96) & 1023);
        const int32_t* w = window + 64 * i;
        for (int j = 0; j < 32; ++j) {
            acc[j] += int64_t(a[j]) * w[j] + int64_t(b[j]) * w[32 + j];
        }
    }
    for (int j = 0; j < 32; ++j) {
        out[j] = toPcm(acc[j], fracBits);
    }
}

#ifdef QRN_MPEGAUDIO_AVX2

// Odd part of size 2H: out[(2p+1) * stride] = sum_k diff[k] * c[p][k], with the
// transposed matrix cT (row k holds c[0..H-1][k]); four 64-bit sums per vector.
template <int H>
__attribute__((target("avx2"))) void oddPartAvx2(const int32_t* diff, const int32_t* cT, int32_t* out, int stride)
{
    // H must be a multiple of 4: 16 takes four accumulators, 8 takes two.
    constexpr int G = H / 4;
    __m256i acc[G];
    for (int g = 0; g < G; ++g) {
        acc[g] = _mm256_set1_epi64x(int64_t(1) << 30);
    }
    for (int k = 0; k < H; ++k) {
        const __m256i x = _mm256_set1_epi32(diff[k]);
        for (int g = 0; g < G; ++g) {
            // _mm256_mul_epi32 multiplies the signed low halves of the 64-bit lanes, so the
            // coefficients are widened first. The load needs the 16-byte alignment that the
            // tables' alignas(32) provides.
            const __m256i c = _mm256_cvtepi32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(cT + k * H + 4 * g)));
            acc[g] = _mm256_add_epi64(acc[g], _mm256_mul_epi32(x, c));
        }
    }
    alignas(32) int64_t sums[H];
    for (int g = 0; g < G; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4 * g), acc[g]);
    }
    // AVX2 has no arithmetic right shift for 64-bit lanes, so shift and saturation are done one
    // value at a time, as in dotQ31.
    for (int p = 0; p < H; ++p) {
        out[(2 * p + 1) * stride] = saturate32(sums[p] >> 31);
    }
}

template <int N>
__attribute__((target("avx2"))) void splitAvx2(const int32_t* in, int32_t* sum, int32_t* diff)
{
    for (int k = 0; k < N / 2; ++k) {
        sum[k] = satAdd(in[k], in[N - 1 - k]);
        diff[k] = satSub(in[k], in[N - 1 - k]);
    }
}

// Does the two largest odd parts in vectors and leaves the 8-point rest to the scalar template.
// The strides 1, 2 and 4 are those the recursion of Dct<32> would pass, so x is filled in the same
// places as in matrixPortable.
__attribute__((target("avx2"))) void matrixAvx2(const int32_t* samples, int32_t* v)
{
    int32_t x[32];
    int32_t sum[16];
    int32_t diff[16];
    splitAvx2<32>(samples, sum, diff);
    oddPartAvx2<16>(diff, g_SynthCos.odd32T, x, 1);
    int32_t sum2[8];
    int32_t diff2[8];
    splitAvx2<16>(sum, sum2, diff2);
    oddPartAvx2<8>(diff2, g_SynthCos.odd16T, x, 2);
    Dct<8>::run(sum2, x, 4);
    dctToV(x, v);
}

// Ignores the window argument and reads window64 instead, so both tables must hold the same
// values. The ring loads make no demand on alignment; the window loads need 32 bytes, which the
// table's alignment and steps of four 64-bit values keep.
__attribute__((target("avx2"))) void windowAvx2(const int32_t* ring, int32_t offset, const int32_t*, int16_t* out,
                                                int fracBits)
{
    __m256i acc[8];
    for (int g = 0; g < 8; ++g) {
        acc[g] = _mm256_setzero_si256();
    }
    const int64_t* window = g_SynthCos.window64;
    for (int i = 0; i < 8; ++i) {
        const int32_t* a = ring + ((offset + 128 * i) & 1023);
        const int32_t* b = ring + ((offset + 128 * i + 96) & 1023);
        const int64_t* w = window + 64 * i;
        for (int g = 0; g < 8; ++g) {
            const __m256i va = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * g)));
            const __m256i vb = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * g)));
            const __m256i wa = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 4 * g));
            const __m256i wb = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 32 + 4 * g));
            acc[g] = _mm256_add_epi64(acc[g], _mm256_add_epi64(_mm256_mul_epi32(va, wa), _mm256_mul_epi32(vb, wb)));
        }
    }
    alignas(32) int64_t sums[32];
    for (int g = 0; g < 8; ++g) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4 * g), acc[g]);
    }
    for (int j = 0; j < 32; ++j) {
        out[j] = toPcm(sums[j], fracBits);
    }
}

QRN_MPEGAUDIO_AVX512_BEGIN
// Single-precision kernels with sixteen lanes. The matrixing folds the inputs into sums
// and differences of S[k] and S[31-k] and takes the even and the odd DCT outputs as two
// 16 x 16 products; the V history holds floats. The windowing sums in single precision
// and rounds once to 16 bits, saturating. Float keeps 24 bits of every product, far more
// than the 16 bits of the output, and costs half the multiplications of the 64-bit
// integer lanes.
__attribute__((target("avx512f"))) void matrixFloat16(const int32_t* samples, int32_t* ring)
{
    // Lines S[31] up with S[0], S[30] with S[1] and so on. Converting to float before the fold
    // makes saturation unnecessary.
    const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512 a = _mm512_cvtepi32_ps(_mm512_loadu_si512(samples));
    const __m512 b = _mm512_cvtepi32_ps(_mm512_permutexvar_epi32(reverse, _mm512_loadu_si512(samples + 16)));
    alignas(64) float sum[16];
    alignas(64) float diff[16];
    _mm512_store_ps(sum, _mm512_add_ps(a, b));
    _mm512_store_ps(diff, _mm512_sub_ps(a, b));
    __m512 even = _mm512_setzero_ps();
    __m512 odd = _mm512_setzero_ps();
    __m512 even2 = _mm512_setzero_ps();
    __m512 odd2 = _mm512_setzero_ps();
    // Two rows per pass go to separate accumulators, so that successive multiply-adds need not
    // wait for each other; the halves are joined after the loop.
    for (int k = 0; k < 16; k += 2) {
        even = _mm512_fmadd_ps(_mm512_set1_ps(sum[k]), _mm512_load_ps(g_SynthCos.evenRowsFloat + k * 16), even);
        odd = _mm512_fmadd_ps(_mm512_set1_ps(diff[k]), _mm512_load_ps(g_SynthCos.oddRowsFloat + k * 16), odd);
        even2 = _mm512_fmadd_ps(_mm512_set1_ps(sum[k + 1]), _mm512_load_ps(g_SynthCos.evenRowsFloat + k * 16 + 16),
                                even2);
        odd2 = _mm512_fmadd_ps(_mm512_set1_ps(diff[k + 1]), _mm512_load_ps(g_SynthCos.oddRowsFloat + k * 16 + 16),
                               odd2);
    }
    even = _mm512_add_ps(even, even2);
    odd = _mm512_add_ps(odd, odd2);
    // X[2p] = even[p], X[2p+1] = odd[p]: x0 = X[0..15], x1 = X[16..31].
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    // Indices from 16 up read the second operand: lanes 0 and 1 take even[8] and odd[8], which are
    // X[16] and X[17].
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512 x0 = _mm512_permutex2var_ps(even, low, odd);
    const __m512 x1 = _mm512_permutex2var_ps(even, high, odd);
    // V[0..15] = X[16..31], V[16] = 0, V[17..31] = -X[31..17], V[32..47] = -X[16..1],
    // V[48..63] = -X[0..15].
    const __m512 zero = _mm512_setzero_ps();
    const __m512i down = _mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i across = _mm512_setr_epi32(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    float* v = reinterpret_cast<float*>(ring);
    _mm512_storeu_ps(v, x1);
    // The mask clears lane 0 for V[16]; lane 1 reads lane 15 of x1, giving V[17] = -X[31].
    _mm512_storeu_ps(v + 16, _mm512_maskz_sub_ps(0xFFFE, zero, _mm512_permutexvar_ps(down, x1)));
    // Index 16 reads lane 0 of x1, giving V[32] = -X[16]; the other lanes run down x0 and end with
    // V[47] = -X[1].
    _mm512_storeu_ps(v + 32, _mm512_sub_ps(zero, _mm512_permutex2var_ps(x0, across, x1)));
    _mm512_storeu_ps(v + 48, _mm512_sub_ps(zero, x0));
}

__attribute__((target("avx512f"))) void windowFloat16(const int32_t* ring, int32_t offset, const int32_t*,
                                                      int16_t* out, int fracBits)
{
    const float* v = reinterpret_cast<const float*>(ring);
    const float* window = g_SynthCos.windowFloat;
    __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    __m512 acc2[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int i = 0; i < 8; ++i) {
        const float* a = v + ((offset + 128 * i) & 1023);
        const float* b = v + ((offset + 128 * i + 96) & 1023);
        const float* w = window + 64 * i;
        for (int g = 0; g < 2; ++g) {
            acc[g] = _mm512_fmadd_ps(_mm512_loadu_ps(a + 16 * g), _mm512_load_ps(w + 16 * g), acc[g]);
            acc2[g] = _mm512_fmadd_ps(_mm512_loadu_ps(b + 16 * g), _mm512_load_ps(w + 32 + 16 * g), acc2[g]);
        }
    }
    // The window is an integer table with 13 fractional bits beyond the samples' own.
    const __m512 scale = _mm512_set1_ps(1.0f / static_cast<float>(int64_t(1) << (fracBits + 13)));
    const __m512 lo = _mm512_set1_ps(-32768.0f);
    const __m512 hi = _mm512_set1_ps(32767.0f);
    for (int g = 0; g < 2; ++g) {
        __m512 r = _mm512_mul_ps(_mm512_add_ps(acc[g], acc2[g]), scale);
        // The narrowing below keeps just the low 16 bits, so 40000 would turn into -25536 without
        // this clamp. In the default rounding mode a tie goes to the even value, 2.5 to 2 where
        // toPcm gives 3, so results can differ by one step from the integer kernels.
        r = _mm512_min_ps(_mm512_max_ps(r, lo), hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), _mm512_cvtepi32_epi16(_mm512_cvtps_epi32(r)));
    }
}
QRN_MPEGAUDIO_AVX512_END

#endif

}  // namespace

// Portable until selectSynthesisKernel runs. Change both pointers together: a ring filled with
// floats is meaningless to an integer windowing kernel.
void (*matrixToRing)(const int32_t*, int32_t*) = matrixPortable;
void (*windowRing)(const int32_t*, int32_t, const int32_t*, int16_t*, int) = windowPortable;

void selectSynthesisKernel(bool allowVector)
{
    // Starting from the portable pair lets a call without allowVector undo an earlier choice.
    // Switching between integer and float kernels requires zeroed V rings, since zero words read
    // alike in both formats but older history does not. The pointers are plain globals, so no
    // other thread may be using them meanwhile.
    matrixToRing = matrixPortable;
    windowRing = windowPortable;
#ifdef QRN_MPEGAUDIO_AVX2
    if (!allowVector) {
        return;
    }
    if (__builtin_cpu_supports("avx2")) {
        matrixToRing = matrixAvx2;
        windowRing = windowAvx2;
    }
    // Tested last so that it replaces the AVX2 pair on processors that have both.
    if (__builtin_cpu_supports("avx512f")) {
        matrixToRing = matrixFloat16;
        windowRing = windowFloat16;
    }
#endif
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
