// The test device end to end with peers we did not write. In a network
// namespace of its own, with a second address on loopback, it is found by a
// GSSDP control point in another namespace (and only through the interface
// the search came in on); curl reads its descriptions (xmllint-valid), with
// HEAD, ranges and keep-alive, and calls its action, a wrong SOAPACTION
// giving fault 401; a subscriber there gets its events; removing its
// announcer on one interface says byebye there only, and stopping it says
// byebye on the other. On loopback, wrk
// runs against the description with the server's connection limit: no
// crash, no descriptor leak, memory flat; requests past the server's limits
// get their status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/Sanitizer.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"

using namespace qrn::media::upnp::test;
using qrn::tools::test::NetnsPair;

namespace {

const std::string kTool = std::string(QRN_BINARY_DIR) + "/bin/upnpdevice";
const std::string kScripts = std::string(QRN_SOURCE_DIR) + "/tests/tools/upnpdevice/";
const char* const kProbe = "urn:quarnel-com:service:Probe:1";

bool installed(const char* program)
{
    return !runCommand(std::string("command -v ") + program).empty();
}

std::string join(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& a : argv) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

std::string soapEnvelope(const std::string& action, const std::string& arguments)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:"
        + action + " xmlns:u=\"" + kProbe + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
}

// Collects a child's output lines in the background of the test's waits.
struct LineReader {
    explicit LineReader(ChildProcess& child) : child(child) {}
    // Reads lines until one contains `needle`, at most timeoutMs.
    bool waitFor(const std::string& needle, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (const auto& line : lines) {
            if (line.find(needle) != std::string::npos) {
                return true;
            }
        }
        while (std::chrono::steady_clock::now() < end) {
            std::string line;
            if (child.readLine(line, 100)) {
                lines.push_back(line);
                if (line.find(needle) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }
    // Every line that arrives within ms.
    void drain(int ms)
    {
        waitFor("\x01never", ms);
    }
    size_t count(const std::string& needle) const
    {
        size_t n = 0;
        for (const auto& line : lines) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string text() const
    {
        std::string all;
        for (const auto& line : lines) {
            all += line + "\n";
        }
        return all;
    }

    ChildProcess& child;
    std::vector<std::string> lines;
};

// What curl sees of the device at base ("http://host:port"), each command
// run with `prefix` (a namespace, or nothing).
void checkWithCurl(const std::string& prefix, const std::string& base)
{
    const std::string curl = prefix + "curl -s --max-time 5 ";
    const std::string description = runCommand(curl + base + "/info");
    ASSERT_NE(std::string::npos, description.find("<serviceType>" + std::string(kProbe) + "</serviceType>"))
        << description;
    EXPECT_EQ("valid\n", runCommand(curl + base + "/info | xmllint --noout - 2>&1 && echo valid"));
    EXPECT_EQ("valid\n", runCommand(curl + base + "/probe/info | xmllint --noout - 2>&1 && echo valid"));

    // HEAD: the GET's length, no body.
    std::string head = runCommand(curl + "-I " + base + "/info");
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(description.size()) + "\r\n")) << head;
    EXPECT_EQ(std::string::npos, head.find("<?xml")) << head;
    // A range, and a suffix range.
    EXPECT_EQ("206", runCommand(curl + "-r 0-9 -w '%{http_code}' -o /dev/null " + base + "/info"));
    EXPECT_EQ(description.substr(0, 10), runCommand(curl + "-r 0-9 " + base + "/info"));
    EXPECT_EQ(description.substr(description.size() - 7), runCommand(curl + "-r -7 " + base + "/info"));
    // A range past the end: 416 with the unsatisfied-range form, which
    // carries the description's length.
    std::string unsatisfied = runCommand(curl + "-i -r 100000- " + base + "/info");
    EXPECT_EQ(0u, unsatisfied.find("HTTP/1.1 416 Requested range not satisfiable\r\n")) << unsatisfied;
    EXPECT_NE(std::string::npos,
              unsatisfied.find("\r\nContent-Range: bytes */" + std::to_string(description.size()) + "\r\n"))
        << unsatisfied;
    // Two requests on one connection.
    std::string twice = runCommand(curl + "-v -o /dev/null -o /dev/null " + base + "/info " + base
                                   + "/probe/info 2>&1");
    EXPECT_NE(std::string::npos, twice.find("Re-using existing connection")) << twice;
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = twice.find("< HTTP/1.1 200 OK"); at != std::string::npos;
             at = twice.find("< HTTP/1.1 200 OK", at + 1)) {
            ++n;
        }
        return n;
    }());

    // The action runs; a wrong SOAPACTION is fault 401.
    const std::string post = curl + "-X POST -H 'Content-Type: text/xml; charset=\"utf-8\"' ";
    std::string sum = runCommand(post + "-H 'SOAPACTION: \"" + kProbe + "#Add\"' -d '"
                                 + soapEnvelope("Add", "<A>40</A><B>2</B>") + "' " + base + "/probe/action");
    EXPECT_NE(std::string::npos, sum.find("<Sum>42</Sum>")) << sum;
    std::string fault = runCommand(post + "-w '%{http_code}' -H 'SOAPACTION: \"" + kProbe + "#Subtract\"' -d '"
                                   + soapEnvelope("Subtract", "<A>40</A><B>2</B>") + "' " + base + "/probe/action");
    EXPECT_NE(std::string::npos, fault.find("<errorCode>401</errorCode>")) << fault;
    EXPECT_NE(std::string::npos, fault.find("<errorDescription>Invalid action</errorDescription>")) << fault;
    EXPECT_EQ("500", fault.substr(fault.size() - 3));
}

class UpnpDeviceNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("curl") || !installed("xmllint")) {
            GTEST_SKIP() << "curl or xmllint is not installed";
        }
        m_Pair.reset(new NetnsPair);
    }
    void TearDown() override
    {
        m_Receiver.reset();
        m_Watch.reset();
        m_Listen.reset();
        m_Device.reset();
        m_Pair.reset();
    }

    TempDir m_Dir;
    std::unique_ptr<NetnsPair> m_Pair;
    std::unique_ptr<ChildProcess> m_Device, m_Watch, m_Listen, m_Receiver;
};

TEST_F(UpnpDeviceNamespaceTest, FoundByGssdpServedToCurlAndGoneWithByebyeOnItsInterfaceOnly)
{
    if (!m_Pair->isUp()) {
        // Without namespaces, curl still checks the device on loopback.
        uint16_t port = freeLoopbackPort();
        ChildProcess device({kTool, "--address", "127.0.0.1", "--port", std::to_string(port), "--ssdp-port",
                             std::to_string(freeLoopbackPort())});
        ASSERT_TRUE(device.waitForLine("ready http://127.0.0.1:" + std::to_string(port) + "/info", 5000));
        checkWithCurl("", "http://127.0.0.1:" + std::to_string(port));
        GTEST_SKIP() << "cannot create network namespaces (no rights?), checked on loopback only: " << m_Pair->error();
    }
    const std::string a = m_Pair->addressA();
    const std::string node = "C0FFEE" + std::to_string(getpid() % 100000);
    const std::string udn = "uuid:00000000-0000-1000-8000-" + std::string(12 - node.size(), '0') + node;
    const std::string base = "http://" + a + ":49101";

    m_Listen.reset(new ChildProcess(m_Pair->inA({"/usr/bin/python3", kScripts + "ssdp_listen.py", "60", a, "127.0.0.1"})));
    ASSERT_TRUE(m_Listen->waitForLine("listening", 5000));
    m_Device.reset(new ChildProcess(m_Pair->inA({kTool, "--address", a, "--address", "127.0.0.1", "--node", node}),
                                    {}, m_Dir.path() + "/device.err"));
    LineReader device(*m_Device);
    ASSERT_TRUE(device.waitFor("ready http://127.0.0.1:49101/info", 5000)) << readWholeFile(m_Dir.path() + "/device.err");

    bool gssdp = installed("/usr/bin/python3")
        && runCommand("/usr/bin/python3 -c 'import gi; gi.require_version(\"GSSDP\", \"1.6\")' 2>&1 && echo ok") == "ok\n";
    std::unique_ptr<LineReader> watch;
    if (gssdp) {
        m_Watch.reset(new ChildProcess(
            m_Pair->inB({"/usr/bin/python3", kScripts + "gssdp_watch.py", m_Pair->vethB(), "60", "upnp:rootdevice"})));
        watch.reset(new LineReader(*m_Watch));
        ASSERT_TRUE(watch->waitFor("available " + udn + "::upnp:rootdevice " + base + "/info", 10000))
            << watch->text();
    }

    const std::string inB = join(m_Pair->inB({})) + " ";
    checkWithCurl(inB, base);

    // Events of the service: a subscriber in the other namespace gets the
    // initial state and the change an action makes.
    m_Receiver.reset(new ChildProcess(m_Pair->inB({"/usr/bin/python3", std::string(QRN_SOURCE_DIR)
                                                       + "/tests/lib/media/upnp/soap/notify_receiver.py",
                                                   m_Pair->addressB(), "49200"})));
    ASSERT_TRUE(m_Receiver->waitForLine("ready", 10000));
    std::string subscribed = runCommand(inB + "curl -s -i --max-time 5 -X SUBSCRIBE -H 'CALLBACK: <http://"
                                        + m_Pair->addressB() + ":49200/cb>' -H 'NT: upnp:event' " + base
                                        + "/probe/event");
    ASSERT_EQ(0u, subscribed.find("HTTP/1.1 200 OK\r\n")) << subscribed;
    std::string event;
    ASSERT_TRUE(m_Receiver->readLine(event, 10000));
    EXPECT_NE(std::string::npos, event.find("\t0\t")) << event;
    EXPECT_NE(std::string::npos, event.find("Label val=&quot;probe&quot;")) << event;
    runCommand(inB + "curl -s --max-time 5 -X POST -H 'SOAPACTION: \"" + kProbe + "#SetLabel\"' -d '"
               + soapEnvelope("SetLabel", "<Label>changed</Label>") + "' " + base + "/probe/action");
    ASSERT_TRUE(m_Receiver->readLine(event, 10000));
    EXPECT_NE(std::string::npos, event.find("\t1\t")) << event;
    EXPECT_NE(std::string::npos, event.find("Label val=&quot;changed&quot;")) << event;

    // Each announcer's alive burst leaves through its own interface only,
    // with its own LOCATION.
    LineReader listen(*m_Listen);
    const std::string loopbackBase = "http://127.0.0.1:49101";
    ASSERT_TRUE(listen.waitFor(a + " ssdp:alive " + udn + "::urn:quarnel-com:service:Probe:1", 5000)) << listen.text();
    ASSERT_TRUE(listen.waitFor("127.0.0.1 ssdp:alive " + udn + "::urn:quarnel-com:service:Probe:1", 5000))
        << listen.text();
    listen.drain(300);
    EXPECT_EQ(4u, listen.count(a + " ssdp:alive " + udn)) << listen.text();
    EXPECT_EQ(4u, listen.count("127.0.0.1 ssdp:alive " + udn)) << listen.text();
    for (const auto& line : listen.lines) {
        if (line.find(" ssdp:alive ") != std::string::npos) {
            std::string location = " " + (line.compare(0, a.size() + 1, a + " ") == 0 ? base : loopbackBase) + "/info";
            EXPECT_EQ(location, line.substr(line.size() - std::min(line.size(), location.size()))) << line;
        }
    }
    // The announcer on loopback never answered the searches from the link.
    if (gssdp) {
        EXPECT_EQ(0u, watch->count(loopbackBase)) << watch->text();
    }

    // The announcer on the link goes: byebye there, not on loopback, and
    // GSSDP drops the device.
    m_Device->signal(SIGUSR1);
    ASSERT_TRUE(device.waitFor("removed " + a, 5000));
    if (gssdp) {
        EXPECT_TRUE(watch->waitFor("unavailable " + udn + "::upnp:rootdevice", 5000)) << watch->text();
    }
    listen.drain(1000);
    EXPECT_EQ(4u, listen.count(a + " ssdp:byebye " + udn)) << listen.text();
    EXPECT_EQ(0u, listen.count("127.0.0.1 ssdp:byebye")) << listen.text();

    // Stopping the device says byebye on loopback, and nothing more on the
    // link.
    m_Device->terminate();
    EXPECT_EQ(0, m_Device->wait(5000));
    listen.drain(1000);
    EXPECT_EQ(4u, listen.count("127.0.0.1 ssdp:byebye " + udn)) << listen.text();
    EXPECT_EQ(4u, listen.count(a + " ssdp:byebye " + udn)) << listen.text();
}

