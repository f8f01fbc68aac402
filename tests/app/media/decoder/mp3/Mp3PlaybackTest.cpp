// MP3 files made by lame play end to end: a test client on the decoder's
// connection, the decoder thread with its own player table, and the
// audio-service stand-in in its own process writing what it receives into a
// WAV file. Durations and tags are compared with ffprobe, the audio with
// ffmpeg's decode of the same file (resampled to 48000 Hz by sox), seeks,
// pause, trick play and resume with where they must land.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/media/decoder/DecoderInfo.h"
#include "tests/app/media/decoder/PlaybackHarness.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/MediaCache.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;

namespace {

const uint32_t MPEG_RESUME_MAGIC = 0x151FE7F6;

const auto capture = qrn::test::captureCommand;

class Mp3Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-mp3play-");
        ASSERT_FALSE(s_Dir.empty());
        // A sweep: every stretch of it looks different, so alignment is
        // unambiguous. Without dither (-D) the files are the same bytes in
        // every run: where a seek lands depends on the bytes at the jump (a
        // false header there costs five more frames), so random dither
        // would make the landing differ from run to run.
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir,
              "sox -D -n -r 48000 -c 2 -b 16 sweep48.wav synth 6 sine 150-3000 vol 0.4"
              " && sox -D sweep48.wav -r 44100 sweep44.wav"
              " && sox -D sweep48.wav -r 32000 sweep32.wav"
              " && sox -D sweep48.wav -r 22050 sweep22.wav"
              " && sox -D sweep48.wav -r 8000 -c 1 sweep8.wav"
              " && lame --quiet -b 128 sweep44.wav cbr44.mp3"
              " && lame --quiet -V 2 sweep48.wav vbr48.mp3"
              " && lame --quiet -b 96 sweep32.wav cbr32.mp3"
              " && lame --quiet -V 5 sweep22.wav vbr22.mp3"
              " && lame --quiet -b 64 sweep8.wav cbr8.mp3"
              " && lame --quiet -b 128 -t sweep44.wav noxing44.mp3"
              " && lame --quiet -V 5 sweep8.wav vbr8.mp3"
              " && eyeD3 -Q --v2 -t 'Sweep title' -a 'Sweep artist' -A 'Sweep album' -n 7 cbr44.mp3 >/dev/null"
              " && eyeD3 -Q --v2 -t 'VBR title' vbr48.mp3 >/dev/null"));
    }

    static double probeDuration(const std::string& file)
    {
        return std::atof(capture("ffprobe -v quiet -show_entries format=duration -of default=nw=1:nk=1 " + s_Dir + "/" +
                                 file)
                             .c_str());
    }

    // ffmpeg's decode of the file, at 48000 Hz stereo through sox.
    static std::vector<double> reference(const std::string& file)
    {
        const std::string raw = s_Dir + "/" + file + ".ref.wav";
        std::string cmd = "ffmpeg -v quiet -y -i " + s_Dir + "/" + file + " -f wav -acodec pcm_s16le " + raw +
                          ".tmp.wav && sox -D " + raw + ".tmp.wav -r 48000 -c 2 -b 16 " + raw;
        EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
        return left(readPcm(raw, 44));
    }

    PlaySession play(const std::string& file, const DecoderJob& job, const PlayScript& script,
                     bool realtime = false)
    {
        return m_Harness.play(file, job, script, realtime);
    }

    // After a jump (and at a resume) the first five good frames are
    // decoded without output, and a layer III frame whose main data lies
    // before the jump is skipped: the audio starts 5 to 8 frames after the
    // target. `lag` is where the output begins in the reference.
    static void expectLanding(long lag, double targetSeconds, double frameSeconds)
    {
        const double offset = lag / 48000.0 - targetSeconds;
        EXPECT_GE(offset, 5 * frameSeconds - 0.02) << "lag " << lag;
        EXPECT_LE(offset, 8 * frameSeconds + 0.02) << "lag " << lag;
    }

    static std::string s_Dir;
    PlaybackHarness m_Harness{s_Dir};
};

std::string Mp3Playback::s_Dir;

