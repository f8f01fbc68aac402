// ipccall against the audio-service stand-in (which answers calls with 0
// and logs every control message) and against a name that nobody serves
// (qrn-lifecycle --object registers one while it runs): the items as they
// arrive, the reply, and the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

const int WAIT_MS = 30000;
const std::string BIN = QRN_BINARY_DIR "/bin/";

// Every run gets the test's own root through QRN_ROOT, the same one its services are started with,
// so a call can only be matched with services of that test.
ProgramOutput ipccall(const TempDir& root, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {BIN + "ipccall"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runToEnd(argv, {"QRN_ROOT=" + root.path()}, WAIT_MS);
}

}

TEST(IpccallTool, CallsAndSendsReachTheNamedObjectItemByItem)
{
    TempDir root;
    const std::string log = root.path() + "/control.log";
    ChildProcess audio({BIN + "audiosvc", "--wav", root.path() + "/audio.wav", "--control-log", log},
                       {"QRN_ROOT=" + root.path()});
    std::string line;
    ASSERT_TRUE(audio.readLine(line, WAIT_MS));
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the line may vary.
    ASSERT_EQ(0u, line.rfind("audiosvc: ready", 0)) << line;

    const ProgramOutput call = ipccall(root, {"qrn.audio.svc.control.user", "3", "i:8"});
    EXPECT_EQ(0, call.exitCode);
    EXPECT_EQ(std::vector<std::string>{"reply 4 00000000"}, call.lines);
    // The log shows how each item is laid out: 0x10 is 16, the l: item splits into its low word
    // 0x11 = 17 and high word 5, and the x: bytes 14000000 02000000 read as little-endian words
    // give 20 and 2.
    const ProgramOutput send = ipccall(root, {"--send", "qrn.audio.svc.control.user", "0x10", "-1", "l:0x500000011",
                                        "x:1400000002000000"});
    EXPECT_EQ(0, send.exitCode);
    EXPECT_EQ(std::vector<std::string>{"sent"}, send.lines);
    // The service has to exit before its control log is read, so that the log is complete.
    audio.terminate();
    EXPECT_EQ(0, audio.wait(WAIT_MS));
    EXPECT_EQ(std::vector<std::string>({"call 3 8", "send 16 -1 17 5 20 2"}), readLines(log));
}

TEST(IpccallTool, NotFoundNoReplyAndBadCommandLines)
{
    TempDir root;
    EXPECT_EQ(std::vector<std::string>{"not found qrn.nobody"}, ipccall(root, {"qrn.nobody", "1"}).lines);
    EXPECT_EQ(3, ipccall(root, {"qrn.nobody", "1"}).exitCode);
    // Among these are 300, too large for a byte, an odd number of hex digits, and 4294967296,
    // which is 2^32 and one past the 32-bit range. Nobody serves qrn.x, yet the status is 1 and
    // not 3.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"--send"}, {"qrn.x", "q:1"}, {"qrn.x", "c:300"}, {"qrn.x", "x:123"},
          {"qrn.x", "4294967296"}, {"--timeout", "-1", "qrn.x"}, {"bad/name", "1"}}) {
        const ProgramOutput out = ipccall(root, bad);
        // back() on an empty vector is undefined, hence the separate label for the run without
        // arguments.
        EXPECT_EQ(1, out.exitCode) << (bad.empty() ? "(none)" : bad.back());
        EXPECT_TRUE(out.lines.empty());
    }

    // A name that is served but never answered.
    ChildProcess commgr({BIN + "qrn-commgr", "--tcp", "off"}, {"QRN_ROOT=" + root.path()});
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", WAIT_MS));
    ChildProcess lifecycle({BIN + "qrn-lifecycle", "--object", "qrn.test.silent", "serve"},
                           {"QRN_ROOT=" + root.path()});
    ASSERT_TRUE(lifecycle.waitForLine("ready", WAIT_MS));
    const ProgramOutput silent = ipccall(root, {"--timeout", "200", "qrn.test.silent", "1"});
    EXPECT_EQ(2, silent.exitCode);
    EXPECT_EQ(std::vector<std::string>{"no reply"}, silent.lines);
    // serve ends on SIGTERM and takes its name along.
    lifecycle.terminate();
    EXPECT_EQ(0, lifecycle.wait(WAIT_MS));
    // commgr has not been terminated here, so status 3 comes from the name being gone.
    EXPECT_EQ(3, ipccall(root, {"qrn.test.silent", "1"}).exitCode);
}

}}
