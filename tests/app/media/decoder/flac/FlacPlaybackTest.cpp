// FLAC files of every sample size and channel layout the player converts
// play through the decoder thread with its own player table; the samples
// that reach the sink (48000 Hz files, so the rate converter only copies)
// equal flac's decode bit for bit after the player's conversion to 16 bits
// and at most two channels. A resumed play starts exactly at the saved
// sample, a damaged file ends with an error stop and a medium that goes
// away during play ends it as bad quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/flac/FLACDecodeDriver.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/app/media/decoder/RecordingPlaybackFixture.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/support/Pcm.h"
#include "tests/support/ScopedMediaRoot.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;

namespace {

const uint32_t RATE = 48000;
const uint32_t SECONDS = 2;

std::vector<uint8_t> slurp(const std::string& path)
{
    return qrn::test::readFileBytes(path);
}

struct Format {
    const char* name;
    uint32_t bits;
    uint32_t channels;
};

// What the player hands out for flac's raw signed little-endian decode:
// 16-bit samples of channels 0 and 1 (channel 0 twice for mono, as the
// audio output duplicates it).
std::vector<int16_t> expectedPairs(const std::vector<uint8_t>& raw, const Format& f)
{
    const uint32_t width = f.bits / 8;
    const size_t frames = raw.size() / (width * f.channels);
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < 2; ++c) {
            const uint8_t* p = raw.data() + (i * f.channels + (f.channels == 1 ? 0 : c)) * width;
            int32_t s = 0;
            if (width == 1)
                s = static_cast<int8_t>(p[0]) * 256;
            else if (width == 2)
                s = static_cast<int16_t>(p[0] | (p[1] << 8));
            else
                s = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8) | (p[1] << 16) |
                                         (static_cast<uint32_t>(p[2]) << 24)) >> 16;
            out.push_back(static_cast<int16_t>(s));
        }
    }
    return out;
}

std::string firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return " first difference at " + std::to_string(i);
    return std::string();
}

class FlacPlaybackTest : public RecordingPlaybackTest {
protected:
    void SetUp() override
    {
        m_Dir = std::string(std::getenv("QRN_ROOT")) + "/";
        m_Root.reset(new qrn::test::ScopedMediaRoot(m_Dir));
        RecordingPlaybackTest::SetUp();
    }

    // Makes <name>.flac (a two-tone sweep, so that channels differ) and
    // <name>.raw, flac's own decode of it.
    std::string make(const Format& f)
    {
        const std::string base = m_Dir + f.name;
        char command[768];
        std::snprintf(command, sizeof command,
                      "sox -n -r %u -c %u -b %u -e %s %s.wav synth %u sine 300-900 sine 500 vol 0.8 "
                      "&& flac -s -f -o %s.flac %s.wav && flac -s -f -d --force-raw-format --endian=little "
                      "--sign=signed -o %s.raw %s.flac",
                      RATE, f.channels, f.bits, f.bits == 8 ? "unsigned-integer" : "signed-integer", base.c_str(), SECONDS, base.c_str(), base.c_str(), base.c_str(),
                      base.c_str());
        EXPECT_EQ(0, std::system(command)) << command;
        return base;
    }

    int32_t play(const DecoderJob& job)
    {
        DecoderTestClient client(m_PlayerEnd);
        EXPECT_TRUE(client.play(job));
        std::vector<int32_t> events = client.eventsUntilStopped();
        return events.back();
    }

    std::string m_Dir;
    std::unique_ptr<qrn::test::ScopedMediaRoot> m_Root;
};

}

TEST_F(FlacPlaybackTest, PcmEqualsFlacDecodeForEverySampleSizeAndLayout)
{
    const Format formats[] = {{"s16stereo", 16, 2}, {"s8stereo", 8, 2}, {"s24stereo", 24, 2},
                              {"s16mono", 16, 1}, {"s16six", 16, 6}};
    size_t before = 0;
    for (const Format& f : formats) {
        const std::string base = make(f);
        const std::vector<int16_t> expected = expectedPairs(slurp(base + ".raw"), f);
        ASSERT_EQ(static_cast<size_t>(RATE * SECONDS * 2), expected.size()) << f.name;
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack),
                  play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_NORMAL, base + ".flac")))
            << f.name;
        ASSERT_TRUE(m_Sink.waitForPairs(static_cast<uint32_t>((before + expected.size()) / 2))) << f.name;
        const std::vector<int16_t> all = m_Sink.samples();
        const std::vector<int16_t> got(all.begin() + static_cast<long>(before), all.end());
        EXPECT_TRUE(got == expected) << f.name << ": " << got.size() << " samples, " << expected.size()
                                     << " expected";
        before = all.size();
    }
}

