// A status report sent by the decoder thread (the mediaplay tool with its
// communication client) reaches a second client through the manager
// stand-in, which prints it in the report's text form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {
const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";
}

TEST(ItrReport, PlayStartReportReachesAnotherClientInTextForm)
{
    TempDir root;
    const std::string env = "QRN_ROOT=" + root.path();
    ASSERT_EQ(0, std::system(("cd " + root.path() +
                              " && sox -n -r 44100 -c 2 in.wav synth 0.5 sine 330 vol 0.5"
                              " && lame --quiet -b 128 in.wav in.mp3")
                                 .c_str()));
    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {env}, root.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));
    ChildProcess watcher({c_Bin + "qrn-comtool", "--name", "ITR", "--subscribe", "0x07040015", "--decode",
                          "itrmedia", "--expect", "1", "--timeout-ms", "20000"},
                         {env}, root.path() + "/comtool.log");
    ASSERT_TRUE(watcher.waitForLine("ready", c_WaitMs)) << readFile(root.path() + "/comtool.log");

    ChildProcess player({c_Bin + "mediaplay", root.path() + "/in.mp3", root.path() + "/out.wav", "--commgr",
                         "qnx://local/qrn.communication.commgr"},
                        {env}, root.path() + "/mediaplay.log");
    std::string line;
    ASSERT_TRUE(watcher.readLine(line, c_WaitMs)) << readFile(root.path() + "/mediaplay.log");
    // Header 0 0, error flag 0, no description, code 0, player kind 1 (MPEG).
    EXPECT_EQ("recv 0x07040015 itrmedia:0\t0\t0\t(empty)\t0\t1\t0", line);
    EXPECT_EQ(0, player.wait(c_WaitMs)) << readFile(root.path() + "/mediaplay.log");
    EXPECT_EQ(0, watcher.wait(c_WaitMs));
}

}}
