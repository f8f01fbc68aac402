/*
 * Supplies the constant data for layer III decoding: band boundaries, scale-factor layouts and
 * fixed-point coefficients for requantisation, stereo, alias reduction and the IMDCT. The small
 * tables are literals, while the larger ones are computed in floating point and stored as
 * integers. One shared LayerThreeTables object is filled on the first call of get and handed out
 * as const from then on. Within that fill the cosine table comes first, because the transform
 * matrices are looked up from it, and the windowed long transform comes last, because it
 * multiplies those matrices by the windows.
 */
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"

#include <cmath>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

const SfBandIndex sf_band_index[9] = {
    // MPEG-2, 22050 Hz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    // MPEG-2, 24000 Hz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    // MPEG-2, 16000 Hz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    // MPEG-1, 44100 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    // MPEG-1, 48000 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    // MPEG-1, 32000 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    // MPEG-2.5, 11025 Hz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    // MPEG-2.5, 12000 Hz
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    // MPEG-2.5, 8000 Hz
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};

// 2^(i/4), Q30.
const int32_t MPEG_pow2tab4[4] = {1073741824, 1276901417, 1518500250, 1805811301};

// Per-band boost of the long scale factors, applied when preflag is set.
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Scale-factor bit widths by scalefac_compress, row 0 for the lower bands and row 1 for the upper:
// value 12 gives 3 and 2 bits.
const uint8_t kSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Scale-factor bands per partition for the low sampling rates, by scalefac_compress
// range (rows 0-2 normal, 3-5 second channel of intensity stereo) and block kind
// (long, short, mixed).
const uint8_t kLsfPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

namespace {

// Saturates because 1.0 would be 2^31, one more than int32_t holds.
int32_t toQ31(double v)
{
    if (v >= 1.0) {
        return 0x7FFFFFFF;
    }
    if (v <= -1.0) {
        return static_cast<int32_t>(0x80000001u);
    }
    return static_cast<int32_t>(0.5 + v * 2147483648.0);
}

// Three integer bits remain beside the sign, so 1.0 is exact here (268435456), unlike in Q31.
int32_t toQ28(double v) { return static_cast<int32_t>(std::lround(v * 268435456.0)); }

// cos(n * pi / 72) for odd n, through the tabulated cos((2i+1) pi / 72).
int32_t cosOdd72(const int32_t* cosTable, int n)
{
    // n must be odd and non-negative. The cosine repeats after 144 and is symmetric about 72, so n
    // = 75 folds to 69 and reads entry 34.
    n %= 144;
    return n < 72 ? cosTable[n / 2] : cosTable[(144 - n) / 2];
}

void buildPowTable(LayerThreeTables& t)
{
    // Zero is set apart because its logarithm is not finite.
    t.pow43[0] = 0;
    for (int x = 1; x < kPowTableSize; ++x) {
        const double v = std::pow(static_cast<double>(x), 4.0 / 3.0);
        int e = static_cast<int>(std::floor(std::log2(v)));
        double m = std::round(std::ldexp(v, 25 - e));
        if (m < 33554432.0) {  // log2 rounding below an exact power of two
            --e;
            m = std::round(std::ldexp(v, 25 - e));
        }
        // Packs a float: exponent in the top 5 bits, mantissa below, value = m * 2^(e - 25). For x
        // = 8 the value 16 gives e = 4 and m = 2^25. A mantissa rounded up to 2^26 still fits
        // under bit 27.
        t.pow43[x] = (static_cast<uint32_t>(e) << 27) | static_cast<uint32_t>(m);
    }
}

void buildStereoTables(LayerThreeTables& t)
{
    for (int pos = 0; pos < 7; ++pos) {
        const double a = pos * M_PI / 12.0;
        // Equals tan(a) / (1 + tan(a)), but stays finite at position 6, where the tangent has its
        // pole and the ratio becomes 1. Position 3 gives one half.
        t.isRatio[pos] = toQ28(std::sin(a) / (std::sin(a) + std::cos(a)));
    }
    for (int scale = 0; scale < 2; ++scale) {
        const double io = scale == 0 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
        for (int pos = 0; pos < 32; ++pos) {
            double left = 1.0;
            double right = 1.0;
            // Odd positions attenuate the left channel, even ones the right, and 0 neither. With
            // scale 1, position 3 gives left = 0.5 and position 4 gives right = 0.5.
            if (pos & 1) {
                left = std::pow(io, (pos + 1) / 2);
            } else if (pos != 0) {
                right = std::pow(io, pos / 2);
            }
            t.lsfIntensity[scale][pos][0] = toQ28(left);
            t.lsfIntensity[scale][pos][1] = toQ28(right);
        }
    }
    static const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        // Normalising makes cs^2 + ca^2 = 1, so each alias butterfly is a rotation that keeps the
        // energy.
        const double norm = std::sqrt(1.0 + ci[i] * ci[i]);
        t.cs[i] = toQ31(1.0 / norm);
        t.ca[i] = toQ31(ci[i] / norm);
    }
}

