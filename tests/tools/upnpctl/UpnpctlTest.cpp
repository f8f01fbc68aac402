// upnpctl against real peers we did not write: minidlna's ContentDirectory
// and ConnectionManager on loopback; gmediarender's AVTransport,
// RenderingControl and ConnectionManager, and rygel's media server
// (MediaExport) and renderer (Playbin), in a network namespace of the
// test's own (neither serves on loopback alone), with the tool run in the
// namespace joined to it. xmllint judges the documents.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"

namespace qrn { namespace tools { namespace test {
namespace {

using namespace qrn::media::upnp::test;

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/upnpctl";
const char kRendererUuid[] = "5e0c5a1e-0000-4000-8000-00000000c7a1";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command line; standard error goes to a file beside.
Outcome run(const std::string& command, const std::string& errFile)
{
    Outcome outcome{-1, std::string(), std::string()};
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        outcome.out.append(buffer, n);
    }
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = readWholeFile(errFile);
    return outcome;
}

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// NAME=VALUE lines of `upnpctl invoke`.
std::map<std::string, std::string> values(const std::string& output)
{
    std::map<std::string, std::string> map;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            map[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return map;
}

std::vector<std::vector<std::string>> rows(const std::string& output)
{
    std::vector<std::vector<std::string>> table;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        table.push_back(fields);
    }
    return table;
}

bool installed(const char* program)
{
    return !runCommand(std::string("command -v ") + program).empty();
}

void makeTones(const std::string& dir, int count, int seconds)
{
    for (int i = 0; i < count; ++i) {
        runCommand("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(300 + 50 * i)
                   + ":duration=" + std::to_string(seconds) + " -metadata title='Tone " + std::to_string(i) + "' '"
                   + dir + "/tone" + std::to_string(i) + ".mp3'");
    }
}

// What every peer test needs: the tool run where it reaches the peer,
// Browse pages, xmllint, and the paging check.
class PeerTest : public ::testing::Test {
protected:
    // The command line that runs `command` where the peer is reachable.
    virtual std::string where(const std::string& command) { return command; }
    Outcome tool(const std::string& args) { return run(where(kTool + " " + args), m_Dir.path() + "/err"); }
    Outcome invoke(const std::string& service, const std::string& action, const std::string& args)
    {
        return tool("invoke " + m_Location + " " + service + " " + action + " " + args);
    }
    // Browse of `id` from `from`, `count` children, through invoke.
    Outcome browsePage(const std::string& id, int from, int count)
    {
        return invoke("ContentDirectory", "Browse",
                      "ObjectID=" + quote(id) + " BrowseFlag=BrowseDirectChildren Filter='*' StartingIndex="
                          + std::to_string(from) + " RequestedCount=" + std::to_string(count) + " SortCriteria=");
    }
    bool xmllintAccepts(const std::string& document)
    {
        writeWholeFile(m_Dir.path() + "/doc.xml", document);
        return run("xmllint --noout " + m_Dir.path() + "/doc.xml", m_Dir.path() + "/xmllint.err").status == 0;
    }
    // Browse("0") lists containers only, and its raw Result is DIDL-Lite
    // that xmllint accepts; the titles are returned.
    std::set<std::string> expectRootListing()
    {
        std::set<std::string> titles;
        Outcome root = tool("browse " + m_Location + " 0");
        EXPECT_EQ(0, root.status) << root.err;
        for (const auto& row : rows(root.out)) {
            EXPECT_EQ(4u, row.size()) << root.out;
            EXPECT_EQ(0u, row[1].find("object.container")) << root.out;
            titles.insert(row.size() > 2 ? row[2] : std::string());
        }
        Outcome raw = tool("invoke " + m_Location + " ContentDirectory Browse ObjectID=0 "
                           "BrowseFlag=BrowseDirectChildren Filter='*' StartingIndex=0 RequestedCount=0 "
                           "SortCriteria= --raw Result");
        EXPECT_EQ(0, raw.status) << raw.err;
        EXPECT_NE(std::string::npos, raw.out.find("<DIDL-Lite"));
        EXPECT_TRUE(xmllintAccepts(raw.out)) << raw.out;
        return titles;
    }
    // The `total` tracks of `container` through pages of two: the counts
    // agree with the documents, TotalMatches stays, the pages add up to the
    // whole listing, every item is a music track served over http from
    // `urlPrefix`.
    void expectConsistentPages(const std::string& container, uint32_t total, const std::string& urlPrefix)
    {
        Outcome whole = tool("browse " + m_Location + " " + quote(container));
        ASSERT_EQ(total, rows(whole.out).size()) << whole.out;
        std::string paged;
        uint32_t sum = 0;
        for (uint32_t from = 0; from <= total; from += 2) {
            auto page = values(browsePage(container, from, 2).out);
            uint32_t returned = std::stoul(page["NumberReturned"]);
            EXPECT_EQ(std::to_string(total), page["TotalMatches"]);
            EXPECT_EQ(std::min(2u, total - from), returned);
            sum += returned;
            Outcome listed = tool("browse " + m_Location + " " + quote(container) + " " + std::to_string(from) + " 2");
            EXPECT_EQ(returned, rows(listed.out).size());
            paged += listed.out;
        }
        EXPECT_EQ(total, sum);
        EXPECT_EQ(whole.out, paged);
        for (const auto& row : rows(whole.out)) {
            EXPECT_EQ("object.item.audioItem.musicTrack", row[1]);
            EXPECT_EQ(0u, row[3].find(urlPrefix)) << row[3];
        }
    }
    // The id of the child of `parent` with `title`, or "" when none.
    std::string childId(const std::string& parent, const std::string& title)
    {
        std::string id;
        for (const auto& row : rows(tool("browse " + m_Location + " " + quote(parent)).out)) {
            if (row.size() == 4 && row[2] == title) {
                id = row[0];
            }
        }
        return id;
    }
    // A bogus object id gives the server's UPnP error (701, no such object).
    void expectNoSuchObject()
    {
        Outcome bogus = tool("browse " + m_Location + " no-such-object");
        EXPECT_EQ(1, bogus.status);
        EXPECT_NE(std::string::npos, bogus.err.find("UPnP error 701")) << bogus.err;
    }
    void expectSystemUpdateId()
    {
        Outcome id = invoke("ContentDirectory", "GetSystemUpdateID", "");
        ASSERT_EQ(0, id.status) << id.err;
        auto idValues = values(id.out);
        ASSERT_EQ(1u, idValues.count("Id")) << id.out;
        EXPECT_NO_THROW(std::stoul(idValues["Id"]));
    }
    template <typename F>
    static bool waitUntil(F condition, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 200) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    TempDir m_Dir;
    std::string m_Location;
};

class MiniDlnaTest : public PeerTest {
protected:
    void SetUp() override
    {
        if (!installed("minidlnad") || !installed("xmllint") || !installed("ffmpeg")) {
            GTEST_SKIP() << "minidlna, xmllint or ffmpeg is not installed";
        }
        runCommand("mkdir -p '" + m_Dir.path() + "/media' '" + m_Dir.path() + "/work'");
        makeTones(m_Dir.path() + "/media", 5, 1);
        m_Server.reset(new MiniDlna(m_Dir.path() + "/media", m_Dir.path() + "/work"));
        ASSERT_TRUE(m_Server->isUp()) << m_Server->describe();
        ASSERT_FALSE(m_Server->findItemPath("tone4.mp3", 30000).empty()) << m_Server->describe();
        m_Location = "http://127.0.0.1:" + std::to_string(m_Server->getPort()) + "/rootDesc.xml";
    }

