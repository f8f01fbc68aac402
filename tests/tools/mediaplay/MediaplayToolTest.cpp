// The command-line player end to end: an MP3 made by lame is played through
// the decoder thread into a WAV file, and the printed events, tags and the
// WAV are checked.
#include <gtest/gtest.h>

#include "tests/app/media/decoder/mp3/CommandOutput.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using qrn::test::captureCommand;
const auto capture = captureCommand;

} // namespace

TEST(Mediaplay, PlaysAnMp3IntoAWavAndPrintsTheEvents)
{
    char pattern[] = "/tmp/qrn-mediaplay-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string dir = pattern;
    ASSERT_EQ(0, std::system(("cd " + dir +
                              " && sox -n -r 44100 -c 2 in.wav synth 2.5 sine 330 vol 0.5"
                              " && lame --quiet -b 160 --tt 'Tool title' in.wav in.mp3")
                                 .c_str()));
    const std::string out = capture(std::string(QRN_BINARY_DIR) + "/bin/mediaplay " + dir + "/in.mp3 " + dir +
                                    "/out.wav 2>/dev/null");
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
    char pattern[] = "/tmp/qrn-mediaplay-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string dir = pattern;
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
