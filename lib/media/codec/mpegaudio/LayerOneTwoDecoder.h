// Layer I and layer II audio data decoding: allocation, scale factors, CRC check,
// dequantisation and synthesis of one frame. The decode driver calls it from
// DecodeFrame with the bit reader standing behind the header and the CRC word.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_LAYERONETWODECODER_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_LAYERONETWODECODER_H

#include "lib/media/codec/mpegaudio/InputBitStream.h"
#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"
#include "lib/media/codec/mpegaudio/OutputBuffer.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class LayerOneTwoDecoder {
public:
    // headerBits are the 16 protected header bits (bit-rate index to emphasis).
    // Return true when decoded, false on a CRC mismatch (nothing written then).
    static bool decodeLayerOne(InputBitStream& bs, const FrameParams& fr, uint32_t headerBits,
                               SynthesisFilter& synth, OutputBuffer& out);
    static bool decodeLayerTwo(InputBitStream& bs, const FrameParams& fr, uint32_t headerBits,
                               SynthesisFilter& synth, OutputBuffer& out);
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
