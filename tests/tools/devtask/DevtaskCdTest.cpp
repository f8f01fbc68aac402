// The CD task through devtask against the drive-manager stand-in qrn-cdm: a
// cue sheet over sox tones (titles as Python decodes the sheet's bytes,
// lengths from the INDEX times), the drive's WAV in the order of modes 0, 4
// and 16, read errors reported to a second client of the communication
// manager, a silent track left after the 15 s time-out, state save and
// restore, the loading time-out, the eject and the audio-control sequences,
// and a data disc (a folder, and a genisoimage volume where the kernel can
// mount one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/devtask/OnePlayAtATime.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/ChildProcess.h"

using qrn::test::captureCommand;
using qrn::test::ChildProcess;
using qrn::test::readFile;
using qrn::test::TempDir;

namespace {

const std::string BIN = std::string(QRN_BINARY_DIR) + "/bin/";

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// The kind-10 values in the order printed.
std::vector<int> tracks(const std::string& out)
{
    std::vector<int> t;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 13, "message 10 0 ") == 0) {
            t.push_back(std::atoi(line.c_str() + 13));
        }
    }
    return t;
}

bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

class DevtaskCd : public ::testing::Test {
protected:
    qrn::test::OnePlayAtATime m_Turn;
    // Three tracks of 150, 105 and 120 frames (tones 440, 1000 and 660 Hz).
    void SetUp() override
    {
        ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && mkdir -p root" +
                                  " && sox -n -r 44100 -c 2 -b 16 a.wav synth 2.0 sine 440 vol 0.5" +
                                  " && sox -n -r 44100 -c 2 -b 16 b.wav synth 1.4 sine 1000 vol 0.5" +
                                  " && sox -n -r 44100 -c 2 -b 16 c.wav synth 1.6 sine 660 vol 0.5" +
                                  " && sox a.wav b.wav c.wav disc.wav")
                                     .c_str()));
        // Latin-1 bytes, valid UTF-8 and a Windows-1252 euro sign.
        ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && printf '" +
                                  "TITLE \"T\\366ne Disc\"\\nPERFORMER \"Sox\"\\nFILE \"disc.wav\" WAVE\\n" +
                                  "  TRACK 01 AUDIO\\n    TITLE \"Caf\\351\"\\n    PERFORMER \"Band A\"\\n" +
                                  "    INDEX 01 00:00:00\\n" +
                                  "  TRACK 02 AUDIO\\n    TITLE \"\\303\\234ber\"\\n    INDEX 01 00:02:00\\n" +
                                  "  TRACK 03 AUDIO\\n    TITLE \"Euro \\200\"\\n    INDEX 01 00:03:30\\n' > disc.cue")
                                     .c_str()));
    }
    std::string run(const std::string& arguments, int* status = nullptr)
    {
        const std::string command = "cd " + m_Dir.path() + " && QRN_ROOT=" + m_Dir.path() + "/root " + BIN +
                                    "devtask cd " + arguments + " 2>err.txt";
        const std::string out = captureCommand(command + "; echo \"exit $?\"");
        if (status != nullptr) {
            *status = std::atoi(out.c_str() + out.rfind("exit ") + 5);
        }
        return out;
    }
    // Python's reading of a text of the sheet: UTF-8, else Windows-1252.
    std::string python(const std::string& pythonBytes)
    {
        return trim(captureCommand("python3 -c \"b=" + pythonBytes +
                                   "\ntry: print(b.decode('utf-8'))\nexcept UnicodeDecodeError: print(b.decode('cp1252'))\""));
    }
    std::string discId()
    {
        return trim(captureCommand("md5sum " + m_Dir.path() + "/disc.cue | cut -c1-20 | tr a-f A-F"));
    }
    double frequency(const std::string& wav, double from, double length)
    {
        const std::string out = captureCommand("sox " + m_Dir.path() + "/" + wav + " -n trim " + std::to_string(from) +
                                               " " + std::to_string(length) + " stat 2>&1 | grep Rough");
        return std::atof(out.c_str() + out.find(':') + 1);
    }

    TempDir m_Dir;
};

