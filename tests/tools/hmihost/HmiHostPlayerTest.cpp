// hmihost playing, listing and tagging end to end: qrn-commgr, qrn-gpio,
// hmihost on a folder of three lame-made tones with audiosvc writing a WAV
// and a tag device on USB2, the HMI test peer as the HMI and qrn-comtool as
// the external media control, all started here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/support/ChildProcess.h"

namespace {

using qrn::test::ChildProcess;
using qrn::test::TempDir;
using Strings = std::vector<std::string>;

// Checks hmihost's playback by what comes out of it: the calls the peer receives, the trace on its
// output and the pitch of the WAV it writes. A test first calls start() with the GPIO arguments of
// the hardware variant it wants, which makes the tones and brings up the manager, qrn-gpio and
// hmihost in that order. Peer runs then send calls while waitForHost() follows the trace. The
// trace is read once, front to back, so the waits have to stand in the order hmihost prints.
const int WAIT_MS = 30000;
const std::string BIN = QRN_BINARY_DIR "/bin/";

// Returns the command's output without line ends. The exit status is dropped and a failed popen
// gives an empty list, so a caller sees a failure just by missing lines. A line of more than 4095
// characters would arrive in pieces.
Strings shellLines(const std::string& command)
{
    Strings lines;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string text(line);
            // The last line of the output may come without a line end, so it is removed only where
            // present.
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            lines.push_back(text);
        }
        ::pclose(p);
    }
    return lines;
}

// The received calls ("recv 0xID " cut off) that begin with `head`.
Strings calls(const Strings& lines, const std::string& head)
{
    Strings out;
    for (const std::string& line : lines) {
        // The length is tested before the compare at 16, which would throw on a line shorter than
        // that.
        if (line.rfind("recv ", 0) == 0 && line.size() > 16 && line.compare(16, head.size(), head) == 0) {
            out.push_back(line.substr(16));
        }
    }
    return out;
}

