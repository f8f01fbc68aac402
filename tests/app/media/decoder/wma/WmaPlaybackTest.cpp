// WMA files made by ffmpeg (one with a picture and a year written by
// mutagen) play through the decoder thread with its own player table into a
// recording sink. The files run at 48000 Hz, so the rate converter only
// copies and the samples that reach the sink equal ffmpeg's own s16 decode.
// Seeks, resumes and trick play jump by time through the packet reader;
// damaged files end with a stop flag.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/wma/WMAFilePlayer.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/app/media/decoder/RecordingPlaybackFixture.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/support/MediaCache.h"
#include "tests/support/Pcm.h"
#include "tests/support/ScopedMediaRoot.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;
using qrn::media::demux::TrackMetadata;

namespace {

const uint32_t RATE = 48000;

std::vector<uint8_t> slurp(const std::string& path)
{
    return qrn::test::readFileBytes(path);
}

class WmaPlaybackTest : public RecordingPlaybackTest {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-wmaplay-");
        ASSERT_FALSE(s_Dir.empty());
        const std::string c =
            "ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:duration=6:sample_rate=48000' -f lavfi "
            "-i 'sine=frequency=500:duration=6:sample_rate=48000' -filter_complex amerge -c:a wmav2 -b:a 128k "
            "-metadata title=Sweep -metadata artist=Someone -metadata album=Tones -metadata track=3 stereo.wma"
            " && ffmpeg -v error -y -f lavfi -i 'sine=frequency=700:duration=2:sample_rate=48000' -c:a wmav2 "
            "-b:a 64k mono.wma"
            " && ffmpeg -v error -y -f lavfi -i color=c=blue:s=8x8 -frames:v 1 cover.png"
            " && /usr/bin/python3 -c \"import mutagen.asf, struct\n"
            "f = mutagen.asf.ASF('stereo.wma')\n"
            "img = open('cover.png', 'rb').read()\n"
            "v = struct.pack('<BI', 3, len(img)) + 'image/png'.encode('utf-16-le') + b'\\0\\0\\0\\0' + img\n"
            "f['WM/Picture'] = [mutagen.asf.ASFByteArrayAttribute(v)]\n"
            "f['WM/Year'] = ['2020']\n"
            "f.save()\""
            " && ffmpeg -v error -y -i stereo.wma -f s16le stereo.raw"
            " && ffmpeg -v error -y -i mono.wma -f s16le mono.raw";
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir, c)) << c;
    }

    // ffmpeg's s16 decode as stereo pairs (mono duplicated, as the audio
    // output does).
    static std::vector<int16_t> reference(const std::string& name, uint32_t channels)
    {
        const std::vector<uint8_t> raw = slurp(s_Dir + "/" + name + ".raw");
        std::vector<int16_t> out;
        for (size_t i = 0; i + 2 * channels <= raw.size(); i += 2 * channels)
            for (uint32_t c = 0; c < 2; ++c) {
                const size_t at = i + 2 * (channels == 1 ? 0 : c);
                out.push_back(static_cast<int16_t>(raw[at] | (raw[at + 1] << 8)));
            }
        return out;
    }

    DecoderJob job(const std::string& file, int16_t speed = SPEED_NORMAL, uint32_t flags = 0)
    {
        return DecoderJob(flags, DecoderJob::ft_Wma, speed, file[0] == '/' ? file : s_Dir + "/" + file);
    }

    int32_t play(const DecoderJob& j)
    {
        DecoderTestClient client(m_PlayerEnd);
        EXPECT_TRUE(client.play(j));
        return client.eventsUntilStopped().back();
    }

    // The samples received since `before`, once at least `want` are there
    // and no more arrive.
    std::vector<int16_t> received(size_t before, size_t want)
    {
        m_Sink.waitForPairs(static_cast<uint32_t>((before + want) / 2), 2000);
        std::vector<int16_t> all = m_Sink.samples();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const size_t size = all.size();
            all = m_Sink.samples();
            if (all.size() == size)
                break;
        }
        return std::vector<int16_t>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }

    void SetUp() override
    {
        // The suite's folder stands in for a medium.
        m_Root.reset(new qrn::test::ScopedMediaRoot(s_Dir));
        RecordingPlaybackTest::SetUp();
    }

    static std::string s_Dir;
    std::unique_ptr<qrn::test::ScopedMediaRoot> m_Root;
};

std::string WmaPlaybackTest::s_Dir;

const int32_t END = makeDecoderEvent(ds_Stopped, sf_EndOfTrack);

