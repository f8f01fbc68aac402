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
