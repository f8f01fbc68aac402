// Layer III decoding of one frame: side information, main data through the
// reservoir, scale factors, Huffman decoding, requantisation, stereo processing,
// reordering, alias reduction, IMDCT with overlap-add and synthesis. Owned by the
// decode driver, which calls decode from DecodeFrame for every layer III frame.
#ifndef QRN_MEDIA_CODEC_MPEGAUDIO_LAYERTHREEDECODER_H
#define QRN_MEDIA_CODEC_MPEGAUDIO_LAYERTHREEDECODER_H

#include "lib/media/codec/mpegaudio/InputBitStream.h"
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"
#include "lib/media/codec/mpegaudio/MpegAudioDefs.h"
#include "lib/media/codec/mpegaudio/OutputBuffer.h"
#include "lib/media/codec/mpegaudio/Reservoir.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include <cstdint>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

class LayerThreeDecoder {
public:
    enum class Result { Decoded, NoMainData, Inconsistent, Forbidden };

    LayerThreeDecoder();

    // Chooses the IMDCT, requantisation, alias and mid/side kernels: the processor's
    // vector versions when allowVector is set and it has them, else the portable ones
    // (chosen at start-up with allowVector set; tests call it to check the portable code).
    static void selectKernels(bool allowVector);

    // Clears the overlap store and empties the reservoir.
    void Reset();
    void emptyReservoir() { m_Reservoir.reset(); }

    // Decodes the frame whose side information starts at the reader's position.
    Result decode(InputBitStream& bs, const FrameParams& fr, SynthesisFilter& synth, OutputBuffer& out);

    struct GranuleChannel {
        uint16_t part2_3_length;
        uint16_t big_values;
        int16_t global_gain;  // minus 210
        uint16_t scalefac_compress;
        uint8_t window_switching;
        uint8_t block_type;
        uint8_t mixed_block;
        uint8_t table_select[3];
        uint8_t subblock_gain[3];
        uint8_t region0_count;
        uint8_t region1_count;
        uint8_t preflag;
        uint8_t scalefac_mult;  // 2 or 4 quarter steps
        uint8_t count1table_select;
    };
    struct SideInfo {
        uint16_t main_data_begin;
        uint8_t scfsi[2][4];
        GranuleChannel gr[2][2];
    };

    // Reads the side information; false for forbidden values (block type 0 with
    // window switching).
    static bool readSideInfo(InputBitStream& bs, const FrameParams& fr, SideInfo& si);

    // The main-data bit reader over a linear copy of the reservoir, zero padded so
    // that reads past the data stay inside the buffer.
    struct BitReader {
        const uint8_t* buf;
        uint64_t pos;
        uint32_t peek(int n) const;
        uint32_t get(int n)
        {
            if (n <= 0) {
                return 0;
            }
            const uint32_t v = peek(n);
            pos += static_cast<uint64_t>(n);
            return v;
        }
    };

    // Huffman decoding of one granule and channel into is[576]; returns the number of
    // lines decoded (all lines from there on are zero).
    static int decodeHuffman(BitReader& br, uint64_t end, const GranuleChannel& gc, const SfBandIndex& sfb,
                             bool rate8000, int32_t* is);

private:
    struct ScaleFactors {
        uint8_t l[22];
        uint8_t s[13][3];
    };

    void readScaleFactorsMpeg1(BitReader& br, const GranuleChannel& gc, const uint8_t* scfsi, int gr,
                               ScaleFactors& sf);
    void readScaleFactorsLsf(BitReader& br, const GranuleChannel& gc, bool intensityChannel, ScaleFactors& sf,
                             int& intensityScale);
    int requantise(const GranuleChannel& gc, const ScaleFactors& sf, const int32_t* is, int nz, int32_t* xr);
    void stereo(const FrameParams& fr, const GranuleChannel& right, int intensityScale);
    void intensityLong(int sfbFrom, int sfbTo, bool ms, bool lsf, int intensityScale);
    void intensityShort(int sfbFrom, int window, bool ms, bool lsf, int intensityScale);
    void hybrid(const GranuleChannel& gc, int ch);

    Reservoir m_Reservoir;
    // Both in [time slot][subband] order, the order the synthesis reads.
    alignas(64) int32_t m_Overlap[2][SSLIMIT][SBLIMIT];
    alignas(32) int32_t m_Xr[2][576];
    alignas(32) int32_t m_Is[576];
    alignas(64) int32_t m_Hybrid[2][SSLIMIT][SBLIMIT];
    int m_Nz[2];
    ScaleFactors m_Sf[2];
    const SfBandIndex* m_Bands;
    int m_MixedLongBands;
    alignas(16) uint8_t m_Main[Reservoir::kSize + 4096];
};

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn

#endif
