// netplay against real UPnP peers in a network namespace of the test's own:
// minidlna's folders listed as the stream browser shows them, title for
// title the order a plain SOAP client's Browse gives; minidlna's byebye
// taking the server out of the list; gmediarender found as a renderer with
// the maximum volume of its service description; a real server listed
// after forged announcements and after one host's many servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/netplay/ToneWindows.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"
#include "tests/tools/netplay/NetplayProgram.h"
#include "tests/tools/netplay/OutputRows.h"

using qrn::media::upnp::test::runCommand;
using qrn::media::upnp::test::writeWholeFile;
using qrn::test::ChildProcess;
using qrn::test::TempDir;
using qrn::tools::test::NetnsPair;
using qrn::tools::test::rowsOf;

namespace {

using qrn::test::NETPLAY;
const std::string CLIENT = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/browse_client.py";
const std::string FAKE_SERVER = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/fake_media_server.py";
const std::string RECORDER = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/connection_recorder.py";
const std::string FORGED = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/forged_alive.py";
const std::string MANY_SERVERS = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/many_media_servers.py";
const int TRACKS = 45;

bool installed(const char* program)
{
    return !runCommand(std::string("command -v ") + program).empty();
}

class NetplayServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("minidlnad") || !installed("gmediarender"))
            GTEST_SKIP() << "minidlna or gmediarender is not installed";
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp())
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
    }
    void TearDown() override
    {
        m_Peers.clear();
        m_Pair.reset();
    }

    // minidlna with one folder "Album" of `tracks` short tones (titles from
    // their file names); returns once minidlna lists all of them.
    void startMiniDlna(int tracks)
    {
        const std::string dir = m_Dir.path() + "/minidlna";
        runCommand("mkdir -p '" + dir + "/media/Album'");
        runCommand("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -y '" + dir + "/tone.mp3'");
        for (int n = 0; n < tracks; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "t%02d.mp3", n);
            runCommand("cp '" + dir + "/tone.mp3' '" + dir + "/media/Album/" + name + "'");
        }
        runMiniDlna(dir, "'Browse Folders' Album", static_cast<size_t>(tracks));
    }

    // minidlna with a folder "tones": 2-second tones of 300, 600 and 900 Hz
    // titled "Tone 1" to "Tone 3" (album "Tones", artist "Qrn Test"), and
    // its sub-folder "more" with "Tone 4" at 1200 Hz; with `rootTrack` also
    // "A First" at 200 Hz beside "tones".
    void startToneServer(bool rootTrack = false)
    {
        const std::string dir = m_Dir.path() + "/minidlna";
        const std::string tones = dir + "/media/tones";
        runCommand("mkdir -p '" + tones + "/more'");
        for (int n = 1; n <= 4; ++n) {
            const std::string name = (n == 4 ? tones + "/more/tone" : tones + "/tone") + std::to_string(n);
            const std::string hz = std::to_string(300 * n);
            const std::string made = runCommand(
                "sox -n -r 44100 -c 2 '" + name + ".wav' synth 2 sine " + hz + " vol 0.5 && lame --quiet --tt 'Tone " +
                std::to_string(n) + "' --ta 'Qrn Test' --tl Tones --tn " + std::to_string(n) + " '" + name +
                ".wav' '" + name + ".mp3' && rm '" + name + ".wav' 2>&1");
            ASSERT_EQ("", made);
        }
        if (rootTrack) {
            ASSERT_EQ("", runCommand("sox -n -r 44100 -c 2 '" + dir + "/first.wav' synth 2 sine 200 vol 0.5 && "
                                     "lame --quiet --tt 'A First' '" + dir + "/first.wav' '" + dir +
                                     "/media/first.mp3' 2>&1"));
        }
        runMiniDlna(dir, "'Browse Folders' tones", 4);
    }

    // Starts minidlna on `dir`/media and waits until the folder that the
    // client's `titles` name lists `children` entries.
    void runMiniDlna(const std::string& dir, const std::string& titles, size_t children)
    {
        runCommand("mkdir -p '" + dir + "/db' '" + dir + "/log'");
        writeWholeFile(dir + "/minidlna.conf", "port=8200\nnetwork_interface=" + m_Pair->vethB() + "\nmedia_dir=A," +
                                                   dir + "/media\ndb_dir=" + dir + "/db\nlog_dir=" + dir +
                                                   "/log\nfriendly_name=qrn-minidlna\ninotify=no\n");
        startMiniDlnaProcess(dir);
        // minidlna scans its folder after it starts.
        size_t listed = 0;
        for (int round = 0; round < 150 && listed != children; ++round) {
            const std::string album = client(titles + " 2>/dev/null; sleep 0.2");
            listed = static_cast<size_t>(std::count(album.begin(), album.end(), '\n'));
        }
        ASSERT_EQ(children, listed) << "minidlna did not list " << titles;
    }

    void startMiniDlnaProcess(const std::string& dir)
    {
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"minidlnad", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid", "-d"}), {},
            dir + "/minidlna.out", dir + "/minidlna.out"));
    }

    std::string netplayCommand(const std::string& steps, const std::string& log)
    {
        return m_Pair->shellInA("env QRN_ROOT=" + m_Root.path() + " QRN_LOG=3 " + NETPLAY + " --address " +
                                m_Pair->addressA() + " " + steps) +
               " 2>" + log;
    }

    // A shell command line run inside namespace B.
    std::string shellInB(const std::vector<std::string>& argv)
    {
        std::string line;
        for (const std::string& word : m_Pair->inB(argv))
            line += word + " ";
        return line;
    }
    // The pair's network without its last octet.
    std::string network() const { return m_Pair->addressB().substr(0, m_Pair->addressB().rfind('.')); }
    // One more address on the peer's side of the pair.
    void addAddressB(const std::string& address)
    {
        ASSERT_EQ("", runCommand(shellInB({"ip", "addr", "add", address + "/24", "dev", m_Pair->vethB()}) + "2>&1"));
    }
    // Polls "/" on the unit's port 49101 until the task has brought its
    // interface up (about 10 s at most); the page then, else the last answer.
    std::string awaitWelcomePage()
    {
        std::string page;
        for (int round = 0; round < 50 && page.find("HTTP/1.1 200") == std::string::npos; ++round)
            page = runCommand("sleep 0.2; " + m_Pair->shellInA("curl -s -i -m 1 http://" + m_Pair->addressA() +
                                                               ":49101/ 2>/dev/null"));
        return page;
    }

    std::string client(const std::string& titles)
    {
        return runCommand(m_Pair->shellInA("python3 " + CLIENT + " http://" + m_Pair->addressB() +
                                           ":8200/ctl/ContentDir " + titles));
    }

    TempDir m_Dir;
    TempDir m_Root;
    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
};

}

