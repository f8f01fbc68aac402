// Polyphase synthesis filterbank shared by all three layers: turns 32 subband samples
// (Q28) of one channel into 32 PCM samples. The decode driver owns one instance with
// the V history of both channels; the layer decoders call Synthesize once per channel
// and time slot. The cosine tables are built once at start-up (InitSynthesisTables).
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_SYNTHESISFILTER_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_SYNTHESISFILTER_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

// Prints the start-up line and builds the matrixing cosines. Called once by the
// decoder thread before anything is decoded.
void InitSynthesisTables();

class SynthesisFilter {
public:
    SynthesisFilter();

    // Zeroes both V rings and sets both offsets back to 64.
    void Reset();

    // One synthesis step of channel ch: samples are 32 subband values with fracBits
    // fractional bits (28 for layers I and II; layer III passes 26 for headroom), out
    // receives 32 PCM samples.
    void Synthesize(const int32_t* samples, int ch, int16_t* out, int fracBits = 28);

    // Builds the cosine tables if that has not happened yet (no start-up line).
    static void ensureTables();

    static const int32_t kWindow[512];

private:
    alignas(32) int32_t m_V[2][1024];
    int32_t m_Offset[2];
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