// Where the ends of two sample runs first differ, counted from the end.
std::string firstDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& expected)
{
    for (size_t i = 1; i <= got.size() && i <= expected.size(); ++i)
        if (got[got.size() - i] != expected[expected.size() - i])
        {
            int worst = 0;
            for (size_t k = 1; k <= 40000 && k <= got.size() && k <= expected.size(); ++k)
                worst = std::max(worst, std::abs(got[got.size() - k] - expected[expected.size() - k]));
            return "differ " + std::to_string(i) + " samples before the end of " + std::to_string(got.size()) +
                   ", by at most " + std::to_string(worst);
        }
    return "equal";
}

} // namespace

TEST_F(WmaPlaybackTest, PcmEqualsFfmpegDecodeWithTagsInfoAndTotalTime)
{
    size_t before = 0;
    for (const char* name : {"stereo", "mono"}) {
        const std::vector<int16_t> expected = reference(name, name[0] == 'm' ? 1 : 2);
        DecoderTestClient client(m_PlayerEnd);
        ASSERT_TRUE(client.play(job(std::string(name) + ".wma", SPEED_PAUSE)));
        std::vector<int32_t> events;
        for (int32_t e; (e = client.nextEvent()) != DecoderTestClient::NO_EVENT;) {
            events.push_back(e);
            if (decoderEventClass(e) == ds_Playing || decoderEventClass(e) == ds_Stopped)
                break;
        }
        DecoderInfo info;
        qrn::common::ipc::RpcBuffer reply = client.call(dc_GetInfo);
        ASSERT_TRUE(info.deserialize(reply));
        EXPECT_STREQ("WMA Std", info.getCodec());
        EXPECT_EQ(48000, info.m_SampleRate);
        EXPECT_EQ(name[0] == 'm' ? 1 : 2, info.m_Channels);
        // The data's bytes over the duration: near the stream's bit rate.
        EXPECT_NEAR(name[0] == 'm' ? 64000 : 128000, info.m_BitRate, 30000);
        ASSERT_TRUE(client.send(dc_SetSpeed, {256}));
        const std::vector<int32_t> rest = client.eventsUntilStopped();
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(END, events.back()) << name;
        const double probed =
            std::atof(qrn::test::captureCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + s_Dir +
                                                "/" + name + ".wma")
                          .c_str());
        EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                          makeDecoderEvent(ds_TotalTime, static_cast<uint32_t>(probed))))
            << name;
        const std::vector<int16_t> got = received(before, expected.size());
        EXPECT_TRUE(got == expected) << name << ": " << got.size() << " samples, " << expected.size() << " expected";
        before += got.size();

        if (name[0] == 's') {
            TrackMetadata tags;
            qrn::common::ipc::RpcBuffer t = client.call(dc_GetTags);
            tags.deserialize(t);
            EXPECT_EQ("Sweep", tags.getTitle());
            EXPECT_EQ("Someone", tags.getArtist());
            EXPECT_EQ("Tones", tags.getAlbum());
            EXPECT_EQ("2020", tags.getYear());
            EXPECT_EQ(3, tags.getTrackNumber());
            EXPECT_EQ(2, tags.getCoverKind());
            EXPECT_EQ(0u, tags.getCoverLocator().find("F/r:"));
        }
    }
}

TEST_F(WmaPlaybackTest, RateConverterEmptiesAtTheEndOfEachTrack)
{
    // A 44100 Hz file goes through the polyphase converter: each play of it
    // yields its frames at 48000 Hz, none held back for the next track.
    const std::string c = "cd " + s_Dir +
                          " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 "
                          "-c:a wmav2 -b:a 128k r44.wma && ffmpeg -v error -y -i r44.wma -f s16le r44.raw";
    ASSERT_EQ(0, std::system(c.c_str())) << c;
    const double frames = static_cast<double>(slurp(s_Dir + "/r44.raw").size() / 4);
    size_t before = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(END, play(job("r44.wma")));
        const std::vector<int16_t> got = received(before, static_cast<size_t>(frames * 2 * 48000 / 44100) - 4);
        EXPECT_NEAR(frames * 48000 / 44100, static_cast<double>(got.size() / 2), 1.0) << i;
        before += got.size();
    }
}