void buildImdctTables(LayerThreeTables& t)
{
    for (int i = 0; i < 72; ++i) {
        t.imdctCos[i] = toQ31(std::cos((2 * i + 1) * M_PI / 72.0));
    }
    t.imdctCos[72] = 0x7FFFFFFF;
    t.imdctCos[73] = 0;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 6; ++j) {
            // The 12-point angle (2i + 7)(2j + 1) pi / 24 with both parts scaled by 3, to share
            // the pi / 72 table: i = j = 0 gives n = 21, entry 10.
            const int n = ((21 + 6 * i) * (2 * j + 1)) % 144;
            if (n == 0) {
                t.imdct12[i][j] = 0x7FFFFFFF;
            } else if (n == 36 || n == 108) {
                t.imdct12[i][j] = 0;
            } else {
                t.imdct12[i][j] = n < 72 ? t.imdctCos[n / 2] : t.imdctCos[(144 - n) / 2];
            }
        }
    }
    for (int j = 0; j < 18; ++j) {
        for (int k = 0; k < 18; ++k) {
            t.dct18[j][k] = cosOdd72(t.imdctCos, (2 * j + 1) * (2 * k + 1));
        }
    }
    for (int j = 0; j < 6; ++j) {
        for (int k = 0; k < 6; ++k) {
            // The factor 3 turns the 6-point transform's pi / 24 steps into pi / 72 steps.
            t.dct6[j][k] = cosOdd72(t.imdctCos, 3 * (2 * j + 1) * (2 * k + 1));
        }
    }
    // Indexed by block type. Types 1 and 3 are time mirrors, joining a long slope to a short one
    // through a flat part and zeros; type 2 has only 12 taps.
    for (int i = 0; i < 36; ++i) {
        const int32_t longTap = toQ31(std::sin((i + 0.5) * M_PI / 36.0));
        t.window[0][i] = longTap;
        t.window[1][i] = i < 18 ? longTap
                                : i < 24 ? 0x7FFFFFFF
                                         : i < 30 ? toQ31(std::sin((i - 18 + 0.5) * M_PI / 12.0)) : 0;
        t.window[3][i] = i < 6 ? 0
                               : i < 12 ? toQ31(std::sin((i - 6 + 0.5) * M_PI / 12.0))
                                        : i < 18 ? 0x7FFFFFFF : longTap;
        t.window[2][i] = i < 12 ? toQ31(std::sin((i + 0.5) * M_PI / 12.0)) : 0;
    }
    // Output i of the 36-point transform is +z[i + 9] (i < 9), -z[26 - i] (i < 27) or
    // -z[i - 27] of the 18-point DCT-IV z.
    static const int kWindowOfSlot[3] = {0, 1, 3};
    // Slots skip block type 2, which has no 36-point transform, so type 3 is found in slot 2.
    for (int slot = 0; slot < 3; ++slot) {
        const int32_t* win = t.window[kWindowOfSlot[slot]];
        for (int k = 0; k < 18; ++k) {
            // Rows run to 40 entries, a multiple of eight; the last four are zero.
            for (int i = 0; i < 40; ++i) {
                int64_t c = 0;
                if (i < 9) {
                    c = t.dct18[i + 9][k];
                } else if (i < 27) {
                    c = -int64_t(t.dct18[26 - i][k]);
                } else if (i < 36) {
                    c = -int64_t(t.dct18[i - 27][k]);
                }
                const int64_t product = i < 36 ? c * win[i] : 0;
                // Q31 times Q31 is Q62; adding half a unit before the shift rounds back to Q31.
                // The 64-bit c keeps the product from overflowing.
                t.imdctLong[slot][k][i] = (product + (int64_t(1) << 30)) >> 31;
            }
        }
    }
}

LayerThreeTables* build()
{
    static LayerThreeTables tables;
    buildPowTable(tables);
    buildStereoTables(tables);
    buildImdctTables(tables);
    return &tables;
}

}  // namespace

const LayerThreeTables& LayerThreeTables::get()
{
    // The static initialiser runs build once, even when several threads make the first call
    // together.
    static const LayerThreeTables* tables = build();
    return *tables;
}

void InitImdctTables()
{
    // Builds every table, not just the IMDCT ones, so a call up front spares the first user of get
    // that cost. Repeated calls do nothing more.
    LayerThreeTables::get();
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