TEST_F(NetplayServersTest, ListsMiniDlnaFoldersInTheOrderOfItsBrowse)
{
    ASSERT_NO_FATAL_FAILURE(startMiniDlna(TRACKS));
    const std::string log = m_Dir.path() + "/netplay.log";
    const std::string out = runCommand(
        "timeout 120 " +
        netplayCommand("servers 1 30000 ls / ls /qrn-minidlna \"ls\" \"/qrn-minidlna/Browse Folders\" "
                       "ls \"/qrn-minidlna/Browse Folders/Album\"",
                       log) + "; echo status $?");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << runCommand("cat " + log);
    const auto entries = rowsOf(out, "entry");
    // The server, then the three listings.
    ASSERT_GE(entries.size(), 1u) << out;
    const auto& server = entries[0];
    EXPECT_EQ("0", server[1]);
    EXPECT_EQ("4", server[2]);
    EXPECT_EQ("qrn-minidlna", server[4]);
    const uint64_t serverId = std::strtoull(server[3].c_str(), nullptr, 10);
    char version[24];
    std::snprintf(version, sizeof version, "%X.0", static_cast<unsigned>(serverId / 8));
    EXPECT_EQ(1u, serverId % 8);
    EXPECT_EQ(version, server[5]);

    // Each listing, title for title, against the plain client.
    const std::vector<std::pair<std::string, int>> folders = {
        {"", 0}, {"'Browse Folders'", 1}, {"'Browse Folders' Album", 2}};
    size_t at = 1;
    for (const auto& folder : folders) {
        std::vector<std::string> titles;
        std::istringstream lines(client(folder.first));
        std::string line;
        while (std::getline(lines, line))
            titles.push_back(line.substr(line.find('\t') + 1));
        ASSERT_LE(at + titles.size(), entries.size()) << folder.first << "\n" << out;
        for (size_t n = 0; n < titles.size(); ++n, ++at) {
            EXPECT_EQ(titles[n], entries[at][4]) << folder.first;
            EXPECT_EQ(std::to_string(n), entries[at][1]);
            EXPECT_EQ(std::to_string(3 + (n * 128 + folder.second) * 8), entries[at][3]) << folder.first;
        }
        if (folder.second == 2) {
            EXPECT_EQ(static_cast<size_t>(TRACKS), titles.size());
            EXPECT_EQ("1", entries[at - 1][2]);
        }
    }
    EXPECT_EQ(entries.size(), at);
}

