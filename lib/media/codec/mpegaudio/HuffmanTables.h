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

// First-level lookups derived from the node tables on first use, indexed by the next
// kHuffmanFastBits bits. An entry holds, for a code of at most that many bits, the code
// length plus one sign bit per non-zero value (bits 0..7, where a variable shift reads
// it without masking), the code length (8..15) and the values (16..23: (x << 4) | y, or
// vwxy for count1); kHuffmanEscape marks a pair with a 15 in a table with linbits,
// whose linbits come before the signs. A longer code gives 0: the node table has to be
// walked.
constexpr int kHuffmanFastBits = 8;
constexpr uint32_t kHuffmanEscape = 1u << 24;
inline uint32_t fastTotalBits(uint32_t f) { return f & 0xFFu; }
inline uint32_t fastCodeBits(uint32_t f) { return (f >> 8) & 0xFFu; }
inline uint32_t fastValues(uint32_t f) { return (f >> 16) & 0xFFu; }
const uint32_t* bigValueFastTable(int tableSelect);  // nullptr for tables without codes
const uint32_t* count1FastTable(int select);

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
