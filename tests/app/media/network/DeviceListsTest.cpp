// The server and renderer lists, the instances and the plumbing's lookups,
// with fake devices: announcements handed to the plumbing's control point,
// their descriptions and service descriptions served by python's
// http.server on loopback and fetched by the stack's own downloader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/media/network/FailureReporter.h"
#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/RendererList.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/TabletPlayer.h"
#include "app/media/network/TaskRunner.h"
#include "common/ipc/Ipc.h"
#include "common/utils/KnownMediaServers.h"
#include "lib/media/playlist/SortPredicate.h"
#include "lib/media/upnp/mediaserver/ConnectionManager3.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/lib/media/upnp/ssdp/Descriptions.h"
#include "tests/support/ChildProcess.h"

using namespace qrn::halden2::media::network;
using qrn::common::utils::KnownMediaServers;
using qrn::media::upnp::ConstCharView;
using qrn::media::upnp::NetworkAddress;
using qrn::media::upnp::soap::Fault;
using qrn::media::upnp::ssdp::RemoteDevice;
using qrn::media::upnp::test::PythonHttpServer;
using qrn::media::upnp::test::writeWholeFile;
using qrn::media::upnp::test::rootXml;
using qrn::media::upnp::test::serviceXml;
using qrn::test::TempDir;

namespace {

// The ordering handed to both lists' update(). Plain byte comparison makes one-letter device names
// compare as A < B < C, so the tests can expect them at fixed indexes.
class ByteOrder : public qrn::media::playlist::SortPredicate {
public:
    int compare(const std::string& a, const std::string& b) override { return a.compare(b); }
    bool isSameName(const std::string& a, const std::string& b) override { return a == b; }
};

// Stands in for the listeners of both lists. Names are copied into the vectors at the time of the
// call, so a test can still read the name of a server whose instance has since been removed.
struct Recorder : ServerListListener, RendererListListener {
    void serverContentChanged(TaskContext&, ServerInstance& s) override { changed.push_back(s.getName()); }
    void serverRemoved(TaskContext&, ServerInstance& s) override { removed.push_back(s.getName()); }
    void serverListChanged(TaskContext&) override { ++serverLists; }
    void rendererListChanged(TaskContext&) override { ++rendererLists; }
    std::vector<std::string> changed, removed;
    int serverLists = 0;
    int rendererLists = 0;
};

// Builds a service description with a Volume range of 0 to `maximum`, padded to exactly `size`
// bytes. A size below the natural length, such as 0, leaves the text unpadded.
std::string scpd(int maximum, size_t size)
{
    std::string text = "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><serviceStateTable>"
                       "<stateVariable sendEvents=\"no\"><name>Volume</name><dataType>ui2</dataType>"
                       "<allowedValueRange><minimum>0</minimum><maximum>" +
                       std::to_string(maximum) + "</maximum></allowedValueRange></stateVariable>"
                                                 "</serviceStateTable></scpd>";
    // The last 7 characters are "</scpd>", so the spaces go in just before the closing tag. The
    // document stays well-formed and only its length changes, which lets a test hit a size limit
    // to the byte.
    text.insert(text.size() - 7, std::string(size > text.size() ? size - text.size() : 0, ' '));
    return text;
}

class DeviceListsTest : public ::testing::Test {
protected:
    // The recorder and the runner are passed to both lists here, so they have to be declared
    // before the lists: members are initialised in declaration order, not in the order of this
    // list.
    DeviceListsTest()
        : m_Plumbing("qrn.media.net"), m_Runner("qrn.media.net.Worker"),
          m_Servers("qrn.media.net.ServerList", m_Recorder, m_Runner),
          m_Renderers("qrn.media.net.RendererList", m_Recorder, m_Runner)
    {
    }
    void SetUp() override
    {
        // The server has to be up before any announcement, because location() reads the port from
        // it.
        m_Http.reset(new PythonHttpServer(m_Dir.path()));
        // A failure here leaves SetUp() and skips the test body, but gtest still calls TearDown(),
        // which then stops a runner and a plumbing that were not started.
        ASSERT_TRUE(m_Http->isUp());
        // The fake devices live on loopback, which the unit's control point
        // refuses as a service host.
        m_Plumbing.getControlPoint()->setServiceHostCheck(false);
        m_Plumbing.start();
        m_Runner.start();
        // Accepting every device is the fixture's default, so the plain descriptions built by
        // announce() are enough to get listed. A test of the tablet filter has to switch it off
        // again before its first update().
        m_Servers.setAcceptAllDevices(true);
        m_Renderers.setAcceptAllDevices(true);
    }
    void TearDown() override
    {
        // Stopped in the reverse of the order in which SetUp() starts them.
        m_Runner.stop();
        m_Plumbing.stop();
    }

