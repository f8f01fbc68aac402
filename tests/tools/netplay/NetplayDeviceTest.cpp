// The unit's renderer device seen from a peer network namespace: netplay
// announces it in one namespace of the test's own; in the other, curl,
// xmllint and python's XML parser read its descriptions, curl subscribes to
// its services' events, and a plain SOAP client asks the device-status
// service about gmediarender, which runs there too.
#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/netplay/NetplayProgram.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"

using qrn::media::upnp::test::runCommand;
using qrn::test::ChildProcess;
using qrn::test::TempDir;
using qrn::tools::test::NetnsPair;

namespace {

using qrn::test::NETPLAY;
const std::string SOAP_CLIENT = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/soap_client.py";
const std::string SCPD_SUMMARY = std::string(QRN_SOURCE_DIR) + "/tests/app/media/network/scpd_summary.py";
const std::string DS = "urn:autoveld-de:service:X_AVD_DeviceStatus:1";
const std::string AVT = "urn:schemas-upnp-org:service:AVTransport:3";
const std::string FAKE_SERVER = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/fake_media_server.py";
const std::string RENDERER_UUID = "11112222-3333-4444-5555-666677778888";

bool installed(const char* program)
{
    return !runCommand(std::string("command -v ") + program).empty();
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The device description's UDN and services as python's XML parser reads
// them: "UDN" and one "TYPE ID SCPD CONTROL EVENT" line per service.
const char* const DEVICE_SUMMARY =
    "import sys, urllib.request, xml.etree.ElementTree as E\n"
    "n = '{urn:schemas-upnp-org:device-1-0}'\n"
    "d = E.fromstring(urllib.request.urlopen(sys.argv[1], timeout=10).read()).find(n + 'device')\n"
    "print(d.findtext(n + 'UDN'))\n"
    "for s in d.iter(n + 'service'):\n"
    "    print(' '.join(s.findtext(n + f) for f in ('serviceType', 'serviceId', 'SCPDURL', 'controlURL',"
    " 'eventSubURL')))\n";

class NetplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"curl", "xmllint", "python3"})
            if (!installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp())
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        m_Base = "http://" + m_Pair->addressA() + ":49101";
    }
    void TearDown() override
    {
        m_Processes.clear();
        m_Pair.reset();
    }

    // netplay in namespace A with the unit's hardware address, serving for
    // two minutes or until the test ends.
    void startNetplay(bool allApps, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv = {"env", "QRN_ROOT=" + m_Root.path(), "QRN_LOG=1", NETPLAY};
        if (allApps)
            argv.push_back("--allapps");
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string& word : {std::string("--address"), m_Pair->addressA(), std::string("--mac"),
                                        std::string("0a1b2c3d4e5f"), std::string("wait"), std::string("120000")})
            argv.push_back(word);
        m_Processes.emplace_back(
            new ChildProcess(m_Pair->inA(argv), {}, m_Dir.path() + "/netplay.log", m_Dir.path() + "/netplay.out"));
    }

    void startGmediarender()
    {
        m_Processes.emplace_back(new ChildProcess(
            m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer", "-u", RENDERER_UUID, "-p",
                         "49494", "--gstout-audiopipe", "fakesink sync=true"}),
            {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
    }

    // A shell command run in namespace B; its standard output.
    std::string inB(const std::string& command)
    {
        std::string line;
        for (const std::string& word : m_Pair->inB({"sh", "-c", command}))
            line += quoted(word) + " ";
        return runCommand(line);
    }

    // Polls until the device description answers with the UDN (30 s).
    bool waitForDevice()
    {
        for (int round = 0; round < 150; ++round)
            if (inB("curl -s -m 2 " + m_Base + "/info 2>/dev/null").find("<UDN>") != std::string::npos)
                return true;
            else
                runCommand("sleep 0.2");
        return false;
    }

    // The HTTP status of a SUBSCRIBE from namespace B with that callback.
    std::string subscribe(const std::string& path, const std::string& callback)
    {
        return inB("curl -s -m 5 -o /dev/null -w '%{http_code}' -X SUBSCRIBE -H 'CALLBACK: <" + callback +
                   ">' -H 'NT: upnp:event' -H 'TIMEOUT: Second-300' " + m_Base + path + " 2>/dev/null");
    }

    // One AVTransport action from namespace B; the client's lines.
    std::string avt(const std::string& action, const std::vector<std::string>& arguments = {})
    {
        std::string command = "python3 " + SOAP_CLIENT + " " + m_Base + "/avt/action " + AVT + " " + action +
                              " InstanceID=0";
        for (const std::string& argument : arguments)
            command += " " + quoted(argument);
        return inB(command + " 2>&1");
    }
    std::string transportState()
    {
        const std::string out = avt("GetTransportInfo");
        const size_t at = out.find("CurrentTransportState\t");
        return at == std::string::npos ? out : out.substr(at + 22, out.find('\n', at) - at - 22);
    }

    std::string query(const std::string& deviceId)
    {
        return inB("python3 " + SOAP_CLIENT + " " + m_Base + "/ds/action " + DS + " QueryDeviceStatus " +
                   quoted("DeviceID=" + deviceId) + " 2>&1");
    }

    // Polls the query until it answers `status` (60 s).
    bool waitForStatus(const std::string& deviceId, const std::string& status)
    {
        for (int round = 0; round < 120; ++round)
            if (query(deviceId) == "Status\t" + status + "\n")
                return true;
            else
                runCommand("sleep 0.5");
        return false;
    }

    std::string netplayLog() { return runCommand("cat " + m_Dir.path() + "/netplay.log"); }

    TempDir m_Dir;
    TempDir m_Root;
    std::unique_ptr<NetnsPair> m_Pair;
    std::vector<std::unique_ptr<ChildProcess>> m_Processes;
    std::string m_Base;
};

}

