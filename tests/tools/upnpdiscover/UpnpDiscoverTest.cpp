// The discovery tool end to end: in a network namespace of its own it must
// find minidlna and gmediarender running in another one, agree with GSSDP on
// their LOCATION and USN, resolve their service URLs so that the service
// descriptions can be fetched, drop a server that says byebye, and drop
// devices whose description is too large. A loopback variant runs where
// namespaces cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"

using namespace qrn::media::upnp::test;
using qrn::tools::test::NetnsPair;

namespace {

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/upnpdiscover";
const std::string kScripts = std::string(QRN_SOURCE_DIR) + "/tests/tools/upnpdiscover/";
const std::string kMiniDlnaUuid = "4d696e69-444c-164e-9d41-0123456789ab";
const std::string kRendererUuid = "1b2c3d4e-0000-1111-2222-333344445555";

struct Service {
    std::string type, id, scpd, control, event;
};

struct Record {
    std::string label;
    uint32_t key = 0;
    std::string state;
    bool embedded = false;
    std::string location, udn, name, type;
    std::vector<Service> services;
};

// The value of "name=" in a line of blank-separated fields, up to the next
// blank (for "name", up to the closing double quote).
std::string field(const std::string& line, const std::string& name)
{
    std::string marker = " " + name + "=";
    size_t start = line.find(marker);
    if (start == std::string::npos) {
        return std::string();
    }
    start += marker.size();
    if (line.compare(start, 1, "\"") == 0) {
        ++start;
        return line.substr(start, line.find('"', start) - start);
    }
    return line.substr(start, line.find(' ', start) - start);
}

// The tool's record lines with their service lines, in output order:
// "<label> <key>.<generation> state=... [embedded] location=... udn=...
// name="..." type=...", then "  service <key> type=... id=... scpd=...
// control=... event=...".
std::vector<Record> parseRecords(const std::string& output)
{
    std::vector<Record> records;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 10, "  service ") == 0 && !records.empty()) {
            records.back().services.push_back(Service{field(line, "type"), field(line, "id"), field(line, "scpd"),
                                                      field(line, "control"), field(line, "event")});
            continue;
        }
        std::istringstream words(line);
        Record r;
        char dot = 0;
        uint32_t generation = 0;
        if (!(words >> r.label >> r.key >> dot >> generation) || dot != '.' || field(line, "state").empty()) {
            continue;
        }
        r.state = field(line, "state");
        r.embedded = line.find(" embedded ") != std::string::npos;
        r.location = field(line, "location");
        r.udn = field(line, "udn");
        r.name = field(line, "name");
        r.type = field(line, "type");
        records.push_back(r);
    }
    return records;
}

// The final table's root records by UDN.
std::map<std::string, Record> finalRoots(const std::string& output)
{
    std::map<std::string, Record> roots;
    for (const auto& r : parseRecords(output)) {
        if (r.label == "final" && !r.embedded) {
            roots[r.udn] = r;
        }
    }
    return roots;
}

bool hasService(const Record& record, const std::string& type)
{
    for (const auto& s : record.services) {
        if (s.type == type) {
            return true;
        }
    }
    return false;
}

// "http://host:port/" of a URL.
std::string authorityOf(const std::string& url)
{
    if (url.compare(0, 7, "http://") != 0) {
        return std::string();
    }
    size_t slash = url.find('/', 7);
    return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits (at most timeoutMs) until the tool's output file holds a record
// line with that label and UDN; its key then.
bool waitForRecord(const std::string& file, const std::string& label, const std::string& udn, int timeoutMs,
                   uint32_t* key = nullptr)
{
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        for (const auto& r : parseRecords(readWholeFile(file))) {
            if (r.label == label && r.udn == udn) {
                if (key != nullptr) {
                    *key = r.key;
                }
                return true;
            }
        }
        sleepMs(100);
    }
    return false;
}

// The tool printed a record line with that label and UDN.
bool printed(const std::string& output, const std::string& label, const std::string& udn)
{
    for (const auto& r : parseRecords(output)) {
        if (r.label == label && r.udn == udn) {
            return true;
        }
    }
    return false;
}

