// fsplay --seconds S --save FILE, then --restore FILE: the second run goes
// on with the same track from where the first one stopped. The first run
// plays faster than real time, so under load it may stop well after S
// seconds: where it stopped is the length of its WAV. Its WAV is matched
// against ffmpeg's decode of the track (alignment by cross-correlation, then
// the signal-to-noise ratio), as the MP3 play tests compare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/app/media/decoder/mp3/PlaybackSupport.h"
#include "tests/support/TempDirs.h"

using qrn::test::captureCommand;

namespace {

const long RATE = 48000;

class FsplayState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sweep: every stretch of the first track looks different.
        ASSERT_EQ(0, std::system(("cd " + m_Dir + " && mkdir -p medium/album root" +
                                  " && sox -n -r 48000 -c 2 -b 16 one.wav synth 10 sine 300-3000 vol 0.4" +
                                  " && sox -n -r 48000 -c 2 -b 16 two.wav synth 2 sine 2500 vol 0.4" +
                                  " && lame --quiet -b 192 one.wav medium/album/1.mp3" +
                                  " && lame --quiet -b 192 two.wav medium/album/2.mp3" +
                                  " && ffmpeg -v error -y -i medium/album/1.mp3 -f s16le -ar 48000 -ac 2 ref.raw")
                                     .c_str()));
    }

    std::string fsplay(const std::string& args)
    {
        const std::string tool = std::string(QRN_BINARY_DIR) + "/bin/fsplay";
        return captureCommand("QRN_ROOT=" + m_Dir + "/root " + tool + " " + m_Dir + "/medium " + args +
                              " 2>/dev/null; echo status $?");
    }

    qrn::test::TempDir m_Folder;
    const std::string m_Dir = m_Folder.path();
};

TEST_F(FsplayState, RestoredRunGoesOnFromTheSavedSecond)
{
    const int seconds = 3;
    const std::string first = fsplay(m_Dir + "/first.wav --seconds " + std::to_string(seconds) + " --save " + m_Dir +
                                     "/state.txt");
    ASSERT_NE(std::string::npos, first.find("status 0")) << first;
    const std::string saved = captureCommand("cat " + m_Dir + "/state.txt");
    ASSERT_EQ(0u, saved.find("0 46")) << saved;

    const std::string second = fsplay(m_Dir + "/second.wav --restore " + m_Dir + "/state.txt");
    ASSERT_NE(std::string::npos, second.find("restore 0 0\n")) << second;
    ASSERT_NE(std::string::npos, second.find("status 0")) << second;
    // The first track of the folder (entry id 1) again, not the second.
    ASSERT_NE(std::string::npos, second.find("message 10 0 1 ")) << second;

    const std::vector<double> heardPcm = qrn::test::left(qrn::test::readPcm(m_Dir + "/first.wav", 44));
    const double heard = static_cast<double>(heardPcm.size()) / RATE;
    ASSERT_GT(heard, seconds - 0.2);
    ASSERT_LT(heard, 8.0) << "the first run did not stop";
    const std::vector<double> out = qrn::test::left(qrn::test::readPcm(m_Dir + "/second.wav", 44));
    const std::vector<double> ref = qrn::test::left(qrn::test::readPcm(m_Dir + "/ref.raw", 0));
    ASSERT_GT(out.size(), static_cast<size_t>(RATE));
    // The output's frame j is the reference's frame j - lag: it starts at
    // -lag, which must be about where the first run stopped.
    const size_t refStart = static_cast<size_t>((heard + 1) * RATE);
    const long lag = qrn::test::bestLag(out, ref, refStart, static_cast<long>(-(heard + 2) * RATE),
                                        static_cast<long>(-(heard - 1) * RATE));
    const double start = -static_cast<double>(lag) / RATE;
    EXPECT_GT(start, heard - 0.5);
    EXPECT_LT(start, heard + 1.5);
    EXPECT_GT(qrn::test::snrDb(out, ref, lag), 20.0) << "lag " << lag;
}

}
