// The MPEG player's own operations on streams made by lame: decoding one
// frame from a block (garbage before the header, a change of the stream's
// parameters, the resume magic and codec name) and the play-time estimation
// of files without a Xing header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/media/decoder/mpegaudio/MPEGFilePlayer.h"
#include "lib/media/demux/IOError.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/MemoryReader.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::decoder;
using qrn::media::decoder::mpegaudio::MPEGFilePlayer;
using qrn::media::demux::test::Latin1Decoder;
using qrn::media::demux::test::MemoryReader;
using Bytes = std::vector<uint8_t>;

namespace {

// The player with its format operations opened up for the test.
class OpenPlayer : public MPEGFilePlayer {
public:
    OpenPlayer(MemoryReader* reader, Latin1Decoder* decoder, char* text)
        : MPEGFilePlayer(reader, PageBufferDescription{4096, 0, nullptr, nullptr}, false, ResumeInfo(), decoder, 1,
                         std::string(), {text, 580})
    {
    }
    using MPEGFilePlayer::decodeFrame;
    using MPEGFilePlayer::getCodecName;
    using MPEGFilePlayer::getResumeMagic;
    const PlaytimeEstimation& estimation() const { return m_Estimation; }
};

// A medium whose first sector cannot be read.
class BadFirstSector : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        if (position < 512)
            throw qrn::media::demux::IOError("read error");
        return MemoryReader::read(position, buffer, length);
    }
};

Bytes slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class MPEGFilePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-mpegplayer-");
        ASSERT_FALSE(s_Dir.empty());
        // Without Xing frames (-t), so that every frame is audio.
        const std::string cmd = "cd " + s_Dir +
                                " && sox -n -r 44100 -c 2 a.wav synth 1 sine 500 vol 0.5"
                                " && sox -n -r 48000 -c 2 b.wav synth 1 sine 700 vol 0.5"
                                " && sox -n -r 44100 -c 2 long.wav synth 40 sine 300-900 vol 0.5"
                                " && lame --quiet -t -b 128 a.wav a.mp3 && lame --quiet -t -b 128 b.wav b.mp3"
                                " && lame --quiet -t -b 128 long.wav long.mp3";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + s_Dir).c_str()); }

    struct Player {
        explicit Player(const Bytes& data) : reader(data), player(&reader, &decoder, text) {}
        MemoryReader reader;
        Latin1Decoder decoder;
        char text[580];
        OpenPlayer player;
    };

    static std::string s_Dir;
};

std::string MPEGFilePlayerTest::s_Dir;

} // namespace

TEST_F(MPEGFilePlayerTest, GarbageBeforeAHeader)
{
    const Bytes audio = slurp(s_Dir + "/a.mp3");
    struct { size_t garbage; int32_t result; } cases[] = {{0, 0}, {1, 0}, {2, 1}, {37, 1}};
    for (const auto& c : cases) {
        Bytes block(c.garbage, 0x00);
        block.insert(block.end(), audio.begin(), audio.end());
        Player p(block);
        FrameBasedFilePlayer::FrameInfo info = {0, 0, 0, 0, 0};
        EXPECT_EQ(c.result, p.player.decodeFrame(false, nullptr, &info, block.data(),
                                                 static_cast<uint32_t>(block.size())))
            << c.garbage;
        if (c.result == 1) {
            EXPECT_EQ(c.garbage, info.m_Consumed);
        } else {
            // 128 kbit/s at 44100 Hz: 417 or 418 bytes a frame.
            EXPECT_NEAR(c.garbage + 417.5, info.m_Consumed, 0.5);
            EXPECT_EQ(1152u, info.m_Samples);
            EXPECT_EQ(44100u, info.m_SampleRate);
            EXPECT_EQ(2u, info.m_Channels);
            EXPECT_EQ(128u, info.m_BitRate);
        }
    }
    Player p(audio);
    EXPECT_STREQ("MPEG", p.player.getCodecName());
    EXPECT_EQ(0x151FE7F6u, p.player.getResumeMagic());
}