// A device whose description failed: seen (new, or already gone when the
// tool looked), never usable, and at the end gone or waiting for its host's
// back-off.
void expectDropped(const std::string& output, const std::string& udn)
{
    EXPECT_TRUE(printed(output, "new", udn) || printed(output, "gone", udn)) << udn << "\n" << output;
    EXPECT_FALSE(printed(output, "usable", udn)) << udn << "\n" << output;
    auto roots = finalRoots(output);
    EXPECT_TRUE(roots.count(udn) == 0 || roots[udn].state == "new") << udn << "\n" << output;
}

bool waitForRemoval(const std::string& file, uint32_t key, int timeoutMs)
{
    std::string line = "removed " + std::to_string(key) + "\n";
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        std::string text = readWholeFile(file);
        if (text.compare(0, line.size(), line) == 0 || text.find("\n" + line) != std::string::npos) {
            return true;
        }
        sleepMs(100);
    }
    return false;
}

std::unique_ptr<ChildProcess> fakeDevice(const std::vector<std::string>& prefix, const std::string& address,
                                         uint16_t port, const std::string& uuid, size_t size, const std::string& log,
                                         const std::string& name = "")
{
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {std::string("/usr/bin/python3"), kScripts + "fake_device.py", address,
                                 std::to_string(port), uuid, std::to_string(size)}) {
        argv.push_back(a);
    }
    if (!name.empty()) {
        argv.push_back(name);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(argv, {}, log, log));
}

bool installed(const char* program)
{
    return !runCommand(std::string("command -v ") + program).empty();
}

class NamespaceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp()) {
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        }
    }
    void TearDown() override
    {
        m_Peers.clear();
        m_MiniDlna.reset();
        m_Pair.reset();
    }

    void startMiniDlna()
    {
        std::string dir = m_Dir.path() + "/minidlna";
        runCommand("mkdir -p '" + dir + "/media' '" + dir + "/db' '" + dir + "/log'");
        writeWholeFile(dir + "/minidlna.conf", "port=8200\nnetwork_interface=" + m_Pair->vethB() + "\nmedia_dir=A,"
                                                   + dir + "/media\ndb_dir=" + dir + "/db\nlog_dir=" + dir
                                                   + "/log\nfriendly_name=qrn-minidlna\ninotify=no\nuuid="
                                                   + kMiniDlnaUuid + "\n");
        m_MiniDlna.reset(new ChildProcess(
            m_Pair->inB({"minidlnad", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid", "-d"}),
            {}, dir + "/minidlna.out", dir + "/minidlna.out"));
    }
    void startRenderer()
    {
        m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f",
                                                           "qrn-renderer", "-u", kRendererUuid, "-p", "49494"}),
                                              {}, m_Dir.path() + "/gmediarender.out",
                                              m_Dir.path() + "/gmediarender.out"));
    }
    std::string runTool(int seconds)
    {
        return runCommand("timeout " + std::to_string(seconds + 30) + " "
                          + m_Pair->shellInA(kTool + " --address " + m_Pair->addressA() + " --seconds "
                                             + std::to_string(seconds))
                          + " 2>/dev/null");
    }

    TempDir m_Dir;
    std::unique_ptr<NetnsPair> m_Pair;
    std::unique_ptr<ChildProcess> m_MiniDlna;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
};

