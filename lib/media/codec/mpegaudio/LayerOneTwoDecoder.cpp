#include "lib/media/codec/mpegaudio/LayerOneTwoDecoder.h"

#include "lib/media/codec/mpegaudio/Crc16.h"
#include "lib/media/codec/mpegaudio/LayerOneTwoTables.h"
#include "lib/media/codec/mpegaudio/VectorSupport.h"

#include <cstring>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// Index of the zero entry in I_II_denormalization_table; a subband without allocation gets it and
// so is scaled to silence.
constexpr int kSilentScale = 63;

struct Layout {
    int channels;
    int bound;
    int sblimit;
};

// Below the bound each channel has its own codes, from it up two channels share them. Mono gets a
// bound equal to sblimit, whatever jsbound says, which keeps the shared path out of use.
Layout layoutOf(const FrameParams& fr, int sblimit)
{
    Layout l;
    l.channels = fr.stereo == 2 ? 2 : 1;
    l.sblimit = sblimit > SBLIMIT ? SBLIMIT : sblimit;
    l.bound = fr.jsbound < l.sblimit ? fr.jsbound : l.sblimit;
    if (l.channels == 1) {
        l.bound = l.sblimit;
    }
    return l;
}

// Synthesis of num blocks of 32 samples per channel and their output.
void synthesizeBlocks(int32_t (*samples)[3][SBLIMIT], int num, int channels, SynthesisFilter& synth,
                      OutputBuffer& out)
{
    // One plane per channel, SSLIMIT blocks long whatever num is, so num must not exceed SSLIMIT;
    // the callers pass 1 or 3.
    int16_t pcm[2 * SSLIMIT * SBLIMIT];
    for (int s = 0; s < num; ++s) {
        for (int ch = 0; ch < channels; ++ch) {
            synth.Synthesize(samples[ch][s], ch, pcm + ch * SSLIMIT * SBLIMIT + s * SBLIMIT);
        }
    }
    out.Write(pcm, num, channels);
}

// Layer I sample: nb-bit code to Q28 before scaling.
int32_t dequantiseLayerOne(uint32_t code, int nb, const LayerOneTwoTables& t)
{
    const int shift = 16 - nb;
    // Aligns the code to 16 bits and adds one step, which centres the range on zero. With nb 2 the
    // codes 0, 1 and 2 give -16384, 0 and 16384, and the factor 4/3 makes the outer two about
    // -0.667 and 0.667.
    const int32_t v15 = static_cast<int32_t>((code << shift) + (1u << shift)) - 32768;
    return mulShiftRound(v15, t.layerOneFactor[nb - 1], 15);
}

// Layer II sample: code of bits-per-sample bits to Q28 before scaling.
int32_t dequantiseLayerTwo(uint32_t code, const AllocEntry& e, const LayerOneTwoTables& t)
{
    const uint32_t aligned = (code << (16 - e.bitsPerSample)) & 0xFFFFu;
    // The aligned code is a 16-bit fraction of the range -1 to 1, hence the shift by 13 to Q28.
    // For 3 steps (2 bits, offset 0.5, factor 4/3) the codes 0, 1 and 2 give -0.5, 0 and 0.5 here
    // and -0.667, 0 and 0.667 after the factor.
    const int32_t m = t.classOffset[e.quantClass] + static_cast<int32_t>(aligned << 13) - (1 << 28);
    // The factor lies between 1 and 2, too large for Q31, so the table holds it less one and m
    // itself is added back.
    return m + mulQ31(m, t.classFactorMinusOne[e.quantClass]);
}