const DecoderJob PLAY(DecoderJob::ReadTag, DecoderJob::ft_MpegAudio, 256, "");
const DecoderJob PAUSED(DecoderJob::ReadTag, DecoderJob::ft_MpegAudio, 0, "");

} // namespace

TEST_F(Mp3Playback, FilesPlayToTheEndWithTimesTagsAndAudio)
{
    struct Case {
        const char* file;
        const char* title;
        double minSnrDb; // against ffmpeg's decode, resampled by sox where needed
    } cases[] = {
        // At 48000 Hz nothing is resampled: the decoders agree almost
        // exactly. Elsewhere two different rate converters are compared.
        {"vbr48.mp3", "VBR title", 80}, {"cbr44.mp3", "Sweep title", 20}, {"cbr32.mp3", "", 20},
        {"vbr22.mp3", "", 15},          {"cbr8.mp3", "", 20},             {"noxing44.mp3", "", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const double duration = probeDuration(c.file);
        PlaySession s = play(c.file, PLAY, nullptr);
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
        EXPECT_EQ(1u, s.values(ds_Playing).size());
        EXPECT_GE(s.values(ds_TagsChanged).size(), 1u);
        // The whole file is read ahead long before its end: "full" once.
        EXPECT_EQ(std::vector<uint32_t>{1}, s.values(ds_BufferState));
        std::vector<uint32_t> totals = s.values(ds_TotalTime);
        std::vector<uint32_t> estimated = s.values(ds_EstimatedTotalTime);
        ASSERT_FALSE(totals.empty() && estimated.empty());
        const uint32_t total = estimated.empty() ? totals.back() : estimated.back();
        EXPECT_NEAR(duration, total, 1.0);
        // Play-time events come once per second, in order. A waiting
        // play-time event is replaced by the next one when the client is
        // slow to fetch (the decoder's event queue), so a loaded run sees
        // fewer; the values still rise second by second to the end.
        std::vector<uint32_t> times = s.values(ds_PlayTime);
        ASSERT_FALSE(times.empty());
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_LT(times[i - 1], times[i]);
        }
        // The last second's event may still wait in the decoder's event
        // queue when the stop replaces it.
        EXPECT_GE(times.back() + 1, static_cast<uint32_t>(duration));
        EXPECT_LE(times.back(), static_cast<uint32_t>(duration));
        EXPECT_EQ(c.title, s.tags.getTitle());
        EXPECT_NEAR(duration, s.tags.getPlayTime(), 1.0);

        // The output is 48000 Hz stereo of the file's length (less the
        // frames the decoder needs to start and to confirm the last one).
        EXPECT_NEAR(duration * 48000, s.pcm.size() / 2.0, 0.08 * 48000);
        std::vector<double> ref = reference(c.file);
        std::vector<double> out = left(s.pcm);
        // ffmpeg drops the encoder delay and the Xing frame, which this
        // decoder plays as silence.
        const long lag = bestLag(out, ref, 24000, -1000, 16000);
        const double snr = snrDb(out, ref, lag);
        RecordProperty(std::string("snr_") + c.file, std::to_string(snr));
        std::printf("%s: SNR %.1f dB against ffmpeg (lag %ld)\n", c.file, snr, lag);
        EXPECT_GT(snr, c.minSnrDb) << "lag " << lag;
    }
}