TEST_F(DevtaskCd, ListsTitlesLengthsAndPlaysInModeZero)
{
    int status = -1;
    const std::string out = run("disc.cue --wav out.wav --tracks 3 --speed 2 --control-log ctl.log", &status);
    ASSERT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    EXPECT_TRUE(has(out, "peer request 23 2")) << out;
    EXPECT_TRUE(has(out, "peer request 34 161")) << out;
    EXPECT_TRUE(has(out, "medium 0 type 1 id " + discId() + " name " + python("b'T\\xf6ne Disc'"))) << out;
    const std::string album = python("b'T\\xf6ne Disc'");
    EXPECT_TRUE(has(out, "entry\t0\t0x801\t1\t\t" + python("b'Caf\\xe9'") + "\t2000\t" + album + "\tBand A")) << out;
    EXPECT_TRUE(has(out, "entry\t1\t0x801\t2\t\t" + python("b'\\xc3\\x9cber'") + "\t1400\t" + album + "\t")) << out;
    EXPECT_TRUE(has(out, "entry\t2\t0x801\t3\t\t" + python("b'Euro \\x80'") + "\t1600\t" + album + "\t")) << out;
    EXPECT_EQ((std::vector<int>{1, 2, 3, 1}), tracks(out)) << out;
    for (const char* length : {"message 12 0 2 0", "message 12 0 1 0"}) {
        EXPECT_TRUE(has(out, length)) << out;
    }
    EXPECT_TRUE(has(out, "message 60 1 0 0")) << out;
    EXPECT_TRUE(has(out, "message 60 0 0 0")) << out;
    // Mode 0 plays the disc in order: 440, 1000 and 660 Hz.
    EXPECT_NEAR(5.0, std::atof(captureCommand("soxi -D " + m_Dir.path() + "/out.wav").c_str()), 0.2);
    const double a = frequency("out.wav", 0.5, 1.0);
    ASSERT_GT(a, 0);
    EXPECT_NEAR(1000.0 / 440, frequency("out.wav", 2.2, 1.0) / a, 0.2);
    EXPECT_NEAR(660.0 / 440, frequency("out.wav", 3.6, 1.2) / a, 0.2);
    // Start-up {6}; the disc {5} and {3, 16}; the end of the eject {6}.
    const std::string control = readFile(m_Dir.path() + "/ctl.log");
    EXPECT_EQ(0u, control.find("send 6\nsend 5\nsend 3 16\n")) << control;
    EXPECT_NE(std::string::npos, control.rfind("send 6\n")) << control;
    EXPECT_LT(out.find("message 3 0 0 0"), out.rfind("message 4 0 0 0")) << out;
}

TEST_F(DevtaskCd, RepeatsATrackInModeFourAndShufflesTheDiscInModeSixteen)
{
    int status = -1;
    std::string out = run("disc.cue --wav four.wav --mode 4 --tracks 2 --speed 2", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_EQ((std::vector<int>{1, 1, 1}), tracks(out)) << out;
    EXPECT_NEAR(4.0, std::atof(captureCommand("soxi -D " + m_Dir.path() + "/four.wav").c_str()), 0.2);
    EXPECT_NEAR(1.0, frequency("four.wav", 2.5, 1.0) / frequency("four.wav", 0.5, 1.0), 0.1);

    out = run("disc.cue --wav mix.wav --mode 16 --tracks 3 --speed 2", &status);
    ASSERT_EQ(0, status) << out;
    std::vector<int> order = tracks(out);
    ASSERT_EQ(4u, order.size()) << out;
    order.pop_back();
    // The track the disc stood on when the mode changed counts as played, so
    // the history may be used up after two picks and start again: every pick
    // is another track than the one before, the first two differ, and the
    // WAV holds exactly the tracks picked.
    const double seconds[] = {0, 2.0, 1.4, 1.6};
    double expected = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(order[i] >= 1 && order[i] <= 3) << out;
        if (i > 0) {
            EXPECT_NE(order[i - 1], order[i]) << out;
        }
        expected += seconds[order[i]];
    }
    EXPECT_NE(order[0], order[1]) << out;
    EXPECT_NEAR(expected, std::atof(captureCommand("soxi -D " + m_Dir.path() + "/mix.wav").c_str()), 0.2);
}