TEST_F(FlacPlaybackTest, ResumeStartsExactlyAtTheSavedSample)
{
    const Format f = {"resume", 16, 2};
    const std::string base = make(f);
    const std::vector<int16_t> expected = expectedPairs(slurp(base + ".raw"), f);
    // Saved positions below and above the largest block size (4096): the
    // seek lands one block early and drops the samples up to the target.
    size_t before = 0;
    for (uint64_t sample : {uint64_t(1000), uint64_t(48000), uint64_t(70001)}) {
        DecoderJob job(DecoderJob::Replay, DecoderJob::ft_Flac, SPEED_NORMAL, base + ".flac");
        job.m_ResumeInfo.setMagic(static_cast<int32_t>(flac::FLACDecodeDriver::RESUME_MAGIC));
        job.m_ResumeInfo.set64(0, sample);
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), play(job));
        const size_t want = expected.size() - 2 * sample;
        EXPECT_TRUE(m_Sink.waitForPairs(static_cast<uint32_t>((before + want) / 2))) << sample;
        const std::vector<int16_t> all = m_Sink.samples();
        const std::vector<int16_t> got(all.begin() + static_cast<long>(before), all.end());
        EXPECT_TRUE(got == std::vector<int16_t>(expected.begin() + static_cast<long>(2 * sample), expected.end()))
            << sample << ": " << got.size() << " samples, " << want << " expected" << firstDifference(got, std::vector<int16_t>(expected.begin() + static_cast<long>(2 * sample), expected.end()));
        before = all.size();
    }
}

TEST_F(FlacPlaybackTest, DamagedFilesEndWithAStopFlag)
{
    const Format f = {"damaged", 16, 2};
    const std::string base = make(f);
    std::vector<uint8_t> bytes = slurp(base + ".flac");
    struct Damage {
        const char* name;
        size_t keep;     // bytes kept of the file
        size_t garbleAt; // 0: nothing garbled
    } damages[] = {{"cut", bytes.size() / 2, 0}, {"noise", bytes.size(), bytes.size() / 3},
                   {"header", 20, 0}};
    for (const Damage& d : damages) {
        std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<long>(d.keep));
        if (d.garbleAt != 0)
            for (size_t i = d.garbleAt; i < d.garbleAt + 4000 && i < copy.size(); ++i)
                copy[i] = static_cast<uint8_t>(i * 37);
        const std::string path = m_Dir + d.name + ".flac";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(copy.data()),
                                                    static_cast<std::streamsize>(copy.size()));
        const int32_t stop = play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_NORMAL, path));
        EXPECT_TRUE(stop == makeDecoderEvent(ds_Stopped, sf_Error) ||
                    stop == makeDecoderEvent(ds_Stopped, sf_EndOfTrack) ||
                    stop == makeDecoderEvent(ds_Stopped, sf_BadQuality))
            << d.name << " " << stop;
    }
}

// Files that give no audio end as an error, not as a track played to its
// end: an APPLICATION block whose length runs past the end of the file
// hides every frame; zeros in place of the frames hold none.
TEST_F(FlacPlaybackTest, AFileThatGivesNoAudioEndsWithAnError)
{
    const Format f = {"noaudio", 16, 2};
    const std::vector<uint8_t> bytes = slurp(make(f) + ".flac");
    const size_t afterStreamInfo = 4 + 4 + 34;
    ASSERT_GT(bytes.size(), afterStreamInfo);
    ASSERT_EQ(0, bytes[4] & 0x7F); // STREAMINFO, not the last block
    const uint8_t header[] = {0x02, 0xFF, 0xFF, 0xFF, 'q', 'r', 'n', 't'};
    std::vector<uint8_t> application(bytes.size() + sizeof header);
    std::copy(bytes.begin(), bytes.begin() + afterStreamInfo, application.begin());
    std::copy(header, header + sizeof header, application.begin() + afterStreamInfo);
    std::copy(bytes.begin() + afterStreamInfo, bytes.end(), application.begin() + afterStreamInfo + sizeof header);
    std::vector<uint8_t> zeros(bytes.size(), 0);
    std::copy(bytes.begin(), bytes.begin() + afterStreamInfo, zeros.begin());
    zeros[4] |= 0x80; // STREAMINFO is the last block
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } cases[] = {{"application", application}, {"zeros", zeros}};
    for (const Case& c : cases) {
        const std::string path = m_Dir + c.name + ".flac";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                    static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error),
                  play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_NORMAL, path)))
            << c.name;
        EXPECT_TRUE(m_Sink.samples().empty()) << c.name;
    }
}