    std::string location(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Http->getPort()) + "/" + name + ".xml";
    }
    // A device named `name` with the given services (and further
    // description elements), announced as alive.
    void announce(const std::string& name, const std::string& services, const std::string& elements = "")
    {
        // The file has to exist before the announcement goes out, since the announcement is what
        // makes the stack fetch it. The name serves as file name, friendly name and UDN, so every
        // later lookup needs only that one string.
        writeWholeFile(m_Dir.path() + "/" + name + ".xml",
                       rootXml("<device><friendlyName>" + name + "</friendlyName>" + elements + "<UDN>uuid:" + name +
                               "</UDN><serviceList>" + services + "</serviceList></device>"));
        notify("ssdp:alive", name);
    }
    void notify(const std::string& nts, const std::string& name)
    {
        // An alive message carries the USN "uuid:A::upnp:rootdevice", a byebye only "uuid:A". Both
        // contain the same uuid, which ties them to one device.
        const std::string datagram = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800"
                                     "\r\nLOCATION: " +
                                     location(name) + "\r\nNT: upnp:rootdevice\r\nNTS: " + nts + "\r\nUSN: uuid:" +
                                     name + (nts == "ssdp:byebye" ? "" : "::upnp:rootdevice") + "\r\n\r\n";
        // The view does not own its bytes; `datagram` stays alive until the call returns. The
        // message goes straight into the control point, so no multicast traffic is needed.
        m_Plumbing.getControlPoint()->handleMessage(
            1, ConstCharView(datagram.data(), static_cast<uint32_t>(datagram.size())),
            NetworkAddress("127.0.0.1:1900"));
    }
    // Finds a device by the UDN that announce() wrote, and returns null while there is none. The
    // pointer belongs to the control point, so look it up again after anything that may drop or
    // replace devices.
    RemoteDevice* device(const std::string& name)
    {
        auto* cp = m_Plumbing.getControlPoint();
        for (uint32_t n = 0; n < cp->getDeviceCount(); ++n) {
            std::string udn;
            // A device for which no UDN can be read is passed over, not treated as an error.
            if (cp->getDevice(n)->getProperty("UDN", udn) && udn == "uuid:" + name)
                return cp->getDevice(n);
        }
        return nullptr;
    }
    // Waits for every named device's description to be loaded.
    bool usable(const std::vector<std::string>& names)
    {
        // 500 rounds of 20 ms give about 10 seconds. The loop only sleeps and does not serve the
        // runner, so tasks posted meanwhile stay pending until serveUntil(); the volume command
        // test depends on that.
        for (int round = 0; round < 500; ++round) {
            bool all = true;
            for (const std::string& name : names) {
                RemoteDevice* d = device(name);
                all = all && d != nullptr && d->getState() == RemoteDevice::DeviceUsable;
            }
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void update()
    {
        // Lost devices are dropped first, so that both lists are then compared with the current
        // set of devices. The whole sequence runs on the calling thread, and the tests check the
        // recorder's counts directly afterwards.
        m_Plumbing.getControlPoint()->removeLostDevices();
        m_Renderers.update(m_Context, m_Plumbing, m_Order);
        m_Servers.update(m_Context, m_Plumbing, m_Order);
    }
    // Runs the tasks posted to the runner until `done` (or 10 s).
    bool serveUntil(const std::function<bool()>& done)
    {
        // The condition is tested before each wait, so one that already holds returns true without
        // serving a task.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The wait may end with nothing, which gives the loop a chance to look at the
            // condition and the deadline again. A transfer is passed to the runner, so the task's
            // work happens here, with the test's own context.
            qrn::common::ipc::Transfer* transfer = qrn::common::ipc::wait(50);
            if (transfer != nullptr)
                m_Runner.check(m_Context, transfer);
        }
        return true;
    }
    // Only the RenderingControl description varies, as the volume range is read from it. No test
    // writes cm.xml or avt.xml: a device becomes usable without them.
    std::string renderer(const std::string& scpdFile)
    {
        return serviceXml("urn:schemas-upnp-org:service:ConnectionManager:1", "cm", "/cm.xml") +
               serviceXml("urn:schemas-upnp-org:service:RenderingControl:1", "rc", "/" + scpdFile) +
               serviceXml("urn:schemas-upnp-org:service:AVTransport:1", "avt", "/avt.xml");
    }
    std::string server()
    {
        return serviceXml("urn:schemas-upnp-org:service:ContentDirectory:1", "cd", "/cd.xml", "/ctl/cd") +
               serviceXml("urn:schemas-upnp-org:service:ConnectionManager:1", "cm", "/cm.xml");
    }

    // Declared first and so destroyed last: the HTTP server serves files from this directory.
    TempDir m_Dir;
    std::unique_ptr<PythonHttpServer> m_Http;
    TaskContext m_Context;
    ByteOrder m_Order;
    Recorder m_Recorder;
    NetworkPlumbing m_Plumbing;
    TaskRunner m_Runner;
    // The lists come last so that they are destroyed first, while the runner, the plumbing and the
    // recorder still exist.
    ServerList m_Servers;
    RendererList m_Renderers;
};

// Plays back a script of faults: each call throws the next one, and once they are used up every
// call succeeds.
class FakeConnectionManager : public qrn::media::upnp::mediaserver::ConnectionManager3 {
public:
    std::vector<Fault> faults;
    int calls = 0;
    void PrepareForConnection(const std::string&, const std::string&, int32_t, const std::string&, int32_t& c,
                              int32_t& a, int32_t& r) override
    {
        // `calls` also counts the calls that throw. With one fault, call 1 finds 0 < 1 and throws
        // faults[0]; call 2 finds 1 < 1 false and falls through to the ids.
        if (calls++ < static_cast<int>(faults.size()))
            throw faults[static_cast<size_t>(calls - 1)];
        // Three different values, so that an expected 8 shows that the second output was taken and
        // not one of its neighbours.
        c = 7;
        a = 8;
        r = 9;
    }
    void GetProtocolInfo(std::string&, std::string&) override {}
    void ConnectionComplete(int32_t) override {}
    std::string GetCurrentConnectionIDs() override { return ""; }
    void GetCurrentConnectionInfo(int32_t, int32_t&, int32_t&, std::string&, std::string&, int32_t&, std::string&,
                                  std::string&) override
    {
    }
    std::string GetRendererItemInfo(const std::string&, const std::string&) override { return ""; }
    std::string GetFeatureList() override { return ""; }
};

}