    std::unique_ptr<MiniDlna> m_Server;
};

TEST_F(MiniDlnaTest, BrowsePagesAndFaults)
{
    EXPECT_EQ(1u, expectRootListing().count("Music"));

    std::string allMusic = childId("1", "All Music");
    ASSERT_FALSE(allMusic.empty());
    expectConsistentPages(allMusic, 5, "http://127.0.0.1:");
    expectNoSuchObject();
}

TEST_F(MiniDlnaTest, SearchSystemUpdateIdAndConnectionManager)
{
    expectSystemUpdateId();

    // minidlna refuses searches (708) while its first scan still runs.
    Outcome search;
    for (int attempt = 0; attempt < 50; ++attempt) {
        search = invoke("urn:schemas-upnp-org:service:ContentDirectory:1", "Search",
                        "ContainerID=0 SearchCriteria='upnp:class derivedfrom \"object.item.audioItem\"' "
                        "Filter='*' StartingIndex=0 RequestedCount=10 SortCriteria=");
        if (search.status != 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(0, search.status) << search.err;
    EXPECT_EQ("5", values(search.out)["TotalMatches"]) << search.out;

    Outcome protocols = invoke("ConnectionManager", "GetProtocolInfo", "");
    ASSERT_EQ(0, protocols.status) << protocols.err;
    EXPECT_NE(std::string::npos, values(protocols.out)["Source"].find("http-get:*:audio/mpeg")) << protocols.out;

    Outcome scpd = tool("scpd " + m_Location + " ContentDirectory");
    ASSERT_EQ(0, scpd.status) << scpd.err;
    EXPECT_TRUE(xmllintAccepts(scpd.out)) << scpd.out;
    EXPECT_NE(std::string::npos, scpd.out.find("<name>Browse</name>"));

    EXPECT_EQ(2, invoke("ContentDirectory", "NoSuchAction", "").status);
    EXPECT_EQ(2, invoke("ContentDirectory", "Browse", "Nonsense=1").status);
    EXPECT_EQ(2, tool("invoke http://127.0.0.1:1/rootDesc.xml ContentDirectory GetSystemUpdateID").status);
    EXPECT_EQ(2, invoke("AVTransport", "Play", "").status);
}

// A python3 ContentDirectory stand-in with folders larger than one answer
// may hold, and answers broken in the ways a faulty server breaks them.
class FakeServerTest : public PeerTest {
protected:
    void SetUp() override
    {
        if (!installed("python3")) {
            GTEST_SKIP() << "python3 is not installed";
        }
        uint16_t port = freeLoopbackPort();
        m_Server.reset(new qrn::test::ChildProcess(
            {"python3", std::string(QRN_SOURCE_DIR) + "/tests/tools/upnpctl/fake_cds.py", std::to_string(port)}));
        ASSERT_TRUE(m_Server->waitForLine("ready", 10000));
        m_Location = "http://127.0.0.1:" + std::to_string(port) + "/rootDesc.xml";
    }
    // The Browse requests the server saw since the last call, as
    // "OBJECTID STARTINGINDEX REQUESTEDCOUNT".
    std::vector<std::string> requests()
    {
        std::vector<std::string> seen;
        std::string line;
        while (m_Server->readLine(line, 200)) {
            seen.push_back(line.substr(line.find(' ') + 1));
        }
        return seen;
    }

    std::unique_ptr<qrn::test::ChildProcess> m_Server;
};

TEST_F(FakeServerTest, BrowsePagesThroughAFolderLargerThanOneAnswer)
{
    // 3 000 children of about 850 bytes: the whole folder in one answer is
    // past the client's limit, and says so.
    Outcome whole = browsePage("big", 0, 0);
    EXPECT_EQ(2, whole.status);
    EXPECT_NE(std::string::npos, whole.err.find("upnpctl: the answer exceeded the local limit of 262144 bytes"))
        << whole.err;
    EXPECT_EQ(std::string::npos, whole.err.find("UPnP error")) << whole.err;
    requests();

    // COUNT 0 lists them all, in windows of 100.
    Outcome all = tool("browse " + m_Location + " big 0 0");
    ASSERT_EQ(0, all.status) << all.err;
    auto table = rows(all.out);
    ASSERT_EQ(3000u, table.size());
    for (size_t i = 0; i < table.size(); i += 777) {
        EXPECT_EQ("big-" + std::to_string(i), table[i][0]);
        EXPECT_EQ("http://127.0.0.1:1/big/" + std::to_string(i) + ".mp3", table[i][3]);
    }
    std::vector<std::string> windows = requests();
    ASSERT_EQ(30u, windows.size());
    EXPECT_EQ("big 0 100", windows.front());
    EXPECT_EQ("big 2900 100", windows.back());

    // A normal browse is one request, as before; a count past a window and
    // a window at the end of the folder.
    Outcome first = tool("browse " + m_Location + " big");
    EXPECT_EQ(100u, rows(first.out).size());
    EXPECT_EQ(std::vector<std::string>{"big 0 100"}, requests());
    Outcome some = tool("browse " + m_Location + " big 2850 120");
    EXPECT_EQ(120u, rows(some.out).size());
    EXPECT_EQ((std::vector<std::string>{"big 2850 100", "big 2950 20"}), requests());
    Outcome tail = tool("browse " + m_Location + " big 2950 100");
    EXPECT_EQ(50u, rows(tail.out).size());
    EXPECT_EQ(std::vector<std::string>{"big 2950 100"}, requests());
    EXPECT_EQ(table[2999], rows(tail.out).back());

    // A window past the limit is asked for again in halves; a server that
    // does not count (TotalMatches 0) is read until a window comes back short.
    Outcome fat = tool("browse " + m_Location + " fat 0 0");
    ASSERT_EQ(0, fat.status) << fat.err;
    EXPECT_EQ(150u, rows(fat.out).size());
    EXPECT_EQ((std::vector<std::string>{"fat 0 100", "fat 0 50", "fat 50 50", "fat 100 50"}), requests());
    Outcome uncounted = tool("browse " + m_Location + " nocount 0 0");
    EXPECT_EQ(250u, rows(uncounted.out).size());
    EXPECT_EQ((std::vector<std::string>{"nocount 0 100", "nocount 100 100", "nocount 200 100"}), requests());
}

// Only the server's UPnP error reads as one and exits 1; every failure on
// this side names itself and exits 2, without waiting for a time limit.
TEST_F(FakeServerTest, LocalFailuresAreNotReportedAsTheServersErrors)
{
    const struct {
        const char* folder;
        int status;
        const char* message;
    } cases[] = {
        {"fault", 1, "UPnP error 701: No such object"},
        {"huge", 2, "upnpctl: the answer exceeded the local limit of 262144 bytes"},
        {"garbage", 2, "upnpctl: the answer holds neither a BrowseResponse of "
                       "urn:schemas-upnp-org:service:ContentDirectory:1 nor a SOAP fault"},
        {"empty", 2, "upnpctl: the answer is empty"},
        {"badstatus", 2, "upnpctl: the answer's status line is malformed"},
        {"negative", 2, "upnpctl: no usable answer from 127.0.0.1:"},
        {"absurd", 2, "upnpctl: no usable answer from 127.0.0.1:"},
        {"numbers", 2, "upnpctl: unusable answer: Argument Value Invalid (600)"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        Outcome outcome = tool(std::string("browse ") + m_Location + " " + c.folder);
        EXPECT_EQ(c.status, outcome.status) << c.folder << ": " << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << c.folder << ": " << outcome.err;
        if (c.status == 2) {
            EXPECT_EQ(std::string::npos, outcome.err.find("UPnP error")) << c.folder << ": " << outcome.err;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.folder;
        // invoke prints out-arguments as text and reads no number.
        Outcome invoked = browsePage(c.folder, 0, 10);
        EXPECT_EQ(std::string(c.folder) == "numbers" ? 0 : c.status, invoked.status)
            << c.folder << ": " << invoked.err;
    }
    EXPECT_EQ(2, tool("browse http://127.0.0.1:1/rootDesc.xml 0").status);
}

// A peer in namespace B of a pair of the test's own, the tool in A.
class NetnsPeerTest : public PeerTest {
protected:
    // False (and the test skipped) when the namespaces cannot be made.
    bool makePair()
    {
        m_Pair.reset(new NetnsPair);
        return m_Pair->isUp();
    }
    void TearDown() override
    {
        m_Peers.clear();
        m_Pair.reset();
    }
    std::string where(const std::string& command) override { return "timeout 60 " + m_Pair->shellInA(command); }
    // A renderer may refuse a transition (or drop the exchange) while its
    // pipeline still changes state under load; the action is sent again
    // for a few seconds.
    Outcome transition(const std::string& action, const std::string& args)
    {
        Outcome outcome;
        for (int attempt = 0; attempt < 15; ++attempt) {
            outcome = invoke("AVTransport", action, args);
            if (outcome.status == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return outcome;
    }
    std::string transportState()
    {
        return values(invoke("AVTransport", "GetTransportInfo", "InstanceID=0").out)["CurrentTransportState"];
    }
    // SetAVTransportURI, Play (PLAYING, the position names the track),
    // Pause (PAUSED_PLAYBACK) and Stop (STOPPED); `log` is the renderer's.
    void expectPlayPauseStop(const std::string& uri, const std::string& log)
    {
        Outcome set = invoke("AVTransport", "SetAVTransportURI",
                             "InstanceID=0 CurrentURI=" + uri + " CurrentURIMetaData=");
        ASSERT_EQ(0, set.status) << set.err;
        Outcome play = transition("Play", "InstanceID=0 Speed=1");
        ASSERT_EQ(0, play.status) << play.err << readWholeFile(log);
        EXPECT_TRUE(waitUntil([&] { return transportState() == "PLAYING"; }, 10000)) << transportState();
        auto position = values(invoke("AVTransport", "GetPositionInfo", "InstanceID=0").out);
        EXPECT_EQ(uri, position["TrackURI"]);
        EXPECT_EQ(1u, position.count("RelTime"));
        EXPECT_EQ(1u, position.count("AbsCount"));

        Outcome pause = transition("Pause", "InstanceID=0");
        ASSERT_EQ(0, pause.status) << pause.err << readWholeFile(log);
        EXPECT_TRUE(waitUntil([&] { return transportState() == "PAUSED_PLAYBACK"; }, 10000)) << transportState();
        Outcome stop = transition("Stop", "InstanceID=0");
        ASSERT_EQ(0, stop.status) << stop.err;
        EXPECT_TRUE(waitUntil([&] { return transportState() == "STOPPED"; }, 10000)) << transportState();
    }
    // A tone served by python3 http.server in namespace B; returns its URL
    // once the server answers (renderers fetch a track once, at Play).
    std::string serveTone(int seconds)
    {
        runCommand("mkdir -p '" + m_Dir.path() + "/served'");
        makeTones(m_Dir.path() + "/served", 1, seconds);
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"python3", "-m", "http.server", "8088", "--bind", m_Pair->addressB(), "--directory",
                         m_Dir.path() + "/served"}),
            {}, m_Dir.path() + "/http.out", m_Dir.path() + "/http.out"));
        std::string url = "http://" + m_Pair->addressB() + ":8088/tone0.mp3";
        bool up = waitUntil([&] {
            return runCommand(m_Pair->shellInA("curl -s -o /dev/null -w '%{http_code}' -m 2 " + url)) == "200";
        }, 20000);
        return up ? url : std::string();
    }

    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
};

class RendererTest : public NetnsPeerTest {
protected:
    void SetUp() override
    {
        if (!installed("gmediarender") || !installed("xmllint") || !installed("ffmpeg")) {
            GTEST_SKIP() << "gmediarender, xmllint or ffmpeg is not installed";
        }
        if (!makePair()) {
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        }
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer", "-u", kRendererUuid, "-p",
                         "49494", "--gstout-audiopipe", "fakesink sync=true", "--logfile=stdout"}),
            {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
        m_Uri = serveTone(60);
        ASSERT_FALSE(m_Uri.empty());
        m_Location = "http://" + m_Pair->addressB() + ":49494/description.xml";
        ASSERT_TRUE(waitUntil([&] { return tool("invoke " + m_Location + " AVTransport GetTransportInfo "
                                                "InstanceID=0").status == 0; }, 20000))
            << readWholeFile(m_Dir.path() + "/gmediarender.out");
    }

    std::string m_Uri;
};

TEST_F(RendererTest, VolumeRangeFromTheDescriptionAndVolumeControl)
{
    Outcome scpd = tool("scpd " + m_Location + " RenderingControl");
    ASSERT_EQ(0, scpd.status) << scpd.err;
    EXPECT_TRUE(xmllintAccepts(scpd.out)) << scpd.out;
    size_t volume = scpd.out.find("<name>Volume</name>");
    ASSERT_NE(std::string::npos, volume) << scpd.out;
    std::string variable = scpd.out.substr(volume, scpd.out.find("</stateVariable>", volume) - volume);
    EXPECT_NE(std::string::npos, variable.find("<minimum>0")) << variable;
    EXPECT_NE(std::string::npos, variable.find("<maximum>100")) << variable;
    EXPECT_NE(std::string::npos, scpd.out.find("<name>SetVolume</name>"));

    ASSERT_EQ(0, invoke("RenderingControl", "SetVolume", "InstanceID=0 Channel=Master DesiredVolume=37").status);
    EXPECT_EQ("37", values(invoke("RenderingControl", "GetVolume", "InstanceID=0 Channel=Master").out)["CurrentVolume"]);
    ASSERT_EQ(0, invoke("RenderingControl", "SetVolume", "InstanceID=0 Channel=Master DesiredVolume=12").status);
    EXPECT_EQ("12", values(invoke("RenderingControl", "GetVolume", "InstanceID=0 Channel=Master").out)["CurrentVolume"]);
}

TEST_F(RendererTest, TransportPlaysPausesAndStops)
{
    expectPlayPauseStop(m_Uri, m_Dir.path() + "/gmediarender.out");

    // An optional action the renderer lacks: its UPnPError reaches the
    // caller as the renderer sent it (gmediarender answers 501).
    Outcome lacking = invoke("AVTransport", "GetDRMState", "InstanceID=0");
    EXPECT_EQ(1, lacking.status) << lacking.out;
    EXPECT_NE(std::string::npos, lacking.err.find("UPnP error 501: Action Failed")) << lacking.err;

    // The connection set-up the network source makes before taking up a
    // renderer.
    Outcome prepare = invoke("ConnectionManager", "PrepareForConnection",
                             "RemoteProtocolInfo='http-get:*:*:*' PeerConnectionManager= PeerConnectionID=-1 "
                             "Direction=Input");
    ASSERT_EQ(0, prepare.status) << prepare.err;
    auto ids = values(prepare.out);
    for (const char* name : {"ConnectionID", "AVTransportID", "RcsID"}) {
        EXPECT_EQ(1u, ids.count(name)) << prepare.out;
    }
}


// rygel with one plugin on: MediaExport (its media server, over a folder of
// tones made here) or Playbin (its renderer, sound into fakesink). rygel
// reads its settings from $XDG_CONFIG_HOME/rygel.conf, keeps its database
// and device descriptions under the XDG folders, and wants a D-Bus session.
class RygelTest : public NetnsPeerTest {
protected:
    static constexpr int kPort = 49500;

    void startRygel(const std::string& plugin)
    {
        if (!installed("rygel") || !installed("dbus-run-session") || !installed("xmllint") || !installed("ffmpeg")) {
            GTEST_SKIP() << "rygel, dbus, xmllint or ffmpeg is not installed";
        }
        if (!makePair()) {
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        }
        const std::string dir = m_Dir.path();
        runCommand("mkdir -p '" + dir + "/media' '" + dir + "/config' '" + dir + "/cache' '" + dir + "/data' '" + dir
                   + "/run' && chmod 700 '" + dir + "/run'");
        makeTones(dir + "/media", 5, 1);
        const bool server = plugin == "MediaExport";
        writeWholeFile(dir + "/config/rygel.conf",
                       "[general]\nipv6=false\nenable-transcoding=false\ninterface=" + m_Pair->vethB()
                           + "\nport=" + std::to_string(kPort)
                           + "\nallow-upload=false\nallow-deletion=false\nacl-fallback-policy=true\n"
                             "[MediaExport]\nenabled=" + (server ? "true" : "false")
                           + "\ntitle=qrn-rygel-server\nuris=" + dir
                           + "/media\nextract-metadata=true\nmonitor-changes=false\nvirtual-folders=true\n"
                             "[Playbin]\nenabled=" + (server ? "false" : "true")
                           + "\ntitle=qrn-rygel-renderer\naudio-sink=fakesink sync=true\nvideo-sink=fakesink\n"
                             "[Tracker3]\nenabled=false\n[Tracker]\nenabled=false\n[LMS]\nenabled=false\n"
                             "[GstLaunch]\nenabled=false\n[MPRIS]\nenabled=false\n[External]\nenabled=false\n"
                             "[Ruih]\nenabled=false\n");
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"dbus-run-session", "--", "rygel", "-n", m_Pair->vethB(), "-p", std::to_string(kPort)}),
            {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_CACHE_HOME=" + dir + "/cache",
             "XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir + "/run"},
            dir + "/rygel.out", dir + "/rygel.out"));
        // rygel makes up the device's UUID and writes the description it
        // serves under the config folder; its URL is http://HOST:PORT/UUID.xml.
        // On a loaded 2-core machine its start took over 20 s.
        std::string uuid;
        ASSERT_TRUE(waitUntil([&] {
            std::string description = readWholeFile(dir + "/config/Rygel/" + plugin + ".xml");
            size_t udn = description.find("<UDN>uuid:");
            size_t end = description.find("</UDN>", udn);
            if (udn != std::string::npos && end != std::string::npos) {
                uuid = description.substr(udn + 10, end - udn - 10);
            }
            return !uuid.empty();
        }, 60000)) << readWholeFile(dir + "/rygel.out");
        m_Location = "http://" + m_Pair->addressB() + ":" + std::to_string(kPort) + "/" + uuid + ".xml";
        const std::string probe = server ? "ContentDirectory GetSystemUpdateID" : "AVTransport GetTransportInfo InstanceID=0";
        ASSERT_TRUE(waitUntil([&] { return tool("invoke " + m_Location + " " + probe).status == 0; }, 60000))
            << readWholeFile(dir + "/rygel.out");
    }
};

class RygelServerTest : public RygelTest {
protected:
    void SetUp() override { startRygel("MediaExport"); }
};

TEST_F(RygelServerTest, BrowsePagesAndFaults)
{
    EXPECT_EQ(1u, expectRootListing().count("Files & Folders"));

    // "Files & Folders" holds the shared folder, which holds the tones
    // once rygel has read them all (it extracts in the background).
    std::string folder = childId("Filesystem", "media");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(waitUntil([&] { return rows(tool("browse " + m_Location + " " + quote(folder)).out).size() == 5; },
                          20000));
    expectConsistentPages(folder, 5, "http://" + m_Pair->addressB() + ":" + std::to_string(kPort) + "/");
    expectNoSuchObject();
    expectSystemUpdateId();
}

class RygelRendererTest : public RygelTest {
protected:
    void SetUp() override { startRygel("Playbin"); }
};

TEST_F(RygelRendererTest, TransportVolumeAndConnections)
{
    Outcome scpd = tool("scpd " + m_Location + " RenderingControl");
    ASSERT_EQ(0, scpd.status) << scpd.err;
    EXPECT_TRUE(xmllintAccepts(scpd.out)) << scpd.out;
    EXPECT_NE(std::string::npos, scpd.out.find("<name>Volume</name>"));

    ASSERT_EQ(0, invoke("RenderingControl", "SetVolume", "InstanceID=0 Channel=Master DesiredVolume=37").status);
    EXPECT_EQ("37", values(invoke("RenderingControl", "GetVolume", "InstanceID=0 Channel=Master").out)["CurrentVolume"]);
    ASSERT_EQ(0, invoke("RenderingControl", "SetMute", "InstanceID=0 Channel=Master DesiredMute=1").status);
    EXPECT_EQ("1", values(invoke("RenderingControl", "GetMute", "InstanceID=0 Channel=Master").out)["CurrentMute"]);

    const std::string uri = serveTone(60);
    ASSERT_FALSE(uri.empty());
    expectPlayPauseStop(uri, m_Dir.path() + "/rygel.out");

    // An action rygel's AVTransport does not offer: its UPnP error reaches
    // the caller (exit 1), whatever code it picks.
    Outcome lacking = invoke("AVTransport", "GetDRMState", "InstanceID=0");
    EXPECT_EQ(1, lacking.status) << lacking.out;
    EXPECT_NE(std::string::npos, lacking.err.find("UPnP error ")) << lacking.err;

    Outcome protocols = invoke("ConnectionManager", "GetProtocolInfo", "");
    ASSERT_EQ(0, protocols.status) << protocols.err;
    EXPECT_NE(std::string::npos, values(protocols.out)["Sink"].find("http-get:*:audio/mpeg")) << protocols.out;
    Outcome ids = invoke("ConnectionManager", "GetCurrentConnectionIDs", "");
    ASSERT_EQ(0, ids.status) << ids.err;
    EXPECT_EQ(1u, values(ids.out).count("ConnectionIDs")) << ids.out;
}

}
}}}