TEST_F(NetplayServersTest, ByebyeTakesTheServerOut)
{
    ASSERT_NO_FATAL_FAILURE(startMiniDlna(1));
    const std::string log = m_Dir.path() + "/netplay.log";
    ChildProcess netplay({"sh", "-c", netplayCommand("servers 1 30000 ls / await 22 60000 ls /", log) +
                                                     "; echo status $?"});
    // The decoder's banner may come first.
    std::string line;
    std::string before;
    while (netplay.readLine(line, 40000) && line.compare(0, 6, "entry\t") != 0 && line.compare(0, 6, "status") != 0) {
        before += line + "\n";
    }
    ASSERT_EQ(0u, line.find("entry\t0\t4\t")) << line << runCommand("cat " + log);
    // The first server inserts the network medium.
    EXPECT_NE(std::string::npos, before.find("message 2 0 0 5\n")) << before;
    // SIGTERM: minidlna says byebye.
    m_Peers.clear();
    std::string rest;
    while (netplay.readLine(line, 70000))
        rest += line.compare(0, 6, "MPEG-D") == 0 ? std::string() : line + "\n";
    // The browser at the top level learns that its list changed; the only
    // server gone, the network medium is ejected; the player, made inactive
    // with it, reports that it does not play; the top level is empty.
    const size_t changed = rest.find("message 22 0 0 0\n");
    const size_t ejected = rest.find("message 4 0 0 0\n");
    EXPECT_NE(std::string::npos, changed) << rest;
    EXPECT_NE(std::string::npos, ejected) << rest;
    EXPECT_LT(changed, ejected) << rest;
    EXPECT_EQ(std::string::npos, rest.find("message 2 0 0 5\n")) << rest;
    EXPECT_EQ(rest.size() - 9, rest.rfind("status 0\n")) << rest;
    const std::string stderrText = runCommand("cat " + log);
    EXPECT_NE(std::string::npos, stderrText.find("removed [media]: ")) << stderrText;
}

// The server's ContentDirectory announces a new SystemUpdateID while the
// stream browser has one of its folders open: the browser goes back to the
// top level with 2300.
TEST_F(NetplayServersTest, ContentChangeSendsPathChangedToTheOpenFolder)
{
    const std::string events = m_Dir.path() + "/fake.out";
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "fake-cds"}),
                                          {}, m_Dir.path() + "/fake.err", events));
    const std::string log = m_Dir.path() + "/netplay.log";
    ChildProcess netplay({"sh", "-c", netplayCommand("servers 1 30000 ls /fake-cds/Music await 2300 60000", log) +
                                          "; echo status $?"});
    std::string line;
    while (netplay.readLine(line, 60000) && line.compare(0, 8, "entry\t24") != 0 && line.compare(0, 6, "status") != 0) {
    }
    ASSERT_EQ(0u, line.find("entry\t24\t")) << line << runCommand("cat " + log);
    // The subscription came with the server (its initial event is 0, no
    // change); then the content changes.
    for (int round = 0; round < 50 && runCommand("cat " + events).find("subscribed") == std::string::npos; ++round)
        runCommand("sleep 0.2");
    runCommand(m_Pair->shellInA("curl -s -m 5 http://" + m_Pair->addressB() + ":8300/bump"));
    std::string rest;
    while (netplay.readLine(line, 70000) && line.compare(0, 6, "status") != 0)
        rest += line + "\n";
    EXPECT_EQ("status 0", line) << rest << runCommand("cat " + events);
    EXPECT_NE(std::string::npos, rest.find("message 2300 0 0 0\n")) << rest;
}