// Two renderers are held; a third waits until one of them goes. The first
// one's service description of 61 439 bytes is read (maximum 60), the
// second's of 61 440 bytes counts as too large (100).
TEST_F(DeviceListsTest, ThirdRendererWaitsAndServiceDescriptionsAreBounded)
{
    // The limit lies at 60 * 1024 = 61440 bytes. Both files state a maximum of 60, so a 100 can
    // only be the fallback, not something read from the file.
    writeWholeFile(m_Dir.path() + "/small.xml", scpd(60, 61439));
    writeWholeFile(m_Dir.path() + "/large.xml", scpd(60, 61440));
    announce("A", renderer("small.xml"));
    announce("B", renderer("large.xml"));
    announce("C", renderer("small.xml"));
    ASSERT_TRUE(usable({"A", "B", "C"}));
    update();
    ASSERT_EQ(2u, m_Renderers.size());
    // Two renderers were added but the listener was called once: the report is per update, not per
    // renderer.
    EXPECT_EQ(1, m_Recorder.rendererLists);
    RendererInstance* a = m_Renderers.get(m_Context, 0);
    RendererInstance* b = m_Renderers.get(m_Context, 1);
    EXPECT_EQ("A", a->getName());
    EXPECT_EQ("B", b->getName());
    // Both ranges arrive through runner tasks in no fixed order, so the test waits for the two
    // together before comparing them.
    ASSERT_TRUE(serveUntil([&] {
        return a->getKeptStatus().isValid(RendererStatus::MaxVolume) &&
               b->getKeptStatus().isValid(RendererStatus::MaxVolume);
    }));
    EXPECT_EQ(60, a->getKeptStatus().getMaxVolume());
    EXPECT_EQ(100, b->getKeptStatus().getMaxVolume());
    EXPECT_EQ(0u, a->getDownloadJobId());

    // From here on `a` must not be used, since the next update drops its instance. B moves up to
    // index 0 and the waiting C takes the free place.
    notify("ssdp:byebye", "A");
    update();
    ASSERT_EQ(2u, m_Renderers.size());
    EXPECT_EQ("B", m_Renderers.get(m_Context, 0)->getName());
    EXPECT_EQ("C", m_Renderers.get(m_Context, 1)->getName());
    EXPECT_EQ(2, m_Recorder.rendererLists);
}