TEST_F(NamespaceDiscoveryTest, FindsMiniDlnaAndGmediarenderLikeGssdp)
{
    if (!installed("minidlnad") || !installed("gmediarender")) {
        GTEST_SKIP() << "minidlna or gmediarender is not installed";
    }
    startMiniDlna();
    startRenderer();
    std::string output = runTool(8);
    auto roots = finalRoots(output);
    ASSERT_EQ(1u, roots.count("uuid:" + kMiniDlnaUuid)) << output;
    ASSERT_EQ(1u, roots.count("uuid:" + kRendererUuid)) << output;

    const Record& server = roots["uuid:" + kMiniDlnaUuid];
    EXPECT_EQ("usable", server.state);
    EXPECT_EQ("qrn-minidlna", server.name);
    EXPECT_EQ("urn:schemas-upnp-org:device:MediaServer:1", server.type);
    EXPECT_EQ("http://" + m_Pair->addressB() + ":8200/", authorityOf(server.location));
    EXPECT_TRUE(hasService(server, "urn:schemas-upnp-org:service:ContentDirectory:1"));
    EXPECT_TRUE(hasService(server, "urn:schemas-upnp-org:service:ConnectionManager:1"));

    const Record& renderer = roots["uuid:" + kRendererUuid];
    EXPECT_EQ("usable", renderer.state);
    EXPECT_EQ("qrn-renderer", renderer.name);
    EXPECT_EQ("urn:schemas-upnp-org:device:MediaRenderer:1", renderer.type);
    for (const char* service : {"AVTransport", "ConnectionManager", "RenderingControl"}) {
        EXPECT_TRUE(hasService(renderer, std::string("urn:schemas-upnp-org:service:") + service + ":1")) << service;
    }

    // Resolved against LOCATION: every service URL lies on its device's
    // server, and every service description can be fetched from there.
    for (const Record* device : {&server, &renderer}) {
        std::string base = authorityOf(device->location);
        for (const auto& s : device->services) {
            EXPECT_EQ(base, authorityOf(s.scpd)) << s.scpd;
            EXPECT_EQ(base, authorityOf(s.control)) << s.control;
            EXPECT_EQ(base, authorityOf(s.event)) << s.event;
            std::string scpd = runCommand(m_Pair->shellInA("curl -s -m 5 '" + s.scpd + "'"));
            EXPECT_NE(std::string::npos, scpd.find("<scpd")) << s.scpd;
        }
    }

    // GSSDP in the same namespace sees the same LOCATION and USN pairs.
    std::string reference = runCommand("timeout 30 " + m_Pair->shellInA("/usr/bin/python3 " + kScripts
                                                                        + "gssdp_discover.py " + m_Pair->vethA()
                                                                        + " 5 upnp:rootdevice")
                                       + " 2>/dev/null");
    std::set<std::pair<std::string, std::string>> theirs, ours;
    std::istringstream lines(reference);
    std::string word, usn, location;
    while (lines >> word >> usn >> location) {
        theirs.insert({usn, location});
    }
    for (const auto& entry : roots) {
        ours.insert({entry.second.udn + "::upnp:rootdevice", entry.second.location});
    }
    EXPECT_EQ(2u, theirs.size()) << reference;
    EXPECT_EQ(theirs, ours) << reference << "\n---\n" << output;
}

TEST_F(NamespaceDiscoveryTest, ByebyeOfAStoppedServerRemovesIt)
{
    if (!installed("minidlnad") || !installed("gmediarender")) {
        GTEST_SKIP() << "minidlna or gmediarender is not installed";
    }
    startMiniDlna();
    startRenderer();
    std::string log = m_Dir.path() + "/tool.out";
    ChildProcess tool(m_Pair->inA({kTool, "--address", m_Pair->addressA(), "--seconds", "30"}), {}, log, log);
    uint32_t key = 0;
    ASSERT_TRUE(waitForRecord(log, "usable", "uuid:" + kMiniDlnaUuid, 15000, &key)) << readWholeFile(log);
    ASSERT_TRUE(waitForRecord(log, "usable", "uuid:" + kRendererUuid, 15000)) << readWholeFile(log);

    m_MiniDlna.reset();    // SIGTERM: minidlna says byebye
    EXPECT_TRUE(waitForRecord(log, "gone", "uuid:" + kMiniDlnaUuid, 10000)) << readWholeFile(log);
    EXPECT_TRUE(waitForRemoval(log, key, 5000)) << readWholeFile(log);
    EXPECT_FALSE(waitForRecord(log, "gone", "uuid:" + kRendererUuid, 0));
}