// The three samples of every grouped layer II code, dequantised (Q28 before scaling):
// the classes of 3, 5 and 9 steps pack three samples into one code of 5, 7 or 10 bits.
// A table lookup instead of two divisions per code; codes beyond steps^3 (damaged
// data) give what the divisions give.
class GroupedCodes {
public:
    explicit GroupedCodes(const LayerOneTwoTables& t)
    {
        const AllocEntry classes[3] = {{3, 2, 5, 1, 1}, {5, 3, 7, 1, 2}, {9, 4, 10, 1, 4}};
        for (int k = 0; k < 3; ++k) {
            const AllocEntry& e = classes[k];
            m_Values[k] = k == 0 ? m_Three : k == 1 ? m_Five : m_Nine;
            for (uint32_t code = 0; code < (1u << e.codeBits); ++code) {
                uint32_t c = code;
                // The first sample is the lowest digit in base steps: code 5 with 3 steps gives
                // the digits 2, 1, 0.
                for (int s = 0; s < 3; ++s) {
                    m_Values[k][code][s] = dequantiseLayerTwo(c % e.steps, e, t);
                    c /= e.steps;
                }
            }
        }
        // Ungrouped classes: 7, 15, 31, ... steps with 3, 4, 5, ... bits per sample.
        for (int bits = 3; bits <= kTabledBits; ++bits) {
            const uint16_t steps = static_cast<uint16_t>((1u << bits) - 1u);
            // Class 4 is the grouped one of 9 steps, so the classes from 15 steps on are one
            // further along: 3 bits is class 3, 4 bits is class 5. This must match the quantClass
            // that buildRows stores.
            const uint8_t quantClass = static_cast<uint8_t>(bits == 3 ? 3 : bits + 1);
            const AllocEntry e = {steps, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits), 3, quantClass};
            for (uint32_t code = 0; code < (1u << bits); ++code) {
                m_Ungrouped[quantClass][code] = dequantiseLayerTwo(code, e, t);
            }
        }
    }

    // The samples of code for an entry of 3, 5 or 9 steps.
    const int32_t* samples(const AllocEntry& e, uint32_t code) const
    {
        // The index is not checked: code must come from a read of e.codeBits bits, which the table
        // lengths of 32, 128 and 1024 cover.
        return m_Values[e.steps == 3 ? 0 : e.steps == 5 ? 1 : 2][code];
    }

    // The dequantised value of one code of an ungrouped entry of up to kTabledBits bits;
    // null for wider codes, which are computed.
    const int32_t* ungrouped(const AllocEntry& e) const
    {
        // The rows of grouped classes stay zero in this table, so the caller tests grouping first.
        return e.bitsPerSample <= kTabledBits ? m_Ungrouped[e.quantClass] : nullptr;
    }

    static const GroupedCodes& get()
    {
        static const GroupedCodes codes(LayerOneTwoTables::get());
        return codes;
    }

private:
    static constexpr int kTabledBits = 8;
    // By class (index as AllocEntry::quantClass) and code.
    int32_t m_Ungrouped[18][1 << kTabledBits] = {};
    int32_t m_Three[32][3];
    int32_t m_Five[128][3];
    int32_t m_Nine[1024][3];
    // Points into the arrays above, so a copied object would refer to the arrays of its source.
    int32_t (*m_Values[3])[3];
};

// Scaling of the three samples of every subband and channel of a layer II granule by
// their scale factors (Q28), each product rounded once.
void scaleGranulePortable(int32_t (*samples)[3][SBLIMIT], const int32_t (*factor)[SBLIMIT], int channels)
{
    for (int ch = 0; ch < channels; ++ch) {
        for (int s = 0; s < 3; ++s) {
            for (int sb = 0; sb < SBLIMIT; ++sb) {
                samples[ch][s][sb] = mulQ28(samples[ch][s][sb], factor[ch][sb]);
            }
        }
    }
}

#ifdef QRN_MPEGAUDIO_AVX2
QRN_MPEGAUDIO_AVX512_BEGIN
// The same integer arithmetic in eight 64-bit lanes.
__attribute__((target("avx512f"))) void scaleGranuleAvx512(int32_t (*samples)[3][SBLIMIT],
                                                           const int32_t (*factor)[SBLIMIT], int channels)
{
    const __m512i half = _mm512_set1_epi64(int64_t(1) << 27);
    for (int ch = 0; ch < channels; ++ch) {
        // Needs SBLIMIT to be a multiple of 8, or the last subbands would stay unscaled.
        for (int g = 0; g < SBLIMIT / 8; ++g) {
            const __m512i f =
                _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&factor[ch][8 * g])));
            for (int s = 0; s < 3; ++s) {
                int32_t* p = &samples[ch][s][8 * g];
                const __m512i x = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
                // The 64-bit lanes hold the full product: two Q28 values multiply to Q56, adding
                // 2^27 rounds, and the shift by 28 returns to Q28.
                const __m512i r = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(x, f), half), 28);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi64_epi32(r));
            }
        }
    }
}
QRN_MPEGAUDIO_AVX512_END
#endif

using ScaleGranule = void (*)(int32_t (*)[3][SBLIMIT], const int32_t (*)[SBLIMIT], int);

ScaleGranule chooseScaleGranule()
{
#ifdef QRN_MPEGAUDIO_AVX2
    if (__builtin_cpu_supports("avx512f")) {
        return scaleGranuleAvx512;
    }
#endif
    return scaleGranulePortable;
}

