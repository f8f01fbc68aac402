#include "lib/media/codec/mpegaudio/SynthesisKernels.h"

#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

inline int32_t satAdd(int32_t a, int32_t b) { return saturate32(int64_t(a) + b); }
inline int32_t satSub(int32_t a, int32_t b) { return saturate32(int64_t(a) - b); }

// Sum of products accumulated in 64 bits (wrapping only on damaged data), rounded at
// the shift by 31.
inline int32_t dotQ31(const int32_t* x, const int32_t* c, int n)
{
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
void matrixPortable(const int32_t* samples, int32_t* v)
{
    int32_t x[32];
    Dct<32>::run(samples, x, 1);
    for (int i = 0; i < 16; ++i) {
        v[i] = x[16 + i];
        v[48 + i] = -x[i];
    }
    v[16] = 0;
    for (int i = 17; i < 48; ++i) {
        v[i] = -x[48 - i];
    }
}

inline int16_t toPcm(int64_t acc, int fracBits)
{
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

}  // namespace

void (*matrixToRing)(const int32_t*, int32_t*) = matrixPortable;
void (*windowRing)(const int32_t*, int32_t, const int32_t*, int16_t*, int) = windowPortable;

void selectSynthesisKernel()
{
    matrixToRing = matrixPortable;
    windowRing = windowPortable;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
