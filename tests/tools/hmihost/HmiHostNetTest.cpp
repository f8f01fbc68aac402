// hmihost end to end with the file browser and the fake network task:
// qrn-commgr, hmihost on a picture folder (--card1) and a network
// description (--net, traced), and the HMI test peer as the HMI.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/support/ChildProcess.h"

namespace {

using qrn::test::ChildProcess;
using qrn::test::TempDir;
using Strings = std::vector<std::string>;

// Drives hmihost's file browser and network browser from outside, as separate processes that talk
// through the manager. The fixture fills a temporary root with pictures and a network description,
// starts the manager, then hmihost, and waits for its ready line before a test may call anything.
// A test hands the peer script a list of calls and waits and compares the calls it printed as
// received. The network test also reads hmihost's own output, where the trace shows which commands
// the calls became.
const int WAIT_MS = 30000;

// One server S1 holds folder F1 with track T1, and R1 is the one renderer. The tests repeat these
// ids and titles in the expected replies, and the ids again as hex bytes in the traced commands,
// so a change here has to be made there too.
const char NET[] =
    "{\"servers\": [{\"id\": \"S1\", \"name\": \"Home\", \"children\": [{\"id\": \"F1\", \"title\": \"Music\", "
    "\"class\": 4, \"uri\": \"\", \"children\": [{\"id\": \"T1\", \"title\": \"One\", \"class\": 1, \"uri\": "
    "\"http://h/1.mp3\"}]}]}], \"renderers\": [{\"id\": \"R1\", \"name\": \"Kitchen\"}]}";

// The first line that begins with `head`, or "".
std::string lineOf(const Strings& lines, const std::string& head)
{
    for (const std::string& line : lines) {
        // A line shorter than the head compares unequal, so it is passed over without a length
        // check.
        if (line.compare(0, head.size(), head) == 0) {
            return line;
        }
    }
    return "";
}

class HmiHostNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Pictures = m_Root.path() + "/pictures";
        // The files hold one and two bytes, and the browse test expects these sizes as the last
        // field of their entries.
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_Pictures + "/sub' && printf x > '" + m_Pictures +
                                  "/a.jpg' && printf yy > '" + m_Pictures + "/b.jpg'").c_str()));
        // The temporary stream is closed at the end of this statement, so the description is
        // complete on disk before hmihost starts.
        std::ofstream(m_Root.path() + "/net.json") << NET;
        m_Manager.reset(new qrn::test::ManagerStandIn(m_Root));
        ASSERT_FALSE(m_Manager->address().empty()) << "qrn-commgr did not start";
        m_Host.reset(new ChildProcess({QRN_BINARY_DIR "/bin/hmihost", "--commgr", qrn::test::ManagerStandIn::localAddress(),
                                       "--card1", m_Pictures, "--net", m_Root.path() + "/net.json", "--trace"},
                                      {"QRN_ROOT=" + m_Root.path(), "QRN_LOG=3"}, ""));
        // A peer run started earlier could send its calls before hmihost has subscribed to them.
        ASSERT_TRUE(m_Host->waitForLine("hmihost: ready", WAIT_MS)) << "waits for hmihost's subscriptions";
    }

    // Runs even when SetUp stopped at a failed assertion, in which case there may be no host yet.
    // Otherwise it also checks that hmihost ends with status 0 when told to terminate.
    void TearDown() override
    {
        if (m_Host) {
            m_Host->terminate();
            EXPECT_EQ(0, m_Host->wait(WAIT_MS));
        }
    }

    // Runs the peer script to its end with the items in order and returns its output. A wait that
    // is not met ends the script with status 1, which fails the exit check below.
    Strings peer(const std::string& interface, const Strings& items)
    {
        Strings argv = {"python3", qrn::test::hmiPeerPath(), "run", m_Manager->address(), "--interface", interface};
        argv.insert(argv.end(), items.begin(), items.end());
        ChildProcess run(argv);
        Strings lines;
        std::string line;
        while (run.readLine(line, WAIT_MS)) {
            // "recv 0x02028800 " is 16 characters long, so the cut leaves the call alone. Lines of
            // other kinds stay whole.
            lines.push_back(line.compare(0, 5, "recv ") == 0 ? line.substr(16) : line);
        }
        EXPECT_EQ(0, run.wait(WAIT_MS)) << ::testing::PrintToString(lines);
        return lines;
    }

    // The network task commands hmihost traced so far ("cmd Net ID HEX").
    Strings traced()
    {
        Strings out;
        std::string line;
        // Reading consumes the output: a later call returns just the commands printed since this
        // one. Lines that are not network commands are read and dropped.
        while (m_Host->readLine(line, 1000)) {
            if (line.compare(0, 8, "cmd Net ") == 0) {
                out.push_back(line.substr(8));
            }
        }
        return out;
    }

    // Declared first and so destroyed last, after the processes that use the directory.
    TempDir m_Root;
    std::string m_Pictures;
    std::unique_ptr<qrn::test::ManagerStandIn> m_Manager;
    std::unique_ptr<ChildProcess> m_Host;
};

}

