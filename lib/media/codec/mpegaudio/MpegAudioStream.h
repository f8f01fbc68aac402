// Decodes a whole MPEG audio stream held in memory with the decode driver, the way the
// MPEG file player feeds it: a block per frame, garbage before a header skipped, a
// damaged frame stepped over by one byte. Used by the command-line decoder, the tests,
// the fuzzer and the benchmark; the player itself drives MpegAudioDriver directly.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIOSTREAM_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIOSTREAM_H

#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class MpegAudioStream {
public:
    struct Stats {
        uint32_t frames = 0;        // frames decoded to PCM
        uint32_t damaged = 0;       // frames refused by their layer decoder
        uint32_t withoutOutput = 0; // layer III frames whose main data was missing
        uint64_t skippedBytes = 0;  // bytes that belonged to no frame
        uint64_t pairs = 0;         // stereo pairs produced
    };

    // pairs: interleaved left/right samples of one frame; params: its header.
    using Sink = std::function<void(const int16_t* pairs, uint32_t count, const FrameParams& params)>;

    MpegAudioStream() = default;

    // Decodes data[0..size) to the end. ID3v2 tags at the start and an ID3v1 tag at the
    // end are passed over.
    Stats decode(const uint8_t* data, size_t size, const Sink& sink);

    MpegAudioDriver& driver() { return m_Driver; }

private:
    MpegAudioDriver m_Driver;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
