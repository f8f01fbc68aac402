#include "lib/media/codec/mpegaudio/HuffmanTables.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

constexpr int kFastBits = 8;

// Walks the node table with the bits of pattern (kFastBits wide, most significant
// first); the entry (see HuffmanTables.h) when a leaf is reached within them, else 0.
// escapeOn15 marks pairs with a value of 15 in tables that have linbits.
uint32_t resolve(const uint16_t* nodes, uint32_t pattern, bool quad, bool escapeOn15)
{
    uint32_t node = nodes[0];
    uint32_t used = 0;
    while (node & 0x8000u) {
        const uint32_t n = node & 7u;
        if (used + n > static_cast<uint32_t>(kFastBits)) {
            return 0;
        }
        const uint32_t bits = (pattern >> (kFastBits - used - n)) & ((1u << n) - 1u);
        node = nodes[((node >> 3) & 0x3FFu) + bits];
        used += n;
    }
    uint32_t value;
    uint32_t signs;
    bool escape = false;
    if (quad) {
        value = node & 15u;
        signs = static_cast<uint32_t>(__builtin_popcount(value));
    } else {
        const uint32_t x = (node >> 8) & 15u;
        const uint32_t y = node & 15u;
        value = (x << 4) | y;
        signs = (x != 0) + (y != 0);
        escape = escapeOn15 && (x == 15 || y == 15);
    }
    return (escape ? kHuffmanEscape : 0u) | (value << 16) | (used << 8) | (used + signs);
}

struct FastTables {
    uint32_t bigValues[32][1 << kFastBits];
    uint32_t count1[2][1 << kFastBits];

    FastTables()
    {
        for (int t = 0; t < 32; ++t) {
            for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
                bigValues[t][p] = kBigValueTables[t].nodes != nullptr ? resolve(kBigValueTables[t].nodes, p, false, kBigValueTables[t].linbits != 0) : 0;
            }
        }
        for (int t = 0; t < 2; ++t) {
            for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
                count1[t][p] = resolve(kCount1Tables[t], p, true, false);
            }
        }
    }
};

const FastTables& fastTables()
{
    static const FastTables tables;
    return tables;
}

}  // namespace

const uint32_t* bigValueFastTable(int tableSelect)
{
    const int t = tableSelect & 31;
    return kBigValueTables[t].nodes != nullptr ? fastTables().bigValues[t] : nullptr;
}

const uint32_t* count1FastTable(int select)
{
    return fastTables().count1[select & 1];
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