// A volume command for a listed renderer whose volume range has not been
// read yet is dropped with a log line; once the range is known it is not.
TEST_F(DeviceListsTest, VolumeCommandWaitsForTheVolumeRange)
{
    qrn::test::ScopedLogCapture capture(qrn::common::logging::LogConfig::parse("1"));
    qrn::halden2::media::common::MessageQueue queue;
    const FailureReporter reporter(m_Plumbing.getControlPoint());
    TabletPlayer player("qrn.media.net", m_Renderers, m_Servers, m_Runner, queue, reporter);
    // Size 0 means no padding, so this description is far below the size limit.
    writeWholeFile(m_Dir.path() + "/rc.xml", scpd(60, 0));
    announce("A", renderer("rc.xml"));
    ASSERT_TRUE(usable({"A"}));
    update();
    ASSERT_EQ(1u, m_Renderers.size());
    RendererInstance* a = m_Renderers.get(m_Context, 0);
    // The range arrives through a task of the runner, which nobody serves
    // yet.
    ASSERT_FALSE(a->getKeptStatus().isValid(RendererStatus::MaxVolume));
    // Sends one volume command and returns how many "ignored" lines have been captured so far in
    // the whole test, not just for this call.
    auto setVolume = [&] {
        qrn::common::ipc::RpcBuffer in;
        // The stores have to follow the order in which handleSetVolume() reads the arguments, with
        // the renderer's version text first.
        in.storeString(a->getVersionText());
        in.storeInt(0);
        in.storeInt(500);
        player.handleSetVolume(m_Context, in);
        size_t ignored = 0;
        for (const auto& record : capture.backEnd().recordsOf("qrn.media.net.Tablet.Player"))
            ignored += qrn::test::plainLogText(record.text) == "nc_SetRendererVolume ignored, max volume unknown";
        return ignored;
    };
    EXPECT_EQ(1u, setVolume());
    ASSERT_TRUE(serveUntil([&] { return a->getKeptStatus().isValid(RendererStatus::MaxVolume); }));
    EXPECT_EQ(60, a->getKeptStatus().getMaxVolume());
    // The total is still 1, so the second command added no "ignored" line.
    EXPECT_EQ(1u, setVolume());
}

