// The command-line player end to end: MPEG audio files made by lame and
// ffmpeg are played through the decoder thread into a WAV file, and the
// printed events, tags, the WAV and the exit status are checked.
#include <gtest/gtest.h>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/TempDirs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using qrn::test::captureCommand;
const auto capture = captureCommand;

// Without QRN_ROOT the tool runs below a temporary root of its own, so that
// tests running at the same time do not meet at its named objects.
std::string mediaplay() { return "env -u QRN_ROOT " + std::string(QRN_BINARY_DIR) + "/bin/mediaplay"; }

// Output and exit status of a command, bounded so that a hang fails the
// test instead of stalling it.
std::string captureWithStatus(const std::string& command)
{
    return capture("timeout 120 " + command + "; echo status=$?");
}

// A new temporary folder with the files the shell commands make in it;
// empty when they failed.
std::string folderWith(const std::string& commands)
{
    const std::string dir = qrn::test::makeProcessTempDir("qrn-mediaplay-");
    if (dir.empty())
        return std::string();
    return std::system(("cd " + dir + " && " + commands).c_str()) == 0 ? dir : std::string();
}

} // namespace

TEST(Mediaplay, PlaysAnMp3IntoAWavAndPrintsTheEvents)
{
    const std::string dir = folderWith("sox -n -r 44100 -c 2 in.wav synth 2.5 sine 330 vol 0.5"
                                       " && lame --quiet -b 160 --tt 'Tool title' in.wav in.mp3");
    ASSERT_FALSE(dir.empty());
    const std::string out = capture(mediaplay() + " " + dir + "/in.mp3 " + dir + "/out.wav 2>/dev/null");
    EXPECT_NE(std::string::npos, out.find("ds_Playing 0\n")) << out;
    // Play-time events waiting in the decoder's queue are replaced by newer
    // ones when the client is slow, so a loaded run may print fewer.
    EXPECT_NE(std::string::npos, out.find("ds_PlayTime ")) << out;
    EXPECT_NE(std::string::npos, out.find("ds_Stopped sf_EndOfTrack\n")) << out;
    EXPECT_NE(std::string::npos, out.find("title: Tool title\n")) << out;
    EXPECT_NE(std::string::npos, out.find("codec: MPEG, 44100 Hz, 2 channels")) << out;
    EXPECT_EQ("48000\n", capture("soxi -r " + dir + "/out.wav"));
    const double seconds = std::atof(capture("soxi -D " + dir + "/out.wav").c_str());
    EXPECT_NEAR(2.5, seconds, 0.1);
    std::system(("rm -rf " + dir).c_str());
}

TEST(Mediaplay, AnAudioServiceAlreadyRunningUnderTheRootIsNotShared)
{
    const std::string dir = qrn::test::makeProcessTempDir("qrn-mediaplay-");
    ASSERT_FALSE(dir.empty());
    const std::string env = "QRN_ROOT=" + dir + " ";
    const std::string bin = std::string(QRN_BINARY_DIR) + "/bin/";
    ASSERT_EQ(0, std::system(("cd " + dir + " && sox -n -r 44100 -c 2 in.wav synth 0.5 sine 330 vol 0.5"
                              " && lame --quiet in.wav in.mp3").c_str()));
    // One service holds the names; a second one under the same root ends at
    // once, and so does a play that would start one.
    ASSERT_EQ(0, std::system((env + bin + "audiosvc --wav " + dir + "/first.wav > " + dir +
                              "/first.out 2>&1 & echo $! > " + dir + "/first.pid").c_str()));
    for (int i = 0; i < 500 && capture("cat " + dir + "/first.out").find("ready") == std::string::npos; ++i) {
        ::usleep(10000);
    }
    ASSERT_NE(std::string::npos, capture("cat " + dir + "/first.out").find("ready"));
    const std::string second = capture(env + bin + "audiosvc --wav " + dir + "/second.wav 2>&1; echo status $?");
    EXPECT_NE(std::string::npos, second.find("another process serves them")) << second;
    EXPECT_EQ(std::string::npos, second.find("ready")) << second;
    EXPECT_NE(std::string::npos, second.find("status 1")) << second;
    const std::string play = capture(env + bin + "mediaplay " + dir + "/in.mp3 " + dir + "/out.wav 2>&1; echo status $?");
    EXPECT_NE(std::string::npos, play.find("did not start")) << play;
    EXPECT_NE(std::string::npos, play.find("status 1")) << play;
    EXPECT_EQ("44\n", capture("stat -c %s " + dir + "/first.wav"));   // the first service got nothing
    std::system(("kill $(cat " + dir + "/first.pid); sleep 0.3; rm -rf " + dir).c_str());
}

