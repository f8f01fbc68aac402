// AAC decoding before the rate converter, bit for bit against ffmpeg's own
// decode: ADTS files frame by frame as the ADTS player finds them, M4A files
// sample by sample as the MP4 reader resolves them, at several rates, mono,
// stereo and 7.1 (the largest LC frame the shared PCM buffer takes). Also
// the ADTS frame search and the kit's refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/media/decoder/mp4/ADTSFilePlayer.h"
#include "lib/media/decoder/mp4/AACDec.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "platform/codec/aac/AacDecoderKit.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/support/MediaCache.h"
#include "tests/support/TempDirs.h"

using namespace qrn::platform::codec::aac;
using qrn::media::decoder::mp4::ADTSFilePlayer;
using qrn::media::decoder::mp4::AACDec;
using qrn::media::demux::test::Latin1Decoder;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<int16_t> samples(const Bytes& raw)
{
    std::vector<int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

// Decodes one access unit or ADTS frame and appends its PCM.
void decodeInto(AacDecoder* d, const uint8_t* data, uint32_t size, std::vector<int16_t>& pcm, int& channels)
{
    static int16_t buffer[AACDec::PCM_BYTES / 2];
    uint32_t untaken = 0;
    ASSERT_EQ(AAC_OK, aacFill(d, data, size, &untaken));
    ASSERT_EQ(0u, untaken);
    ASSERT_EQ(AAC_OK, aacDecodeFrame(d, buffer, AACDec::PCM_BYTES, 0));
    const AacStreamInfo* info = aacGetStreamInfo(d);
    ASSERT_NE(nullptr, info);
    channels = info->m_Channels;
    pcm.insert(pcm.end(), buffer, buffer + info->m_FrameSize * info->m_Channels);
}

class AacDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-aacdecode-");
        ASSERT_FALSE(s_Dir.empty());
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }

    // An AAC file of a sweep made by ffmpeg, and ffmpeg's s16le decode of it,
    // through the test media cache. sox -R: the same sweep every run (sox
    // otherwise dithers it to 16 bits with noise of a new seed, and the AAC
    // frames' sizes vary with it).
    static void make(const std::string& name, int rate, int channels, const std::string& extraDecode)
    {
        const std::string cmd = "sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                " -b 16 " + name + ".wav synth 2 sine 200-3000 vol 0.7" +
                                " && ffmpeg -v quiet -y -i " + name + ".wav -c:a aac " + name +
                                " && ffmpeg -v quiet -y " + extraDecode + " -i " + name + " -f s16le " + name + ".raw";
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir, cmd)) << cmd;
    }
    static std::string s_Dir;
};
std::string AacDecode::s_Dir;

struct Format {
    int rate;
    int channels;
};
const Format FORMATS[] = {{8000, 1}, {22050, 2}, {32000, 1}, {44100, 2}, {48000, 2}, {48000, 8}};

TEST_F(AacDecode, AdtsFramesEqualFfmpeg)
{
    for (const Format& f : FORMATS) {
        const std::string name = "a" + std::to_string(f.rate) + "_" + std::to_string(f.channels) + ".aac";
        SCOPED_TRACE(name);
        make(name, f.rate, f.channels, "");
        const Bytes file = slurp(s_Dir + "/" + name);
        AacDecoder* d = aacOpen(AAC_TRANSPORT_ADTS, 0);
        ASSERT_NE(nullptr, d);
        std::vector<int16_t> pcm;
        int channels = 0;
        uint32_t pos = 0;
        while (pos < file.size()) {
            const ADTSFilePlayer::FrameLocation frame =
                ADTSFilePlayer::findFrame(file.data() + pos, static_cast<uint32_t>(file.size() - pos));
            if (!frame.m_Found)
                break;
            decodeInto(d, file.data() + pos + frame.m_Skipped, frame.m_Length, pcm, channels);
            if (HasFatalFailure())
                break;
            pos += frame.m_Skipped + frame.m_Length;
        }
        EXPECT_EQ(file.size(), pos);
        EXPECT_EQ(f.channels, channels);
        EXPECT_EQ(f.rate, aacGetStreamInfo(d)->m_SampleRate);
        EXPECT_TRUE(pcm == samples(slurp(s_Dir + "/" + name + ".raw")));
        aacClose(d);
    }
}

