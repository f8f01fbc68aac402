// upnpctl against real peers we did not write: minidlna's ContentDirectory
// and ConnectionManager on loopback, and gmediarender's AVTransport,
// RenderingControl and ConnectionManager in a network namespace of the
// test's own (gmediarender cannot serve on loopback), with the tool run in
// the namespace joined to it. xmllint judges the documents.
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

class MiniDlnaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("minidlnad") || !installed("xmllint") || !installed("ffmpeg")) {
            GTEST_SKIP() << "minidlna, xmllint or ffmpeg is not installed";
        }
        runCommand("mkdir -p '" + m_Dir.path() + "/media' '" + m_Dir.path() + "/work'");
        makeTones(m_Dir.path() + "/media", 5, 1);
        m_Server.reset(new MiniDlna(m_Dir.path() + "/media", m_Dir.path() + "/work"));
        ASSERT_TRUE(m_Server->isUp());
        ASSERT_FALSE(m_Server->findItemPath("tone4.mp3", 15000).empty());
        m_Location = "http://127.0.0.1:" + std::to_string(m_Server->getPort()) + "/rootDesc.xml";
    }
    Outcome tool(const std::string& args) { return run(kTool + " " + args, m_Dir.path() + "/err"); }
    Outcome invoke(const std::string& service, const std::string& action, const std::string& args)
    {
        return tool("invoke " + m_Location + " " + service + " " + action + " " + args);
    }
    // The Result of a Browse of `id` from `from`, `count` children, as a file.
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

    TempDir m_Dir;
    std::unique_ptr<MiniDlna> m_Server;
    std::string m_Location;
};

TEST_F(MiniDlnaTest, BrowsePagesAndFaults)
{
    Outcome root = tool("browse " + m_Location + " 0");
    ASSERT_EQ(0, root.status) << root.err;
    std::set<std::string> titles;
    for (const auto& row : rows(root.out)) {
        ASSERT_EQ(4u, row.size()) << root.out;
        EXPECT_EQ(0u, row[1].find("object.container")) << root.out;
        titles.insert(row[2]);
    }
    EXPECT_EQ(1u, titles.count("Music")) << root.out;

    // The raw Result is DIDL-Lite that xmllint accepts.
    Outcome raw = tool("invoke " + m_Location + " ContentDirectory Browse ObjectID=0 BrowseFlag=BrowseDirectChildren "
                       "Filter='*' StartingIndex=0 RequestedCount=0 SortCriteria= --raw Result");
    ASSERT_EQ(0, raw.status) << raw.err;
    EXPECT_NE(std::string::npos, raw.out.find("<DIDL-Lite"));
    EXPECT_TRUE(xmllintAccepts(raw.out)) << raw.out;

    // All five tracks through pages of two: counts agree with the documents,
    // TotalMatches stays, the pages add up to the whole listing.
    std::string allMusic;
    for (const auto& row : rows(tool("browse " + m_Location + " 1").out)) {
        if (row.size() == 4 && row[2] == "All Music") {
            allMusic = row[0];
        }
    }
    ASSERT_FALSE(allMusic.empty());
    Outcome whole = tool("browse " + m_Location + " " + quote(allMusic));
    ASSERT_EQ(5u, rows(whole.out).size()) << whole.out;
    std::string paged;
    uint32_t sum = 0;
    for (int from = 0; from < 6; from += 2) {
        auto page = values(browsePage(allMusic, from, 2).out);
        uint32_t returned = std::stoul(page["NumberReturned"]);
        EXPECT_EQ("5", page["TotalMatches"]);
        EXPECT_EQ(from < 4 ? 2u : 1u, returned);
        sum += returned;
        Outcome listed = tool("browse " + m_Location + " " + quote(allMusic) + " " + std::to_string(from) + " 2");
        EXPECT_EQ(returned, rows(listed.out).size());
        paged += listed.out;
    }
    EXPECT_EQ(5u, sum);
    EXPECT_EQ(whole.out, paged);
    for (const auto& row : rows(whole.out)) {
        EXPECT_EQ("object.item.audioItem.musicTrack", row[1]);
        EXPECT_EQ(0u, row[3].find("http://127.0.0.1:")) << row[3];
    }

    Outcome bogus = tool("browse " + m_Location + " no-such-object");
    EXPECT_EQ(1, bogus.status);
    EXPECT_NE(std::string::npos, bogus.err.find("UPnP error 701")) << bogus.err;
}

