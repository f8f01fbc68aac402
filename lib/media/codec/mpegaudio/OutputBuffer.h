// The PCM of one decoded frame: up to 1152 stereo pairs of 16-bit samples. The layer
// decoders append blocks of 32 samples per channel with Write; the owner (the MPEG
// player) reads the first m_Index pairs and then takes the frame.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_OUTPUTBUFFER_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_OUTPUTBUFFER_H

#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class OutputBuffer {
public:
    // Appends num_samples x 32 pairs from block: channel 0 in block[0..575], channel 1
    // in block[576..1151]; a single channel goes to both sides of each pair.
    void Write(const int16_t* block, int num_samples, int channels);
    void TakeFrame() { m_Index = 0; }

    const int16_t* pairs() const { return m_Samples; }

    int16_t m_Samples[MAX_SAMPLES_PER_FRAME * 2] = {};
    uint16_t m_Index = 0;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