TEST_F(DevtaskCd, ReadErrorsAreReportedAndTheThirdStops)
{
    TempDir root;
    const std::string env = "QRN_ROOT=" + m_Dir.path() + "/root";
    ChildProcess commgr({BIN + "qrn-commgr", "--tcp", "off"}, {env}, m_Dir.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", 20000));
    ChildProcess watcher({BIN + "qrn-comtool", "--name", "ITR", "--subscribe", "0x07040011", "--decode", "itrdrive",
                          "--expect", "3", "--timeout-ms", "30000"},
                         {env}, m_Dir.path() + "/comtool.log");
    ASSERT_TRUE(watcher.waitForLine("ready", 20000));
    int status = -1;
    const std::string out = run("disc.cue --wav out.wav --commgr qnx://local/qrn.communication.commgr --do first "
                                "--do 'wait 10' --do 'peer event 2 17' --do 'peer event 2 17' "
                                "--do 'peer event 2 17' --do 'wait 41'",
                                &status);
    EXPECT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    // Two skips to the next track, then the stop (the drive reports its
    // track changes after them).
    std::vector<int> order = tracks(out);
    order.resize(3);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order) << out;
    EXPECT_TRUE(has(out, "peer request 1 2")) << out;
    EXPECT_TRUE(has(out, "peer request 1 3")) << out;
    std::string line;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(watcher.readLine(line, 20000)) << "report " << i << readFile(m_Dir.path() + "/comtool.log");
        // The drive's diagnosis bytes are 1..18: bytes 0, 13, 8 and 4 are 1, 14, 9 and 5.
        EXPECT_NE(std::string::npos, line.find("recv 0x07040011 itrdrive:")) << line;
        EXPECT_NE(std::string::npos, line.find("\t1\t14\t9\t5")) << line;
    }
}

TEST_F(DevtaskCd, ASilentTrackIsLeftAfterFifteenSeconds)
{
    int status = -1;
    const std::string out =
        run("disc.cue --wav out.wav --do first --do 'wait 10' --do 'wait 11' --do 'peer silent' --do 'skip 0' --do 'wait 10' "
            "--do 'wait 10 20000'",
            &status);
    EXPECT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    std::vector<int> order = tracks(out);
    order.resize(3);
    EXPECT_EQ((std::vector<int>{1, 1, 2}), order) << out;
    EXPECT_TRUE(has(out, "peer request 1 2")) << out;
}