// A device that comes back after its byebye is a new generation: its old
// instance is removed and a new one added in the same update. While a
// server is listed its address stands among the known media servers.
TEST_F(DeviceListsTest, NewGenerationIsRemovedThenAddedInOneUpdate)
{
    announce("S", server());
    ASSERT_TRUE(usable({"S"}));
    update();
    ASSERT_EQ(1u, m_Servers.size());
    const std::string host = "127.0.0.1:" + std::to_string(m_Http->getPort());
    EXPECT_TRUE(KnownMediaServers::contains(host));
    // Copied as a number because the instance it comes from is replaced by the next update.
    const uint32_t generation = m_Servers.get(m_Context, 0)->getGeneration();
    EXPECT_EQ(1, m_Recorder.serverLists);

    // No update() between the two messages, so a single update has to deal with both the loss and
    // the return.
    notify("ssdp:byebye", "S");
    notify("ssdp:alive", "S");
    ASSERT_TRUE(usable({"S"}));
    update();
    ASSERT_EQ(1u, m_Servers.size());
    EXPECT_NE(generation, m_Servers.get(m_Context, 0)->getGeneration());
    EXPECT_EQ(std::vector<std::string>{"S"}, m_Recorder.removed);
    // The removal and the addition together raise the count only from 1 to 2.
    EXPECT_EQ(2, m_Recorder.serverLists);
    // Old and new instance share this address, so it has to survive the old one's removal.
    EXPECT_TRUE(KnownMediaServers::contains(host));

    // Content changes: several events before the task runs give one task,
    // and one report per server whose update id changed.
    ServerInstance* s = m_Servers.get(m_Context, 0);
    // True means the id counts as a change. A fresh instance does not take "0" as one, nor text
    // that is no number; "5" is the first real change, and "5 " right after it brings nothing new.
    EXPECT_FALSE(s->systemUpdateIdReceived("0"));
    EXPECT_FALSE(s->systemUpdateIdReceived("x"));
    EXPECT_TRUE(s->systemUpdateIdReceived("5"));
    m_Servers.requestUpdate();
    EXPECT_FALSE(s->systemUpdateIdReceived("5 "));
    m_Servers.requestUpdate();
    ASSERT_TRUE(serveUntil([&] { return !m_Recorder.changed.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"S"}, m_Recorder.changed);

    // This time no alive follows, so the server goes for good and its address with it.
    notify("ssdp:byebye", "S");
    update();
    EXPECT_EQ(0u, m_Servers.size());
    EXPECT_FALSE(KnownMediaServers::contains(host));
}

// Without "-allapps" only a tablet's renderer is controlled and only a
// tablet's server is a tablet server: modelName "Tablet" and manufacturer
// "AVD", compared whole and case-sensitively.
TEST_F(DeviceListsTest, TabletsByTheirDescriptions)
{
    // Overrides the fixture's default before any device is announced.
    m_Servers.setAcceptAllDevices(false);
    m_Renderers.setAcceptAllDevices(false);
    // No none.xml is written, as this test does not look at volume ranges.
    const std::string both = server() + renderer("none.xml");
    announce("A", both, "<manufacturer>AVD</manufacturer><modelName>Tablet</modelName>");
    // Each of the next three misses in one way: B by the case of the manufacturer, C by having no
    // manufacturer, D by a model name that merely begins with "Tablet".
    announce("B", both, "<manufacturer>avd</manufacturer><modelName>Tablet</modelName>");
    announce("C", both, "<modelName>Tablet</modelName>");
    announce("D", both, "<manufacturer>AVD</manufacturer><modelName>Tablet 2</modelName>");
    ASSERT_TRUE(usable({"A", "B", "C", "D"}));
    update();
    ASSERT_EQ(1u, m_Renderers.size());
    EXPECT_EQ("A", m_Renderers.get(m_Context, 0)->getName());
    // The filter works differently in the two lists: renderers that do not match are left out,
    // while all four servers stay listed and only A is marked as a tablet.
    ASSERT_EQ(4u, m_Servers.size());
    EXPECT_EQ(1u, m_Servers.tabletServerCount());
    for (size_t n = 0; n < m_Servers.size(); ++n) {
        const ServerInstance* s = m_Servers.get(m_Context, n);
        EXPECT_EQ(s->getName() == "A", s->isTablet()) << s->getName();
    }
}

// Three transport faults without a success in between put a device out of
// use; a success starts the count again; the device's own errors never
// count.
TEST_F(DeviceListsTest, FailureReporterCountsTransportFaultsOnly)
{
    announce("S", server());
    ASSERT_TRUE(usable({"S"}));
    RemoteDevice* d = device("S");
    const FailureReporter reporter(m_Plumbing.getControlPoint());
    const uint32_t key = d->getKey(), generation = d->getGeneration();
    // An error code such as 701 is an answer from the device, which proves that it can be reached,
    // so the reporter returns false.
    EXPECT_FALSE(reporter.reportFault(key, generation, Fault(701, "No such object")));
    EXPECT_TRUE(reporter.reportFault(key, generation, Fault(Fault::NETWORK_ERROR)));
    EXPECT_TRUE(reporter.reportFault(key, generation, Fault(Fault::LOCAL_ERROR)));
    // The count runs 1, 2, back to 0, then 1, 2, 3. At the first state check below four faults
    // have been reported in all, yet the device is still usable, which shows that the success
    // cleared the count.
    reporter.reportSuccess(key);
    EXPECT_TRUE(reporter.reportFault(key, generation, Fault(Fault::BAD_ADDRESS)));
    EXPECT_TRUE(reporter.reportFault(key, generation, Fault(Fault::NETWORK_ERROR)));
    EXPECT_EQ(RemoteDevice::DeviceUsable, d->getState());
    EXPECT_TRUE(reporter.reportFault(key, generation, Fault(Fault::NETWORK_ERROR)));
    EXPECT_EQ(RemoteDevice::DeviceFailed, d->getState());
}

// Each row gives the scripted faults, the state after the first and the second request, and the
// AVTransport id expected in the end. State 0 leaves the question open, so the next request asks
// the device again; 1 and 2 are final.
TEST(RendererInstance, PrepareForConnectionOutcomes)
{
    const FailureReporter reporter(nullptr);
    struct Case {
        std::vector<Fault> faults;
        int32_t first, second, ids;
    } cases[] = {
        {{Fault(Fault::OPTIONAL_ACTION_NOT_IMPLEMENTED)}, 1, 1, 0},
        {{Fault(Fault::INVALID_ACTION)}, 1, 1, 0},
        {{Fault(Fault::NETWORK_ERROR)}, 0, 1, 8},
        {{Fault(Fault::ARGUMENT_VALUE_INVALID)}, 2, 2, 0},
        {{}, 1, 1, 8},
    };
    for (const Case& c : cases) {
        auto* cm = new FakeConnectionManager();
        cm->faults = c.faults;
        RendererInstance renderer(DeviceInfo(1, 0, "r", "uuid:r"), cm, nullptr, nullptr);
        EXPECT_EQ(c.first, renderer.getConnectionIds(reporter).state);
        const RendererInstance::ConnectionIds ids = renderer.getConnectionIds(reporter);
        EXPECT_EQ(c.second, ids.state);
        EXPECT_EQ(c.ids, ids.avTransportId);
        // Only a row starting in state 0 reaches the device twice; in the others the second
        // request is answered from the kept result.
        EXPECT_EQ(c.first == 0 ? 2 : 1, cm->calls);
        // Events before the connection is prepared count for InstanceID 0.
        EXPECT_EQ(ids.state == 1 ? ids.avTransportId : 0, renderer.eventInstanceId(true));
    }
}

// The interface sharing the longest prefix wins, the first on a tie.
TEST(NetworkPlumbing, FindLocalAddress)
{
    NetworkPlumbing plumbing("qrn.media.net");
    // The port given here plays no part in the result: the addresses found below carry 49101.
    plumbing.addInterface(NetworkAddress("192.168.1.10:1"));
    plumbing.addInterface(NetworkAddress("10.0.0.5:1"));
    NetworkAddress local;
    ASSERT_TRUE(plumbing.findLocalAddress(NetworkAddress("192.168.1.77:80"), local));
    EXPECT_EQ("192.168.1.10:49101", local.toString());
    ASSERT_TRUE(plumbing.findLocalAddress(NetworkAddress("10.0.0.9:80"), local));
    EXPECT_EQ("10.0.0.5:49101", local.toString());
    // Counted in bits, 172 (10101100) shares one leading bit with 192 (11000000) and none with 10
    // (00001010). Counted in whole bytes it would be a tie, won by the interface added first. Both
    // ways give 192.168.1.10.
    ASSERT_TRUE(plumbing.findLocalAddress(NetworkAddress("172.16.0.9:80"), local));
    EXPECT_EQ("192.168.1.10:49101", local.toString());
    // Added with port 1 and asked for with port 1900: only the host part is compared.
    EXPECT_TRUE(plumbing.isOwnAddress(NetworkAddress("10.0.0.5:1900")));
    plumbing.removeInterface(NetworkAddress("10.0.0.5:1"));
    EXPECT_FALSE(plumbing.isOwnAddress(NetworkAddress("10.0.0.5:1900")));
    // With no interface added there is nothing to choose from, and the lookup reports failure.
    EXPECT_FALSE(NetworkPlumbing("qrn.media.net").findLocalAddress(NetworkAddress("10.0.0.9:80"), local));
}