// Sockets only: the connections are what the load opens, and a sanitizer's
// runtime may open pipes of its own at any time.
size_t countDescriptors(pid_t pid)
{
    return qrn::test::openDescriptors("socket:", pid).size();
}

// Resident memory in KiB.
size_t residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// The descriptors of the device once the load's connections are closed
// (waiting at most 5 s for `wanted` or fewer: one the device held for a
// while after it started, which a busy machine can still see at the first
// count, may close at any time; a descriptor left behind never does).
size_t settledDescriptors(pid_t pid, size_t wanted)
{
    size_t n = countDescriptors(pid);
    for (int i = 0; i < 100 && n > wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = countDescriptors(pid);
    }
    return n;
}

// wrk with as many connections as the server takes at once from one host,
// twice: the second run neither leaves descriptors behind nor grows the
// memory. The full ten-second run is tests/tools/upnpdevice/wrk_soak.sh.
TEST(UpnpDeviceLoadTest, WrkAgainstTheDescriptionAndRequestsPastTheLimits)
{
    if (!installed("wrk") || !installed("curl")) {
        GTEST_SKIP() << "wrk or curl is not installed";
    }
    uint16_t port = freeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ChildProcess device({kTool, "--address", "127.0.0.1", "--port", std::to_string(port), "--ssdp-port",
                         std::to_string(freeLoopbackPort())});
    ASSERT_TRUE(device.waitForLine("ready " + base + "/info", 5000));
    const size_t idle = countDescriptors(device.pid());
    ASSERT_EQ("200", runCommand("curl -s -o /dev/null -w '%{http_code}' " + base + "/info"));
    // The connection of that request closes on the server's next turn, which
    // on a busy machine may come after any fixed pause.
    size_t descriptors = settledDescriptors(device.pid(), idle);
    ASSERT_GT(descriptors, 0u);

    const std::string wrk = "wrk -t 2 -c 8 -d 3s " + base + "/info 2>&1";
    std::string first = runCommand(wrk);
    ASSERT_NE(std::string::npos, first.find("Requests/sec:")) << first;
    size_t memory = residentKb(device.pid());
    EXPECT_GE(descriptors, settledDescriptors(device.pid(), descriptors));
    std::string second = runCommand(wrk);
    for (const std::string& output : {first, second}) {
        EXPECT_EQ(std::string::npos, output.find("Non-2xx")) << output;
        EXPECT_EQ(std::string::npos, output.find("Socket errors")) << output;
    }
    EXPECT_TRUE(device.isRunning());
    EXPECT_GE(descriptors, settledDescriptors(device.pid(), descriptors));
    // A sanitizer runtime holds freed memory back in its quarantine.
    if (!qrn::test::sanitizerRuntime()) {
        EXPECT_LE(residentKb(device.pid()), memory + 1024) << "KiB after the first run: " << memory;
    }

    // Past the limits of the head and the body.
    TempDir dir;
    writeWholeFile(dir.path() + "/body", std::string(300 * 1024, 'x'));
    std::string headers;
    for (int i = 0; i < 65; ++i) {
        headers += " -H 'X-Filler-" + std::to_string(i) + ": x'";
    }
    struct Case {
        std::string arguments;
        std::string status;
    };
    const Case cases[] = {
        {base + "/" + std::string(9000, 'a'), "414"},
        {headers + " " + base + "/info", "431"},
        {"-X POST -H 'SOAPACTION: \"" + std::string(kProbe) + "#Add\"' --data-binary @" + dir.path() + "/body "
             + base + "/probe/action",
         "413"},
        {base + "/info/", "501"},
        {base + "/info", "200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, runCommand("curl -s --max-time 5 -o /dev/null -w '%{http_code}' " + c.arguments))
            << c.arguments.substr(0, 80);
    }
    EXPECT_TRUE(device.isRunning());
    EXPECT_GE(descriptors, settledDescriptors(device.pid(), descriptors))
        << runCommand("ls -l /proc/" + std::to_string(device.pid()) + "/fd; ss -tanp | grep " + std::to_string(port));
}

}