TEST_F(NetplayDeviceTest, DescriptionsAndSubscriptionsFromAPeer)
{
    startNetplay(false);
    ASSERT_TRUE(waitForDevice()) << netplayLog();

    EXPECT_EQ(std::vector<std::string>({
                  "uuid:00000000-0000-1000-8000-0A1B2C3D4E5F",
                  "urn:schemas-upnp-org:service:AVTransport:3 urn:upnp-org:serviceId:AVTransport /avt/info "
                  "/avt/action /avt/event",
                  "urn:schemas-upnp-org:service:ConnectionManager:3 urn:upnp-org:serviceId:ConnectionManager "
                  "/cm/info /cm/action /cm/event",
                  "urn:schemas-upnp-org:service:RenderingControl:3 urn:upnp-org:serviceId:RenderingControl "
                  "/rc/info /rc/action /rc/event",
                  "urn:autoveld-de:service:X_AVD_DeviceStatus:1 urn:autoveld-de:serviceId:X_AVD_DeviceStatus "
                  "/ds/info /ds/action /ds/event",
              }),
              linesOf(inB("python3 -c " + quoted(DEVICE_SUMMARY) + " " + m_Base + "/info")));
    for (const char* path : {"/info", "/avt/info", "/cm/info", "/rc/info", "/ds/info"})
        EXPECT_EQ("well-formed\n",
                  inB("curl -s -m 5 " + m_Base + path + " | xmllint --noout - 2>&1 && echo well-formed"))
            << path;

    // The transport's description: 41 variables with only LastChange
    // evented, and its 15 actions in order.
    const std::vector<std::string> avt = linesOf(inB("python3 " + SCPD_SUMMARY + " " + m_Base + "/avt/info"));
    std::vector<std::string> evented, actions;
    size_t variables = 0;
    for (const std::string& line : avt) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields[0] == "variable") {
            ++variables;
            if (fields[3] == "yes")
                evented.push_back(fields[1]);
        } else if (fields[0] == "action") {
            actions.push_back(fields[1]);
        }
    }
    EXPECT_EQ(41u, variables);
    EXPECT_EQ(std::vector<std::string>{"LastChange"}, evented);
    EXPECT_EQ(std::vector<std::string>({"SetAVTransportURI", "GetMediaInfo", "GetMediaInfo_Ext", "GetTransportInfo",
                                        "GetPositionInfo", "GetDeviceCapabilities", "GetTransportSettings", "Stop",
                                        "Play", "Pause", "Seek", "Next", "Previous", "SetStaticPlaylist",
                                        "GetPlaylistInfo"}),
              actions);

    // Nobody listens at the callbacks; the subscriptions are taken anyway.
    const std::string own = "http://" + m_Pair->addressB() + ":5999/event";
    for (const char* path : {"/avt/event", "/cm/event", "/rc/event"})
        EXPECT_EQ("200", subscribe(path, own)) << path;
    const std::string refused = subscribe("/ds/event", own);
    EXPECT_NE("200", refused);
    EXPECT_NE("000", refused);
    EXPECT_EQ("412", subscribe("/cm/event", "http://10.77.0.1:5999/event"));
    EXPECT_EQ("412", subscribe("/avt/event", "http://" + m_Pair->addressA() + ":5999/event"));
}

// gmediarender's UDN is a known renderer only once the renderer list holds
// it, which it does under --allapps.
TEST_F(NetplayDeviceTest, DeviceStatusKnowsGmediarenderUnderAllApps)
{
    if (!installed("gmediarender"))
        GTEST_SKIP() << "gmediarender is not installed";
    startGmediarender();
    startNetplay(true);
    ASSERT_TRUE(waitForDevice()) << netplayLog();
    EXPECT_TRUE(waitForStatus("uuid:" + RENDERER_UUID, "1")) << query("uuid:" + RENDERER_UUID) << netplayLog();
    EXPECT_EQ("Status\t1\n", query(RENDERER_UUID));
    EXPECT_EQ("Status\t0\n", query("UUID:" + RENDERER_UUID));
    EXPECT_NE(std::string::npos, netplayLog().find("device list entry: 'uuid:" + RENDERER_UUID + "'"));

    // gmediarender says byebye when it ends; the list is empty then.
    m_Processes.front()->terminate();
    EXPECT_TRUE(waitForStatus(RENDERER_UUID, "0")) << netplayLog();
    EXPECT_NE(std::string::npos, netplayLog().find("device list now empty"));
}