TEST_F(MPEGFilePlayerTest, ChangedStreamParametersCostFiveFrames)
{
    Bytes stream = slurp(s_Dir + "/a.mp3");
    const Bytes second = slurp(s_Dir + "/b.mp3");
    stream.insert(stream.end(), second.begin(), second.end());
    Player p(stream);
    // Walk the stream the way the frame-based player does.
    size_t pos = 0;
    std::vector<uint32_t> decodedRates;
    std::vector<std::pair<int32_t, uint32_t>> resultsAt48k; // from the first 48000 Hz header on
    bool seen48k = false;
    for (int guard = 0; guard < 10000 && pos < stream.size(); ++guard) {
        FrameBasedFilePlayer::FrameInfo info = {0, 0, 0, 0, 0};
        const int32_t r = p.player.decodeFrame(false, nullptr, &info, stream.data() + pos,
                                               static_cast<uint32_t>(stream.size() - pos));
        if (r == 2 || info.m_Consumed == 0)
            break;
        if (!seen48k && r == 1 && info.m_Consumed == 1 && decodedRates.size() > 30)
            seen48k = true;
        if (seen48k)
            resultsAt48k.emplace_back(r, info.m_Consumed);
        if (r == 0)
            decodedRates.push_back(info.m_SampleRate);
        pos += info.m_Consumed;
    }
    ASSERT_GE(resultsAt48k.size(), 6u);

    // The changed header and the next four agreeing ones are each stepped
    // over by one byte, after which the rest of the frame is dropped as
    // bytes before the next header; the sixth header is decoded.
    size_t headerSkips = 0;
    size_t i = 0;
    for (; i < resultsAt48k.size() && resultsAt48k[i].first == 1; ++i) {
        if (resultsAt48k[i].second == 1)
            ++headerSkips;
        else
            EXPECT_GT(resultsAt48k[i].second, 300u) << i;
    }
    EXPECT_EQ(5u, headerSkips);
    ASSERT_LT(i, resultsAt48k.size());
    EXPECT_EQ(0, resultsAt48k[i].first);
    const size_t frames44 = (slurp(s_Dir + "/a.mp3").size() + 200) / 418;
    size_t n44 = 0, n48 = 0;
    for (uint32_t rate : decodedRates)
        (rate == 44100 ? n44 : n48) += 1;
    EXPECT_NEAR(frames44, n44, 2);
    EXPECT_GT(n48, 30u);
    EXPECT_EQ(48000u, decodedRates.back());
}

TEST_F(MPEGFilePlayerTest, PlayTimeEstimationWindows)
{
    const Bytes full = slurp(s_Dir + "/long.mp3");
    ASSERT_GT(full.size(), 600000u);
    {
        // 500000 bytes of audio: one window, sampled from its middle.
        Player p(Bytes(full.begin(), full.begin() + 500000));
        ASSERT_EQ(0, p.player.open());
        const PlaytimeEstimation& e = p.player.estimation();
        ASSERT_EQ(1u, e.getPartCount());
        EXPECT_EQ(0, e.getPart(0).StartingPos);
        EXPECT_EQ(500000, e.getPart(0).Size);
        EXPECT_EQ(128u, e.getPart(0).AvBitrate);
        EXPECT_FALSE(e.isVbr());
        EXPECT_FALSE(p.player.getTags().isVbr());
        EXPECT_EQ(500000 / 16000, p.player.getTags().getPlayTime());
        // Without a variable bit rate the mean follows from the play time.
        EXPECT_EQ(500000u * 8 / 31 / 1000, p.player.getAvgBitRate());
    }
    {
        // Shorter than one sample block: nothing measured; 131.072 kbit/s.
        Player p(Bytes(full.begin(), full.begin() + 8000));
        ASSERT_EQ(0, p.player.open());
        EXPECT_TRUE(p.player.getTags().isVbr());
        EXPECT_EQ(0, p.player.getTags().getPlayTime());
    }
    {
        // The whole 40 s file (smaller than one 1 MiB window): the estimate
        // is the file's length within a second.
        Player p(full);
        ASSERT_EQ(0, p.player.open());
        EXPECT_NEAR(40, p.player.getTags().getPlayTime(), 1);
    }
}

TEST_F(MPEGFilePlayerTest, UnreadableTagsLeaveTheFilePlayableWithAnEmptyRecord)
{
    BadFirstSector reader(slurp(s_Dir + "/long.mp3"));
    Latin1Decoder decoder;
    char text[580];
    OpenPlayer player(&reader, &decoder, text);
    ASSERT_EQ(0, player.open());
    EXPECT_EQ(qrn::media::demux::TrackMetadata::TAGS_NOT_READ, player.getTags().getTagState());
    EXPECT_EQ(0, player.getAudioStart());
    EXPECT_EQ(reader.getSize(), player.getAudioEnd());
    // The play time still comes from the estimation.
    EXPECT_NEAR(40, player.getTags().getPlayTime(), 1);
}