TEST(Mediaplay, OutputHoldsEveryFrameAsMpg123Decodes)
{
    // 48 kHz, so that the output is not resampled; no Info header (lame -t),
    // which ffmpeg's mp2 files have none of either.
    const std::string dir = folderWith("sox -n -r 48000 -c 2 in.wav synth 2.3 sine 440 vol 0.5"
                                       " && lame --quiet -t -b 128 in.wav l3.mp3"
                                       " && ffmpeg -v quiet -i in.wav -c:a mp2 -b:a 192k l2.mp2");
    ASSERT_FALSE(dir.empty());
    for (const char* file : {"l3.mp3", "l2.mp2"}) {
        SCOPED_TRACE(file);
        const std::string in = dir + "/" + file;
        ASSERT_EQ(0, std::system(("mpg123 -q --no-gapless -w " + dir + "/ref.wav " + in).c_str()));
        const std::string out =
            captureWithStatus(mediaplay() + " " + in + " " + dir + "/out.wav 2>/dev/null");
        EXPECT_NE(std::string::npos, out.find("ds_Stopped sf_EndOfTrack\n")) << out;
        EXPECT_NE(std::string::npos, out.find("status=0")) << out;
        const long reference = std::atol(capture("soxi -s " + dir + "/ref.wav").c_str());
        EXPECT_GT(reference, 0);
        EXPECT_EQ(reference, std::atol(capture("soxi -s " + dir + "/out.wav").c_str()));
    }
    std::system(("rm -rf " + dir).c_str());
}

TEST(Mediaplay, EndsWithAStatusWhenTheDecoderFallsSilentOrTheTypeIsUnknown)
{
    const std::string dir = folderWith("sox -n -r 44100 -c 2 in.wav synth 1 sine 330 vol 0.5"
                                       " && lame --quiet -b 128 in.wav in.mp3 && cp in.mp3 in.audio");
    ASSERT_FALSE(dir.empty());
    // Paused for good: no event after ds_Playing; the tool stops the play
    // and exits with status 1.
    const std::string paused = captureWithStatus(mediaplay() + " " + dir + "/in.mp3 " + dir +
                                                 "/out.wav --speed 0 --timeout 1500 2>/dev/null");
    EXPECT_NE(std::string::npos, paused.find("no event for 1500 ms\n")) << paused;
    EXPECT_NE(std::string::npos, paused.find("status=1")) << paused;

    // No type from the name: a hint about --type, status 2; with the type
    // the file plays.
    const std::string unknown =
        captureWithStatus(mediaplay() + " " + dir + "/in.audio " + dir + "/out.wav 2>&1");
    EXPECT_NE(std::string::npos, unknown.find("--type")) << unknown;
    EXPECT_NE(std::string::npos, unknown.find("status=2")) << unknown;
    const std::string typed =
        captureWithStatus(mediaplay() + " " + dir + "/in.audio " + dir + "/out.wav --type 1 2>/dev/null");
    EXPECT_NE(std::string::npos, typed.find("ds_Stopped sf_EndOfTrack\n")) << typed;
    EXPECT_NE(std::string::npos, typed.find("status=0")) << typed;
    std::system(("rm -rf " + dir).c_str());
}
