// Ogg Vorbis files made by oggenc and ffmpeg play end to end through the
// decoder thread into the audio-service stand-in. Durations are compared
// with ffprobe, tags and covers with what vorbiscomment wrote, the audio
// with ffmpeg's decode (front left and right of 5.1 selected explicitly),
// and seeks, trick play and resume with where they must land.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/app/media/decoder/PlaybackHarness.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/MediaCache.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;

namespace {

const uint32_t VORBIS_RESUME_MAGIC = 0x366c18c3;

// Tags that ffmpeg writes into its Vorbis comment header.
#define SIX_TAGS " -metadata title='Six title' -metadata artist='Six artist'"

class VorbisPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = qrn::test::makeProcessTempDir("qrn-vorbisplay-");
        ASSERT_FALSE(s_Dir.empty());
        ASSERT_TRUE(qrn::test::makeCachedMedia(s_Dir,
              "sox -n -r 48000 -c 2 -b 16 sweep48.wav synth 6 sine 150-3000 vol 0.4"
              " && sox -n -r 44100 -c 1 -b 16 mono44.wav synth 5 sine 200-2000 vol 0.4"
              " && sox -n -r 48000 -c 6 -b 16 six48.wav synth 4 sine 300-900 sine 100 sine 500-2500"
              " sine 50 sine 60 sine 70 vol 0.3"
              " && oggenc -Q -q 4 -t 'Sweep title' -a 'Sweep artist' -l 'Sweep album' -N 7 sweep48.wav -o stereo48.ogg"
              " && oggenc -Q -q 2 mono44.wav -o mono44.ogg"
              " && (ffmpeg -v quiet -y -i six48.wav -c:a libvorbis -q:a 4" SIX_TAGS " six48.ogg"
              " || ffmpeg -v quiet -y -i six48.wav -c:a vorbis -strict -2" SIX_TAGS " six48.ogg)"));
    }

    static double probeDuration(const std::string& file)
    {
        return std::atof(qrn::test::captureCommand("ffprobe -v quiet -show_entries format=duration -of "
                                                   "default=nw=1:nk=1 " + s_Dir + "/" + file)
                             .c_str());
    }

    // ffmpeg's decode of the two channels played, at 48000 Hz stereo
    // through sox.
    static std::vector<double> reference(const std::string& file, const std::string& pan)
    {
        const std::string raw = s_Dir + "/" + file + ".ref.wav";
        std::string cmd = "ffmpeg -v quiet -y -i " + s_Dir + "/" + file + " " + pan +
                          " -f wav -acodec pcm_s16le " + raw + ".tmp.wav && sox " + raw +
                          ".tmp.wav -r 48000 -c 2 -b 16 " + raw;
        EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
        return left(readPcm(raw, 44));
    }

    PlaySession play(const std::string& file, const DecoderJob& job, const PlayScript& script,
                     bool realtime = false)
    {
        return m_Harness.play(file, job, script, realtime);
    }

    static std::string s_Dir;
    PlaybackHarness m_Harness{s_Dir};
};

std::string VorbisPlayback::s_Dir;

const DecoderJob PLAY(DecoderJob::ReadTag, DecoderJob::ft_OggVorbis, 256, "");
const DecoderJob PAUSED(DecoderJob::ReadTag, DecoderJob::ft_OggVorbis, 0, "");

} // namespace

TEST_F(VorbisPlayback, FilesPlayToTheEndWithTimesTagsAndAudio)
{
    struct Case {
        const char* file;
        const char* pan; // ffmpeg options that select the two channels played
        const char* title;
        const char* artist;
        double minSnrDb;
    } cases[] = {
        // Tremor is fixed point: against ffmpeg's float decoder the error
        // stays far below the signal. The 44.1 kHz file is resampled by two
        // different converters.
        {"stereo48.ogg", "", "Sweep title", "Sweep artist", 40},
        {"mono44.ogg", "", "", "", 15},
        {"six48.ogg", "-af 'pan=stereo|c0=FL|c1=FR'", "Six title", "Six artist", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const double duration = probeDuration(c.file);
        PlaySession s = play(c.file, PLAY, nullptr);
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
        std::vector<uint32_t> totals = s.values(ds_TotalTime);
        ASSERT_FALSE(totals.empty());
        EXPECT_NEAR(duration, totals.back(), 1.0);
        EXPECT_EQ(c.title, s.tags.getTitle());
        EXPECT_EQ(c.artist, s.tags.getArtist());
        EXPECT_NEAR(duration * 48000, s.pcm.size() / 2.0, 0.05 * 48000);
        std::vector<double> ref = reference(c.file, c.pan);
        std::vector<double> out = left(s.pcm);
        const long lag = bestLag(out, ref, 24000, -2000, 2000);
        const double snr = snrDb(out, ref, lag);
        std::printf("%s: SNR %.1f dB against ffmpeg (lag %ld)\n", c.file, snr, lag);
        EXPECT_GT(snr, c.minSnrDb) << "lag " << lag;
        EXPECT_LE(std::labs(lag), 50);
    }
    PlaySession tagged = play("stereo48.ogg", PLAY, nullptr);
    EXPECT_EQ("Sweep album", tagged.tags.getAlbum());
    EXPECT_EQ(7, tagged.tags.getTrackNumber());
}

// A file several times the provider's ring: the worker pauses with a full
// ring and a full packet queue and must go on once the player frees them.
TEST_F(VorbisPlayback, AFileLargerThanTheReadAheadRingPlaysToItsEnd)
{
    shell("cd " + s_Dir + " && sox -n -r 48000 -c 2 -b 16 long48.wav synth 120 sine 200-2000 vol 0.3"
          " && oggenc -Q -q 6 long48.wav -o long48.ogg && rm long48.wav");
    PlaySession s = play("long48.ogg", PLAY, nullptr);
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
    EXPECT_NEAR(120.0 * 48000, s.pcm.size() / 2.0, 0.05 * 48000);
    std::vector<uint32_t> times = s.values(ds_PlayTime);
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(120, times.back(), 1);
}

TEST_F(VorbisPlayback, SeekLandsAtTheTargetAndBeyondTheEndEndsTheTrack)
{
    std::vector<double> ref = reference("stereo48.ogg", "");
    PlaySession s = play("stereo48.ogg", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.send(dc_Seek, {3, 0});
        client.send(dc_SetSpeed, {256});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), s.events.back());
    std::vector<double> out = left(s.pcm);
    ASSERT_GT(out.size(), 48000u);
    // The output starts at 3 s of the reference.
    const long lag = bestLag(ref, out, 4800, 3 * 48000 - 4000, 3 * 48000 + 4000);
    EXPECT_NEAR(3 * 48000, lag, 64);
    EXPECT_NEAR(3 * 48000, out.size(), 0.05 * 48000);

    PlaySession beyond = play("stereo48.ogg", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.send(dc_Seek, {60, 0});
        client.send(dc_SetSpeed, {256});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), beyond.events.back());
    EXPECT_LT(beyond.pcm.size(), 2u * 48000);
}