// The "tones" folder played as the HMI plays a folder it picked in a
// stream browser (6 and 15) or an item (253), by play mode: the WAV's
// tones in 2-second steps ('1' to '4' for 300 to 1200 Hz) and the tracks
// that message 10 names by their entry ids ('1' to '4' for "Tone 1" to
// "Tone 4", '?' for any other).
TEST_F(NetplayServersTest, PlaysTheTonesFolderByPlayMode)
{
    ASSERT_NO_FATAL_FAILURE(startToneServer());
    const std::string tones = "\"/qrn-minidlna/Browse Folders/tones\"";
    const std::string more = "\"/qrn-minidlna/Browse Folders/tones/more\"";
    const struct {
        const char* what;
        std::string steps;
        const char* sound;
        const char* tracks;
    } cases[] = {
        {"in order", "play " + tones + " 3", "123", "1234"},
        {"repeat folder: back to the folder's first", "mode 2 play " + tones + " 4", "1231", "12312"},
        {"repeat tree: the sub-folder, then back", "mode 3 play " + tones + " 5", "12341", "123412"},
        {"repeat track", "mode 4 play " + tones + " 2", "11", "111"},
        {"an item picked", "play \"/qrn-minidlna/Browse Folders/tones/Tone 2\" 2", "23", "234"},
        // A second between the keys (keys that come while the changer is
        // still busy add up to one step): each track plays too short to
        // count.
        {"next and prev in the folder",
         "mode 2 play " + tones + " 1 next wait 1000 prev wait 1000 prev wait 1000 prev wait 1000 current", "1",
         "123213"},
    };
    for (const auto& c : cases) {
        const std::string wav = m_Dir.path() + "/out.wav";
        const std::string log = m_Dir.path() + "/netplay.log";
        runCommand("rm -f " + wav);
        const std::string out = runCommand("timeout 120 " +
                                           netplayCommand("--out " + wav + " servers 1 30000 ls " + tones + " ls " + more +
                                                              " " + c.steps,
                                                          log) +
                                           "; echo status $?");
        ASSERT_NE(std::string::npos, out.find("status 0")) << c.what << "\n" << out << runCommand("tail -50 " + log);
        // The tracks' ids by their titles.
        std::map<std::string, char> names;
        for (const auto& entry : rowsOf(out, "entry"))
            names[entry[3]] = entry[4].back();
        std::string tracks;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            unsigned kind = 0, index = 0;
            long long low = 0, high = 0;
            if (std::sscanf(line.c_str(), "message %u %u %lld %lld", &kind, &index, &low, &high) == 4 && kind == 10) {
                const uint64_t id = (static_cast<uint64_t>(high) << 32) | static_cast<uint32_t>(low);
                const auto found = names.find(std::to_string(id));
                tracks += found == names.end() ? '?' : found->second;
            }
        }
        EXPECT_EQ(c.tracks, tracks) << c.what << "\n" << out;
        const std::string windows =
            qrn::tools::test::toneWindows(wav, {{300, '1'}, {600, '2'}, {900, '3'}, {1200, '4'}});
        // A tone counts from 1.5 s on (each plays 2 s): a track played
        // between two keys a second apart may run some tenths longer while
        // the changer handles the key (1.2 s seen on a busy machine).
        EXPECT_EQ(c.sound, qrn::tools::test::toneRuns(windows, 15, 20)) << c.what << "\n" << windows;
        if (std::string(c.what) == "in order") {
            for (const char* message : {"message 11 0 ", "message 12 0 ", "message 21 0 0 0\n", "message 14 0 1 0\n",
                                        "message 2 0 0 5\n"})
                EXPECT_NE(std::string::npos, out.find(message)) << message << "\n" << out;
            // About 6 s: the start of the fourth track may slip in before
            // the stop.
            EXPECT_NEAR(60, static_cast<int>(windows.size()), 8) << windows;
        }
        // The track playing, with its DIDL-Lite tags.
        const auto current = rowsOf(out, "current");
        if (c.steps.find("current") == std::string::npos)
            continue;
        ASSERT_EQ(1u, current.size()) << c.what << "\n" << out;
        EXPECT_EQ(std::string("Tone ") + c.tracks[std::strlen(c.tracks) - 1], current[0][2]) << c.what;
        EXPECT_EQ("Tones", current[0][3]);
        EXPECT_EQ("Qrn Test", current[0][4]);
    }
}

