/*
 * Turns 32 subband samples of one channel into PCM by matrixing them into that channel's ring and
 * then windowing the ring. The cosine and window tables are shared by all filters and built once,
 * by whichever constructor or InitSynthesisTables call comes first. The ring and its offset
 * persist between calls, so Reset is needed when the stream jumps.
 */
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"
#include "lib/media/codec/mpegaudio/SynthesisKernels.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

std::once_flag g_TablesOnce;

// cos(n*pi/64) rounded to 9 decimals, then to Q31.
int32_t matrixCosine(int n)
{
    const double c = std::cos(n * M_PI / 64.0);
    const double v = std::round(c * 1e9) * 1e-9;
    // 1.0 does not fit in Q31, so it becomes the largest value; the first column of evenRows needs
    // this.
    if (v >= 1.0) {
        return 0x7FFFFFFF;
    }
    if (v <= -1.0) {
        return static_cast<int32_t>(0x80000001u);
    }
    return static_cast<int32_t>(0.5 + v * 2147483648.0);
}

// The matrixing splits the 32-point DCT into the odd outputs of sizes 32, 16, 8, 4 and
// 2; the odd part of size N uses cos((2k+1)(2p+1)pi/(2N)) for k, p < N/2.
void buildOddMatrix(int n, int32_t* out)
{
    // Angles are counted in units of pi/64, hence the scale: for n = 8 it is 4, and p = 1, k = 2
    // gives 5 * 3 * 4 = 60. The cosine repeats after 128 units, so the remainder changes nothing.
    const int half = n / 2;
    const int scale = 32 / n;
    for (int p = 0; p < half; ++p) {
        for (int k = 0; k < half; ++k) {
            out[p * half + k] = matrixCosine(((2 * k + 1) * (2 * p + 1) * scale) % 128);
        }
    }
}

void buildTables()
{
    buildOddMatrix(32, g_SynthCos.odd32);
    buildOddMatrix(16, g_SynthCos.odd16);
    buildOddMatrix(8, g_SynthCos.odd8);
    buildOddMatrix(4, g_SynthCos.odd4);
    buildOddMatrix(2, g_SynthCos.odd2);
    for (int p = 0; p < 16; ++p) {
        for (int k = 0; k < 16; ++k) {
            g_SynthCos.odd32T[k * 16 + p] = g_SynthCos.odd32[p * 16 + k];
        }
    }
    for (int p = 0; p < 8; ++p) {
        for (int k = 0; k < 8; ++k) {
            g_SynthCos.odd16T[k * 8 + p] = g_SynthCos.odd16[p * 8 + k];
        }
    }
    for (int i = 0; i < 512; ++i) {
        g_SynthCos.window64[i] = SynthesisFilter::kWindow[i];
        g_SynthCos.windowFloat[i] = static_cast<float>(SynthesisFilter::kWindow[i]);
    }
    // Row k holds the factors of input k for the odd outputs 2p+1 and the even outputs 2p of the
    // 32-point DCT: k = 1, p = 2 gives angles 15 and 12.
    for (int k = 0; k < 16; ++k) {
        for (int p = 0; p < 16; ++p) {
            g_SynthCos.oddRows[k * 16 + p] = matrixCosine(((2 * k + 1) * (2 * p + 1)) % 128);
            g_SynthCos.evenRows[k * 16 + p] = matrixCosine((2 * (2 * k + 1) * p) % 128);
            g_SynthCos.oddRowsFloat[k * 16 + p] = static_cast<float>(g_SynthCos.oddRows[k * 16 + p] / 2147483648.0);
            g_SynthCos.evenRowsFloat[k * 16 + p] = static_cast<float>(g_SynthCos.evenRows[k * 16 + p] / 2147483648.0);
        }
    }
    selectSynthesisKernel();
}

}  // namespace

SynthCosines g_SynthCos;

// Optional, as the constructor ensures the tables too.
void InitSynthesisTables()
{
    puts("MPEG-DECODER RUNNING WITH NEON/ASM SUPPORT");
    fflush(stdout);
    SynthesisFilter::ensureTables();
}

void SynthesisFilter::ensureTables()
{
    std::call_once(g_TablesOnce, buildTables);
}

SynthesisFilter::SynthesisFilter()
{
    ensureTables();
    Reset();
}

void SynthesisFilter::Reset()
{
    std::memset(m_V, 0, sizeof(m_V));
    // Synthesize steps back before writing, so the first block lands at offset 0.
    m_Offset[0] = 64;
    m_Offset[1] = 64;
}

void SynthesisFilter::Synthesize(const int32_t* samples, int ch, int16_t* out, int fracBits)
{
    ch &= 1;
    // Moves back 64 entries and wraps at 1024: 0 is followed by 960, then 896. Each channel has
    // its own offset, so the two may be processed in either order.
    const int32_t offset = (m_Offset[ch] - 64) & 1023;
    m_Offset[ch] = offset;
    int32_t* ring = m_V[ch];
    matrixToRing(samples, ring + offset);
    windowRing(ring, offset, kWindow, out, fracBits);
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
