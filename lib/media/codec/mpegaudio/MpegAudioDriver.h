// The MPEG audio decode driver: finds and confirms frame headers in a block of file
// bytes, checks that the whole frame lies in the block, dispatches the frame to the
// layer decoders and collects its PCM. The MPEG file player owns one (m_Driver) and
// hands it one block per call; the driver keeps only the layer III reservoir and
// overlap, the synthesis history and the bit counter from frame to frame.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIODRIVER_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_MPEGAUDIODRIVER_H

#include "lib/media/codec/mpegaudio/InputBitStream.h"
#include "lib/media/codec/mpegaudio/LayerThreeDecoder.h"
#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"
#include "lib/media/codec/mpegaudio/OutputBuffer.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class MpegAudioDriver {
public:
    enum {
        kOk = 0,          // header read / frame decoded
        kNoOutput = 1,    // layer III main data not yet available
        kNeedMore = 2,    // more bytes needed
        kDamaged = 3,     // frame damaged
    };

    MpegAudioDriver();

    // Clears the overlap store, the synthesis history, have_header, the output buffer
    // and the reservoir; called after every jump in the stream.
    void Reset();

    // 0 when a confirmed header was read and its whole frame lies in the block, 2 when
    // more bytes are needed.
    int ReadHeader();
    int CheckEnoughRoom();

    // 0 decoded, 1 frame used without output, 3 damaged. Clears have_header.
    int DecodeFrame();

    // Accepts or refuses the header in header and fills the derived frame parameters.
    bool MPEG_hdr_to_frps(uint32_t header);
    // Confirms the candidate by the header test at its successor.
    bool CheckNextHeader();

    InputBitStream input_bit_stream;
    FrameParams fr_ps;
    uint32_t header_mark = 0;
    OutputBuffer output;
    bool have_header = false;

    // The 32 bits of the last header read.
    uint32_t lastHeader() const { return m_Header; }

private:
    uint32_t frameBits() const;

    LayerThreeDecoder m_LayerThree;
    SynthesisFilter m_Synthesis;
    uint32_t m_Header = 0;
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