// Chosen once at static initialisation, so a granule costs an indirect call and no processor
// query.
const ScaleGranule g_ScaleGranule = chooseScaleGranule();

}  // namespace

bool LayerOneTwoDecoder::decodeLayerOne(InputBitStream& bs, const FrameParams& fr, uint32_t headerBits,
                                        SynthesisFilter& synth, OutputBuffer& out)
{
    const LayerOneTwoTables& t = LayerOneTwoTables::get();
    const Layout l = layoutOf(fr, SBLIMIT);
    uint8_t alloc[2][SBLIMIT] = {};
    uint8_t scale[2][SBLIMIT];
    Crc16 crc;
    crc.update(headerBits, 16);
    for (int sb = 0; sb < SBLIMIT; ++sb) {
        const int n = sb < l.bound ? l.channels : 1;
        for (int ch = 0; ch < n; ++ch) {
            alloc[ch][sb] = static_cast<uint8_t>(bs.GetBits(4));
            crc.update(alloc[ch][sb], 4);
        }
        // The shared allocation is copied so that the loop over the scale factors reads one for
        // each channel.
        if (sb >= l.bound) {
            alloc[1][sb] = alloc[0][sb];
        }
    }
    if (fr.error_protection && crc.value() != static_cast<uint16_t>(fr.crc)) {
        return false;
    }
    for (int sb = 0; sb < SBLIMIT; ++sb) {
        for (int ch = 0; ch < l.channels; ++ch) {
            scale[ch][sb] = alloc[ch][sb] != 0 ? static_cast<uint8_t>(bs.GetBits(6)) : kSilentScale;
        }
    }
    int32_t samples[2][3][SBLIMIT];
    for (int block = 0; block < 12; ++block) {
        for (int sb = 0; sb < SBLIMIT; ++sb) {
            const int n = sb < l.bound ? l.channels : 1;
            int32_t shared = 0;
            for (int ch = 0; ch < n; ++ch) {
                const int a = alloc[ch][sb];
                shared = 0;
                if (a != 0) {
                    // Allocation values 1 to 15 stand for 2 to 16 bits per sample.
                    const int nb = a + 1;
                    shared = dequantiseLayerOne(bs.GetBits(nb), nb, t);
                }
                samples[ch][0][sb] = mulQ28(shared, t.I_II_denormalization_table[scale[ch][sb]]);
            }
            // One code serves both channels, but each is scaled by its own factor, so their levels
            // can differ.
            if (sb >= l.bound && l.channels == 2) {
                samples[1][0][sb] = mulQ28(shared, t.I_II_denormalization_table[scale[1][sb]]);
            }
        }
        synthesizeBlocks(samples, 1, l.channels, synth, out);
    }
    return true;
}

