// WAV, ADTS and MP4 files play end to end: through the decoder thread with
// the process's player table into the audio-service stand-in, a separate
// process. All files are at 48000 Hz, where the audio output copies, so the
// PCM that arrives is the players' PCM before the rate converter: WAV
// against the bytes of the file with the player's 8-bit scaling, ADTS
// against `ffmpeg -f s16le`, M4A against `ffmpeg -ignore_editlist 1 -f
// s16le`, bit for bit. Tags, covers, seeks, trick play, resume, refusals
// and damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/media/decoder/AudioOut.h"
#include "lib/media/demux/LocatorText.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/app/media/decoder/PlaybackHarness.h"
#include "tests/lib/media/demux/LocatorTokens.h"
#include "tests/support/MediaCache.h"
#include "tests/support/Pcm.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;
using Bytes = std::vector<uint8_t>;

namespace {

const uint32_t MP4_RESUME_MAGIC = 0x3AAA41B8;
const uint32_t WAV_RESUME_MAGIC = 218937;

Bytes slurp(const std::string& path)
{
    return qrn::test::readFileBytes(path);
}

void spit(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void le(Bytes& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes chunk(const char* id, const Bytes& payload)
{
    Bytes b(id, id + 4);
    le(b, static_cast<uint32_t>(payload.size()), 4);
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        b.push_back(0);
    return b;
}

// A WAV file of PCM data with a format chunk of 16 or 40 bytes, and an
// INFO list with the title after the data.
Bytes wav(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data, bool extensible,
          const std::string& title)
{
    const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
    Bytes fmt;
    le(fmt, extensible ? 0xFFFE : 1, 2);
    le(fmt, channels, 2);
    le(fmt, rate, 4);
    le(fmt, rate * align, 4);
    le(fmt, align, 2);
    le(fmt, bits, 2);
    if (extensible) {
        le(fmt, 22, 2);
        le(fmt, bits, 2);
        le(fmt, 3, 4);
        const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), pcmGuid, pcmGuid + 16);
    }
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : {chunk("fmt ", fmt), chunk("data", data)})
        body.insert(body.end(), c.begin(), c.end());
    if (!title.empty()) {
        Bytes list = {'I', 'N', 'F', 'O'};
        const Bytes inam = chunk("INAM", Bytes(title.begin(), title.end()));
        list.insert(list.end(), inam.begin(), inam.end());
        const Bytes l = chunk("LIST", list);
        body.insert(body.end(), l.begin(), l.end());
    }
    return chunk("RIFF", body);
}

// Interleaved samples of `channels` channels as the stereo pairs the audio
// output makes: mono twice, more channels by their first two.
std::vector<int16_t> toStereo(const std::vector<int16_t>& in, int channels)
{
    std::vector<int16_t> out;
    for (size_t i = 0; i + channels <= in.size(); i += channels) {
        out.push_back(in[i]);
        out.push_back(in[i + (channels > 1 ? 1 : 0)]);
    }
    return out;
}

// The simple player's 8-bit conversion: flipped to signed, scaled by 257.
std::vector<int16_t> widen8(const Bytes& data)
{
    std::vector<int16_t> out;
    for (uint8_t b : data)
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(b ^ 0x80) * 257u)));
    return out;
}

const DecoderJob PLAY_WAV(DecoderJob::ReadTag, DecoderJob::ft_Wav, 256, "");
const DecoderJob PLAY_ADTS(DecoderJob::ReadTag, DecoderJob::ft_Adts, 256, "");
const DecoderJob PLAY_MP4(DecoderJob::ReadTag, DecoderJob::ft_Mp4, 256, "");

DecoderJob paused(DecoderJob job)
{
    job.m_Speed = 0;
    return job;
}

class PlayersPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-players-");
        ASSERT_FALSE(s_Dir.empty());
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir,
              "sox -n -r 48000 -c 2 -b 16 s2.wav synth 4 sine 200-3000 vol 0.6"
              " && sox -n -r 48000 -c 1 -b 16 s1.wav synth 4 sine 300-2000 vol 0.6"
              " && sox -n -r 48000 -c 8 -b 16 s8.wav synth 2 sine 100-4000 vol 0.5"
              " && sox -n -r 48000 -c 1 -b 8 -e unsigned -t raw u8.raw synth 2.00001 sine 400-900 vol 0.8"
              " && convert -size 32x24 xc:blue cover.jpg"
              " && ffmpeg -v quiet -y -i s2.wav -c:a aac -aac_pns 0 -write_id3v2 1 -metadata title='Adts title' s.aac"
              " && ffmpeg -v quiet -y -i s2.wav -i cover.jpg -map 0 -map 1 -c:a aac -aac_pns 0 -c:v copy"
              " -disposition:v attached_pic -metadata title='M4a title' -metadata artist='M4a artist'"
              " -metadata album='M4a album' -metadata track=5 s.m4a"
              " && ffmpeg -v quiet -y -i s.m4a -map 0:v -c copy -f image2 cover.out.jpg"
              " && ffmpeg -v quiet -y -i s1.wav -c:a aac mono.m4a"
              " && ffmpeg -v quiet -y -i s8.wav -c:a aac m71.m4a"
              " && ffmpeg -v quiet -y -i s.aac -f s16le s.aac.raw"
              " && ffmpeg -v quiet -y -ignore_editlist 1 -i s.m4a -f s16le s.m4a.raw"
              " && ffmpeg -v quiet -y -ignore_editlist 1 -i mono.m4a -f s16le mono.m4a.raw"
              " && ffmpeg -v quiet -y -ignore_editlist 1 -i m71.m4a -f s16le m71.m4a.raw"
              " && ffmpeg -v quiet -y -f lavfi -i testsrc=d=1:s=64x48 -c:v mpeg4 video.mp4"
              " && ffmpeg -v quiet -y -i s2.wav -c:a libmp3lame mp3in.mp4"));
        // 16-bit stereo as sox writes it; 8-bit mono of odd length with an
        // INFO list after its pad byte; 16-bit stereo with a 40-byte format.
        const Bytes s2 = slurp(s_Dir + "/s2.wav");
        s_Pcm16 = Bytes(s2.begin() + 44, s2.end());
        s_Pcm8 = slurp(s_Dir + "/u8.raw");
        if (s_Pcm8.size() % 2 == 0)
            s_Pcm8.push_back(0x80);
        spit(s_Dir + "/w8m.wav", wav(1, 48000, 8, s_Pcm8, false, "Eight bit"));
        spit(s_Dir + "/w40.wav", wav(2, 48000, 16, s_Pcm16, true, "Extensible"));
    }

    static std::vector<int16_t> ffmpegRef(const std::string& file, int channels)
    {
        return toStereo(readPcm(s_Dir + "/" + file + ".raw", 0), channels);
    }

    PlaySession play(const std::string& file, const DecoderJob& job, const PlayScript& script = nullptr,
                     bool realtime = false)
    {
        return m_Harness.play(file, job, script, realtime);
    }

    static std::string s_Dir;
    static Bytes s_Pcm16;
    static Bytes s_Pcm8;
    PlaybackHarness m_Harness{s_Dir};
};
std::string PlayersPlayback::s_Dir;
Bytes PlayersPlayback::s_Pcm16;
Bytes PlayersPlayback::s_Pcm8;

std::vector<int16_t> asS16(const Bytes& b)
{
    std::vector<int16_t> out(b.size() / 2);
    std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
}

} // namespace

