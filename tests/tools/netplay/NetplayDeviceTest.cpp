// The unit's renderer device seen from a peer network namespace: netplay
// announces it in one namespace of the test's own; in the other, curl,
// xmllint and python's XML parser read its descriptions, curl subscribes to
// its services' events, a churn of subscriptions from other hosts there
// comes and goes (subscribe_churn.py), and a plain SOAP client asks the
// device-status service about gmediarender, which runs there too.
#include <gtest/gtest.h>

#include <chrono>

#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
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
const std::string SLOW_READERS = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/slow_readers.py";
const std::string CHURN = std::string(QRN_SOURCE_DIR) + "/tests/tools/netplay/subscribe_churn.py";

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

// The number of open descriptors of a process, -1 when it is gone.
int countDescriptors(pid_t pid)
{
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (readdir(folder) != nullptr)
        ++count;
    closedir(folder);
    return count - 2;    // "." and ".."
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

    // netplay in namespace A with the unit's hardware address, taking the
    // steps given first and then serving for two minutes or until the test
    // ends.
    void startNetplay(bool allApps, const std::vector<std::string>& options = {},
                      const std::vector<std::string>& steps = {})
    {
        std::vector<std::string> argv = {"env", "QRN_ROOT=" + m_Root.path(), "QRN_LOG=1", NETPLAY};
        if (allApps)
            argv.push_back("--allapps");
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string& word : {std::string("--address"), m_Pair->addressA(), std::string("--mac"),
                                        std::string("0a1b2c3d4e5f")})
            argv.push_back(word);
        argv.insert(argv.end(), steps.begin(), steps.end());
        argv.push_back("wait");
        argv.push_back("120000");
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

    // The fake server "slow-cds" in namespace B, whose folder "c" never
    // ends: 20 new tracks per window, a total of 4294967295, each answer 1 s
    // late. Its output lists the Browse requests it got.
    void startSlowServer()
    {
        m_Processes.emplace_back(
            new ChildProcess(m_Pair->inB({"python3", FAKE_SERVER, m_Pair->addressB(), "8300", "slow-cds"}), {},
                             m_Dir.path() + "/fake.err", m_Dir.path() + "/fake.out"));
    }
    // The windows of "c" the slow server was asked for so far.
    size_t slowWindows()
    {
        std::istringstream lines(runCommand("cat " + m_Dir.path() + "/fake.out"));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.rfind("browse c ", 0) == 0 && line.size() > 3 && line.compare(line.size() - 3, 3, " 20") == 0;
        return n;
    }
    // Waits until no window of "c" came for 5 s (at most 90 s from `from`):
    // the time from `from` to the last window seen and the number of
    // windows then.
    std::pair<int64_t, size_t> awaitWalkEnd(std::chrono::steady_clock::time_point from)
    {
        auto lastWindowAt = std::chrono::steady_clock::now();
        size_t seen = slowWindows();
        while (std::chrono::steady_clock::now() - lastWindowAt < std::chrono::seconds(5) &&
               std::chrono::steady_clock::now() - from < std::chrono::seconds(90)) {
            runCommand("sleep 0.2");
            if (slowWindows() != seen) {
                seen = slowWindows();
                lastWindowAt = std::chrono::steady_clock::now();
            }
        }
        return {std::chrono::duration_cast<std::chrono::milliseconds>(lastWindowAt - from).count(), seen};
    }
    // A cast of item "zzz" of "c", which the walk looking for it never finds.
    std::string castIntoC() const
    {
        return "CurrentURI=dlna-playcontainer://uuid%3Afa4e0000-0000-4000-8000-00000000f00d"
               "?sid=urn%3Aupnp-org%3AserviceId%3AContentDirectory&cid=c&fid=zzz&fii=0";
    }
    // Casts into "c" once a second until the walk asks for its windows (the
    // server is known once its NOTIFYs arrived).
    bool startWalkIntoC()
    {
        for (int round = 0; round < 60 && slowWindows() < 2; ++round) {
            avt("SetAVTransportURI", {castIntoC(), "CurrentURIMetaData="});
            runCommand("sleep 1");
        }
        return slowWindows() >= 2;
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

// A walk through the slow server's endless folder looking for an item it
// never holds holds the network worker. A plain cast and Play then go
// ahead of it and play at once; a walk left alone ends at the work limit
// (20 s here) and no Browse follows.
TEST_F(NetplayDeviceTest, CastGoesAheadOfAWalkThroughAnEndlessFolder)
{
    if (!installed("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string peer = m_Dir.path() + "/peer";
    runCommand("mkdir -p '" + peer + "' && ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=30 -y '" +
               peer + "/tone.mp3'");
    startSlowServer();
    m_Processes.emplace_back(new ChildProcess(m_Pair->inB({"python3", "-m", "http.server", "8397", "--bind",
                                                           m_Pair->addressB(), "--directory", peer}),
                                              {}, m_Dir.path() + "/files.err", m_Dir.path() + "/files.out"));
    startNetplay(false, {"--work-limit", "20000", "--out", m_Dir.path() + "/out.wav"});
    ASSERT_TRUE(waitForDevice()) << runCommand("cat " + m_Dir.path() + "/netplay.log | tail -20");
    ASSERT_TRUE(startWalkIntoC()) << runCommand("cat " + m_Dir.path() + "/fake.out");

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

    // A walk left alone asks for windows of "c" for about the work limit,
    // then stops for good (the track held before stays).
    avt("Stop");
    const size_t before = slowWindows();
    const auto walkAt = std::chrono::steady_clock::now();
    avt("SetAVTransportURI", {castIntoC(), "CurrentURIMetaData="});
    const auto walk = awaitWalkEnd(walkAt);
    EXPECT_GE(walk.second, before + 5) << runCommand("cat " + m_Dir.path() + "/fake.out");
    EXPECT_GE(walk.first, 15000) << runCommand("tail -60 " + m_Dir.path() + "/netplay.log");
    EXPECT_LT(walk.first, 30000);
    EXPECT_EQ("STOPPED", transportState());
}

// The application's listing of a server does not wait behind that walk
// either: the walk is cut short, the listing answers, and the walk goes on
// after it, within the same work limit in all.
TEST_F(NetplayDeviceTest, ListingGoesAheadOfAWalkThatThenGoesOn)
{
    startSlowServer();
    // The listing comes 10 s after the server is known: inside the walk,
    // which starts within a second or two of that and lasts 20 s.
    startNetplay(false, {"--work-limit", "20000"}, {"servers", "1", "60000", "wait", "10000", "ls", "/slow-cds"});
    ASSERT_TRUE(waitForDevice()) << runCommand("cat " + m_Dir.path() + "/netplay.log | tail -20");
    ASSERT_TRUE(startWalkIntoC()) << runCommand("cat " + m_Dir.path() + "/fake.out");
    const auto walkAt = std::chrono::steady_clock::now();
    const std::string out = m_Dir.path() + "/netplay.out";
    size_t windowsAtListing = 0;
    for (int round = 0; round < 300; ++round) {
        // The server's root lists its five folders but "videos".
        if (runCommand("grep -c '^entry' " + out + " 2>/dev/null").find("5") == 0) {
            windowsAtListing = slowWindows();
            break;
        }
        runCommand("sleep 0.1");
    }
    ASSERT_GT(windowsAtListing, 0u) << runCommand("cat " + out);
    const auto walk = awaitWalkEnd(walkAt);
    // Windows came after the listing: the walk went on rather than having
    // ended before it. It ended at its limit counted from its first start
    // (about 19 s from here), not afresh from the listing (about 29 s).
    EXPECT_GT(walk.second, windowsAtListing + 1) << runCommand("tail -60 " + m_Dir.path() + "/netplay.log");
    EXPECT_LT(walk.first, 24000);
    const std::string log = runCommand("cat " + m_Dir.path() + "/netplay.log");
    EXPECT_NE(std::string::npos, log.find("request kept")) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// One host keeps 40 connections, each pipelining the transport's description
// 400 times and reading it slowly through a small receive buffer, and
// reconnects whenever one is closed; GetTransportInfo from another host is
// answered promptly all the same.
TEST_F(NetplayDeviceTest, SlowReadersOfOneHostDoNotHoldTheServerFromAnother)
{
    startNetplay(false);
    ASSERT_TRUE(waitForDevice()) << netplayLog();
    const std::string& slow = m_Pair->addressB();
    const std::string other = slow.substr(0, slow.rfind('.')) + ".3";
    inB("ip addr add " + other + "/24 dev " + m_Pair->vethB());
    const std::vector<std::string> lines = linesOf(inB("python3 " + SLOW_READERS + " " + m_Pair->addressA() +
                                                       " 49101 /avt/info " + slow + " " + other + " 40 400 4 6 2>&1"));
    ASSERT_EQ(7u, lines.size()) << runCommand("tail -40 " + m_Dir.path() + "/netplay.log");
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(0u, lines[i].find("answer ")) << lines[i];
        // Answered within a few milliseconds when nobody else is there.
        EXPECT_LT(std::stod(lines[i].substr(7)), 5.0) << lines[i];
    }
    // The slow host had its connections, read answers and was refused
    // beyond its share: "slow CONNECTS REFUSED BYTES".
    std::istringstream totals(lines[6]);
    std::string word;
    size_t connects = 0, refused = 0, bytes = 0;
    totals >> word >> connects >> refused >> bytes;
    EXPECT_EQ("slow", word);
    EXPECT_GT(refused, 0u) << lines[6];
    EXPECT_GT(bytes, 100000u) << lines[6];
}

// Two hosts of the peer side subscribe to the three evented services in
// batches and unsubscribe once the initial events are under way, each with
// callback ports that listen but never accept (the ports stay open after the
// churn). An ordinary subscriber on a third host gets its initial event
// meanwhile and after; the unit's descriptors are back at their level soon
// after the churn, long before the NOTIFYs to those ports would have reached
// their time limits.
TEST_F(NetplayDeviceTest, SubscriptionChurnLeavesAnOrdinarySubscriberServed)
{
    startNetplay(false);
    ASSERT_TRUE(waitForDevice()) << netplayLog();
    const pid_t unit = m_Processes.back()->pid();
    ASSERT_NE(std::string::npos, runCommand("readlink /proc/" + std::to_string(unit) + "/exe").find("netplay"));
    const std::string subnet = m_Pair->addressB().substr(0, m_Pair->addressB().rfind('.') + 1);
    std::vector<std::string> hosts;
    for (const char* last : {"3", "4", "5"}) {
        hosts.push_back(subnet + last);
        runCommand("ip -n " + m_Pair->inB({})[3] + " addr add " + hosts.back() + "/24 dev " + m_Pair->vethB());
    }
    const int before = countDescriptors(unit);

    ChildProcess driver(m_Pair->inB({"python3", CHURN, m_Base, "--churn", hosts[0], "--churn", hosts[1], "--probe",
                                     hosts[2], "--seconds", "5", "--after", "4", "--hold", "15", "--wait", "0.5"}),
                        {}, m_Dir.path() + "/churn.err");
    std::vector<std::string> lines;
    std::string line;
    while (driver.readLine(line, 60000) && line != "churn ended")
        lines.push_back(line);
    ASSERT_EQ("churn ended", line) << qrn::test::readFile(m_Dir.path() + "/churn.err");
    int descriptors = -1;
    EXPECT_TRUE(qrn::test::eventually([&] { return (descriptors = countDescriptors(unit)) <= before + 16; }, 10))
        << descriptors << " descriptors, " << before << " before the churn";
    while (driver.readLine(line, 60000))
        lines.push_back(line);
    EXPECT_EQ(0, driver.wait(10000));

    int churned = 0, during = 0, after = 0;
    for (const std::string& entry : lines) {
        std::vector<std::string> words;
        std::istringstream parts(entry);
        for (std::string word; parts >> word;)
            words.push_back(word);
        if (words.size() == 8 && words[0] == "churn") {
            EXPECT_EQ("0", words[5]) << entry;    // none refused
            churned += std::stoi(words[3]);
        } else if (words.size() == 3 && words[0] == "probe") {
            (words[1] == "during" ? during : after) += 1;
            EXPECT_TRUE(words[2] != "none" && std::stod(words[2]) < 10) << entry;
        }
    }
    EXPECT_GE(churned, 200) << qrn::test::joinedLines(lines);
    EXPECT_GE(during, 1) << qrn::test::joinedLines(lines);
    EXPECT_GE(after, 1) << qrn::test::joinedLines(lines);
}
