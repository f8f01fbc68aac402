// The command-line decoder: PCM written to standard output is the same as
// PCM written to a file, because every diagnostic goes to standard error,
// also for a damaged stream.
#include <gtest/gtest.h>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/TempDirs.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

TEST(Mpegdecode, StandardOutputCarriesOnlyThePcm)
{
    const qrn::test::TempDir folder;
    const std::string dir = folder.path();
    const std::string tool = std::string(QRN_BINARY_DIR) + "/bin/mpegdecode";
    // Besides a good stream, layer I stereo frames whose bit allocation asks
    // for more bits than a frame holds: the decoder reads past its blocks and
    // reports it.
    ASSERT_EQ(0, std::system(("cd " + dir +
                              " && sox -n -r 44100 -c 2 in.wav synth 3 sine 440 vol 0.5"
                              " && lame --quiet -b 128 in.wav in.mp3"
                              " && python3 -c \"open('bad.mp3','wb').write((bytes([255, 255, 16, 0]) + bytes([238]) * 28) * 300)\"")
                                 .c_str()));
    for (const char* file : {"in.mp3", "bad.mp3"}) {
        SCOPED_TRACE(file);
        const std::string in = dir + "/" + file;
        ASSERT_EQ(0, std::system((tool + " " + in + " " + dir + "/out.raw 2>/dev/null").c_str()));
        const std::string fromFile = qrn::test::captureCommand("md5sum < " + dir + "/out.raw");
        const std::string fromStdout =
            qrn::test::captureCommand(tool + " " + in + " /dev/stdout 2>" + dir + "/err.txt | md5sum");
        EXPECT_EQ(fromFile, fromStdout);
        const std::string diagnostics = qrn::test::captureCommand("cat " + dir + "/err.txt");
        EXPECT_NE(std::string::npos, diagnostics.find(" frames, 2 channel(s)")) << diagnostics;
        EXPECT_EQ(std::string(file) == "bad.mp3", diagnostics.find("EOF in GetBit()") != std::string::npos);
    }
}