TEST_F(PlayersPlayback, FilesPlayToTheEndBitForBit)
{
    struct Case {
        const char* file;
        DecoderJob job;
        std::vector<int16_t> reference;
        const char* title;
        uint32_t seconds;
    } cases[] = {
        {"s2.wav", PLAY_WAV, asS16(s_Pcm16), "", 4},
        {"w8m.wav", PLAY_WAV, toStereo(widen8(s_Pcm8), 1), "Eight bit", 2},
        {"w40.wav", PLAY_WAV, asS16(s_Pcm16), "Extensible", 4},
        {"s.aac", PLAY_ADTS, ffmpegRef("s.aac", 2), "Adts title", 4},
        {"s.m4a", PLAY_MP4, ffmpegRef("s.m4a", 2), "M4a title", 4},
        {"mono.m4a", PLAY_MP4, ffmpegRef("mono.m4a", 1), "", 4},
        {"m71.m4a", PLAY_MP4, ffmpegRef("m71.m4a", 8), "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlaySession s = play(c.file, c.job);
        EXPECT_EQ(sf_EndOfTrack, s.stopFlag());
        EXPECT_EQ(1u, s.values(ds_Playing).size());
        ASSERT_EQ(c.reference.size(), s.pcm.size());
        EXPECT_TRUE(c.reference == s.pcm);
        EXPECT_EQ(c.title, s.tags.getTitle());
        std::vector<uint32_t> totals = s.values(ds_TotalTime);
        std::vector<uint32_t> estimated = s.values(ds_EstimatedTotalTime);
        ASSERT_FALSE(totals.empty() && estimated.empty());
        EXPECT_NEAR(c.seconds, estimated.empty() ? totals.back() : estimated.back(), 1.0);
        std::vector<uint32_t> times = s.values(ds_PlayTime);
        ASSERT_FALSE(times.empty());
        EXPECT_NEAR(c.seconds, times.back(), 1.0);
    }
}

TEST_F(PlayersPlayback, Mp4TagsAndCoverAgreeWithFfmpeg)
{
    PlaySession s = play("s.m4a", PLAY_MP4);
    EXPECT_EQ("M4a artist", s.tags.getArtist());
    EXPECT_EQ("M4a album", s.tags.getAlbum());
    EXPECT_EQ(5, s.tags.getTrackNumber());
    const std::string& locator = s.tags.getCoverLocator();
    std::string range;
    ASSERT_TRUE(qrn::media::demux::getPlainRange(locator.substr(2), range)) << locator;
    const size_t colon = range.find(':');
    const long long offset = qrn::media::demux::test::locatorNumber(range.substr(0, colon));
    const long long length = qrn::media::demux::test::locatorNumber(range.substr(colon + 1));
    const Bytes file = slurp(s_Dir + "/s.m4a");
    EXPECT_EQ(slurp(s_Dir + "/cover.out.jpg"), Bytes(file.begin() + offset, file.begin() + offset + length));
}

TEST_F(PlayersPlayback, SeekPlaysTheRestOfTheFile)
{
    struct Case {
        const char* file;
        DecoderJob job;
        std::vector<int16_t> reference;
        size_t tolerancePairs; // where the audio may start around the target
    } cases[] = {
        // The audio output drops the pairs of its tail after a jump.
        {"s2.wav", PLAY_WAV, asS16(s_Pcm16), AudioOut::TAIL_PAIRS},
        {"s.m4a", PLAY_MP4, ffmpegRef("s.m4a", 2), 1024 + AudioOut::TAIL_PAIRS},
        // By bytes through the play time estimated from the middle of the
        // file, in whole seconds: within a second and a quarter.
        {"s.aac", PLAY_ADTS, ffmpegRef("s.aac", 2), 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlaySession s = play(c.file, paused(c.job), [](DecoderTestClient& client, PlaySession&) {
            client.send(dc_Seek, {2, 500});
            client.send(dc_SetSpeed, {256});
        });
        EXPECT_EQ(sf_EndOfTrack, s.stopFlag());
        std::vector<uint32_t> times = s.values(ds_PlayTime);
        ASSERT_FALSE(times.empty());
        EXPECT_GE(times.front(), 2u); // 3 when the queue replaced the first (see resume)
        EXPECT_LE(times.front(), 3u);
        const size_t rest = c.reference.size() / 2 - 2 * 48000 - 24000;
        EXPECT_NEAR(static_cast<double>(rest), s.pcm.size() / 2.0, c.tolerancePairs + 1.0) << [&] {
            std::string e;
            for (int32_t ev : s.events)
                e += std::to_string(decoderEventClass(ev)) + ":" + std::to_string(decoderEventValue(ev)) + " ";
            return e;
        }();
        // The last half second is the reference's last half second (the
        // files are made without noise substitution, whose random noise
        // differs after a jump).
        const size_t tail = 2 * 24000;
        ASSERT_GT(s.pcm.size(), tail);
        EXPECT_TRUE(std::equal(s.pcm.end() - tail, s.pcm.end(), c.reference.end() - tail));
    }
    // An MP4 seek to exactly the duration ends the play; as does one beyond.
    for (int32_t seconds : {4, 5}) {
        PlaySession s = play("s.m4a", paused(PLAY_MP4), [seconds](DecoderTestClient& client, PlaySession&) {
            client.send(dc_Seek, {seconds, 0});
            client.send(dc_SetSpeed, {256});
        });
        EXPECT_EQ(sf_EndOfTrack, s.stopFlag()) << seconds;
        EXPECT_LT(s.pcm.size() / 2, 4096u) << seconds;
    }
}

TEST_F(PlayersPlayback, TrickPlayJumpsToBothEnds)
{
    for (const auto& c : {std::make_pair("s2.wav", PLAY_WAV), std::make_pair("s.m4a", PLAY_MP4)}) {
        SCOPED_TRACE(c.first);
        PlaySession forward = play(c.first, paused(c.second), [](DecoderTestClient& client, PlaySession&) {
            client.send(dc_SetSpeed, {1024});
        });
        EXPECT_EQ(sf_EndOfTrack, forward.stopFlag());
        std::vector<uint32_t> f = forward.values(ds_PlayTime);
        ASSERT_FALSE(f.empty());
        EXPECT_GE(f.back(), 2u);
        // About 500 ms of audio between jumps of 1500 ms: far less than the file.
        EXPECT_LT(forward.pcm.size() / 2, 3u * 48000u);

        PlaySession backward = play(c.first, paused(c.second), [](DecoderTestClient& client, PlaySession& s) {
            client.send(dc_Seek, {3, 0});
            client.send(dc_SetSpeed, {256});
            waitFor(client, s, ds_PlayTime, 3);
            client.send(dc_SetSpeed, {-1024});
        }, true);
        EXPECT_EQ(sf_BeginOfTrack, backward.stopFlag());
    }
}

TEST_F(PlayersPlayback, ResumeContinuesWhereThePlayStopped)
{
    struct Case {
        const char* file;
        DecoderJob job;
        uint32_t magic;
    } cases[] = {{"s2.wav", PLAY_WAV, WAV_RESUME_MAGIC}, {"s.m4a", PLAY_MP4, MP4_RESUME_MAGIC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlaySession first = play(c.file, c.job, [](DecoderTestClient& client, PlaySession& s) {
            waitFor(client, s, ds_PlayTime, 2);
            client.send(dc_Stop);
        }, true);
        EXPECT_EQ(sf_Requested, first.stopFlag());
        ASSERT_TRUE(first.haveResume);
        EXPECT_EQ(c.magic, static_cast<uint32_t>(first.resume.getMagic()));
        const int32_t ms = first.resume.getWord(1);
        EXPECT_GE(ms, 1900);
        EXPECT_LT(ms, 3500);

        DecoderJob replay = c.job;
        replay.m_Flags = DecoderJob::Replay;
        replay.m_ResumeInfo = first.resume;
        PlaySession second = play(c.file, replay);
        EXPECT_EQ(sf_EndOfTrack, second.stopFlag());
        std::vector<uint32_t> times = second.values(ds_PlayTime);
        ASSERT_FALSE(times.empty());
        // Under load a waiting play-time event is replaced by the next one
        // (the decoder's event queue), so the first may be a second later.
        EXPECT_GE(times.front(), static_cast<uint32_t>(ms / 1000));
        EXPECT_LE(times.front(), static_cast<uint32_t>(ms / 1000) + 1);
        EXPECT_NEAR(4.0 - ms / 1000.0, second.pcm.size() / 2 / 48000.0, 0.3);

        // A record of another player starts from the beginning.
        replay.m_ResumeInfo.setMagic(0x151FE7F6);
        PlaySession other = play(c.file, replay);
        EXPECT_EQ(sf_EndOfTrack, other.stopFlag());
        EXPECT_NEAR(4.0, other.pcm.size() / 2 / 48000.0, 0.05);
    }
}

// An M4A whose sample-size table gives one byte for every sample and a
// count of 0xFFFFFFFF, and whose time table is one run of 0xFFFFFFFF
// samples without duration: a seek and a resume are answered at once and
// the decoder serves the next command (a walk over the claimed samples
// holds the decoder thread for seconds).
TEST_F(PlayersPlayback, HugeSampleTablesAnswerSeekAndResumeAtOnce)
{
    Bytes m4a = slurp(s_Dir + "/s.m4a");
    // Writes big-endian words after a box's type and its version and flags.
    auto patch = [&m4a](const char* type, std::initializer_list<uint32_t> words) {
        auto at = std::search(m4a.begin(), m4a.end(), type, type + 4);
        ASSERT_NE(m4a.end(), at);
        at += 8;
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                *at++ = static_cast<uint8_t>(w >> shift);
    };
    patch("stsz", {1, 0xFFFFFFFF});
    patch("stts", {1, 0xFFFFFFFF, 0});
    spit(s_Dir + "/huge.m4a", m4a);
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const milliseconds bound(1000); // generous: the decoder answers within a few milliseconds

    // No sample lies after 500 ms: the seek ends the track, which gave no
    // audio.
    PlaySession seek = play("huge.m4a", paused(PLAY_MP4), [bound](DecoderTestClient& client, PlaySession& s) {
        const auto start = steady_clock::now();
        client.send(dc_Seek, {0, 500});
        waitFor(client, s, ds_Stopped);
        EXPECT_LT(steady_clock::now() - start, bound);
    });
    EXPECT_EQ(sf_Error, seek.stopFlag());

    DecoderJob replay = paused(PLAY_MP4);
    replay.m_Flags = DecoderJob::Replay;
    replay.m_ResumeInfo.setMagic(static_cast<int32_t>(MP4_RESUME_MAGIC));
    replay.m_ResumeInfo.setWord(1, 1000);
    replay.m_ResumeInfo.setWord(2, 30000);
    PlaySession resume = play("huge.m4a", replay, [bound](DecoderTestClient& client, PlaySession&) {
        const auto start = steady_clock::now();
        EXPECT_FALSE(client.call(dc_GetResumeInfo, static_cast<uint32_t>(bound.count())).hasError());
        EXPECT_LT(steady_clock::now() - start, bound);
        client.send(dc_Stop);
    });
    EXPECT_NE(-1, resume.stopFlag());
    EXPECT_GE(resume.toPlaying.count(), 0);
    EXPECT_LT(resume.toPlaying, bound);
}

TEST_F(PlayersPlayback, RefusedAndDamagedFilesEndWithAStopFlag)
{
    // Protected: the sample entry renamed 'drms'; 24-bit and 0 Hz WAV;
    // MP4 with video only or MPEG audio.
    const Bytes m4a = slurp(s_Dir + "/s.m4a");
    Bytes drms = m4a;
    const char mp4a[] = "mp4a";
    auto at = std::search(drms.begin(), drms.end(), mp4a, mp4a + 4);
    ASSERT_NE(drms.end(), at);
    std::memcpy(&*at, "drms", 4);
    spit(s_Dir + "/drm.m4a", drms);
    spit(s_Dir + "/w24.wav", wav(2, 48000, 24, Bytes(600, 0), false, ""));
    spit(s_Dir + "/w0.wav", wav(2, 0, 16, Bytes(600, 0), false, ""));
    // Damaged: cut in half, a stretch of garbage over the movie box, the
    // sample-size table emptied, and an ADTS file cut in a frame.
    spit(s_Dir + "/half.m4a", Bytes(m4a.begin(), m4a.begin() + m4a.size() / 2));
    Bytes garbage = m4a;
    const char moov[] = "moov";
    auto mv = std::search(garbage.begin(), garbage.end(), moov, moov + 4);
    ASSERT_NE(garbage.end(), mv);
    for (size_t i = 40; i < 400 && mv + i < garbage.end(); ++i)
        mv[i] = static_cast<uint8_t>(i * 37 + 11);
    spit(s_Dir + "/garbage.m4a", garbage);
    Bytes empty = m4a;
    const char stsz[] = "stsz";
    auto sz = std::search(empty.begin(), empty.end(), stsz, stsz + 4);
    ASSERT_NE(empty.end(), sz);
    std::memset(&*sz + 8, 0, 8); // fixed size and count 0
    spit(s_Dir + "/nosamples.m4a", empty);
    const Bytes aac = slurp(s_Dir + "/s.aac");
    spit(s_Dir + "/cut.aac", Bytes(aac.begin(), aac.begin() + aac.size() / 2 + 77));
    spit(s_Dir + "/empty.m4a", Bytes());

    struct Case {
        const char* file;
        DecoderJob job;
        int32_t flag; // -1: any stop flag
    } cases[] = {
        {"drm.m4a", PLAY_MP4, sf_Protected},   {"video.mp4", PLAY_MP4, sf_Error},
        {"mp3in.mp4", PLAY_MP4, sf_Error},     {"w24.wav", PLAY_WAV, sf_Error},
        {"w0.wav", PLAY_WAV, sf_Error},        {"half.m4a", PLAY_MP4, -1},
        {"garbage.m4a", PLAY_MP4, -1},         {"nosamples.m4a", PLAY_MP4, -1},
        {"cut.aac", PLAY_ADTS, sf_EndOfTrack}, {"empty.m4a", PLAY_MP4, -1},
    };
    for (const Case& c : cases) {
        PlaySession s = play(c.file, c.job);
        ASSERT_FALSE(s.events.empty()) << c.file;
        EXPECT_EQ(ds_Stopped, decoderEventClass(s.events.back())) << c.file;
        if (c.flag >= 0) {
            EXPECT_EQ(c.flag, s.stopFlag()) << c.file;
        }
    }
}