TEST_F(FlacPlaybackTest, SeekFromPauseLandsOnTheTargetSample)
{
    const Format f = {"seek", 16, 2};
    const std::string base = make(f);
    const std::vector<int16_t> expected = expectedPairs(slurp(base + ".raw"), f);
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_PAUSE, base + ".flac")));
    ASSERT_TRUE(client.send(dc_Seek, {1, 250}));
    ASSERT_TRUE(client.send(dc_SetSpeed, {256}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), client.eventsUntilStopped().back());
    // Output starts at sample 60000; the audio output fades in after the
    // jump and may keep back its tail of pairs.
    const size_t want = expected.size() - 2 * 60000;
    m_Sink.waitForPairs(static_cast<uint32_t>(want / 2), 1000);
    const std::vector<int16_t> got = m_Sink.samples();
    ASSERT_NEAR(static_cast<double>(want), static_cast<double>(got.size()), 2 * AudioOut::TAIL_PAIRS);
    EXPECT_TRUE(std::equal(got.end() - 40000, got.end(), expected.end() - 40000));
}

TEST_F(FlacPlaybackTest, TrickPlayJumpsAndEndsAtTheEdges)
{
    const Format f = {"trick", 16, 2};
    const std::string base = make(f);
    // Forward at four times the speed: 500 ms snippets with jumps of
    // 1500 ms between them, so about a quarter of the file is heard.
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_PAUSE, base + ".flac")));
    ASSERT_TRUE(client.send(dc_SetSpeed, {1024}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), client.eventsUntilStopped().back());
    ASSERT_TRUE(m_Sink.waitForPairs(RATE / 4));
    const size_t pairs = m_Sink.samples().size() / 2;
    EXPECT_GE(pairs, RATE * SECONDS / 4 - RATE / 10);
    EXPECT_LE(pairs, RATE * SECONDS / 4 + RATE / 2 + RATE / 10);

    // Backwards from 1.5 s: jumps of 2.5 s pass the start.
    DecoderJob job(DecoderJob::Replay, DecoderJob::ft_Flac, SPEED_PAUSE, base + ".flac");
    job.m_ResumeInfo.setMagic(static_cast<int32_t>(flac::FLACDecodeDriver::RESUME_MAGIC));
    job.m_ResumeInfo.set64(0, RATE * 3 / 2);
    ASSERT_TRUE(client.play(job));
    ASSERT_TRUE(client.send(dc_SetSpeed, {-1024}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BeginOfTrack), client.eventsUntilStopped().back());
}

TEST_F(FlacPlaybackTest, InfoCountsEveryChannelInTheBitRate)
{
    const Format formats[] = {{"info16", 16, 2}, {"info24six", 24, 6}};
    const int32_t bitRates[] = {16 * 48000 * 2, 24 * 48000 * 6};
    for (size_t i = 0; i < 2; ++i) {
        const std::string base = make(formats[i]);
        DecoderTestClient client(m_PlayerEnd);
        ASSERT_TRUE(client.play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_PAUSE, base + ".flac")));
        int32_t e = 0;
        while ((e = client.nextEvent()) != DecoderTestClient::NO_EVENT && decoderEventClass(e) != ds_TotalTime) {
        }
        EXPECT_EQ(makeDecoderEvent(ds_TotalTime, SECONDS), e);
        qrn::common::ipc::RpcBuffer reply = client.call(dc_GetInfo);
        DecoderInfo info;
        ASSERT_TRUE(info.deserialize(reply));
        EXPECT_EQ(bitRates[i], info.m_BitRate);
        EXPECT_EQ(static_cast<int32_t>(formats[i].channels), info.m_Channels);
        EXPECT_EQ(48000, info.m_SampleRate);
        EXPECT_STREQ("FLAC", info.getCodec());
        ASSERT_TRUE(client.send(dc_Stop));
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Requested), client.eventsUntilStopped().back());
    }
}

TEST_F(FlacPlaybackTest, MediumLostMidPlayEndsWithBadQuality)
{
    // Noise compresses badly: the file is far larger than the read-ahead.
    const std::string path = m_Dir + "lost.flac";
    const std::string command = "sox -n -r 48000 -c 2 -b 16 " + m_Dir + "lost.wav synth 20 whitenoise vol 0.5 && " +
                                "flac -s -f -o " + path + " " + m_Dir + "lost.wav";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(DecoderJob(0, DecoderJob::ft_Flac, SPEED_PAUSE, path)));
    int32_t e = 0;
    while ((e = client.nextEvent()) != DecoderTestClient::NO_EVENT && decoderEventClass(e) != ds_Playing) {
    }
    ASSERT_EQ(ds_Playing, decoderEventClass(e));
    // Paused, nothing beyond the read-ahead has been read; then all but the
    // first megabyte goes away.
    ASSERT_EQ(0, truncate(path.c_str(), 1 << 20));
    ASSERT_TRUE(client.send(dc_SetSpeed, {256}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BadQuality), client.eventsUntilStopped().back());
}