TEST_F(Mp3Playback, XingAndInfoHeadersGiveTheTotalTimeAndBitRate)
{
    // MPEG-2.5 VBR (8000 Hz) with a Xing header: its play time, as an
    // estimate. CBR with lame's "Info" header: exact, not VBR, and the
    // codec information has the bit rate.
    struct { const char* file; uint32_t totalClass; bool vbr; int32_t bitRate; } cases[] = {
        {"vbr8.mp3", ds_EstimatedTotalTime, true, 0}, {"cbr44.mp3", ds_TotalTime, false, 128000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DecoderInfo info;
        PlaySession s = play(c.file, PLAY, [&info](DecoderTestClient& client, PlaySession& session) {
            waitFor(client, session, ds_PlayTime, 1);
            qrn::common::ipc::RpcBuffer reply = client.call(dc_GetInfo);
            info.deserialize(reply);
        });
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
        const uint32_t other = c.totalClass == ds_TotalTime ? ds_EstimatedTotalTime : ds_TotalTime;
        EXPECT_TRUE(s.values(other).empty());
        ASSERT_FALSE(s.values(c.totalClass).empty());
        EXPECT_NEAR(probeDuration(c.file), s.values(c.totalClass).front(), 1.0);
        EXPECT_EQ(c.vbr, s.tags.isVbr());
        EXPECT_EQ(c.bitRate, info.m_BitRate);
    }
}

TEST_F(Mp3Playback, TaggedFilesPlayWithTheirTags)
{
    shell("cd " + s_Dir + " && lame --quiet -b 128 sweep44.wav base.mp3 && /usr/bin/python3 " QRN_SOURCE_DIR
          "/tests/lib/media/demux/id3/make_tagged_mp3.py base.mp3 .");
    const double duration = probeDuration("base.mp3");
    struct Case {
        const char* file;
        const char* title;
        bool cover;
    } cases[] = {
        {"v22.mp3", "Title v22", true},      {"v23.mp3", "Title \xc3\xa9 v23", true},
        {"v24.mp3", "Title \xc3\xa9 v24", true}, {"v23unsync.mp3", "Title \xc3\xa9 unsync", true},
        {"v1.mp3", "Title v1", false},       {"ape_v1.mp3", "Title ape", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlaySession s = play(c.file, PLAY, nullptr);
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
        EXPECT_EQ(c.title, s.tags.getTitle());
        // ffprobe reads the same title (it shows the APEv2 tag instead of
        // ID3v1 where both are present).
        if (std::string(c.file) != "ape_v1.mp3") {
            EXPECT_EQ(std::string(c.title) + "\n",
                      capture("ffprobe -v quiet -show_entries format_tags=title -of default=nw=1:nk=1 " + s_Dir +
                              "/" + c.file));
        }
        EXPECT_EQ(c.cover, s.tags.getCoverLocator().compare(0, 2, "F/") == 0) << s.tags.getCoverLocator();
        EXPECT_NEAR(duration, s.tags.getPlayTime(), 1.0);
        // The last second's event may be replaced by the stop (event queue).
        EXPECT_NEAR(duration, s.values(ds_PlayTime).back(), 1.0);
        EXPECT_NEAR(duration * 48000, s.pcm.size() / 2.0, 0.08 * 48000);
    }
}

TEST_F(Mp3Playback, SeekLandsAtTheTargetThroughTheXingTableAndLinearly)
{
    struct { const char* file; double frameSeconds; } cases[] = {
        {"vbr48.mp3", 1152 / 48000.0}, {"cbr44.mp3", 1152 / 44100.0}, {"noxing44.mp3", 1152 / 44100.0}};
    for (const auto& c : cases) {
        const char* file = c.file;
        SCOPED_TRACE(file);
        PlaySession s = play(file, PAUSED, [](DecoderTestClient& client, PlaySession&) {
            client.send(dc_Seek, {3, 500});
            client.send(dc_SetSpeed, {256});
        });
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
        std::vector<uint32_t> times = s.values(ds_PlayTime);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(3u, times.front());
        // The audio starts where the reference has its 3.5 s.
        std::vector<double> ref = reference(file);
        std::vector<double> out = left(s.pcm);
        ASSERT_GT(out.size(), 48000u);
        const long lag = bestLag(ref, out, 9600, 3 * 48000, 4 * 48000);
        expectLanding(lag, 3.5, c.frameSeconds);
    }
}

TEST_F(Mp3Playback, PauseHoldsAndTrickPlayJumps)
{
    // Paused: no play time until the speed is set, then the whole file.
    // The file, shorter than a full read-ahead and behind its ID3 tag, is
    // read ahead whole while paused: that is reported as "full", which the
    // medium's background work waits for.
    size_t eventsWhilePaused = 0;
    std::vector<uint32_t> bufferWhilePaused;
    PlaySession paused = play("cbr44.mp3", PAUSED, [&](DecoderTestClient& client, PlaySession& s) {
        waitFor(client, s, ds_BufferState, 1);
        for (int32_t e; (e = client.nextEvent(400)) != DecoderTestClient::NO_EVENT;)
            s.events.push_back(e);
        eventsWhilePaused = s.values(ds_PlayTime).size();
        bufferWhilePaused = s.values(ds_BufferState);
        client.send(dc_SetSpeed, {256});
    });
    EXPECT_EQ(0u, eventsWhilePaused);
    EXPECT_EQ(std::vector<uint32_t>{1}, bufferWhilePaused);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), paused.events.back());
    EXPECT_NEAR(probeDuration("cbr44.mp3"), paused.values(ds_PlayTime).back(), 1.0);

    // Forward at 1024: jumps of 2080 ms from the start until the end.
    PlaySession forward = play("cbr44.mp3", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.send(dc_SetSpeed, {1024});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), forward.events.back());
    std::vector<uint32_t> f = forward.values(ds_PlayTime);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(2u, f[0]);
    EXPECT_EQ(4u, f[1]);

    // Slow forward at 128: half a second played, then a step of 260 ms
    // from where that stretch began, until the end of the file.
    PlaySession slow = play("cbr44.mp3", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.send(dc_SetSpeed, {128});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), slow.events.back());
    std::vector<uint32_t> slowTimes = slow.values(ds_PlayTime);
    ASSERT_FALSE(slowTimes.empty());
    EXPECT_TRUE(std::is_sorted(slowTimes.begin(), slowTimes.end()));
    EXPECT_GE(slowTimes.back(), 5u);
    // About two seconds of output per second of the file.
    EXPECT_GT(slow.pcm.size() / 2.0, 1.5 * probeDuration("cbr44.mp3") * 48000);

    // Backward at -1024: jumps of 2080 ms from where the play was when the
    // speed came (5 s and the frames played since), until the target lies
    // before the start. From 5.0 s that is 2.92, 0.84, then the start; from
    // 5.2 s it is 3.12, 1.04: the last position shown is 0 or 1 by how far
    // the play got before the command was taken.
    PlaySession backward = play("cbr44.mp3", PAUSED, [](DecoderTestClient& client, PlaySession& s) {
        client.send(dc_Seek, {5, 0});
        client.send(dc_SetSpeed, {256});
        waitFor(client, s, ds_PlayTime, 5);
        client.send(dc_SetSpeed, {-1024});
    }, true);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BeginOfTrack), backward.events.back());
    std::vector<uint32_t> b = backward.values(ds_PlayTime);
    ASSERT_GE(b.size(), 3u);
    EXPECT_LE(b.back(), 1u);
    for (size_t i = b.size() - 2; i < b.size(); ++i) {
        // Each jump of 2.08 s shows as a drop of 2 or 3 whole seconds.
        EXPECT_TRUE(b[i - 1] >= b[i] + 2 && b[i - 1] <= b[i] + 3) << b[i - 1] << " then " << b[i];
    }
}