class HmiHostPlayerTest : public ::testing::Test {
protected:
    // Called by the tests rather than run as SetUp, because the GPIO arguments decide which
    // devices hmihost lists.
    void start(const Strings& gpioArgs)
    {
        m_Music = m_Root.path() + "/music";
        m_Wav = m_Root.path() + "/out.wav";
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_Music + "'").c_str()));
        // Each file is named after its frequency in Hz, so the pitch in the WAV tells which file
        // was played. The tones lie 300 Hz apart, well beyond the 30 Hz that wavEndsWith() allows.
        for (const char* tone : {"300", "600", "900"}) {
            const std::string wav = m_Root.path() + "/" + tone + ".wav";
            // The source WAVs stay outside the music folder, which leaves three MP3s as its whole
            // content.
            ASSERT_EQ(0, std::system(("sox -n -r 44100 -c 2 '" + wav + "' synth 6 sine " + tone +
                                      " 2>/dev/null && lame --quiet '" + wav + "' '" + m_Music + "/" + tone + ".mp3'")
                                         .c_str()));
        }
        m_Manager.reset(new qrn::test::ManagerStandIn(m_Root));
        ASSERT_FALSE(m_Manager->address().empty()) << "qrn-commgr did not start";
        const std::string env = "QRN_ROOT=" + m_Root.path();
        Strings gpio = {BIN + "qrn-gpio"};
        gpio.insert(gpio.end(), gpioArgs.begin(), gpioArgs.end());
        m_Gpio.reset(new ChildProcess(gpio, {env}, m_Root.path() + "/gpio.log"));
        bool gpioReady = false;
        // The flag is tested before the read, so no line beyond the ready line is consumed.
        for (std::string line; !gpioReady && m_Gpio->readLine(line, WAIT_MS);) {
            gpioReady = line.rfind("qrn-gpio: ready", 0) == 0;
        }
        ASSERT_TRUE(gpioReady) << "waits for qrn-gpio";
        // Started after qrn-gpio is ready, so the variant's lines can be read from the beginning.
        // The trace is needed by waitForHost() and by the check of the tag blocks.
        m_Host.reset(new ChildProcess({BIN + "hmihost", "--commgr", qrn::test::ManagerStandIn::localAddress(), "--usb1", m_Music,
                                       "--wav", m_Wav, "--tag-device", "usb2", "--trace"},
                                      {env, "QRN_LOG=3"}, m_Root.path() + "/host.log"));
        ASSERT_TRUE(waitForHost("hmihost: ready")) << "waits for hmihost's subscriptions";
    }

    void TearDown() override
    {
        // There is no host when start() stopped at an earlier assertion.
        if (m_Host) {
            m_Host->terminate();
            EXPECT_EQ(0, m_Host->wait(WAIT_MS));
        }
    }

    // Reads hmihost's output until `wanted` begins a line; keeps the lines.
    bool waitForHost(const std::string& wanted)
    {
        // Continues where the previous call stopped. A line that was passed over cannot be waited
        // for again, but it remains in m_HostLines for later inspection.
        for (std::string line; m_Host->readLine(line, WAIT_MS);) {
            m_HostLines.push_back(line);
            if (line.rfind(wanted, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Unlike its namesake in the network test it leaves the "recv" prefix on the lines, which
    // calls() relies on. The expect argument is passed on as --expect, and 0 leaves the option
    // out.
    Strings peer(const std::string& interface, const Strings& items, size_t expect = 0)
    {
        Strings argv = {"python3", qrn::test::hmiPeerPath(), "run", m_Manager->address(), "--interface", interface};
        if (expect) {
            argv.insert(argv.end(), {"--expect", std::to_string(expect)});
        }
        argv.insert(argv.end(), items.begin(), items.end());
        ChildProcess run(argv);
        Strings lines;
        for (std::string line; run.readLine(line, WAIT_MS);) {
            lines.push_back(line);
        }
        EXPECT_EQ(0, run.wait(WAIT_MS)) << ::testing::PrintToString(lines);
        return lines;
    }

    // The strongest frequency (Hz) of the last `seconds` the WAV holds, by
    // zero crossings of the left channel.
    double lastTone(double seconds)
    {
        // Skips the 44 header bytes and cuts the rest to whole frames of 4 bytes, two 16-bit
        // channels, since the file may still be growing. A sine changes sign twice per period:
        // 0.25 s at 48000 Hz is 12000 samples, and 300 changes in them give 300 / 2 / 0.25 = 600
        // Hz. A WAV shorter than the window is measured over what it has, and one without samples
        // gives 0.
        const Strings out = shellLines(
            "python3 -c \"import struct,sys\n"
            "d=open('" + m_Wav + "','rb').read()[44:]\n"
            "d=d[:len(d)//4*4]\n"
            "n=int(48000*" + std::to_string(seconds) + ")\n"
            "s=[struct.unpack_from('<h',d,i)[0] for i in range(max(0,len(d)-4*n),len(d),4)]\n"
            "c=sum(1 for a,b in zip(s,s[1:]) if (a<0)!=(b<0))\n"
            "print(c/2/(len(s)/48000.0) if s else 0)\"");
        return out.empty() ? 0 : std::stod(out[0]);
    }

    // Whether the WAV's end holds `hz` within a few seconds (the service
    // writes as it plays).
    bool wavEndsWith(double hz)
    {
        double last = 0;
        // Ten tries half a second apart. The window is the last quarter second, so the tone of the
        // previous file leaves it soon after a change of file.
        for (int attempt = 0; attempt < 10; ++attempt) {
            last = lastTone(0.25);
            if (last > hz - 30 && last < hz + 30) {
                return true;
            }
            ::usleep(500 * 1000);
        }
        ADD_FAILURE() << "the WAV ends with " << last << " Hz, not " << hz;
        return false;
    }

    // The members are destroyed in reverse order: hmihost, qrn-gpio, the manager, and the
    // directory they use last.
    TempDir m_Root;
    std::string m_Music;
    std::string m_Wav;
    std::unique_ptr<qrn::test::ManagerStandIn> m_Manager;
    std::unique_ptr<ChildProcess> m_Gpio;
    std::unique_ptr<ChildProcess> m_Host;
    Strings m_HostLines;
};

TEST_F(HmiHostPlayerTest, ListsFollowTheHardwareVariant)
{
    start({});
    // Three attributes are asked for and three calls expected back: the device list, the media
    // list and the database version.
    const Strings lines = peer("base", {"HMI_UPDATE_DATA([4, 3, 8])"}, 3);
    EXPECT_EQ(Strings{"updateDeviceList([(1, 4, 1, 0), (2, 8, 1, 0), (3, 1, 1, 0), (4, 1, 1, 0), (5, 10, 1, 0), "
                      "(6, 2, 2, 0), (7, 2, 2, 0), (8, 9, 1, 0)], 1)"},
              calls(lines, "updateDeviceList("));
    const Strings media = calls(lines, "updateMediaList(");
    ASSERT_EQ(1u, media.size());
    // 1536 is 0x600, the medium number by which the other tests address device 6.
    EXPECT_NE(std::string::npos, media[0].find("(6, 1536, 10, '', '', '" + m_Music + "', 0, "));
    // sqlite3 prints its version, then the source id (date, time, hash).
    const Strings version = shellLines("sqlite3 --version | awk '{print $1 \", \" $2 \" \" $3 \" \" $4}'");
    // The expected text has the form "version, date time hash". The test therefore needs a sqlite3
    // tool of the same version as the library that hmihost reports.
    ASSERT_EQ(1u, version.size());
    EXPECT_EQ(Strings{"updateMetadataDBVersion('" + version[0] + "', 1)"}, calls(lines, "updateMetadataDBVersion("));
}

TEST_F(HmiHostPlayerTest, VariantWithoutDiscAndSecondCardListsSixDevices)
{
    start({"--line1", "4", "--line2", "1"});
    const Strings lines = peer("base", {"HMI_UPDATE_DATA([4])"}, 1);
    // Against the list without GPIO arguments, devices 1 and 4 are gone. The others keep their
    // numbers and do not move up.
    EXPECT_EQ(Strings{"updateDeviceList([(2, 8, 1, 0), (3, 1, 1, 0), (5, 10, 1, 0), (6, 2, 2, 0), (7, 2, 2, 0), "
                      "(8, 9, 1, 0)], 1)"},
              calls(lines, "updateDeviceList("));
}

TEST_F(HmiHostPlayerTest, PlaysTheSelectionAndSkipsIntoTheWav)
{
    start({});
    // The listing is needed for the file ids, which are not known in advance.
    const Strings listing = peer("browser", {"setBrowseMedia(6, 0x600)", "wait:updateBrowseMedia", "changeFolder([])",
                                             "wait:updateListSize", "requestList(0, 0, 0, 20)", "wait:responseList"});
    const Strings list = calls(listing, "responseList(");
    ASSERT_EQ(1u, list.size());
    std::string ids[2];
    for (int i = 0; i < 2; ++i) {
        // Captures the number in front of the name, so ids[0] belongs to 600.mp3 and ids[1] to
        // 900.mp3.
        const std::regex entry(std::string("\\((\\d+), '") + (i ? "900" : "600") + "\\.mp3'");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(list[0], match, entry)) << list[0];
        ids[i] = match[1];
    }
    const std::string id = ids[0];

    // The selection goes to the browser interface and the play request to the player interface
    // within one peer run. Waiting for state 1 ensures that the medium is active before anything
    // is selected.
    Strings lines = peer("player", {"setActiveMedia(6, 0x600, 0)", "wait:updatePlaybackState(1",
                                    "addSelection(True, 1, 0, 0, False, _interface='browser')", "wait:selectionResult",
                                    "setPlaySelection(0, " + id + ", False)", "wait:responseSetPlaySelection"});
    EXPECT_EQ((Strings{"updatePlaybackState(2, 1)", "updatePlaybackState(1, 1)", "updatePlaybackState(3, 1)"}),
              calls(lines, "updatePlaybackState("));
    EXPECT_EQ(Strings{"responseSetPlaySelection(0, 0)"}, calls(lines, "responseSetPlaySelection("));
    ASSERT_TRUE(waitForHost("msg USB1 10 0 " + id)) << "waits for the second file to play";
    // By now the file has played far longer than the quarter second that the pitch is measured
    // over.
    ASSERT_TRUE(waitForHost("msg USB1 11 0 2")) << "waits for two seconds of it";
    EXPECT_TRUE(wavEndsWith(600));

    // The external media control gets the playing file's name once the
    // task has its details.
    std::string name;
    // The name may not be there on the first request, so it is asked for up to five times, each
    // with a limit of 5 s.
    for (int attempt = 0; attempt < 5 && name != "str:600.mp3"; ++attempt) {
        const Strings got = shellLines(BIN + "qrn-comtool --subscribe 0x0600300B --expect 1 --timeout-ms 5000 "
                                             "--decode str --send 0x0600200B");
        // Takes the last word of the last line. Without a space, rfind gives npos, and adding 1
        // wraps to 0, which keeps the whole line.
        name = got.empty() ? "" : got.back().substr(got.back().rfind(' ') + 1);
    }
    EXPECT_EQ("str:600.mp3", name);

    // Playing already: the skip sends no state, only the next file.
    lines = peer("player", {"skip(0, 1)", "wait:updatePlaybackFolder("});
    // The skip moves from 600.mp3 to 900.mp3, the next file by name.
    ASSERT_TRUE(waitForHost("msg USB1 10 0 " + ids[1])) << "waits for the third file";
    ASSERT_TRUE(waitForHost("msg USB1 11 0 2")) << "waits for two seconds of the third file";
    EXPECT_TRUE(wavEndsWith(900));
    // Each state is awaited before the next call, which fixes the order of the two expected
    // updates.
    lines = peer("player", {"pause()", "wait:updatePlaybackState(5", "stop()", "wait:updatePlaybackState(4"});
    EXPECT_EQ((Strings{"updatePlaybackState(5, 1)", "updatePlaybackState(4, 1)"}),
              calls(lines, "updatePlaybackState("));
}

TEST_F(HmiHostPlayerTest, RefusalsProfilesAndTags)
{
    start({});
    // Each refusal is awaited before the next call is sent, so the exceptions below stand in the
    // order of the calls: seek, cover art, eject and parental level. The run uses the player
    // interface, and _interface sends single calls to the base interface instead.
    Strings lines = peer("player", {"setActiveMedia(6, 0x600, 0)", "wait:updatePlaybackState(1", "seek(0, 3)",
                                    "wait:asyncException", "requestCoverArt(12345)", "wait:asyncException",
                                    "ejectMedium(8, 0, _interface='base')", "wait:asyncException",
                                    "setParentalML(1, _interface='base')", "wait:asyncException",
                                    "profileChange(9, _interface='base')", "wait:profileChanged"});
    EXPECT_EQ((Strings{"asyncException(8305, 'Invalid speed', 1010)",
                       "asyncException(10001, 'we are currently not playing that file', 1003)",
                       "asyncException(8302, 'des geht so ned', 1002)",
                       "asyncException(8305, 'this function is too high for me', 1001)"}),
              calls(lines, "asyncException("));
    EXPECT_EQ(Strings{"profileChanged(9, 1024)"}, calls(lines, "profileChanged("));

    // Seven of the ten texts are None. They appear in the expected block as seven zero bytes, one
    // empty text each.
    const std::string tag = "(True, False, 'Song', 'Artist', None, None, None, None, 42, None, None, 7, 8, None, "
                            "'Station', 9)";
    // The group is opened for two tags, so its result follows the second tagSong. The None after
    // it is refused with an exception and gets no tagResult.
    lines = peer("tagging", {"groupTags(2)", "tagSong(" + tag + ")", "wait:tagResult", "tagSong(" + tag + ")",
                             "wait:groupTagsResult", "tagSong(None)", "wait:asyncException"});
    EXPECT_EQ((Strings{"tagResult(0)", "tagResult(0)"}), calls(lines, "tagResult("));
    EXPECT_EQ(Strings{"groupTagsResult(2, 0)"}, calls(lines, "groupTagsResult("));
    EXPECT_EQ(Strings{"asyncException(8302, 'null tag', 1000)"}, calls(lines, "asyncException("));
    // This wait also collects the tag commands printed before the close into m_HostLines, where
    // the loop below looks for them.
    ASSERT_TRUE(waitForHost("cmd USB2 402")) << "waits for the group's close";
    // The tag blocks as python3's struct packs them: medium, count, char 0,
    // the flags, values 7, 8, 9, the id, then the ten texts.
    const Strings expected = shellLines(
        "python3 -c \"import struct; print(struct.pack('<iibbbiiiq5s7s7x8s', 0, 1, 0, 1, 0, 7, 8, 9, 42, "
        "b'Song', b'Artist', b'Station').hex())\"");
    Strings sent;
    for (const std::string& line : m_HostLines) {
        if (line.rfind("cmd USB2 400 ", 0) == 0) {
            sent.push_back(line.substr(13));
        }
    }
    ASSERT_EQ(1u, expected.size());
    // The same tag was sent twice, so two identical blocks are expected.
    EXPECT_EQ(Strings(2, expected[0]), sent);
}

}