TEST_F(VorbisPlayback, TrickPlayJumpsAndResumeContinues)
{
    PlaySession forward = play("stereo48.ogg", PAUSED, [](DecoderTestClient& client, PlaySession&) {
        client.send(dc_SetSpeed, {1024});
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), forward.events.back());
    // 500 ms of audio per 2 s step of the 6 s file: about 1.5 s in all.
    EXPECT_GT(forward.pcm.size() / 2, 1u * 48000);
    EXPECT_LT(forward.pcm.size() / 2, 2u * 48000);

    PlaySession backward = play("stereo48.ogg", PAUSED, [](DecoderTestClient& client, PlaySession& s) {
        client.send(dc_Seek, {4, 0});
        client.send(dc_SetSpeed, {-1024});
        (void)s;
    });
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_BeginOfTrack), backward.events.back());

    // Words 4 to 7 of the job's record are carried over; the sample at
    // which output continues is in words 2 and 3.
    DecoderJob withWords = PLAY;
    for (uint32_t w = 4; w < ResumeInfo::WORDS; ++w)
        withWords.m_ResumeInfo.setWord(w, static_cast<int32_t>(0x5EED0000 + w));
    PlaySession first = play("stereo48.ogg", withWords, [](DecoderTestClient& client, PlaySession& s) {
        waitFor(client, s, ds_PlayTime, 2);
        client.send(dc_Stop);
    }, true);
    ASSERT_TRUE(first.haveResume);
    EXPECT_EQ(VORBIS_RESUME_MAGIC, static_cast<uint32_t>(first.resume.getMagic()));
    for (uint32_t w = 4; w < ResumeInfo::WORDS; ++w)
        EXPECT_EQ(static_cast<int32_t>(0x5EED0000 + w), first.resume.getWord(w)) << w;
    // Within a long block (2048 samples) of the position in milliseconds.
    EXPECT_NEAR(first.resume.getWord(1) * 48.0, static_cast<double>(first.resume.get64(0)), 2048 + 480);
    DecoderJob replay(DecoderJob::Replay, DecoderJob::ft_OggVorbis, 256, "");
    replay.m_ResumeInfo = first.resume;
    PlaySession second = play("stereo48.ogg", replay, nullptr);
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), second.events.back());
    const double resumedAt = first.resume.getWord(1) / 1000.0;
    EXPECT_GE(resumedAt, 2.0);
    EXPECT_NEAR((6.0 - resumedAt) * 48000, second.pcm.size() / 2.0, 0.1 * 48000);
}

// An identification header with a rate below 100 Hz (the millisecond
// conversions divide by rate / 100) is refused at open: the play ends
// with sf_Error and no audio.
TEST_F(VorbisPlayback, ARateBelowOneHundredHertzEndsOpenWithAnError)
{
    std::ifstream in(s_Dir + "/stereo48.ogg", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The rate follows the 28-byte page header (one segment), the 7 common
    // bytes, the version and the channel count.
    ASSERT_GT(bytes.size(), 44u);
    ASSERT_EQ(48000u, static_cast<uint32_t>(bytes[40] | bytes[41] << 8 | bytes[42] << 16 | bytes[43] << 24));
    for (uint32_t rate : {1u, 99u}) {
        for (int i = 0; i < 4; ++i)
            bytes[40 + static_cast<size_t>(i)] = static_cast<uint8_t>(rate >> (8 * i));
        std::ofstream(s_Dir + "/slow.ogg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        PlaySession s = play("slow.ogg", PLAY, nullptr);
        ASSERT_FALSE(s.events.empty()) << rate;
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Error), s.events.back()) << rate;
        EXPECT_TRUE(s.pcm.empty()) << rate;
    }
}
