// Shared limits, number helpers and the frame parameter record of the MPEG audio
// decoder. Everything in this folder includes it; the frame parameters are filled by
// the decode driver from each header and read by the layer decoders and the player.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIODEFS_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIODEFS_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

constexpr int SBLIMIT = 32;                 // subbands of the polyphase filterbank
constexpr int SSLIMIT = 18;                 // samples per subband and layer III granule
constexpr int MAX_SAMPLES_PER_FRAME = 1152; // stereo pairs of the longest frame

// One entry of a layer II allocation table row, indexed by the allocation value.
struct AllocEntry {
    uint16_t steps;          // number of quantisation steps
    uint8_t bitsPerSample;   // bits of one (ungrouped) sample
    uint8_t codeBits;        // bits of the code read (of the group when grouped)
    uint8_t grouping;        // 3: three separate codes per granule, else one grouped code
    uint8_t quantClass;      // index into the class offset/factor tables (minus one)
};

// A layer II allocation table: per subband a row of up to 16 entries; entry 0 gives
// the width of the allocation field in its codeBits.
struct AllocTable {
    const AllocEntry (*rows)[16];
    uint8_t sblimit;
};

// Parameters of the last accepted frame header and the values derived from it.
struct FrameParams {
    uint8_t version = 0;          // 0 MPEG-2, 1 MPEG-1, 2 MPEG-2.5
    uint8_t layer = 0;            // 1..3 (4 for the reserved code)
    uint8_t error_protection = 0; // 1 when a CRC word follows the header
    uint8_t bitrate_index = 0;
    uint8_t sampling_frequency = 0;
    uint8_t padding = 0;
    uint8_t extension = 0;        // private bit
    uint8_t mode = 0;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    uint8_t mode_ext = 0;
    uint8_t copyright = 0;
    uint8_t original = 0;
    uint8_t emphasis = 0;
    const AllocTable* alloc = nullptr;
    uint8_t stereo = 0;           // channels
    uint8_t sblimit = 32;
    uint8_t slot_bits = 8;
    uint8_t actual_mode = 0;
    uint16_t samples_per_frame = 0;
    uint16_t sample_rate = 0;
    uint16_t bitrate_kbps = 0;
    uint16_t jsbound = 32;
    int32_t crc = 0;

    // Frame length in bytes, header included.
    uint32_t frameBytes() const
    {
        if (sample_rate == 0 || slot_bits == 0) {
            return 0;
        }
        const uint32_t slots = static_cast<uint32_t>(samples_per_frame) * 1000u * bitrate_kbps /
                               (static_cast<uint32_t>(slot_bits) * sample_rate);
        return (slot_bits / 8u) * (slots + padding);
    }
};

// Fixed-point helpers. Q28 samples, Q31 constants; 64-bit products rounded to nearest.
inline int32_t mulShiftRound(int32_t a, int32_t b, int shift)
{
    const int64_t p = static_cast<int64_t>(a) * b;
    return static_cast<int32_t>((p + (int64_t(1) << (shift - 1))) >> shift);
}

inline int32_t mulQ31(int32_t a, int32_t b) { return mulShiftRound(a, b, 31); }
inline int32_t mulQ28(int32_t a, int32_t b) { return mulShiftRound(a, b, 28); }

// Additions whose overflow on damaged data must wrap instead of being undefined.
inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t saturate32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < -INT32_MAX) {
        return -INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