// Shuffle over the folder: its three tones, each once, in some order.
TEST_F(NetplayServersTest, ShufflesTheTonesFolder)
{
    ASSERT_NO_FATAL_FAILURE(startToneServer());
    const std::string wav = m_Dir.path() + "/out.wav";
    const std::string log = m_Dir.path() + "/netplay.log";
    const std::string out = runCommand(
        "timeout 120 " +
        netplayCommand("--out " + wav + " servers 1 30000 mode 18 play \"/qrn-minidlna/Browse Folders/tones\" 3",
                       log) +
        "; echo status $?");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << runCommand("tail -50 " + log);
    std::string sound = qrn::tools::test::toneRuns(
        qrn::tools::test::toneWindows(wav, {{300, '1'}, {600, '2'}, {900, '3'}, {1200, '4'}}), 12, 20);
    std::sort(sound.begin(), sound.end());
    EXPECT_EQ("123", sound) << out;
}

// minidlna says byebye while its track plays: the medium is ejected, the
// pushed playlist empties with the last server, and the track changer goes
// back to the root range. When minidlna is back the medium is inserted
// again, and in repeat-tree mode play starts from the root range's first
// track, not from the tones folder's.
TEST_F(NetplayServersTest, ServerLossWhilePlayingGoesBackToTheRoot)
{
    ASSERT_NO_FATAL_FAILURE(startToneServer(true));
    const std::string list = m_Dir.path() + "/list.m3u";
    std::ofstream(list) << "#EXTINF:2,Elsewhere\nhttp://10.0.0.9:8000/x.mp3\n";
    const std::string log = m_Dir.path() + "/netplay.log";
    const std::string queue = " ls \"/Shared Audio Queue\"";
    ChildProcess netplay({"sh", "-c", netplayCommand("servers 1 30000 push " + list + " 1" + queue +
                                                         " mode 3 play \"/qrn-minidlna/Browse Folders/tones\" 1 "
                                                         "resume await 4 60000" + queue +
                                                         " servers 1 60000 resume await 60 30000",
                                                     log) +
                                          "; echo status $?"});
    // Until the track after the first plays.
    std::string line;
    std::string before;
    bool resumed = false;
    while (netplay.readLine(line, 60000) && line.compare(0, 6, "status") != 0) {
        before += line + "\n";
        resumed = resumed || line == "reply 2 -";
        if (resumed && line == "message 60 0 0 0")
            break;
    }
    ASSERT_EQ("message 60 0 0 0", line) << before << runCommand("tail -50 " + log);
    EXPECT_NE(std::string::npos, before.find("entry\t0\t1\t10\tElsewhere\t")) << before;
    // SIGTERM: minidlna says byebye.
    m_Peers.clear();
    std::string rest;
    while (netplay.readLine(line, 60000) && line.compare(0, 6, "status") != 0) {
        rest += line + "\n";
        if (line == "message 4 0 0 0")
            startMiniDlnaProcess(m_Dir.path() + "/minidlna");
    }
    EXPECT_EQ("status 0", line) << rest << runCommand("tail -50 " + log);
    const size_t ejected = rest.find("message 4 0 0 0\n");
    const size_t inserted = rest.find("message 2 0 0 5\n", ejected);
    ASSERT_NE(std::string::npos, inserted) << rest;
    // The queue listed empty.
    EXPECT_EQ(std::string::npos, rest.find("entry\t")) << rest;
    // The tones folder's first track, "Tone 1", is at position 1 of a
    // folder at depth 2: id 1043.
    const size_t track = rest.find("message 10 0 ", inserted);
    ASSERT_NE(std::string::npos, track) << rest;
    EXPECT_NE(std::string::npos, before.find("message 10 0 1043 0\n")) << before;
    EXPECT_NE(track, rest.find("message 10 0 1043 0\n", inserted)) << rest;
}

TEST_F(NetplayServersTest, GmediarenderIsARendererWithAllApps)
{
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer",
                                                       "-u", "11112222-3333-4444-5555-666677778888", "-p", "49494"}),
                                          {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
    const std::string log = m_Dir.path() + "/netplay.log";
    const std::string out = runCommand("timeout 90 " + m_Pair->shellInA("env QRN_ROOT=" + m_Root.path() +
                                                                        " QRN_LOG=2 " + NETPLAY + " --allapps --address " +
                                                                        m_Pair->addressA() +
                                                                        " renderers 1 30000 wait 500") +
                                       " 2>" + log + "; echo status $?");
    EXPECT_NE(std::string::npos, out.find("status 0")) << out;
    EXPECT_NE(std::string::npos, out.find("message 2100 0 0 0")) << out;
    const auto renderers = rowsOf(out, "renderer");
    ASSERT_EQ(1u, renderers.size()) << out;
    EXPECT_EQ("qrn-renderer", renderers[0][3]);
    const std::string stderrText = runCommand("cat " + log);
    EXPECT_NE(std::string::npos, stderrText.find(renderers[0][2] + ": max volume is 100")) << stderrText;

    // Without --allapps a renderer that is no tablet is not taken.
    const std::string plain = runCommand("timeout 60 " + netplayCommand("renderers 1 8000", "/dev/null") + "; echo status $?");
    EXPECT_NE(std::string::npos, plain.find("status 1")) << plain;
}

