// Constant tables of the layer I and II decoders: the scale factors, the layer I
// dequantisation factors, the layer II quantisation classes and allocation tables.
// Built once on first use; never changed afterwards.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_LAYERONETWOTABLES_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_LAYERONETWOTABLES_H

#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

struct LayerOneTwoTables {
    int32_t I_II_denormalization_table[64];  // Q28, entry 63 = 0 (no allocation)
    int32_t layerOneFactor[16];              // Q28, entry nb-1 = 2^nb / (2^nb - 1)
    int32_t classOffset[18];                 // Q28 offset D, index class + 1
    int32_t classFactorMinusOne[18];         // Q31 factor C minus 1, index class + 1
    AllocTable tables[5];                    // ISO tables a, b, c, d and the LSF table

    static const LayerOneTwoTables& get();
};

// Chooses the layer II allocation table of a frame (MPEG-1 by bit rate per channel and
// sample rate; the low sampling rates always use the LSF table).
const AllocTable& chooseLayerTwoTable(int version, int sampleRate, int bitrateKbps, int channels);

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
