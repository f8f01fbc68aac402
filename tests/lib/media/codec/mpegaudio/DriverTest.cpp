// The frame layer of the decode driver: header search and confirmation, the room it
// asks for behind a frame, CRC checking, the layer III reservoir after a reset, and
// some number-format properties of the synthesis and the layer II table choice.
#include "MpegTestSupport.h"

#include "lib/media/codec/mpegaudio/LayerOneTwoTables.h"
#include "lib/media/codec/mpegaudio/LayerThreeDecoder.h"
#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {
namespace test {
namespace {

// Hands the driver one block as the MPEG player does.
int readHeader(MpegAudioDriver& d, const std::vector<uint8_t>& block)
{
    d.have_header = false;
    d.input_bit_stream.SetBuffer(block.data(), static_cast<uint32_t>(block.size()));
    return d.ReadHeader();
}

// A frame of header bytes h followed by zeros up to its length, then tail bytes.
std::vector<uint8_t> frame(std::initializer_list<uint8_t> h, size_t length, std::vector<uint8_t> tail = {})
{
    std::vector<uint8_t> f(h);
    f.resize(length, 0);
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// MPEG-1 layer I, 32 kbit/s, 44100 Hz, mono, no CRC: 32 bytes per frame.
constexpr uint8_t kLayerOne[4] = {0xFF, 0xFF, 0x10, 0xC0};
// MPEG-1 layer II, 32 kbit/s, 44100 Hz, mono, no CRC: 104 bytes per frame.
constexpr uint8_t kLayerTwo[4] = {0xFF, 0xFD, 0x10, 0xC0};

std::vector<uint8_t> header(const uint8_t (&h)[4]) { return std::vector<uint8_t>(h, h + 4); }

TEST(DriverHeader, NeedsNineBytesBehindTheByteIndex)
{
    MpegAudioDriver d;
    std::vector<uint8_t> block = header(kLayerOne);
    block.resize(8, 0);
    EXPECT_EQ(readHeader(d, block), MpegAudioDriver::kNeedMore);
    EXPECT_EQ(d.input_bit_stream.GetSyncBegin(), -1);
}

TEST(DriverHeader, RefusesReservedAndUnsupportedFields)
{
    struct Case {
        uint8_t b1, b2, b3;
        const char* what;
    };
    const Case cases[] = {
        {0xFB, 0xF0, 0x00, "bit-rate index 15"},
        {0xFB, 0x9C, 0x00, "sampling index 3"},
        {0xFB, 0x90, 0x02, "emphasis 2"},
        {0xEB, 0x90, 0x00, "ID bits 01"},
        {0xFB, 0x00, 0x00, "free format"},
        {0xF9, 0x90, 0x00, "layer bits 00"},
    };
    for (const Case& c : cases) {
        MpegAudioDriver d;
        std::vector<uint8_t> block = {0xFF, c.b1, c.b2, c.b3};
        block.resize(2000, 0);
        EXPECT_EQ(readHeader(d, block), MpegAudioDriver::kNeedMore) << c.what;
        EXPECT_FALSE(d.have_header) << c.what;
    }
}

TEST(DriverHeader, FindsMpeg25OnlyWhenAccepted)
{
    // MPEG-2.5 layer III, 8 kbit/s, 8000 Hz, mono: 72 bytes per frame.
    const std::vector<uint8_t> block = frame({0xFF, 0xE3, 0x18, 0xC0}, 72, {0xFF, 0xE3, 0x18, 0xC0, 0, 0, 0, 0});
    MpegAudioDriver d;
    d.input_bit_stream.SetAcceptMpeg25(false);
    EXPECT_EQ(readHeader(d, block), MpegAudioDriver::kNeedMore);
    d.input_bit_stream.SetAcceptMpeg25(true);
    ASSERT_EQ(readHeader(d, block), MpegAudioDriver::kOk);
    EXPECT_EQ(d.fr_ps.version, 2);
    EXPECT_EQ(d.fr_ps.sample_rate, 8000);
    EXPECT_EQ(d.fr_ps.samples_per_frame, 576);
}

TEST(DriverHeader, SuccessorConfirmsOrRefusesTheCandidate)
{
    // The successor lies beyond the block: the candidate stands on its own.
    MpegAudioDriver d;
    std::vector<uint8_t> alone = frame({kLayerTwo[0], kLayerTwo[1], kLayerTwo[2], kLayerTwo[3]}, 104, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(readHeader(d, alone), MpegAudioDriver::kOk);

    // Successor at length + 2 is accepted, at length + 3 refused; the search then
    // goes on 4 bytes behind the refused header's start.
    for (size_t gap : {2u, 3u}) {
        std::vector<uint8_t> block(10, 0x00);
        std::vector<uint8_t> first = frame({kLayerTwo[0], kLayerTwo[1], kLayerTwo[2], kLayerTwo[3]}, 104 + gap);
        block.insert(block.end(), first.begin(), first.end());
        std::vector<uint8_t> second = frame({kLayerTwo[0], kLayerTwo[1], kLayerTwo[2], kLayerTwo[3]}, 104);
        block.insert(block.end(), second.begin(), second.end());
        block.resize(block.size() + 6, 0);  // room behind the second frame, no successor
        MpegAudioDriver e;
        ASSERT_EQ(readHeader(e, block), MpegAudioDriver::kOk) << gap;
        EXPECT_EQ(e.input_bit_stream.GetSyncBegin(), gap == 2 ? 10 : static_cast<int32_t>(10 + 104 + gap)) << gap;
    }
}

TEST(DriverHeader, AsksForRoomBehindTheFrame)
{
    // Layer I without CRC: 12 bytes must follow the frame, layer II: 6.
    struct Case {
        const uint8_t* h;
        size_t length;
        size_t needed;
    };
    const Case cases[] = {{kLayerOne, 32, 12}, {kLayerTwo, 104, 6}};
    for (const Case& c : cases) {
        for (size_t extra : {c.needed - 1, c.needed}) {
            std::vector<uint8_t> block = frame({c.h[0], c.h[1], c.h[2], c.h[3]}, c.length, {c.h[0], c.h[1], c.h[2], c.h[3]});
            block.resize(c.length + extra, 0);
            MpegAudioDriver d;
            EXPECT_EQ(readHeader(d, block), extra < c.needed ? MpegAudioDriver::kNeedMore : MpegAudioDriver::kOk)
                << "frame " << c.length << " extra " << extra;
        }
    }
}

TEST(DriverDecode, EndsOnTheFramesLastByte)
{
    // Layer II frames with CRC whose data does not fill the frame.
    const std::vector<uint8_t> data = conformance("l2-fl10.bit");
    MpegAudioDriver d;
    ASSERT_EQ(readHeader(d, data), MpegAudioDriver::kOk);
    const uint32_t length = d.fr_ps.frameBytes();
    ASSERT_EQ(d.DecodeFrame(), MpegAudioDriver::kOk);
    EXPECT_EQ(d.input_bit_stream.GetByteIndex(), static_cast<uint32_t>(d.input_bit_stream.GetSyncBegin()) + length);
    EXPECT_EQ(d.output.m_Index, 1152);
    EXPECT_FALSE(d.have_header);
}

TEST(DriverDecode, CrcMismatchGivesDamagedFrameWithoutPcm)
{
    for (const char* name : {"l1-fl1.bit", "l2-fl10.bit", "l2-fl16.bit"}) {
        std::vector<uint8_t> data = conformance(name);
        MpegAudioDriver d;
        ASSERT_EQ(readHeader(d, data), MpegAudioDriver::kOk) << name;
        ASSERT_TRUE(d.fr_ps.error_protection) << name;
        data[6] ^= 0x10;  // first allocation field
        MpegAudioDriver e;
        ASSERT_EQ(readHeader(e, data), MpegAudioDriver::kOk) << name;
        EXPECT_EQ(e.DecodeFrame(), MpegAudioDriver::kDamaged) << name;
        EXPECT_EQ(e.output.m_Index, 0) << name;
    }
}

TEST(DriverDecode, MonoFramesGiveEqualSides)
{
    const std::vector<uint8_t> data = conformance("l3-si.bit");
    MpegAudioStream stream;
    size_t pairs = 0;
    stream.decode(data.data(), data.size(), [&](const int16_t* p, uint32_t count, const FrameParams& fr) {
        EXPECT_EQ(fr.stereo, 1);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(p[2 * i], p[2 * i + 1]);
        }
        pairs += count;
    });
    EXPECT_GT(pairs, 0u);
}

TEST(DriverDecode, LayerThreeAfterResetWaitsForItsMainData)
{
    const std::vector<uint8_t> data = conformance("l3-compl.bit");
    MpegAudioDriver d;
    // The first frame refers to no earlier main data and decodes at once.
    ASSERT_EQ(readHeader(d, data), MpegAudioDriver::kOk);
    EXPECT_EQ(d.DecodeFrame(), MpegAudioDriver::kOk);
    // Find a later frame whose main data starts in earlier frames and enter there.
    size_t pos = d.input_bit_stream.GetByteIndex();
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> rest(data.begin() + static_cast<long>(pos), data.end());
        ASSERT_EQ(readHeader(d, rest), MpegAudioDriver::kOk);
        const uint32_t at = static_cast<uint32_t>(d.input_bit_stream.GetSyncBegin());
        InputBitStream probe = d.input_bit_stream;
        LayerThreeDecoder::SideInfo si;
        ASSERT_TRUE(LayerThreeDecoder::readSideInfo(probe, d.fr_ps, si));
        if (si.main_data_begin != 0) {
            d.Reset();
            d.have_header = false;
            ASSERT_EQ(readHeader(d, rest), MpegAudioDriver::kOk);
            EXPECT_EQ(d.DecodeFrame(), MpegAudioDriver::kNoOutput);
            EXPECT_EQ(d.output.m_Index, 0);
            return;
        }
        ASSERT_EQ(d.DecodeFrame(), MpegAudioDriver::kOk);
        pos += at + d.fr_ps.frameBytes();
    }
    FAIL() << "no frame with main_data_begin > 0";
}

TEST(LayerTwoTables, ChoiceByRateAndBitRatePerChannel)
{
    struct Case {
        int rate, kbps, channels, sblimit;
    };
    const Case cases[] = {
        {48000, 128, 2, 27}, {44100, 192, 2, 30}, {44100, 64, 2, 8}, {32000, 64, 2, 12},
        {44100, 128, 2, 27}, {48000, 64, 1, 27}, {32000, 32, 1, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseLayerTwoTable(1, c.rate, c.kbps, c.channels).sblimit, c.sblimit)
            << c.rate << " Hz " << c.kbps << " kbit/s " << c.channels << " ch";
    }
    EXPECT_EQ(chooseLayerTwoTable(0, 24000, 64, 2).sblimit, 30);
}

TEST(LayerTwoTables, JointStereoBoundAboveTheLimitIsClampedAndAccepted)
{
    // 44.1 kHz, 64 kbit/s stereo: the 8-subband table; mode extension 3 names bound 16.
    MpegAudioDriver d;
    EXPECT_TRUE(d.MPEG_hdr_to_frps(0xFFFD5070u));
    EXPECT_EQ(d.fr_ps.sblimit, 8);
    EXPECT_EQ(d.fr_ps.jsbound, 8);
}

TEST(Synthesis, FullScalePositiveSignalSaturatesWithoutWrapping)
{
    SynthesisFilter s;
    int32_t samples[32] = {};
    samples[0] = 1 << 30;  // 4.0 in the lowest subband
    int16_t out[32];
    int16_t maximum = 0;
    for (int step = 0; step < 40; ++step) {
        s.Synthesize(samples, 0, out);
        for (int16_t v : out) {
            if (step >= 20) {
                EXPECT_GE(v, 0) << "step " << step;
            }
            maximum = std::max(maximum, v);
        }
    }
    EXPECT_EQ(maximum, 32767);
}

TEST(Synthesis, SilenceStaysSilent)
{
    SynthesisFilter s;
    int32_t samples[32] = {};
    int16_t out[32];
    for (int step = 0; step < 20; ++step) {
        s.Synthesize(samples, 1, out);
        for (int16_t v : out) {
            ASSERT_EQ(v, 0);
        }
    }
}

TEST(LayerThreeHuffman, BigValuesAreLimitedTo576Lines)
{
    std::vector<uint8_t> zeros(4096, 0);
    LayerThreeDecoder::GranuleChannel gc{};
    gc.big_values = 300;
    gc.table_select[0] = gc.table_select[1] = gc.table_select[2] = 1;
    gc.region0_count = 15;
    gc.region1_count = 7;
    int32_t is[576];
    LayerThreeDecoder::BitReader br{zeros.data(), 0};
    EXPECT_EQ(LayerThreeDecoder::decodeHuffman(br, 4095, gc, sf_band_index[3], false, is), 576);
}

TEST(LayerThreeHuffman, ShortBlocksAt8000HzStartRegionOneAtLine72)
{
    std::vector<uint8_t> zeros(4096, 0);
    LayerThreeDecoder::GranuleChannel gc{};
    gc.window_switching = 1;
    gc.block_type = 2;
    gc.big_values = 36;  // 72 lines
    gc.table_select[0] = 0;  // region 0 codes nothing
    gc.table_select[1] = 1;
    int32_t is[576];
    LayerThreeDecoder::BitReader at8000{zeros.data(), 0};
    LayerThreeDecoder::decodeHuffman(at8000, 0, gc, sf_band_index[8], true, is);
    EXPECT_EQ(at8000.pos, 0u);  // all 72 lines lie in region 0
    LayerThreeDecoder::BitReader other{zeros.data(), 0};
    LayerThreeDecoder::decodeHuffman(other, 0, gc, sf_band_index[0], false, is);
    EXPECT_GT(other.pos, 0u);  // lines 36..71 read with table 1
}

TEST(DriverStream, SourceDecodesFrameByFrameAsFromMemory)
{
    // An ID3v2 tag larger than the read window in front, an ID3v1 tag behind: both
    // passed over. The source hands out 1000 bytes at a time.
    std::vector<uint8_t> data = {'I', 'D', '3', 3, 0, 0, 0, 0x05, 0, 0};  // 81920 bytes follow
    data.resize(10 + 81920, 0);
    const std::vector<uint8_t> audio = conformance("l3-he_44khz.bit");
    data.insert(data.end(), audio.begin(), audio.end());
    std::vector<uint8_t> v1(128, 'x');
    std::memcpy(v1.data(), "TAG", 3);
    data.insert(data.end(), v1.begin(), v1.end());

    std::vector<int16_t> fromMemory;
    MpegAudioStream memory;
    const MpegAudioStream::Stats expected =
        memory.decode(audio.data(), audio.size(), [&](const int16_t* p, uint32_t count, const FrameParams&) {
            fromMemory.insert(fromMemory.end(), p, p + 2 * count);
        });

    size_t read = 0;
    size_t readAtFirstFrame = 0;
    std::vector<int16_t> streamed;
    MpegAudioStream stream;
    const MpegAudioStream::Stats stats = stream.decode(
        [&](uint8_t* buffer, size_t capacity) {
            const size_t n = std::min<size_t>({capacity, 1000, data.size() - read});
            std::memcpy(buffer, data.data() + read, n);
            read += n;
            return n;
        },
        [&](const int16_t* p, uint32_t count, const FrameParams&) {
            if (streamed.empty()) {
                readAtFirstFrame = read;
            }
            streamed.insert(streamed.end(), p, p + 2 * count);
        });
    EXPECT_EQ(stats.frames, expected.frames);
    EXPECT_EQ(stats.skippedBytes, expected.skippedBytes);
    EXPECT_TRUE(streamed == fromMemory);
    EXPECT_GT(stats.frames, 100u);
    // The first frame came out long before the stream was read to its end.
    EXPECT_LT(readAtFirstFrame, 10 + 81920 + 70000u);
}

}  // namespace
}  // namespace test
}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
