// The unit with a phone or an Apple device that stops answering its browse
// requests: scripts/unit.sh starts the media process among the stand-ins,
// with qrn-btsvc or qrn-apple started before media (as the unit's Bluetooth
// service and Apple-device driver run beside it) and fed commands through a
// FIFO; qrn-hmi browses over the manager's TCP transport. The browse ends
// with the unit's error once the task's wait for the peer runs out, and the
// same browse lists once the peer answers again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/media/common/task/AnswerWait.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/RootProcesses.h"

namespace qrn { namespace test {

namespace {

using Strings = std::vector<std::string>;

const int WAIT_MS = 120000;
const std::string BIN = QRN_BINARY_DIR "/bin";
const std::string UNIT = QRN_SOURCE_DIR "/scripts/unit.sh";
const std::string HMI = QRN_SOURCE_DIR "/tools/hmi/qrn-hmi";
// The console's bound on a browse in these tests: the task's wait must end first.
const int HMI_TIMEOUT_S = 60;

class PeerSilenceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_Started) {
            runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), UNIT, "stop"}, {}, WAIT_MS);
        }
        for (const std::string& process : endProcessesOfRoot(m_Root.path())) {
            ADD_FAILURE() << process << " still ran after the unit's stop (killed)";
        }
        if (m_Input >= 0) {
            ::close(m_Input);
        }
    }

    // Starts the unit with PEER (a program of this build and its options)
    // started before media, reading its input from a FIFO that the test
    // holds open; the unit's stop ends it (unit/on-stop).
    void start(const std::string& peer)
    {
        const std::string fifo = m_Root.path() + "/peer.in";
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        m_Input = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_Input, 0);
        const std::string beforeMedia =
            "u=$QRN_ROOT/unit; " + BIN + "/" + peer + " <" + fifo + " >$u/peer.log 2>&1 & "
            "echo \"kill $! 2>/dev/null\" >>$u/on-stop; "
            "for i in $(seq 600); do grep -q ': ready' $u/peer.log && exit 0; sleep 0.1; done; exit 1";
        const ProgramOutput out = runToEnd({"/usr/bin/env", "QRN_ROOT=" + m_Root.path(), "QRN_BIN=" + BIN,
                                            "QRN_UNIT_BEFORE_MEDIA=" + beforeMedia, UNIT, "start"},
                                           {}, WAIT_MS);
        m_Started = true;
        ASSERT_EQ(0, out.exitCode) << joinedLines(out.lines) << readFile(unit("peer.log")) << readFile(unit("media.log"));
    }

    // Gives the peer an input line and waits until it has taken it: it takes
    // its lines in order, and says so of the marker line after it, which it
    // does not know.
    void tell(const std::string& line)
    {
        const std::string marker = "taken " + std::to_string(++m_Told);
        const std::string text = line + "\n" + marker + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(m_Input, text.data(), text.size()));
        EXPECT_TRUE(eventually([&] {
            return readFile(unit("peer.log")).find("unknown input \"" + marker + "\"") != std::string::npos;
        }, 60)) << "waiting for the peer to take \"" << line << "\"\n" << readFile(unit("peer.log"));
    }

    // qrn-hmi ARGS: its lines and exit code, its error line in `error`.
    ProgramOutput hmi(const Strings& args, std::string& error)
    {
        Strings argv = {"/usr/bin/python3", HMI};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string errors = m_Root.path() + "/hmi.err";
        const ProgramOutput out = runToEnd(argv, {"QRN_ROOT=" + m_Root.path()}, WAIT_MS, errors);
        error = readFile(errors);
        return out;
    }

    // The browse while the peer is silent: the unit's error within the
    // console's bound, after the task's wait ran out.
    void expectBrowseFails(const Strings& args, const std::string& wanted)
    {
        Strings argv = {"--timeout", std::to_string(HMI_TIMEOUT_S)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        const auto begin = std::chrono::steady_clock::now();
        const ProgramOutput out = hmi(argv, error);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(1, out.exitCode) << joinedLines(out.lines) << error;
        EXPECT_EQ("qrn-hmi: ls: " + wanted + "\n", error) << "after " << seconds << " s\n" << readFile(unit("peer.log"));
        EXPECT_GE(seconds, static_cast<long>(halden2::media::common::AnswerWait::TIMEOUT_MS / 1000) - 1);
        EXPECT_LT(seconds, HMI_TIMEOUT_S);
    }

    Strings lines(const Strings& args)
    {
        std::string error;
        const ProgramOutput out = hmi(args, error);
        EXPECT_EQ(0, out.exitCode) << error << readFile(unit("peer.log"));
        return out.lines;
    }

    std::string unit(const std::string& file) const { return m_Root.path() + "/unit/" + file; }

    TempDir m_Root;
    bool m_Started = false;
    int m_Input = -1;
    int m_Told = 0;
};

// The phone stops answering folder changes: the browse of its folders ends
// with "no list", and lists again once the phone answers.
TEST_F(PeerSilenceTest, APhoneSilentOnFolderChangesEndsTheBrowseThenListsOnceItAnswers)
{
    start("qrn-btsvc");
    EXPECT_EQ((Strings{"language: en_US", "listed: bluetooth medium 0x500"}), lines({"startup", "bluetooth"}));
    const Strings tracks = {"0 Track 1", "1 Track 2", "2 Track 3", "3 Track 4"};
    EXPECT_EQ(tracks, lines({"ls", "folders/0"}));
    tell("quiet RESPONSE_CHANGE_PATH");
    expectBrowseFails({"ls", "folders/0"}, "the medium has no list to browse (yet)");
    tell("answer RESPONSE_CHANGE_PATH");
    EXPECT_EQ(tracks, lines({"ls", "folders/0"}));
}

// The Apple device stops answering its browse entries: the listing ends
// with the unit's refusal of the list, and lists again once it answers.
TEST_F(PeerSilenceTest, AnAppleDeviceSilentOnBrowseEntriesEndsTheListThenListsOnceItAnswers)
{
    start("qrn-apple");
    // The USB service's insertion of an Apple device at port 1, handle 1.
    const ProgramOutput inserted =
        runToEnd({BIN + "/qrn-comtool", "--send", "0x09300000", "int:1", "int:0", "int:0", "int:0", "int:0", "int:0",
                  "int:1", "int:2", "int:0", "int:0", "str:Apple", "str:iPod", "str:0001", "int:0", "int:0", "int:0",
                  "int:0", "int:512", "str:", "str:"},
                 {"QRN_ROOT=" + m_Root.path()}, WAIT_MS);
    ASSERT_EQ(0, inserted.exitCode);
    EXPECT_EQ((Strings{"language: en_US", "listed: usb1 medium 0x600"}), lines({"startup", "usb1"}));
    tell("quiet QUERY_BROWSER_ENTRY");
    expectBrowseFails({"ls", "folders"}, "refused: responseList couldn't be created (error 8303, request 1008)");
    tell("answer QUERY_BROWSER_ENTRY");
    const Strings listed = lines({"ls", "folders"});
    ASSERT_EQ(11u, listed.size()) << joinedLines(listed);
    EXPECT_EQ("1 Title 1/", listed[1]);
    EXPECT_EQ("10 Title 10/", listed[10]);
}

}

}}