TEST_F(HmiHostNetTest, BrowsesAMountedFolderAndRefusesOthers)
{
    // The second start names the parent of the mounted folder, which is not itself mounted, and is
    // answered with -1 instead of 0.
    const Strings lines = peer("filebrowser", {"start(('" + m_Pictures + "', []))", "wait:startResult",
                                               "getViewWindow(0, 20, 0)", "wait:getViewWindowResult",
                                               "start(('" + m_Root.path() + "', []))", "wait:startResult"});
    EXPECT_EQ("startResult(0, 0, ('" + m_Pictures + "', []))", lineOf(lines, "startResult(0"));
    const std::string window = lineOf(lines, "getViewWindowResult(");
    EXPECT_EQ(0u, window.find("getViewWindowResult(0, 0, 0, (('" + m_Pictures + "', []), [("));
    const size_t sub = window.find("'sub', 3, ");
    const size_t a = window.find("'a.jpg', 6, 1)");
    const size_t b = window.find("'b.jpg', 6, 2)");
    // A text that is not found gives npos, the largest size_t. With the order proven, checking the
    // last position is therefore enough to show that all three were found, the folder ahead of the
    // files.
    EXPECT_TRUE(sub < a && a < b && b != std::string::npos) << window;
    EXPECT_EQ("startResult(-1, 1, ('" + m_Root.path() + "', []))", lineOf(lines, "startResult(-1"));
}

TEST_F(HmiHostNetTest, BrowsesTheNetworkAndControlsARenderer)
{
    // Discards what hmihost has printed up to here, so that the next reading starts with the
    // browse.
    traced();
    const std::string path = "[('0', '/', 'root', 4, 0, 0), ('S1', '', 'Home', 22, 0, 0), ('F1', '', 'Music', 4, 0, 0)]";
    const Strings browse = peer("upnpbrowser", {"HMI_UPDATE_DATA([1, 2])", "wait:updateListSize",
                                                "requestList('', 0, 0, 20)", "wait:responseList",
                                                "changeFolder(" + path + ")", "wait:updateListSize(1",
                                                "requestList('', 0, 0, 20)", "wait:responseList"});
    EXPECT_EQ("updateListSize(1, 0, 1)", lineOf(browse, "updateListSize("));
    EXPECT_EQ("responseList([('S1', '', 'Home', 22, 0, 0)], 0)", lineOf(browse, "responseList("));
    // The longer head is needed because the first responseList is the one with the server list.
    EXPECT_EQ("responseList([('T1', 'http://h/1.mp3', 'One', 1, 0, 0)], 0)", lineOf(browse, "responseList([('T1'"));
    // The path without its root; entry 0 of the server list at once, of
    // the folder once in progress and once fetched.
    const Strings browsed = traced();
    // After the command 2200 comes the number of path entries, 2, as a little-endian int, then the
    // ids as zero-terminated text: 533100 is "S1" and 463100 is "F1".
    EXPECT_NE(browsed.end(), std::find(browsed.begin(), browsed.end(), "2200 02000000" "533100" "463100"));
    EXPECT_EQ(3, std::count(browsed.begin(), browsed.end(), "2202 00000000"));

    const Strings play = peer("upnpplayer", {"HMI_UPDATE_DATA([2])", "wait:updateDeviceList",
                                             "setEntry(['R1'], 'T1', " + path + ", 0)", "setVolume('R1', 25)",
                                             "wait:updateVolume"});
    EXPECT_EQ("updateDeviceList([('Kitchen', 'R1', True)], 1)", lineOf(play, "updateDeviceList("));
    EXPECT_EQ("updateVolume('R1', 25, 1)", lineOf(play, "updateVolume("));
    const Strings played = traced();
    // The renderer "R1" (523100), the track "T1" (543100), a zero int, then the path in the same
    // form as in the browse: the count 2, "S1" and "F1".
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(),
                                      "2109 523100" "543100" "00000000" "02000000" "533100" "463100"));
    // The volume 25 reaches the network task as f4010000, which is 500 in little-endian order, 20
    // times the HMI's value.
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(), "2104 523100" "00000000" "f4010000"));
}