// The python stand-in: the stream side's root without its video folder,
// control characters escaped, a folder whose TotalMatches of 4 000 000 000
// comes with empty windows ends after one Browse, one whose every answer
// holds 1 000 objects lists each window's 20, and a missing folder fails.
// A folder whose answer holds 1 000 000 objects (180 MB, past the local
// limit of an answer) is not shown as an empty folder: the list-path
// request that follows its completion answers 2, failed.
TEST_F(NetplayServersTest, FakeServerFoldersAndBoundsOfBrowsing)
{
    const std::string browses = m_Dir.path() + "/fake.out";
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "fake-cds"}),
                                          {}, m_Dir.path() + "/fake.err", browses));
    const std::string log = m_Dir.path() + "/netplay.log";
    const std::string out = runCommand("timeout 120 " + netplayCommand("servers 1 30000 ls /fake-cds ls /fake-cds/Music "
                                                                       "ls /fake-cds/Empty ls /fake-cds/Flood "
                                                                       "ls /fake-cds/Nothing",
                                                                       log) + "; echo status $?");
    EXPECT_NE(std::string::npos, out.find("status 1")) << out;
    const auto entries = rowsOf(out, "entry");
    ASSERT_EQ(5u + 25u + 1000u, entries.size()) << out.substr(0, 2000);
    const char* root[] = {"Music", "Endless", "Empty", "Flood", "Huge"};
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(root[n], entries[n][4]);
    EXPECT_EQ("Tune 03\\x07", entries[5 + 3][4]);
    EXPECT_EQ(std::to_string(3 + (999 * 128 + 1) * 8), entries.back()[3]);
    const std::string requests = runCommand("cat " + browses);
    size_t empty = 0, flood = 0;
    for (size_t at = requests.find("browse empty "); at != std::string::npos; at = requests.find("browse empty ", at + 1))
        ++empty;
    for (size_t at = requests.find("browse flood "); at != std::string::npos; at = requests.find("browse flood ", at + 1))
        ++flood;
    EXPECT_EQ(1u, empty);
    EXPECT_EQ(50u, flood);

    const std::string hugeLog = m_Dir.path() + "/huge.log";
    const std::string huge = runCommand(
        "timeout 120 " + netplayCommand("servers 1 30000 ls /fake-cds/Huge", hugeLog) + "; echo status $?");
    EXPECT_NE(std::string::npos, huge.find("status 1")) << huge;
    EXPECT_TRUE(rowsOf(huge, "entry").empty()) << huge;
    const std::string failure = runCommand("cat " + hugeLog);
    EXPECT_NE(std::string::npos, failure.find("ls /fake-cds/Huge: the folder could not be read (200 answered 2)"))
        << failure;
    EXPECT_NE(std::string::npos, failure.find("fault: Out of Memory")) << failure;
}

// A server at one of the unit's own addresses is never discovered: its
// NOTIFYs come back to the unit through the multicast loop with an own
// address as their sender, and the control point never sees them. The same
// server at the peer's address is listed.
TEST_F(NetplayServersTest, OwnAddressNotifiesNeverReachTheControlPoint)
{
    m_Peers.emplace_back(new ChildProcess(m_Pair->inA({"python3", FAKE_SERVER, m_Pair->addressA(), "8301", "own-cds",
                                                       "uuid:fa4e0000-0000-4000-8000-00000000aaaa"}),
                                          {}, m_Dir.path() + "/own.err", m_Dir.path() + "/own.out"));
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "peer-cds"}),
                                          {}, m_Dir.path() + "/peer.err", m_Dir.path() + "/peer.out"));
    const std::string log = m_Dir.path() + "/netplay.log";
    // Once the peer is listed, three more seconds: three more NOTIFYs of each.
    const std::string out = runCommand("timeout 120 " + netplayCommand("servers 1 30000 wait 3000 ls /", log) +
                                       "; echo status $?");
    ASSERT_NE(std::string::npos, out.find("status 0")) << out << runCommand("cat " + log);
    const auto entries = rowsOf(out, "entry");
    ASSERT_EQ(1u, entries.size()) << out;
    EXPECT_EQ("peer-cds", entries[0][4]);
    EXPECT_EQ(std::string::npos, out.find("own-cds")) << out;
    EXPECT_EQ(std::string::npos, runCommand("cat " + log).find(m_Pair->addressA() + ":8301")) << runCommand("cat " + log);
}