TEST_F(AacDecode, M4aSamplesEqualFfmpeg)
{
    for (const Format& f : FORMATS) {
        const std::string name = "m" + std::to_string(f.rate) + "_" + std::to_string(f.channels) + ".m4a";
        SCOPED_TRACE(name);
        make(name, f.rate, f.channels, "-ignore_editlist 1");
        MemoryReader reader(slurp(s_Dir + "/" + name));
        Latin1Decoder strings;
        std::vector<char> text(580);
        qrn::media::demux::mp4::MP4Demuxer demux(&strings, {text.data(), 580});
        qrn::media::demux::mp4::MP4BoxIterator it(&reader, 0, reader.getSize());
        demux.readMetadata(it);
        ASSERT_TRUE(demux.hasSoundTrack());
        std::vector<uint8_t> a(4096), b(4096), c(4096);
        qrn::media::demux::mp4::MP4SampleTable table(
            &reader, demux.getSampleSizes(), demux.getFixedSampleSize(), demux.getSampleToChunk(),
            demux.getChunkOffsets(), demux.getChunkOffsetSize(), {a.data(), 4096}, {b.data(), 4096}, {c.data(), 4096});
        AacDecoder* d = aacOpen(AAC_TRANSPORT_RAW, 0);
        ASSERT_EQ(AAC_OK, aacConfigRaw(d, demux.getDecoderConfig(), demux.getDecoderConfigLength()));
        std::vector<int16_t> pcm;
        int channels = 0;
        std::vector<uint8_t> sample(8192);
        for (uint32_t n = 0; n < table.getSampleCount() && !HasFatalFailure(); ++n) {
            const uint32_t size = table.readSample(n, sample.data(), 8192);
            decodeInto(d, sample.data(), size, pcm, channels);
        }
        EXPECT_EQ(f.channels, channels);
        EXPECT_TRUE(pcm == samples(slurp(s_Dir + "/" + name + ".raw")));
        aacClose(d);
    }
}

// The ADTS player with its estimation opened up for the test.
class EstimatingPlayer : public ADTSFilePlayer {
public:
    EstimatingPlayer(MemoryReader* reader, Latin1Decoder* decoder, char* text)
        : ADTSFilePlayer(reader, qrn::media::decoder::PageBufferDescription{4096, 0, nullptr, nullptr}, false,
                         qrn::media::decoder::ResumeInfo(), decoder, {text, 580})
    {
    }
    const qrn::media::decoder::PlaytimeEstimation& estimation() const { return m_Estimation; }
    using ADTSFilePlayer::decodeFrame;
};

TEST_F(AacDecode, PlayTimeEstimationSamplesMegabyteChunks)
{
    make("est.aac", 44100, 2, "");
    const Bytes one = slurp(s_Dir + "/est.aac");
    // Whole frames of the file repeated to nearly 10 MB, and a short file.
    std::vector<Bytes> frames;
    for (uint32_t pos = 0; pos < one.size();) {
        const auto f = ADTSFilePlayer::findFrame(one.data() + pos, static_cast<uint32_t>(one.size() - pos));
        ASSERT_TRUE(f.m_Found);
        frames.emplace_back(one.begin() + pos + f.m_Skipped, one.begin() + pos + f.m_Skipped + f.m_Length);
        pos += f.m_Skipped + f.m_Length;
    }
    struct Case {
        size_t minBytes;
        uint32_t parts;
    } cases[] = {{10u * 1048576u - 2000u, 10}, {300000, 1}}; // just under 10 MB; under 1 MB
    for (const Case& c : cases) {
        Bytes file;
        size_t count = 0;
        for (size_t k = 3; file.size() < c.minBytes; ++k, ++count) {
            const Bytes& f = frames[k % (frames.size() - 6) + 3]; // steady frames, not the first or last
            file.insert(file.end(), f.begin(), f.end());
        }
        MemoryReader reader(file);
        Latin1Decoder strings;
        char text[580];
        EstimatingPlayer player(&reader, &strings, text);
        ASSERT_EQ(0, player.open());
        const auto& e = player.estimation();
        ASSERT_EQ(c.parts, e.getPartCount()) << c.minBytes;
        if (c.parts == 10) {
            // Chunks at 0 to 8 MB, the rest from 9 MB on.
            EXPECT_EQ(8 * 1048576, e.getPart(8).StartingPos);
            EXPECT_EQ(9 * 1048576, e.getPart(9).StartingPos);
            EXPECT_EQ(static_cast<int64_t>(file.size()) - 9 * 1048576, e.getPart(9).Size);
        }
        const double seconds = count * 1024.0 / 44100.0;
        // The play time is given in whole seconds, cut down: the estimate
        // lies in [playTime, playTime + 1), and that must be within the
        // tolerance of the true length.
        const double estimate = player.getTags().getPlayTime() + 0.5;
        EXPECT_NEAR(seconds, estimate, std::max(1.0, seconds * 0.02) + 0.5) << c.minBytes;
    }
}

