// Inner loops of the synthesis filterbank: the matrixing (32 subband samples to the 64
// V values) and the windowing (V history to 32 PCM samples). A portable version and,
// where the processor has them, vector versions are chosen once when the tables are
// built. Used only by SynthesisFilter.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_SYNTHESISKERNELS_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_SYNTHESISKERNELS_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

// Q31 cosines of the odd parts of the 32-, 16-, 8-, 4- and 2-point DCT, row-major.
struct SynthCosines {
    alignas(32) int32_t odd32[16 * 16];
    alignas(32) int32_t odd16[8 * 8];
    // The same two matrices transposed, for the vector kernels (column k of row p).
    alignas(32) int32_t odd32T[16 * 16];
    alignas(32) int32_t odd16T[8 * 8];
    alignas(32) int32_t odd8[4 * 4];
    alignas(32) int32_t odd4[2 * 2];
    int32_t odd2[1];
    // For the 8-lane matrixing, in 64-bit lanes, row k holding the coefficients of
    // input k: the odd outputs cos((2k+1)(2p+1) pi/64) and the even outputs
    // cos((2k+1) p pi/32) of the 32-point DCT-II, p = 0..15.
    alignas(64) int64_t oddRows[16 * 16];
    alignas(64) int64_t evenRows[16 * 16];
    // The synthesis window widened to 64-bit lanes for the vector windowing.
    alignas(64) int64_t window64[512];
    // The same rows and window in single precision for the 16-lane kernels, which keep
    // the V history as floats (in the ring's 32-bit words).
    alignas(64) float oddRowsFloat[16 * 16];
    alignas(64) float evenRowsFloat[16 * 16];
    alignas(64) float windowFloat[512];
};
extern SynthCosines g_SynthCos;

// Computes V[0..63] of one synthesis step into v.
extern void (*matrixToRing)(const int32_t* samples, int32_t* v);
// Windows the V ring at offset into 32 PCM samples; fracBits is the format of V.
extern void (*windowRing)(const int32_t* ring, int32_t offset, const int32_t* window, int16_t* out, int fracBits);

// Chooses the matrixing and windowing kernels (vector versions only when allowVector
// is set and the processor has them).
void selectSynthesisKernel(bool allowVector = true);

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