TEST_F(DevtaskCd, SavesAndRestoresItsStateForItsOwnDiscOnly)
{
    const std::string id = discId();
    int status = -1;
    // The drive reports the track of the first restore a moment after its
    // seek; a report that came after the second restore would move the
    // task back to track 3, so the test lets it arrive first.
    std::string out = run("disc.cue --wav out.wav --do 'call 14 0 2 c:3 0 4' --do 'wait 10' --do 'call 107 0 2' "
                          "--do 'sleep 1000' --do 'call 14 0 0 c:65 c:2 1 0 s:" + id + "' --do 'call 107 0 0' "
                          "--do 'call 14 0 0 c:65 c:2 1 0 s:FFFF' --do 'call 14 0 2 c:7 0 0'",
                          &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_TRUE(has(out, "reply 14 00000000")) << out;
    EXPECT_TRUE(has(out, "message 10 0 3 0")) << out;
    EXPECT_TRUE(has(out, "reply 107 030000000004000000")) << out;   // track 3, second 0, mode 4
    std::string hexId;
    for (char c : id) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hexId += two;
    }
    // 'A', track 2, mode 0; the position is the drive's last report, which
    // comes from the restore's seek (second 1) or not yet (0).
    EXPECT_TRUE(std::regex_search(out, std::regex("reply 107 4102(00|01)00000000000000" + hexId + "00\n"))) << out;
    const size_t foreign = out.find("reply 14 01000000");
    EXPECT_NE(std::string::npos, foreign) << out;
    EXPECT_NE(std::string::npos, out.find("reply 14 01000000", foreign + 1)) << out;   // no track 7

    // The shuffle history through the blob, across two runs.
    out = run("disc.cue --wav out.wav --mode 16 --do 'mode 16' --do first --do 'wait 10' --do 'skip 1' --do 'wait 10' "
              "--do 'call 107 0 3 0 4096'",
              &status);
    ASSERT_EQ(0, status) << out;
    const size_t at = out.find("reply 107 ");
    ASSERT_NE(std::string::npos, at) << out;
    const std::string saved = out.substr(at + 10, out.find('\n', at) - at - 10);
    ASSERT_GT(saved.size(), 40u) << out;
    std::string chunk = "call 14 0 3 3";
    for (size_t i = 0; i + 1 < saved.size(); i += 2) {
        chunk += " c:" + std::to_string(std::strtol(saved.substr(i, 2).c_str(), nullptr, 16));
    }
    out = run("disc.cue --wav out.wav --do 'mode 16' --do '" + chunk + "' --do 'call 107 0 3 0 4096'", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_TRUE(has(out, "reply 14 00000000")) << out;
    EXPECT_TRUE(has(out, "reply 107 " + saved)) << out;
}

// A shuffle history block that grows past 4 KiB without its last piece is
// refused while it is gathered: the piece that crosses the limit and every
// further one answer 1.
TEST_F(DevtaskCd, AStateBlockPastItsLimitIsRefusedWhileGathered)
{
    const std::string piece = "s:" + std::string(3000, 'A');
    int status = -1;
    const std::string out = run("disc.cue --wav out.wav --do 'call 14 0 3 1 " + piece + "' --do 'call 14 0 3 0 " +
                                    piece + "' --do 'call 14 0 3 0 " + piece + "' --do 'call 14 0 3 2 c:1'",
                                &status);
    ASSERT_EQ(0, status) << out;
    std::vector<std::string> replies;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 9, "reply 14 ") == 0) {
            replies.push_back(line.substr(9));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"00000000", "01000000", "01000000", "01000000"}), replies) << out;
}

// A drive event answer cut short does not end the subscription: the task
// still hears the drive, here the eject's status changes.
TEST_F(DevtaskCd, AShortEventAnswerIsLoggedAndTheDriveHeardAgain)
{
    int status = -1;
    const std::string out =
        run("disc.cue --wav out.wav --do 'peer short' --do 'heard 1 short answer' --do eject --do 'wait 4'", &status);
    EXPECT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    EXPECT_NE(std::string::npos, out.find("message 3 0 0 0")) << out;
}

// While rewinding, a position is reported only when it lies below the one
// reported before the last: 17 s after 20 s and 15 s goes out, 20 s again
// does not.
TEST_F(DevtaskCd, RewindingReportsPositionsBelowThePreviousOne)
{
    int status = -1;
    const std::string out = run("disc.cue --wav out.wav --do 'peer silent' --do 'peer event 3 1500' --do 'wait 11' "
                                "--do 'peer event 3 1125' --do 'wait 11' --do 'call 8 0 2' "
                                "--do 'peer event 3 1275' --do 'wait 11' --do 'peer event 3 1500' "
                                "--do 'peer event 6 0' --do 'wait 5'",
                                &status);
    EXPECT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    std::vector<int> positions;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 13, "message 11 0 ") == 0) {
            positions.push_back(std::atoi(line.c_str() + 13));
        }
    }
    EXPECT_EQ((std::vector<int>{20, 15, 17}), positions) << out;
}

