/*
 * Interleaves blocks that hold each channel separately into stereo pairs, placed behind those
 * already in the frame.
 */
#include "lib/media/codec/mpegaudio/OutputBuffer.h"

#include <cassert>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

void OutputBuffer::Write(const int16_t* block, int num_samples, int channels)
{
    assert(num_samples <= SSLIMIT && "num_samples <= SSLIMIT");
    assert(m_Index <= MAX_SAMPLES_PER_FRAME && "m_Index <= MAX_SAMPLES_PER_FRAME");
    assert(m_Index + num_samples * SBLIMIT <= MAX_SAMPLES_PER_FRAME &&
           "m_Index + num_samples*SBLIMIT <= MAX_SAMPLES_PER_FRAME");
    const int count = num_samples * SBLIMIT;
    // Without assertions, a block that would overrun the frame is dropped whole and m_Index stays:
    // after two blocks of 18 samples (2 * 576 = 1152 pairs) nothing more fits.
    if (num_samples < 0 || m_Index + count > MAX_SAMPLES_PER_FRAME) {
        return;
    }
    int16_t* out = m_Samples + 2 * m_Index;
    // Channel 1 starts at 576 even when the block holds fewer than 18 samples.
    const int16_t* right = channels == 2 ? block + SSLIMIT * SBLIMIT : block;
    for (int i = 0; i < count; ++i) {
        out[2 * i] = block[i];
        out[2 * i + 1] = right[i];
    }
    m_Index = static_cast<uint16_t>(m_Index + count);
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
