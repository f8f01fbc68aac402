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

// First-level lookups derived from the node tables on first use: indexed by the next 8
// bits, (code length << 8) | (x << 4) | y (count1: | vwxy) for a code of at most 8
// bits, 0 when the code is longer and the node table has to be walked.
const uint16_t* bigValueFastTable(int tableSelect);  // nullptr for tables without codes
const uint16_t* count1FastTable(int select);

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