TEST_F(Mp3Playback, LanguageChangeRereadsTheTags)
{
    PlaySession s = play("cbr44.mp3", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.setLanguage("de_DE");
        client.send(dc_SetSpeed, {256});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
    EXPECT_EQ(2u, s.values(ds_TagsChanged).size());
    EXPECT_EQ("Sweep title", s.tags.getTitle());
    EXPECT_EQ(7, s.tags.getTrackNumber());
    EXPECT_NEAR(probeDuration("cbr44.mp3"), s.tags.getPlayTime(), 1.0);
}

TEST_F(Mp3Playback, ResumeRecordContinuesWhereThePlayWasStopped)
{
    PlaySession first = play("vbr48.mp3", PLAY, [](DecoderTestClient& client, PlaySession& s) {
        waitFor(client, s, ds_PlayTime, 2);
        client.send(dc_Stop);
    }, true);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Requested), first.events.back());
    ASSERT_TRUE(first.haveResume);
    EXPECT_EQ(MPEG_RESUME_MAGIC, static_cast<uint32_t>(first.resume.getMagic()));
    const int32_t ms = first.resume.getWord(1);
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 3000);

    DecoderJob replay(DecoderJob::Replay, DecoderJob::ft_MpegAudio, 256, "");
    replay.m_ResumeInfo = first.resume;
    PlaySession second = play("vbr48.mp3", replay, nullptr);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), second.events.back());
    std::vector<uint32_t> times = second.values(ds_PlayTime);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(static_cast<uint32_t>(ms / 1000), times.front());
    std::vector<double> ref = reference("vbr48.mp3");
    std::vector<double> out = left(second.pcm);
    const long lag = bestLag(ref, out, 9600, ms * 48 - 24000, ms * 48 + 24000);
    expectLanding(lag, ms / 1000.0, 1152 / 48000.0);
}