bool LayerOneTwoDecoder::decodeLayerTwo(InputBitStream& bs, const FrameParams& fr, uint32_t headerBits,
                                        SynthesisFilter& synth, OutputBuffer& out)
{
    const LayerOneTwoTables& t = LayerOneTwoTables::get();
    const GroupedCodes& grouped = GroupedCodes::get();
    const AllocTable& table =
        fr.alloc != nullptr ? *fr.alloc
                            : chooseLayerTwoTable(fr.version, fr.sample_rate, fr.bitrate_kbps, fr.stereo);
    const Layout l = layoutOf(fr, table.sblimit);
    uint8_t alloc[2][SBLIMIT] = {};
    uint8_t scfsi[2][SBLIMIT] = {};
    uint8_t scale[2][3][SBLIMIT];
    // Subbands without allocation, and those from sblimit up, are given no scale factor below;
    // they keep 63 and so get a factor of 0.
    std::memset(scale, kSilentScale, sizeof(scale));
    Crc16 crc;
    crc.update(headerBits, 16);
    for (int sb = 0; sb < l.sblimit; ++sb) {
        const int width = table.rows[sb][0].codeBits;
        const int n = sb < l.bound ? l.channels : 1;
        for (int ch = 0; ch < n; ++ch) {
            alloc[ch][sb] = static_cast<uint8_t>(bs.GetBits(width));
            crc.update(alloc[ch][sb], width);
        }
        if (sb >= l.bound) {
            alloc[1][sb] = alloc[0][sb];
        }
    }
    // The selections of all subbands come before the first scale factor, and the CRC covers them,
    // hence a loop of its own.
    for (int sb = 0; sb < l.sblimit; ++sb) {
        for (int ch = 0; ch < l.channels; ++ch) {
            if (alloc[ch][sb] != 0) {
                scfsi[ch][sb] = static_cast<uint8_t>(bs.GetBits(2));
                crc.update(scfsi[ch][sb], 2);
            }
        }
    }
    if (fr.error_protection && crc.value() != static_cast<uint16_t>(fr.crc)) {
        return false;
    }
    for (int sb = 0; sb < l.sblimit; ++sb) {
        for (int ch = 0; ch < l.channels; ++ch) {
            if (alloc[ch][sb] == 0) {
                continue;
            }
            uint8_t* s0 = &scale[ch][0][sb];
            uint8_t* s1 = &scale[ch][1][sb];
            uint8_t* s2 = &scale[ch][2][sb];
            // The selection tells which of the three parts of the frame share a scale factor: 0
            // reads three, 1 uses the first for parts 0 and 1, 2 reads a single one, 3 uses the
            // second for parts 1 and 2.
            switch (scfsi[ch][sb]) {
            case 0:
                *s0 = static_cast<uint8_t>(bs.GetBits(6));
                *s1 = static_cast<uint8_t>(bs.GetBits(6));
                *s2 = static_cast<uint8_t>(bs.GetBits(6));
                break;
            case 1:
                *s0 = *s1 = static_cast<uint8_t>(bs.GetBits(6));
                *s2 = static_cast<uint8_t>(bs.GetBits(6));
                break;
            case 2:
                *s0 = *s1 = *s2 = static_cast<uint8_t>(bs.GetBits(6));
                break;
            default:
                *s0 = static_cast<uint8_t>(bs.GetBits(6));
                *s1 = *s2 = static_cast<uint8_t>(bs.GetBits(6));
                break;
            }
        }
    }
    int32_t samples[2][3][SBLIMIT];
    int32_t factor[2][SBLIMIT];
    for (int granule = 0; granule < 12; ++granule) {
        // Twelve granules of three samples form three parts of four granules: granule 5 uses the
        // scale factors of part 1.
        const int part = granule / 4;
        if (granule % 4 == 0) {
            for (int ch = 0; ch < l.channels; ++ch) {
                for (int sb = 0; sb < SBLIMIT; ++sb) {
                    factor[ch][sb] = t.I_II_denormalization_table[scale[ch][part][sb]];
                }
            }
        }
        // Scaling works in place and subbands without codes are skipped below, so without this
        // they would enter it with what the last granule left.
        std::memset(samples, 0, sizeof(samples));
        for (int sb = 0; sb < l.sblimit; ++sb) {
            const int n = sb < l.bound ? l.channels : 1;
            for (int ch = 0; ch < n; ++ch) {
                const int a = alloc[ch][sb];
                const AllocEntry& e = table.rows[sb][a];
                if (a == 0 || e.steps == 0) {
                    continue;
                }
                if (e.grouping == 3) {
                    if (const int32_t* table = grouped.ungrouped(e)) {
                        // The three codes (up to 24 bits) in one read.
                        const int bits = e.codeBits;
                        const uint32_t mask = (1u << bits) - 1u;
                        // At most 8 bits per code keeps this within the 32 bits GetBits can give.
                        // With 3-bit codes the value 337 (101 010 001) splits into 5, 2 and 1.
                        const uint32_t codes = bs.GetBits(3 * bits);
                        samples[ch][0][sb] = table[codes >> (2 * bits)];
                        samples[ch][1][sb] = table[(codes >> bits) & mask];
                        samples[ch][2][sb] = table[codes & mask];
                    } else {
                        // Wider codes reach 16 bits, and three of those would not fit one read.
                        for (int s = 0; s < 3; ++s) {
                            samples[ch][s][sb] = dequantiseLayerTwo(bs.GetBits(e.codeBits), e, t);
                        }
                    }
                } else {
                    const int32_t* v = grouped.samples(e, bs.GetBits(e.codeBits));
                    for (int s = 0; s < 3; ++s) {
                        samples[ch][s][sb] = v[s];
                    }
                }
            }
            // Copied before scaling, so that the shared values are then multiplied by channel 1's
            // own factors.
            if (sb >= l.bound && l.channels == 2) {
                for (int s = 0; s < 3; ++s) {
                    samples[1][s][sb] = samples[0][s][sb];
                }
            }
        }
        g_ScaleGranule(samples, factor, l.channels);
        synthesizeBlocks(samples, 3, l.channels, synth, out);
    }
    return true;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