TEST_F(DevtaskCd, LoadingLongerThanTheTimeOutReportsOnceThenTheDisc)
{
    int status = -1;
    const std::string out = run("disc.cue --wav out.wav --load-ms 7000 --do 'wait 2 10000' --do eject --do 'wait 4'",
                                &status);
    ASSERT_EQ(0, status) << out;
    const size_t early = out.find("message 2 0 1 0");
    const size_t disc = out.find("message 2 0 1 1");
    ASSERT_NE(std::string::npos, early) << out;
    EXPECT_LT(early, disc) << out;
    EXPECT_EQ(std::string::npos, out.find("message 2 0 1 0", early + 1)) << out;
    // The eject goes through Eject (3, then 4 at its end) back to Empty,
    // which finds no disc (4 once more).
    const size_t ejecting = out.find("message 3 0 0 0", disc);
    EXPECT_NE(std::string::npos, ejecting) << out;
    const size_t first = out.find("message 4 0 0 0", ejecting);
    EXPECT_NE(std::string::npos, first) << out;
    EXPECT_NE(std::string::npos, out.find("message 4 0 0 0", first + 1)) << out;
}

TEST_F(DevtaskCd, DataDiscPlaysThroughTheFileSystemPlayer)
{
    ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && mkdir -p data/album" +
                              " && lame --quiet a.wav data/album/1.mp3 && lame --quiet b.wav data/album/2.mp3")
                                 .c_str()));
    int status = -1;
    const std::string out = run("--data data --wav out.wav --tracks 2 --control-log ctl.log", &status);
    ASSERT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
    EXPECT_NE(std::string::npos, out.find("medium 0 type 3 id ")) << out;
    const std::string control = readFile(m_Dir.path() + "/ctl.log");
    // Disc.Data, Mount, play, the eject, Unmount, the end of Disc.Data and of the eject.
    EXPECT_NE(std::string::npos, control.find("send 4 7 9\nsend 11\n")) << control;
    EXPECT_NE(std::string::npos, control.find("send 8\nsend 12\nsend 8 9\nsend 6\n")) << control;
}

// A data disc without entries waits blank, one whose mount path is refused
// (the whole file system) is bogus: on both a play ends with no playable
// track, as on a disc whose files do not play.
TEST_F(DevtaskCd, ADataDiscThatGivesNoTrackEndsAPlayWithNoPlayableTrack)
{
    ASSERT_EQ(0, std::system(("mkdir -p " + m_Dir.path() + "/blank").c_str()));
    const struct {
        const char* source;
        const char* medium;
    } discs[] = {{"blank", "medium 0 type 12 "}, {"/", "medium 0 type 0 "}};
    for (const auto& disc : discs) {
        SCOPED_TRACE(disc.source);
        int status = -1;
        const std::string out = run(std::string("--data ") + disc.source +
                                        " --wav out.wav --do 'call 21 0' --do 'wait 40' --do play --do 'wait 40'",
                                    &status);
        EXPECT_EQ(0, status) << out << readFile(m_Dir.path() + "/err.txt");
        EXPECT_NE(std::string::npos, out.find(disc.medium)) << out;
    }
}

TEST_F(DevtaskCd, IsoDataDiscPlaysUnderItsVolumeId)
{
    if (::geteuid() != 0 || captureCommand("grep -w iso9660 /proc/filesystems").empty()) {
        GTEST_SKIP() << "an ISO 9660 image cannot be mounted here (needs root and the kernel's iso9660)";
    }
    ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && mkdir -p data && lame --quiet a.wav data/1.mp3" +
                              " && genisoimage -quiet -V MY_DATA_DISC -o disc.iso data")
                                 .c_str()));
    int status = -1;
    const std::string out = run("--data disc.iso --wav out.wav", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find(" name MY_DATA_DISC\n")) << out;
}

}
