// The unit's renderer under a real control point: netplay serves with its
// device in one network namespace of the test's own; in the other, a GUPnP
// control point (gupnp_control_point.py) finds it by SSDP, pushes an MP3
// that python's http.server serves there, and drives the transport while it
// reads the answers, the LastChange events (GUPnP-AV's parser) and the
// track metadata (GUPnP-AV's DIDL-Lite parser). The tone in netplay's WAV
// shows that the track played; locations the decoder must not open reach
// no listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/netplay/OutputRows.h"
#include "tests/tools/netplay/ToneWindows.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"
#include "tests/tools/netplay/NetplayProgram.h"

using qrn::media::upnp::test::runCommand;
using qrn::test::ChildProcess;
using qrn::test::TempDir;
using qrn::tools::test::NetnsPair;
using qrn::tools::test::Row;
using qrn::tools::test::fieldsOf;

namespace {

using qrn::test::NETPLAY;
const std::string CONTROL_POINT = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/gupnp_control_point.py";
const std::string UDN = "uuid:00000000-0000-1000-8000-0A1B2C3D4E5F";
// Per line of output and for the end: each action has 20 s, each wait 30 s.
const int CONTROL_POINT_LIMIT_MS = 100000;

// The rows of the control point's lines that begin with `kind`, in order.
std::vector<Row> rowsOf(const std::vector<std::string>& lines, const std::string& kind)
{
    std::vector<Row> rows;
    for (const std::string& line : lines) {
        Row row = fieldsOf(line);
        if (row[0] == kind)
            rows.push_back(row);
    }
    return rows;
}

// "hh:mm:ss" in seconds, -1 for anything else.
int secondsOf(const std::string& text)
{
    int h = 0, m = 0, s = 0;
    char end = 0;
    if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &end) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class NetplayRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runCommand("python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\"); "
                       "gi.require_version(\"GUPnPAV\", \"1.0\")' 2>&1 && echo ok")
                .find("ok") == std::string::npos)
            GTEST_SKIP() << "python3-gi with GUPnP 1.6 and GUPnP-AV 1.0 is not installed";
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp())
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
    }
    void TearDown() override
    {
        m_Unit.reset();
        m_Peers.clear();
        m_Pair.reset();
    }

    // A tone of `seconds` at `hertz` with ID3 tags, as NAME in `folder`.
    bool makeTone(const std::string& folder, const std::string& name, int hertz, int seconds,
                  const std::string& tags)
    {
        const std::string wav = m_Dir.path() + "/" + name + ".wav";
        return runCommand("sox -n -r 44100 -c 2 '" + wav + "' synth " + std::to_string(seconds) + " sine " +
                          std::to_string(hertz) + " vol 0.5 && lame --quiet '" + wav + "' '" + folder + "/" + name +
                          "' && eyeD3 -Q " + tags + " '" + folder + "/" + name + "' >/dev/null 2>&1 && echo made")
                   .find("made") != std::string::npos;
    }

    // python's http.server for `folder` in the peer namespace; the base URL
    // once it answers from the unit's namespace, else empty.
    // With port 80 the base URL names no port. The server's log of
    // requests goes to `log` when given.
    std::string servePeer(const std::string& folder, const std::string& probe, const std::string& port = "8397",
                          const std::string& log = "/dev/null")
    {
        m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", "-m", "http.server", port, "--bind",
                                                           m_Pair->addressB(), "--directory", folder}),
                                              {}, log));
        const std::string base = "http://" + m_Pair->addressB() + (port == "80" ? "" : ":" + port) + "/";
        std::string code;
        for (int i = 0; i < 100 && code.find("200") == std::string::npos; ++i)
            code = runCommand(m_Pair->shellInA("curl -s -o /dev/null -w '%{http_code}' -m 1 " + base + probe));
        return code.find("200") == std::string::npos ? std::string() : base;
    }

    // netplay serving with its device on the unit's side; true once it has
    // named the device.
    bool startUnit()
    {
        m_Wav = m_Dir.path() + "/out.wav";
        m_UnitOut = m_Dir.path() + "/netplay.out";
        m_Unit.reset(new ChildProcess(m_Pair->inA({NETPLAY, "--address", m_Pair->addressA(), "--mac", "0a1b2c3d4e5f",
                                                   "--out", m_Wav, "serve", "0"}),
                                      {"QRN_ROOT=" + m_Root.path()}, m_Dir.path() + "/netplay.err", m_UnitOut));
        const std::string line = "device http://" + m_Pair->addressA() + ":49101/info";
        for (int i = 0; i < 600; ++i) {
            if (qrn::test::readFile(m_UnitOut).find(line) != std::string::npos)
                return true;
            if (!m_Unit->isRunning())
                return false;
            runCommand("sleep 0.05");
        }
        return false;
    }

    // Ends netplay as a person does (it closes the WAV file); its exit code.
    int stopUnit()
    {
        m_Unit->signal(SIGTERM);
        return m_Unit->wait(60000);
    }

    // The control point's lines for these steps, run in the peer namespace.
    std::vector<std::string> control(const std::vector<std::string>& steps, int& exitCode)
    {
        std::vector<std::string> argv = {"python3", CONTROL_POINT, "--interface", m_Pair->vethB(), "--udn", UDN};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const qrn::test::ProgramOutput out =
            qrn::test::runToEnd(m_Pair->inB(argv), {}, CONTROL_POINT_LIMIT_MS, m_Dir.path() + "/control.err");
        exitCode = out.exitCode;
        return out.lines;
    }

    std::string diagnosis(const std::vector<std::string>& lines)
    {
        return "control point:\n" + joined(lines) + qrn::test::readFile(m_Dir.path() + "/control.err") +
               "netplay:\n" + qrn::test::readFile(m_Dir.path() + "/netplay.err");
    }

    TempDir m_Dir;
    TempDir m_Root;
    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
    std::unique_ptr<ChildProcess> m_Unit;
    std::string m_Wav;
    std::string m_UnitOut;
};

}

