#include "lib/media/codec/mpegaudio/LayerOneTwoTables.h"

#include <cmath>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// Quantisation classes of ISO/IEC 11172-3 Table 3-B.4: steps, bits per sample, bits
// of the code read, grouped.
struct QuantClass {
    uint16_t steps;
    uint8_t bits;
    uint8_t codeBits;
    bool grouped;
};
constexpr QuantClass kClasses[17] = {
    {3, 2, 5, true},      {5, 3, 7, true},      {7, 3, 3, false},     {9, 4, 10, true},
    {15, 4, 4, false},    {31, 5, 5, false},    {63, 6, 6, false},    {127, 7, 7, false},
    {255, 8, 8, false},   {511, 9, 9, false},   {1023, 10, 10, false}, {2047, 11, 11, false},
    {4095, 12, 12, false}, {8191, 13, 13, false}, {16383, 14, 14, false}, {32767, 15, 15, false},
    {65535, 16, 16, false},
};

// A run of subbands sharing one allocation row: field width and the classes of the
// allocation values 1..2^width-1.
struct RowRun {
    int count;
    int width;
    int classes[15];
};

constexpr RowRun kTableA[] = {
    {3, 4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {8, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},
    {12, 3, {0, 1, 2, 3, 4, 5, 16}},
    {4, 2, {0, 1, 16}},
};
constexpr RowRun kTableB[] = {
    {3, 4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {8, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},
    {12, 3, {0, 1, 2, 3, 4, 5, 16}},
    {7, 2, {0, 1, 16}},
};
constexpr RowRun kTableC[] = {
    {2, 4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {6, 3, {0, 1, 3, 4, 5, 6, 7}},
};
constexpr RowRun kTableD[] = {
    {2, 4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {10, 3, {0, 1, 3, 4, 5, 6, 7}},
};
constexpr RowRun kTableLsf[] = {
    {4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {7, 3, {0, 1, 3, 4, 5, 6, 7}},
    {19, 2, {0, 1, 3}},
};

// Static storage keeps the pointers in the returned tables valid. Entries that no run fills remain
// zero, and the layer II decoder skips entries with zero steps.
AllocEntry g_Rows[5][SBLIMIT][16];

template <size_t N>
uint8_t buildRows(const RowRun (&runs)[N], AllocEntry (*rows)[16])
{
    int sb = 0;
    for (const RowRun& run : runs) {
        for (int i = 0; i < run.count; ++i, ++sb) {
            AllocEntry* row = rows[sb];
            // Allocation 0 codes no samples, so its codeBits carries the width of the allocation
            // field for this subband.
            row[0] = {0, 0, static_cast<uint8_t>(run.width), 0, 0};
            for (int a = 1; a < (1 << run.width); ++a) {
                // In the last run of kTableA, with width 2, allocation 3 picks classes[2] = 16:
                // 65535 steps, stored as quantClass 17.
                const int c = run.classes[a - 1];
                const QuantClass& q = kClasses[c];
                row[a] = {q.steps, q.bits, q.codeBits, static_cast<uint8_t>(q.grouped ? 1 : 3),
                          static_cast<uint8_t>(c + 1)};
            }
        }
    }
    return static_cast<uint8_t>(sb);
}

int32_t toQ(double v, int frac)
{
    return static_cast<int32_t>(std::lround(v * std::ldexp(1.0, frac)));
}

LayerOneTwoTables build()
{
    LayerOneTwoTables t{};
    for (int i = 0; i < 63; ++i) {
        // Three indices halve the factor: 0 gives 2.0, 3 gives 1.0 and 6 gives 0.5. Q28 leaves
        // room for the 2.0.
        t.I_II_denormalization_table[i] = toQ(std::pow(2.0, 1.0 - i / 3.0), 28);
    }
    t.I_II_denormalization_table[63] = 0;
    for (int nb = 1; nb <= 16; ++nb) {
        const double full = std::ldexp(1.0, nb);
        t.layerOneFactor[nb - 1] = toQ(full / (full - 1.0), 28);
    }
    t.classOffset[0] = (1 << 28) + (1 << 12);
    t.classFactorMinusOne[0] = 1 << 13;
    for (int c = 0; c < 17; ++c) {
        const double full = std::ldexp(1.0, kClasses[c].bits);
        const double steps = kClasses[c].steps;
        // Offset and factor centre the codes and stretch them to plus or minus (steps - 1) /
        // steps: 7 steps in 3 bits give the offset 1 - 6/8 = 0.25 and the stored factor 8/7 - 1,
        // about 0.143.
        t.classOffset[c + 1] = toQ(1.0 - (steps - 1.0) / full, 28);
        t.classFactorMinusOne[c + 1] = toQ(full / steps - 1.0, 31);
    }
    t.tables[0] = {g_Rows[0], buildRows(kTableA, g_Rows[0])};
    t.tables[1] = {g_Rows[1], buildRows(kTableB, g_Rows[1])};
    t.tables[2] = {g_Rows[2], buildRows(kTableC, g_Rows[2])};
    t.tables[3] = {g_Rows[3], buildRows(kTableD, g_Rows[3])};
    t.tables[4] = {g_Rows[4], buildRows(kTableLsf, g_Rows[4])};
    return t;
}

}  // namespace

const LayerOneTwoTables& LayerOneTwoTables::get()
{
    static const LayerOneTwoTables tables = build();
    return tables;
}

const AllocTable& chooseLayerTwoTable(int version, int sampleRate, int bitrateKbps, int channels)
{
    const LayerOneTwoTables& t = LayerOneTwoTables::get();
    if (version != 1) {
        return t.tables[4];
    }
    // The bit rate covers all channels, the limits below are per channel: 192 kbit/s in stereo
    // gives 96, hence tables[1] at 44100 Hz but tables[0] at 48000 Hz.
    const int perChannel = bitrateKbps / (channels > 0 ? channels : 1);
    if ((sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) {
        return t.tables[0];
    }
    if (sampleRate != 48000 && perChannel >= 96) {
        return t.tables[1];
    }
    if (perChannel <= 48 && sampleRate != 32000) {
        return t.tables[2];
    }
    // Reached, for example, by 32000 Hz with 48 kbit/s or less per channel.
    return t.tables[3];
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