// Servers whose descriptions name the ContentDirectory's control on the
// unit's loopback, on the unit's own address or on a third host are left
// out: they are not listed, browsing one finds nothing, and nothing
// connects to any of those places. The server that keeps to its own host is
// listed.
TEST_F(NetplayServersTest, ServicesNamingAnotherHostAreLeftOut)
{
    const std::string third = network() + ".3";
    ASSERT_NO_FATAL_FAILURE(addAddressB(third));
    // Port 9412 on every address of both sides.
    const std::string seenA = m_Dir.path() + "/seenA.out";
    const std::string seenB = m_Dir.path() + "/seenB.out";
    m_Peers.emplace_back(new ChildProcess(m_Pair->inA({"python3", RECORDER, "0.0.0.0", "9412"}), {}, "/dev/null", seenA));
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", RECORDER, "0.0.0.0", "9412"}), {}, "/dev/null", seenB));
    for (int round = 0; round < 100 && (runCommand("cat " + seenA + " " + seenB).find("listening\nlistening") ==
                                        std::string::npos); ++round)
        runCommand("sleep 0.1");
    ASSERT_EQ("listening\nlistening\n", runCommand("cat " + seenA + " " + seenB));

    const std::vector<std::string> controls = {"http://127.0.0.1:9412/ctl", "http://" + m_Pair->addressA() + ":9412/ctl",
                                               "http://" + third + ":9412/ctl"};
    for (size_t n = 0; n < controls.size(); ++n) {
        const std::string port = std::to_string(8301 + n);
        m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), port,
                                                           "elsewhere-" + std::to_string(n),
                                                           "uuid:fa4e0000-0000-4000-8000-00000000bb0" +
                                                               std::to_string(n),
                                                           controls[n]}),
                                              {}, m_Dir.path() + "/elsewhere" + port + ".err", "/dev/null"));
    }
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "peer-cds"}),
                                          {}, m_Dir.path() + "/peer.err", m_Dir.path() + "/peer.out"));
    const std::string log = m_Dir.path() + "/netplay.log";
    // The first of them announced with the one listed; a few more seconds
    // for the descriptions of all.
    const std::string out = runCommand(
        "timeout 120 " + netplayCommand("servers 1 30000 wait 4000 ls / ls /elsewhere-0", log) + "; echo status $?");
    const std::string logText = runCommand("cat " + log);
    EXPECT_NE(std::string::npos, out.find("status 1")) << out << logText;
    const auto entries = rowsOf(out, "entry");
    ASSERT_EQ(1u, entries.size()) << out;
    EXPECT_EQ("peer-cds", entries[0][4]);
    for (size_t n = 0; n < controls.size(); ++n) {
        EXPECT_NE(std::string::npos, logText.find("description from http://" + m_Pair->addressB() + ":" +
                                                  std::to_string(8301 + n) + "/desc.xml: left out 1 service(s)"))
            << logText;
        EXPECT_NE(std::string::npos, logText.find("controlURL " + controls[n] + " is ")) << logText;
    }
    EXPECT_EQ("listening\nlistening\n", runCommand("cat " + seenA + " " + seenB));
}

// The welcome page on port 49101 of an interface the task brought up; other
// paths go on to the next handler; 2001 closes the interface's socket.
TEST_F(NetplayServersTest, WelcomePageAtTheRootUntilTheInterfaceGoes)
{
    ChildProcess netplay({"sh", "-c", netplayCommand("wait 6000 cmd 2001 s:" + m_Pair->addressA() + " wait 8000",
                                                     "/dev/null")});
    const std::string url = "http://" + m_Pair->addressA() + ":49101/";
    const std::string page = awaitWelcomePage();
    EXPECT_NE(std::string::npos, page.find("HTTP/1.1 200")) << page;
    EXPECT_NE(std::string::npos, page.find("Content-Type: text/html")) << page;
    EXPECT_NE(std::string::npos,
              page.find("\r\n\r\n<html><head><title>Welcome</title></head><body><h1>Welcome</h1><p>It works!</p>"))
        << page;
    const std::string other = runCommand(m_Pair->shellInA("curl -s -o /dev/null -w '%{http_code}' " + url +
                                                          "callback/x 2>/dev/null"));
    EXPECT_NE("200", other);
    EXPECT_NE("", other);
    std::string code = "200";
    for (int round = 0; round < 100 && code == "200"; ++round)
        code = runCommand("sleep 0.1; " + m_Pair->shellInA("curl -s -m 1 -o /dev/null -w '%{http_code}' " + url +
                                                            " 2>/dev/null"));
    EXPECT_EQ("000", code);
}