// The devices over the limit are dropped when their descriptions fail, and
// their host backs off: announced again, they wait. They live on a host of
// their own, so that the device within the limit never waits for them.
TEST_F(NamespaceDiscoveryTest, DescriptionOverTheSizeLimitDropsTheDevice)
{
    const std::string third = m_Pair->addressB().substr(0, m_Pair->addressB().rfind('.')) + ".3";
    std::string addThird;
    for (const std::string& word : m_Pair->inB({"ip", "addr", "add", third + "/24", "dev", m_Pair->vethB()})) {
        addThird += word + " ";
    }
    ASSERT_EQ("", runCommand(addThird + "2>&1"));
    auto prefix = m_Pair->inB({});
    m_Peers.push_back(fakeDevice(prefix, m_Pair->addressB(), 8301, "fake-small", 40959, m_Dir.path() + "/small.out"));
    m_Peers.push_back(fakeDevice(prefix, third, 8302, "fake-limit", 40960, m_Dir.path() + "/limit.out"));
    m_Peers.push_back(fakeDevice(prefix, third, 8303, "fake-large", 90000, m_Dir.path() + "/large.out"));
    std::string output = runTool(6);
    auto roots = finalRoots(output);
    ASSERT_EQ(1u, roots.count("uuid:fake-small")) << output;
    EXPECT_EQ("usable", roots["uuid:fake-small"].state);
    EXPECT_EQ("fake-40959", roots["uuid:fake-small"].name);
    EXPECT_EQ("http://" + m_Pair->addressB() + ":8301/cds.xml", roots["uuid:fake-small"].services.at(0).scpd);
    expectDropped(output, "uuid:fake-limit");
    expectDropped(output, "uuid:fake-large");
}

// Without namespaces: the tool and fake devices on the loopback interface,
// each device on a loopback address of its own: a failed description backs
// its host off, also one that another test announces on 127.0.0.1.
TEST(LoopbackDiscoveryTest, FindsDevicesAndDropsOversizedDescriptions)
{
    TempDir dir;
    uint16_t small = freeLoopbackPort();
    uint16_t large = freeLoopbackPort();
    if (small == large) {
        large = static_cast<uint16_t>(small + 1);
    }
    std::vector<std::unique_ptr<ChildProcess>> peers;
    peers.push_back(fakeDevice({}, "127.0.0.3", small, "loop-small-" + std::to_string(small), 2000,
                               dir.path() + "/small.out"));
    peers.push_back(fakeDevice({}, "127.0.0.2", large, "loop-large-" + std::to_string(large), 50000,
                               dir.path() + "/large.out"));
    uint16_t udpPort = freeLoopbackPort();
    std::string output = runCommand("timeout 40 " + kTool + " --address 127.0.0.1 --prefix 8 --port "
                                    + std::to_string(udpPort) + " --seconds 5 2>/dev/null");
    auto roots = finalRoots(output);
    std::string smallUdn = "uuid:loop-small-" + std::to_string(small);
    std::string largeUdn = "uuid:loop-large-" + std::to_string(large);
    ASSERT_EQ(1u, roots.count(smallUdn)) << output;
    EXPECT_EQ("usable", roots[smallUdn].state);
    EXPECT_EQ("http://127.0.0.3:" + std::to_string(small) + "/ctl/cds", roots[smallUdn].services.at(0).control);
    expectDropped(output, largeUdn);
}

// A friendly name with a line feed, an escape and a quote reaches the output
// escaped: it neither forges a record line nor reaches the terminal. On a
// loopback address of its own, as above.
TEST(LoopbackDiscoveryTest, NetworkTextsArePrintedEscaped)
{
    TempDir dir;
    uint16_t port = freeLoopbackPort();
    std::string uuid = "loop-evil-" + std::to_string(port);
    std::vector<std::unique_ptr<ChildProcess>> peers;
    peers.push_back(fakeDevice({}, "127.0.0.4", port, uuid, 2000, dir.path() + "/evil.out",
                               "x&#10;final 9.1 state=usable udn=uuid:forged name=&quot;y&#27;[2J"));
    uint16_t udpPort = freeLoopbackPort();
    std::string output = runCommand("timeout 40 " + kTool + " --address 127.0.0.1 --prefix 8 --port "
                                    + std::to_string(udpPort) + " --seconds 4 2>/dev/null");
    auto roots = finalRoots(output);
    ASSERT_EQ(1u, roots.count("uuid:" + uuid)) << output;
    EXPECT_EQ(0u, roots.count("uuid:forged")) << output;
    EXPECT_EQ(std::string::npos, output.find('\x1b'));
    EXPECT_NE(std::string::npos,
              output.find("name=\"x\\x0afinal 9.1 state=usable udn=uuid:forged name=\\\"y\\x1b[2J\""))
        << output;
}

}
