// Constant tables of the layer III decoder: scale-factor bands, scale-factor lengths
// and partitions, the x^(4/3) power table, intensity ratios, alias-reduction and IMDCT
// coefficients. Built once (InitImdctTables at start-up, or on first use).
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_LAYERTHREETABLES_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_LAYERTHREETABLES_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

// Builds the layer III cosine tables; called once by the decoder thread.
void InitImdctTables();

struct SfBandIndex {
    int16_t l[23];
    int16_t s[14];
};

// Rows: MPEG-2 22050, 24000, 16000; MPEG-1 44100, 48000, 32000; MPEG-2.5 11025, 12000, 8000.
extern const SfBandIndex sf_band_index[9];
extern const int32_t MPEG_pow2tab4[4];
extern const uint8_t kPretab[22];
extern const uint8_t kSlen[2][16];
extern const uint8_t kLsfPartitions[6][3][4];

constexpr int kPowTableSize = 8207;
constexpr int32_t kMidSideFactor = 0x5A82799D;  // 1/sqrt(2), Q31

struct LayerThreeTables {
    uint32_t pow43[kPowTableSize];     // x^(4/3) as exponent (bits 27..31) and mantissa
    int32_t isRatio[7];                // MPEG-1 intensity: ratio / (1 + ratio), Q28
    int32_t lsfIntensity[2][32][2];    // low sampling rates: [scale][position][left, right], Q28
    int32_t cs[8];                     // alias reduction, Q31
    int32_t ca[8];
    int32_t imdctCos[74];              // cos((2i+1)pi/72) i < 72, then 1.0 and 0, Q31
    int32_t imdct12[12][6];            // 12-point transform, Q31
    int32_t dct18[18][18];             // 18-point DCT-IV behind the 36-point IMDCT, Q31
    // The 36-point IMDCT of a long block with its window folded in, per window (block
    // types 0, 1 and 3): entry [k][i] is window[i] times the cosine of input k for
    // output i, rounded to Q31, widened to 64-bit lanes, outputs padded to 40.
    alignas(64) int64_t imdctLong[3][18][40];
    int32_t dct6[6][6];                // 6-point DCT-IV behind the 12-point IMDCT, Q31
    int32_t window[4][36];             // windows of block types 0..3 (2: 12 short taps), Q31

    static const LayerThreeTables& get();
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
