#include "lib/media/codec/mpegaudio/HuffmanTables.h"

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

constexpr int kFastBits = 8;

// Walks the node table with the bits of pattern (kFastBits wide, most significant
// first); the entry when a leaf is reached within them, else 0.
uint16_t resolve(const uint16_t* nodes, uint32_t pattern, bool quad)
{
    uint32_t node = nodes[0];
    int used = 0;
    while (node & 0x8000u) {
        const int n = static_cast<int>(node & 7u);
        if (used + n > kFastBits) {
            return 0;
        }
        const uint32_t bits = (pattern >> (kFastBits - used - n)) & ((1u << n) - 1u);
        node = nodes[((node >> 3) & 0x3FFu) + bits];
        used += n;
    }
    const uint32_t value = quad ? (node & 15u) : ((((node >> 8) & 15u) << 4) | (node & 15u));
    return static_cast<uint16_t>((used << 8) | value);
}

struct FastTables {
    uint16_t bigValues[32][1 << kFastBits];
    uint16_t count1[2][1 << kFastBits];

    FastTables()
    {
        for (int t = 0; t < 32; ++t) {
            for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
                bigValues[t][p] = kBigValueTables[t].nodes != nullptr ? resolve(kBigValueTables[t].nodes, p, false) : 0;
            }
        }
        for (int t = 0; t < 2; ++t) {
            for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
                count1[t][p] = resolve(kCount1Tables[t], p, true);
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

const uint16_t* bigValueFastTable(int tableSelect)
{
    const int t = tableSelect & 31;
    return kBigValueTables[t].nodes != nullptr ? fastTables().bigValues[t] : nullptr;
}

const uint16_t* count1FastTable(int select)
{
    return fastTables().count1[select & 1];
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
