// Layer III Huffman tables as multi-level lookup tables of 16-bit nodes (see
// HuffmanTables.cpp for the node layout). Read by the layer III decoder.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_HUFFMANTABLES_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_HUFFMANTABLES_H

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

struct HuffmanTable {
    const uint16_t* nodes;  // nullptr: the table codes nothing (all values zero)
    uint8_t linbits;
};

extern const HuffmanTable kBigValueTables[32];
extern const uint16_t* const kCount1Tables[2];  // table A, table B

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