TEST_F(WmaPlaybackTest, SeekAndResumeLandNearTheTargetAndDecodeOnExactly)
{
    const std::vector<int16_t> expected = reference("stereo", 2);
    // From pause to 2.5 s: output starts at the packet that holds it (a
    // packet here is about 200 ms) and continues exactly as ffmpeg decodes.
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(job("stereo.wma", SPEED_PAUSE)));
    ASSERT_TRUE(client.send(dc_Seek, {2, 500}));
    ASSERT_TRUE(client.send(dc_SetSpeed, {256}));
    EXPECT_EQ(END, client.eventsUntilStopped().back());
    std::vector<int16_t> got = received(0, expected.size() - 2 * RATE * 5 / 2);
    EXPECT_NEAR(static_cast<double>(expected.size() - 2 * RATE * 5 / 2), static_cast<double>(got.size()),
                2.0 * RATE * 3 / 10);
    ASSERT_GT(got.size(), 40000u);
    EXPECT_TRUE(std::equal(got.end() - 40000, got.end(), expected.end() - 40000)) << firstDifference(got, expected);

    // A play stopped after 2 s leaves a resume record; a replay with it
    // starts at the saved packet, whose first payload may begin a packet
    // before the saved time.
    size_t before = m_Sink.samples().size();
    ASSERT_TRUE(client.play(job("stereo.wma")));
    for (int32_t e; (e = client.nextEvent()) != DecoderTestClient::NO_EVENT;)
        if (e == makeDecoderEvent(ds_PlayTime, 2))
            break;
    ASSERT_TRUE(client.send(dc_Stop));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Requested), client.eventsUntilStopped().back());
    ResumeInfo resume;
    qrn::common::ipc::RpcBuffer reply = client.call(dc_GetResumeInfo);
    ASSERT_TRUE(resume.readReply(reply));
    EXPECT_EQ(static_cast<int32_t>(wma::WMAFilePlayer::RESUME_MAGIC), resume.getMagic());
    const uint32_t ms = static_cast<uint32_t>(resume.getWord(1));
    EXPECT_GE(ms, 1500u);
    EXPECT_GT(resume.get64(0), 0u);

    before = m_Sink.samples().size();
    DecoderJob replay = job("stereo.wma", SPEED_NORMAL, DecoderJob::Replay);
    replay.m_ResumeInfo = resume;
    EXPECT_EQ(END, play(replay));
    got = received(before, expected.size() - 2 * static_cast<size_t>(RATE) * ms / 1000);
    EXPECT_NEAR(static_cast<double>(expected.size() - 2.0 * RATE * ms / 1000), static_cast<double>(got.size()),
                2.0 * RATE * 3 / 10);
    EXPECT_TRUE(std::equal(got.end() - 40000, got.end(), expected.end() - 40000)) << firstDifference(got, expected);

    // A record of another player is ignored: the play starts at the top.
    before = m_Sink.samples().size();
    replay.m_ResumeInfo.setMagic(0x12345678);
    EXPECT_EQ(END, play(replay));
    got = received(before, expected.size());
    EXPECT_TRUE(got == expected) << got.size();
}

TEST_F(WmaPlaybackTest, TrickPlayJumpsAndEndsAtTheEdges)
{
    // Forward at four times the speed: 500 ms snippets with jumps of
    // 1500 ms, so about a quarter of the 6 s file is heard.
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(job("stereo.wma", SPEED_PAUSE)));
    ASSERT_TRUE(client.send(dc_SetSpeed, {1024}));
    EXPECT_EQ(END, client.eventsUntilStopped().back());
    m_Sink.waitForPairs(RATE, 2000);
    const double pairs = static_cast<double>(m_Sink.samples().size() / 2);
    EXPECT_NEAR(RATE * 6 / 4.0, pairs, RATE * 0.6);

    // Backwards at -256 from 800 ms: the first step of 1000 ms passes the
    // start.
    DecoderJob j = job("stereo.wma", SPEED_PAUSE);
    ASSERT_TRUE(client.play(j));
    ASSERT_TRUE(client.send(dc_Seek, {0, 800}));
    ASSERT_TRUE(client.send(dc_SetSpeed, {-256}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BeginOfTrack), client.eventsUntilStopped().back());
}

TEST_F(WmaPlaybackTest, AReadFailureDuringASeekEndsThePlayNotTheThread)
{
    // Paused, the read-ahead holds its first slots only; then the file
    // shrinks and a seek far behind its new end makes the packet reader's
    // read fail.
    const std::string c = "cd " + s_Dir +
                          " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=60:sample_rate=48000 -ac 2 "
                          "-c:a wmav2 -b:a 128k long.wma";
    ASSERT_EQ(0, std::system(c.c_str())) << c;
    DecoderTestClient client(m_PlayerEnd);
    ASSERT_TRUE(client.play(job("long.wma", SPEED_PAUSE)));
    for (int32_t e; (e = client.nextEvent()) != DecoderTestClient::NO_EVENT && decoderEventClass(e) != ds_Playing;) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, ::truncate((s_Dir + "/long.wma").c_str(), 400000));
    ASSERT_TRUE(client.send(dc_Seek, {50, 0}));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BadQuality), client.eventsUntilStopped().back());
    EXPECT_EQ(END, play(job("mono.wma")));
}