// 25 announcements from 25 hosts with LOCATIONs on hosts that do not exist
// (max-age 86 400) take every place of the table. Their descriptions fail,
// so that they hold none for long, and a real server that announces
// afterwards takes the place of one still waiting: it is listed.
TEST_F(NetplayServersTest, ForgedAnnouncementsLeaveRoomForARealServer)
{
    for (int n = 0; n < 25; ++n)
        ASSERT_NO_FATAL_FAILURE(addAddressB(network() + "." + std::to_string(100 + n)));
    const std::string log = m_Dir.path() + "/netplay.log";
    ChildProcess netplay({"sh", "-c", netplayCommand("servers 1 60000 ls /", log) + "; echo status $?"});
    ASSERT_NE(std::string::npos, awaitWelcomePage().find("HTTP/1.1 200")) << runCommand("cat " + log);
    ASSERT_EQ("sent 25\n", runCommand(shellInB({"python3", FORGED, network(), "200", "25", "100"})));
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "real-cds"}),
                                          {}, m_Dir.path() + "/fake.err", "/dev/null"));
    std::string out, line;
    while (netplay.readLine(line, 90000) && line.compare(0, 6, "status") != 0)
        out += line + "\n";
    const std::string logText = runCommand("cat " + log);
    EXPECT_EQ("status 0", line) << out << logText;
    const auto entries = rowsOf(out, "entry");
    ASSERT_EQ(1u, entries.size()) << out;
    EXPECT_EQ("real-cds", entries[0][4]);
    // The forged records were in the table: their downloads were tried.
    EXPECT_NE(std::string::npos, logText.find("description at http://" + network() + ".20")) << logText;
}

// One host announces 30 media servers with valid descriptions: it holds 8
// places of the table, and a server on another host that announces
// afterwards is listed beside its 8.
TEST_F(NetplayServersTest, OneHostHoldsAFewPlacesOfTheTable)
{
    const std::string other = network() + ".3";
    ASSERT_NO_FATAL_FAILURE(addAddressB(other));
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", MANY_SERVERS, m_Pair->addressB(), "8400", "30"}), {},
                                          m_Dir.path() + "/many.err", "/dev/null"));
    const std::string log = m_Dir.path() + "/netplay.log";
    ChildProcess netplay({"sh", "-c", netplayCommand("servers 8 60000 ls / wait 3000 servers 9 60000 ls /", log) +
                                          "; echo status $?"});
    std::string line;
    std::string first;
    size_t listed = 0;
    while (listed < 8 && netplay.readLine(line, 90000) && line.compare(0, 6, "status") != 0) {
        first += line + "\n";
        listed += line.compare(0, 6, "entry\t") == 0 ? 1 : 0;
    }
    ASSERT_EQ(8u, listed) << first << runCommand("cat " + log);
    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, other, "8300", "real-cds"}), {},
                                          m_Dir.path() + "/fake.err", "/dev/null"));
    std::string rest;
    while (netplay.readLine(line, 90000) && line.compare(0, 6, "status") != 0)
        rest += line + "\n";
    EXPECT_EQ("status 0", line) << rest << runCommand("cat " + log);
    // The second listing: the host's 8 and the other host's server.
    const auto entries = rowsOf(first + rest, "entry");
    ASSERT_EQ(8u + 9u, entries.size()) << first << rest;
    std::vector<std::string> names;
    for (size_t n = 8; n < entries.size(); ++n)
        names.push_back(entries[n][4]);
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "real-cds")) << rest;
    EXPECT_EQ(8, std::count_if(names.begin(), names.end(),
                               [](const std::string& name) { return name.compare(0, 5, "many-") == 0; }))
        << rest;
}