TEST_F(MiniDlnaTest, SearchSystemUpdateIdAndConnectionManager)
{
    Outcome id = invoke("ContentDirectory", "GetSystemUpdateID", "");
    ASSERT_EQ(0, id.status) << id.err;
    auto idValues = values(id.out);
    ASSERT_EQ(1u, idValues.count("Id")) << id.out;
    EXPECT_NO_THROW(std::stoul(idValues["Id"]));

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

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("gmediarender") || !installed("xmllint") || !installed("ffmpeg")) {
            GTEST_SKIP() << "gmediarender, xmllint or ffmpeg is not installed";
        }
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp()) {
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        }
        runCommand("mkdir -p '" + m_Dir.path() + "/media'");
        makeTones(m_Dir.path() + "/media", 1, 60);
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer", "-u", kRendererUuid, "-p",
                         "49494", "--gstout-audiopipe", "fakesink sync=true", "--logfile=stdout"}),
            {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
        m_Peers.emplace_back(new ChildProcess(
            m_Pair->inB({"python3", "-m", "http.server", "8088", "--bind", m_Pair->addressB(), "--directory",
                         m_Dir.path() + "/media"}),
            {}, m_Dir.path() + "/http.out", m_Dir.path() + "/http.out"));
        m_Location = "http://" + m_Pair->addressB() + ":49494/description.xml";
        // The renderer fetches the track once: the file server must answer
        // before the first Play.
        ASSERT_TRUE(waitUntil([&] {
            return runCommand(m_Pair->shellInA("curl -s -o /dev/null -w '%{http_code}' -m 2 http://"
                                               + m_Pair->addressB() + ":8088/tone0.mp3")) == "200";
        }, 20000));
        ASSERT_TRUE(waitUntil([&] { return tool("invoke " + m_Location + " AVTransport GetTransportInfo "
                                                "InstanceID=0").status == 0; }, 20000))
            << readWholeFile(m_Dir.path() + "/gmediarender.out");
    }
    void TearDown() override
    {
        m_Peers.clear();
        m_Pair.reset();
    }
    Outcome tool(const std::string& args)
    {
        return run("timeout 60 " + m_Pair->shellInA(kTool + " " + args), m_Dir.path() + "/err");
    }
    Outcome invoke(const std::string& service, const std::string& action, const std::string& args)
    {
        return tool("invoke " + m_Location + " " + service + " " + action + " " + args);
    }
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
    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
    std::string m_Location;
};

TEST_F(RendererTest, VolumeRangeFromTheDescriptionAndVolumeControl)
{
    Outcome scpd = tool("scpd " + m_Location + " RenderingControl");
    ASSERT_EQ(0, scpd.status) << scpd.err;
    writeWholeFile(m_Dir.path() + "/rc.xml", scpd.out);
    EXPECT_EQ(0, run("xmllint --noout " + m_Dir.path() + "/rc.xml", m_Dir.path() + "/xmllint.err").status) << scpd.out;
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
    const std::string uri = "http://" + m_Pair->addressB() + ":8088/tone0.mp3";
    Outcome set = invoke("AVTransport", "SetAVTransportURI", "InstanceID=0 CurrentURI=" + uri + " CurrentURIMetaData=");
    ASSERT_EQ(0, set.status) << set.err;
    Outcome play = transition("Play", "InstanceID=0 Speed=1");
    ASSERT_EQ(0, play.status) << play.err << readWholeFile(m_Dir.path() + "/gmediarender.out");
    EXPECT_TRUE(waitUntil([&] { return transportState() == "PLAYING"; }, 10000)) << transportState();
    auto position = values(invoke("AVTransport", "GetPositionInfo", "InstanceID=0").out);
    EXPECT_EQ(uri, position["TrackURI"]);
    EXPECT_EQ(1u, position.count("RelTime"));
    EXPECT_EQ(1u, position.count("AbsCount"));

    Outcome pause = transition("Pause", "InstanceID=0");
    ASSERT_EQ(0, pause.status) << pause.err << readWholeFile(m_Dir.path() + "/gmediarender.out");
    EXPECT_TRUE(waitUntil([&] { return transportState() == "PAUSED_PLAYBACK"; }, 10000)) << transportState();
    Outcome stop = transition("Stop", "InstanceID=0");
    ASSERT_EQ(0, stop.status) << stop.err;
    EXPECT_TRUE(waitUntil([&] { return transportState() == "STOPPED"; }, 10000)) << transportState();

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

}
}}}