// Locations the decoder must not open come first: the unit's loopback, a
// file: URL and the unit's own address, each with a listener behind it that
// no request may reach; each is refused with 716, and so is the Play after
// it. Casts that make no sound
// (a file cut short after 1000 bytes, a port where nothing listens) end
// STOPPED with ERROR_OCCURRED, evented, and the short one is not fetched
// again; a new cast clears the error. Then a peer's MP3 plays from port 80
// (its URL names no port) and the transport follows Pause, two Seeks and
// Stop, the counters following the position; the last LastChange agrees
// with GetTransportInfo; the metadata carries the tags.
TEST_F(NetplayRendererTest, PushedTrackPlaysUnderAControlPoint)
{
    const std::string peer = m_Dir.path() + "/peer";
    const std::string local = m_Dir.path() + "/local";
    runCommand("mkdir -p '" + peer + "' '" + local + "'");
    const std::string tags = "-a 'Tones & Sines' -t 'Low Tone' -A Tones -n 3";
    ASSERT_TRUE(makeTone(peer, "tone.mp3", 440, 40, tags));
    ASSERT_TRUE(makeTone(local, "tone.mp3", 440, 40, tags));
    runCommand("head -c 1000 '" + peer + "/tone.mp3' > '" + peer + "/short.mp3'");
    const std::string peerLog = m_Dir.path() + "/peer.log";
    const std::string base = servePeer(peer, "tone.mp3", "80", peerLog);
    ASSERT_FALSE(base.empty()) << "the peer's http.server did not answer";
    const std::string listenerLog = m_Dir.path() + "/listener.log";
    m_Peers.emplace_back(new ChildProcess(
        m_Pair->inA({"python3", "-m", "http.server", "8398", "--bind", "0.0.0.0", "--directory", local}), {},
        listenerLog));
    ASSERT_TRUE(startUnit()) << qrn::test::readFile(m_UnitOut) << qrn::test::readFile(m_Dir.path() + "/netplay.err");

    int exitCode = 0;
    const std::vector<std::string> lines = control(
        {"uri", "http://127.0.0.1:8398/tone.mp3", "play", "uri", "file://" + local + "/tone.mp3", "play", "uri",
         "http://" + m_Pair->addressA() + ":8398/tone.mp3", "play",
         "uri", base + "short.mp3", "play", "evented", "TransportStatus", "ERROR_OCCURRED", "transport",
         "sleep", "3", "transport",
         "uri", "http://" + m_Pair->addressB() + ":9/x.mp3", "evented", "TransportStatus", "OK", "play",
         "evented", "TransportStatus", "ERROR_OCCURRED", "transport",
         "uri", base + "tone.mp3", "play", "state", "PLAYING", "evented", "TransportState", "PLAYING",
         "metadata", "media", "counter", "3", "30", "pause", "state", "PAUSED_PLAYBACK", "evented", "TransportState", "PAUSED_PLAYBACK",
         "evented", "TransportPlaySpeed", "0", "transport", "position",
         "seek", "REL_TIME", "00:00:20", "counter", "20", "30", "position",
         "seek", "ABS_COUNT", "5", "counter", "5", "12", "position",
         "stop", "state", "STOPPED", "lastchange", "transport"},
        exitCode);
    const std::string why = diagnosis(lines);
    EXPECT_EQ(0, exitCode) << why;
    ASSERT_EQ(1u, rowsOf(lines, "device").size()) << why;
    EXPECT_EQ(UDN, rowsOf(lines, "device")[0][1]);
    // The three locations the unit does not fetch are refused where given,
    // and so is the Play after each.
    const std::vector<Row> faults = rowsOf(lines, "fault");
    ASSERT_EQ(6u, faults.size()) << why;
    for (size_t n = 0; n < faults.size(); ++n)
        EXPECT_EQ((Row{"fault", n % 2 == 0 ? "SetAVTransportURI" : "Play", "716"}),
                  Row(faults[n].begin(), faults[n].begin() + 3)) << why;
    EXPECT_EQ(0u, rowsOf(lines, "timeout").size()) << why;
    EXPECT_EQ(13u, rowsOf(lines, "reached").size()) << why;

    // The tags as DIDL-Lite that GUPnP-AV reads back: id, parent, restricted,
    // class, title, artist, album, genre, track number.
    const std::vector<Row> items = rowsOf(lines, "item");
    ASSERT_EQ(1u, items.size()) << why;
    EXPECT_EQ((Row{"item", "", "", "1", "object.item.audioItem", "Low Tone", "Tones & Sines", "Tones", "", "3"}),
              items[0]);
    const std::vector<Row> media = rowsOf(lines, "media");
    ASSERT_EQ(1u, media.size()) << why;
    EXPECT_EQ("1", media[0][1]) << why;
    EXPECT_EQ(base + "tone.mp3", media[0][3]) << why;

    // The casts without sound stand stopped with the error (3 s later too);
    // the short file was fetched for one try, not again and again.
    const std::vector<Row> transport = rowsOf(lines, "transport");
    ASSERT_EQ(5u, transport.size()) << why;
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ((Row{"transport", "STOPPED", "ERROR_OCCURRED"}), Row(transport[n].begin(), transport[n].begin() + 3))
            << n << why;
    const std::string requests = qrn::test::readFile(peerLog);
    size_t shortGets = 0;
    for (size_t at = requests.find("GET /short.mp3"); at != std::string::npos;
         at = requests.find("GET /short.mp3", at + 1))
        ++shortGets;
    EXPECT_GE(shortGets, 1u) << requests;
    EXPECT_LE(shortGets, 4u) << requests;
    // Paused: speed "0".
    EXPECT_EQ((Row{"transport", "PAUSED_PLAYBACK", "OK", "0"}), transport[3]);
    EXPECT_EQ("STOPPED", transport[4][1]) << why;

    // Track 1 of the tone; the times agree with the counters (a tick may
    // fall between two of them) and follow the seeks.
    const std::vector<Row> positions = rowsOf(lines, "position");
    ASSERT_EQ(3u, positions.size()) << why;
    const int bounds[][2] = {{3, 35}, {20, 32}, {5, 17}};
    for (size_t n = 0; n < positions.size(); ++n) {
        const Row& p = positions[n];
        ASSERT_EQ(8u, p.size()) << why;
        EXPECT_EQ("1", p[1]) << why;
        EXPECT_NEAR(40, secondsOf(p[2]), 1) << why;
        EXPECT_EQ(base + "tone.mp3", p[3]) << why;
        const int relCount = std::atoi(p[6].c_str());
        EXPECT_NEAR(relCount, secondsOf(p[4]), 1) << why;
        EXPECT_NEAR(relCount, secondsOf(p[5]), 1) << why;
        EXPECT_NEAR(relCount, std::atoi(p[7].c_str()), 1) << why;
        EXPECT_GE(relCount, bounds[n][0]) << why;
        EXPECT_LE(relCount, bounds[n][1]) << why;
    }

    // The events went through GUPnP's subscription and GUPnP-AV's parser
    // (PLAYING, PAUSED_PLAYBACK and speed "0" were reached as events); the
    // last of them agrees with GetTransportInfo.
    const std::vector<Row> last = rowsOf(lines, "lastchange");
    ASSERT_EQ(1u, last.size()) << why;
    EXPECT_EQ((Row{"lastchange", "STOPPED", "OK"}), Row(last[0].begin(), last[0].begin() + 3)) << why;
    EXPECT_EQ(Row(last[0].begin() + 1, last[0].end()), Row(transport[4].begin() + 1, transport[4].end())) << why;

    EXPECT_EQ(0, stopUnit());
    m_Peers.clear();
    EXPECT_EQ(std::string::npos, qrn::test::readFile(listenerLog).find("GET")) << qrn::test::readFile(listenerLog);
    // At least the 3 s before the pause and some after the first seek.
    const std::string windows = qrn::tools::test::toneWindows(m_Wav, {{440, 'a'}});
    EXPECT_GE(std::count(windows.begin(), windows.end(), 'a'), 30) << windows;
}