// A resume record a few frames before the end (the last state of a unit
// switched off as a track ended): the frames left are too few for the five
// good frames after the jump, and the play is the track's end, not a
// damaged file.
TEST_F(Mp3Playback, AResumeCloseToTheEndEndsTheTrackWithoutAnError)
{
    PlaySession first = play("cbr8.mp3", PLAY, [](DecoderTestClient& client, PlaySession& s) {
        waitFor(client, s, ds_PlayTime, 1);
        client.send(dc_Stop);
    });
    ASSERT_TRUE(first.haveResume);
    struct stat file;
    ASSERT_EQ(0, ::stat((s_Dir + "/cbr8.mp3").c_str(), &file));
    // 64 kbit/s at 8000 Hz: frames of 576 samples, 576 bytes; three before
    // the end.
    ResumeInfo nearEnd = first.resume;
    nearEnd.set64(0, static_cast<uint64_t>(file.st_size) - 3 * 576);
    nearEnd.setWord(1, static_cast<int32_t>(probeDuration("cbr8.mp3") * 1000) - 200);
    DecoderJob replay(DecoderJob::Replay, DecoderJob::ft_MpegAudio, 256, "");
    replay.m_ResumeInfo = nearEnd;
    PlaySession second = play("cbr8.mp3", replay, nullptr);
    EXPECT_EQ(static_cast<int32_t>(sf_EndOfTrack), second.stopFlag());
    // It began at the record, not at the start of the file.
    const std::vector<uint32_t> times = second.values(ds_PlayTime);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(static_cast<uint32_t>(nearEnd.getWord(1) / 1000), times.front());
}

TEST_F(Mp3Playback, BrokenFilesAndAQuickStopEndWithTheirFlags)
{
    // 1 s of frames, 40960 bytes without any frame sync, the rest.
    const std::string cbr = s_Dir + "/cbr44.mp3";
    shell("python3 -c \"import random,sys; d=open('" + cbr +
          "','rb').read(); random.seed(1); g=bytes(random.randrange(0,0x80) for _ in range(40960)); "
          "open('" + s_Dir + "/garbage.mp3','wb').write(d[:16000]+g+d[16000:])\"");
    PlaySession garbage = play("garbage.mp3", PLAY, nullptr);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BadQuality), garbage.events.back());

    // Files that hold no audio end as failed plays; a cut file plays to the
    // cut.
    shell("cd " + s_Dir + " && : > empty.mp3 && head -c 20000 sweep44.wav > notmpeg.mp3"
          " && head -c 50000 cbr44.mp3 > cut.mp3");
    struct { const char* file; int32_t flag; } broken[] = {
        {"empty.mp3", sf_Error}, {"notmpeg.mp3", sf_Error}, {"cut.mp3", sf_EndOfTrack}};
    for (const auto& b : broken) {
        PlaySession s = play(b.file, PLAY, nullptr);
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, static_cast<uint32_t>(b.flag)), s.events.back()) << b.file;
        // A file without a byte to read never counts as playing.
        if (std::string(b.file) == "empty.mp3") {
            EXPECT_EQ(1u, s.events.size());
        }
    }

    // A stop right after the start is a skip, not a failure: no failure
    // report goes out.
    ReportRecorder::instance().take();
    PlaySession quick = play("cbr44.mp3", PLAY, [](DecoderTestClient& client, PlaySession&) { client.send(dc_Stop); });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Requested), quick.events.back());
    for (const auto& report : ReportRecorder::instance().take())
        EXPECT_EQ(0, report.getErrorFlag());
}