TEST(AdtsFrameSearch, SyncWordsAndLengths)
{
    // A header of the second byte and frame length, then the frame's rest.
    auto frame = [](uint8_t second, uint32_t length) {
        Bytes b = {0xFF, second, 0x50, static_cast<uint8_t>(0x80 | (length >> 11)), static_cast<uint8_t>(length >> 3),
                   static_cast<uint8_t>((length & 7) << 5 | 0x1F), 0xFC};
        b.resize(length > 1000 ? 200 : std::max<uint32_t>(length, 7) + 16, 0); // long frames arrive cut
        return b;
    };
    struct Case {
        uint8_t second;
        uint32_t length;
        uint32_t skip; // garbage before the header
        bool found;
        uint32_t skipped;
    } cases[] = {
        {0xF1, 371, 0, true, 0},  // MPEG-4, no CRC
        {0xF9, 371, 3, true, 3},  // MPEG-2 ID bit
        {0xF0, 100, 0, true, 0},  // with CRC
        {0xF2, 371, 0, false, 0}, // layer 01 is no sync: the scan runs on
        {0xF1, 7, 2, false, 2},   // too short a frame ends the scan at it
        {0xF1, 5000, 0, false, 0} // more than the data holds
    };
    for (const Case& c : cases) {
        Bytes data(c.skip, 0x11);
        const Bytes f = frame(c.second, c.length);
        data.insert(data.end(), f.begin(), f.end());
        const auto at = ADTSFilePlayer::findFrame(data.data(), static_cast<uint32_t>(data.size()));
        SCOPED_TRACE(static_cast<int>(c.second) * 10000 + static_cast<int>(c.length));
        EXPECT_EQ(c.found, at.m_Found);
        if (c.found) {
            EXPECT_EQ(c.skipped, at.m_Skipped);
            EXPECT_EQ(c.length, at.m_Length);
        } else if (c.second == 0xF2) {
            EXPECT_GT(at.m_Skipped, 0u);
        } else {
            EXPECT_EQ(c.skipped, at.m_Skipped);
        }
    }
}

// What a block without a whole frame consumes: a frame cut by the end of
// the read-ahead keeps its header for the next read (dropping a byte of it
// would lose the frame whenever reading lags), a false sync word is stepped
// over.
TEST(AdtsFrameSearch, IncompleteDataKeepsTheFrameStart)
{
    MemoryReader reader(Bytes{});
    Latin1Decoder strings;
    char text[580];
    EstimatingPlayer player(&reader, &strings, text);
    struct Case {
        Bytes data;
        uint32_t consumed;
    } cases[] = {
        {{0x11, 0x22, 0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC, 0, 0, 0, 0, 0, 0, 0}, 2}, // 371 bytes, 14 here
        {{0x11, 0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC, 0, 0, 0, 0, 0, 0, 0}, 2},       // length 7: false sync
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 5},                           // the last 10 bytes stay
    };
    for (const Case& c : cases) {
        ADTSFilePlayer::FrameInfo info = {0, 0, 0, 0, 0};
        EXPECT_EQ(ADTSFilePlayer::dr_NeedMore,
                  player.decodeFrame(false, nullptr, &info, c.data.data(), static_cast<uint32_t>(c.data.size())));
        EXPECT_EQ(c.consumed, info.m_Consumed);
    }
}

TEST(AacKit, Refusals)
{
    EXPECT_EQ(nullptr, aacOpen(3, 0));
    AacDecoder* raw = aacOpen(AAC_TRANSPORT_RAW, 0);
    ASSERT_NE(nullptr, raw);
    int16_t pcm[16];
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(AAC_CONFIG_REFUSED, aacConfigRaw(raw, garbage, 0));
    EXPECT_EQ(AAC_CONFIG_REFUSED, aacDecodeFrame(raw, pcm, sizeof pcm, 0));
    EXPECT_EQ(nullptr, aacGetStreamInfo(raw));
    aacClose(raw);

    AacDecoder* adts = aacOpen(AAC_TRANSPORT_ADTS, 0);
    uint32_t untaken = 0;
    const uint8_t notSync[16] = {0x12, 0x34};
    aacFill(adts, notSync, sizeof notSync, &untaken);
    const int32_t e = aacDecodeFrame(adts, pcm, sizeof pcm, 0);
    EXPECT_TRUE(e >= AAC_SYNC_ERROR_FIRST && e <= AAC_SYNC_ERROR_LAST) << e;
    aacClose(adts);
}

} // namespace