// A static playlist of two tones pushed in chunks of 40 bytes: Play starts
// the first entry, Seek TRACK_NR, Next and Previous step between them (both
// wrapping), TRACK_NR 0 is refused; the WAV holds the tones in that order.
TEST_F(NetplayRendererTest, StaticPlaylistStepsThroughItsEntries)
{
    const std::string peer = m_Dir.path() + "/peer";
    runCommand("mkdir -p '" + peer + "'");
    ASSERT_TRUE(makeTone(peer, "low.mp3", 440, 30, "-t 'Low Tone'"));
    ASSERT_TRUE(makeTone(peer, "high tone.mp3", 880, 30, "-t 'High Tone'"));
    const std::string base = servePeer(peer, "low.mp3");
    ASSERT_FALSE(base.empty()) << "the peer's http.server did not answer";
    const std::string list = m_Dir.path() + "/list.m3u";
    std::ofstream(list) << "#EXTM3U\r\n#EXTINF:30,Low Tone\r\n" + base + "low.mp3\r\n" + base + "high%20tone.mp3\r\n";
    ASSERT_TRUE(startUnit()) << qrn::test::readFile(m_UnitOut) << qrn::test::readFile(m_Dir.path() + "/netplay.err");

    int exitCode = 0;
    const std::vector<std::string> lines =
        control({"playlist", list, "0", "40", "play", "state", "PLAYING", "media", "counter", "2", "25",
                 "seek", "TRACK_NR", "2", "track", "2", "counter", "2", "25", "next", "track", "1",
                 "counter", "2", "25", "previous", "track", "2", "counter", "2", "25", "seek", "TRACK_NR", "0", "position", "stop"},
                exitCode);
    const std::string why = diagnosis(lines);
    EXPECT_EQ(0, exitCode) << why;
    EXPECT_EQ(0u, rowsOf(lines, "timeout").size()) << why;
    const std::vector<Row> media = rowsOf(lines, "media");
    ASSERT_EQ(1u, media.size()) << why;
    EXPECT_EQ("2", media[0][1]) << why;
    EXPECT_EQ(base + "low.mp3", media[0][3]) << why;
    const std::vector<Row> faults = rowsOf(lines, "fault");
    ASSERT_EQ(1u, faults.size()) << why;
    EXPECT_EQ((Row{"fault", "Seek", "600", "Argument Value Invalid"}), faults[0]);
    const std::vector<Row> positions = rowsOf(lines, "position");
    ASSERT_EQ(1u, positions.size()) << why;
    EXPECT_EQ("2", positions[0][1]) << why;
    EXPECT_EQ(base + "high%20tone.mp3", positions[0][3]) << why;

    EXPECT_EQ(0, stopUnit());
    const std::string windows = qrn::tools::test::toneWindows(m_Wav, {{440, 'a'}, {880, 'b'}});
    EXPECT_EQ("abab", qrn::tools::test::toneRuns(windows, 12, 10000)) << windows << "\n" << why;
}