TEST_F(NetplayDeviceTest, DeviceStatusIgnoresGmediarenderWithoutAllApps)
{
    if (!installed("gmediarender"))
        GTEST_SKIP() << "gmediarender is not installed";
    startGmediarender();
    startNetplay(false);
    ASSERT_TRUE(waitForDevice()) << netplayLog();
    // Long enough for the --allapps case to list it several times over.
    runCommand("sleep 8");
    EXPECT_EQ("Status\t0\n", query("uuid:" + RENDERER_UUID));
    EXPECT_EQ("Status\t0\n", query(RENDERER_UUID));
}

// A server whose folder "c" never ends (20 new tracks per window, a total
// of 4294967295, each answer 1 s late) and never holds the item a cast
// names: the walk that looks for it holds the network worker. A plain cast
// and Play then go ahead of it and play at once; a walk left alone ends at
// the work limit (20 s here), with no track, and no Browse follows.
TEST_F(NetplayDeviceTest, CastGoesAheadOfAWalkThroughAnEndlessFolder)
{
    if (!installed("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string peer = m_Dir.path() + "/peer";
    runCommand("mkdir -p '" + peer + "' && ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=30 -y '" +
               peer + "/tone.mp3'");
    const std::string browses = m_Dir.path() + "/fake.out";
    m_Processes.emplace_back(new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "slow-cds"}),
                                              {}, m_Dir.path() + "/fake.err", browses));
    m_Processes.emplace_back(new ChildProcess(m_Pair->inB({"python3", "-m", "http.server", "8397", "--bind",
                                                           m_Pair->addressB(), "--directory", peer}),
                                              {}, m_Dir.path() + "/files.err", m_Dir.path() + "/files.out"));
    startNetplay(false, {"--work-limit", "20000", "--out", m_Dir.path() + "/out.wav"});
    ASSERT_TRUE(waitForDevice()) << runCommand("cat " + m_Dir.path() + "/netplay.log | tail -20");
    const std::string cast = "CurrentURI=dlna-playcontainer://uuid%3Afa4e0000-0000-4000-8000-00000000f00d"
                             "?sid=urn%3Aupnp-org%3AserviceId%3AContentDirectory&cid=c&fid=zzz&fii=0";
    auto windows = [&] {
        const std::string text = runCommand("cat " + browses);
        size_t n = 0;
        for (size_t at = text.find("browse c "); at != std::string::npos; at = text.find("browse c ", at + 1))
            ++n;
        return n;
    };
    // The server is known once its NOTIFYs arrived: cast until the walk runs.
    for (int round = 0; round < 60 && windows() < 2; ++round) {
        avt("SetAVTransportURI", {cast, "CurrentURIMetaData="});
        runCommand("sleep 1");
    }
    ASSERT_GE(windows(), 2u) << runCommand("cat " + browses);

    const auto castAt = std::chrono::steady_clock::now();
    avt("SetAVTransportURI", {"CurrentURI=http://" + m_Pair->addressB() + ":8397/tone.mp3", "CurrentURIMetaData="});
    avt("Play", {"Speed=1"});
    std::string state;
    for (int round = 0; round < 100 && state != "PLAYING"; ++round) {
        state = transportState();
        if (state != "PLAYING")
            runCommand("sleep 0.1");
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - castAt).count();
    EXPECT_EQ("PLAYING", state) << runCommand("tail -40 " + m_Dir.path() + "/netplay.log");
    // Waiting behind the walk would have taken most of its 20 s.
    EXPECT_LT(tookMs, 12000);

    avt("Stop");
    const size_t before = windows();
    avt("SetAVTransportURI", {cast, "CurrentURIMetaData="});
    const auto walkAt = std::chrono::steady_clock::now();
    for (int round = 0; round < 100 && windows() < before + 2; ++round)
        runCommand("sleep 0.2");
    ASSERT_GE(windows(), before + 2);
    for (int round = 0; round < 200 && transportState() == "TRANSITIONING"; ++round)
        runCommand("sleep 0.2");
    const auto walkMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - walkAt).count();
    EXPECT_NE("TRANSITIONING", transportState());
    EXPECT_GE(walkMs, 15000);
    EXPECT_LT(walkMs, 35000);
    const size_t ended = windows();
    runCommand("sleep 3");
    EXPECT_EQ(ended, windows());
}