TEST_F(WmaPlaybackTest, DamagedAndRefusedFilesEndWithAStopFlag)
{
    const std::vector<uint8_t> bytes = slurp(s_Dir + "/stereo.wma");
    struct Damage {
        const char* name;
        size_t keep;     // bytes kept of the file
        size_t garbleAt; // 0: nothing garbled
        int32_t stop;    // -1: any stop but sf_Requested
    } damages[] = {
        {"cut", bytes.size() / 2, 0, END},
        {"noise", bytes.size(), bytes.size() / 2, -1},
        {"header only", 2000, 0, -1},
        {"no header", 20, 0, makeDecoderEvent(ds_Stopped, sf_Error)},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<long>(d.keep));
        if (d.garbleAt != 0)
            for (size_t i = d.garbleAt; i < d.garbleAt + 20000 && i < copy.size(); ++i)
                copy[i] = static_cast<uint8_t>(i * 37);
        const std::string path = s_Dir + "/damaged.wma";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
        const int32_t stop = play(job(path));
        if (d.stop >= 0) {
            EXPECT_EQ(d.stop, stop) << d.name;
        }
        EXPECT_EQ(static_cast<uint32_t>(ds_Stopped), decoderEventClass(stop)) << d.name;
        EXPECT_NE(makeDecoderEvent(ds_Stopped, sf_Requested), stop) << d.name;
    }
    // WMA version 1 and a file with a video stream are refused.
    const std::string c = "cd " + s_Dir +
                          " && ffmpeg -v error -y -f lavfi -i sine=duration=1:sample_rate=44100 -c:a wmav1 v1.wma"
                          " && ffmpeg -v error -y -f lavfi -i color=s=32x32:d=1 -f lavfi -i sine=duration=1 "
                          "-c:v wmv2 -c:a wmav2 video.wmv";
    ASSERT_EQ(0, std::system(c.c_str()));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), play(job("v1.wma")));
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), play(job("video.wmv")));
}

// Files whose packets give the played stream nothing end as an error, not
// as a track played to its end: packets of zeros, a second audio stream
// (which the player takes) without packets, and a stream numbered 0, which
// no packet can carry.
TEST_F(WmaPlaybackTest, AFileThatGivesNoAudioEndsWithAnError)
{
    const std::vector<uint8_t> stereo = slurp(s_Dir + "/stereo.wma");
    // The data object's GUID, its 50-byte header, then the packets.
    const uint8_t dataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    std::vector<uint8_t> zeros = stereo;
    auto data = std::search(zeros.begin(), zeros.end(), dataGuid, dataGuid + 16);
    ASSERT_NE(zeros.end(), data);
    std::fill(data + 50, zeros.end(), 0);
    // The stream properties object's flags word (stream number in its low
    // seven bits) at offset 72.
    const uint8_t streamGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    std::vector<uint8_t> zeroStream = stereo;
    auto properties = std::search(zeroStream.begin(), zeroStream.end(), streamGuid, streamGuid + 16);
    ASSERT_NE(zeroStream.end(), properties);
    properties[72] &= 0x80;
    // A copy of the stream properties object as stream 2, after the first:
    // the header object's size and object count grow with it.
    std::vector<uint8_t> two = stereo;
    auto first = std::search(two.begin(), two.end(), streamGuid, streamGuid + 16);
    ASSERT_NE(two.end(), first);
    const size_t at = static_cast<size_t>(first - two.begin());
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | two[at + 16 + static_cast<size_t>(i)];
    std::vector<uint8_t> second(two.begin() + static_cast<long>(at), two.begin() + static_cast<long>(at + size));
    second[72] = static_cast<uint8_t>((second[72] & 0x80) | 2);
    two.insert(two.begin() + static_cast<long>(at + size), second.begin(), second.end());
    uint32_t headerSize = 0;
    for (int i = 3; i >= 0; --i)
        headerSize = headerSize << 8 | two[16 + static_cast<size_t>(i)];
    headerSize += size;
    for (int i = 0; i < 4; ++i)
        two[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(headerSize >> (8 * i));
    ++two[24]; // number of header objects (low byte)
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } cases[] = {{"zeros", zeros}, {"stream 0", zeroStream}, {"two streams", two}};
    for (const Case& k : cases) {
        const std::string path = s_Dir + "/noaudio.wma";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(k.bytes.data()), static_cast<std::streamsize>(k.bytes.size()));
        const size_t before = m_Sink.samples().size();
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), play(job(path))) << k.name;
        EXPECT_EQ(before, m_Sink.samples().size()) << k.name;
    }
}
