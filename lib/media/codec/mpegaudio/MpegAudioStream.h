// Decodes a whole MPEG audio stream with the decode driver, the way the MPEG file
// player feeds it: a block per frame, garbage before a header skipped, a damaged frame
// stepped over by one byte, the last frame confirmed by a copy of its header. The
// stream comes from memory or, frame by frame through a bounded window, from a source
// such as a file. Used by the command-line decoder, the tests, the fuzzer and the
// benchmark; the player itself drives MpegAudioDriver directly.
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

    // Fills buffer with up to capacity bytes of the stream; 0 at its end.
    using Source = std::function<size_t(uint8_t* buffer, size_t capacity)>;

    // Decodes data[0..size) to the end. ID3v2 tags at the start and an ID3v1 tag at the
    // end are passed over.
    Stats decode(const uint8_t* data, size_t size, const Sink& sink);
    // The same for a stream read from source; memory use does not grow with its length.
    Stats decode(const Source& source, const Sink& sink);

    MpegAudioDriver& driver() { return m_Driver; }

private:
    class Window;
    Stats decode(Window& window, const Sink& sink);

    MpegAudioDriver m_Driver;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
