// The control point: announcements, search responses and byebyes, expiry,
// the device limit and the places of a full table, the places per host,
// description loading with the drop of failed records and the back-off of
// their hosts, duplicates, failure accounting, searches, the location check
// and the device walk.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Descriptions.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/DeviceIterator.h"
#include "lib/media/upnp/ssdp/HostBackoff.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "lib/media/upnp/ssdp/WarningLimiter.h"
#include "tests/lib/media/upnp/ssdp/TextView.h"
#include "tests/lib/media/upnp/http/LogCapture.h"

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::test;
using ssdp::ControlPoint;
using ssdp::RemoteDevice;

namespace {

// Has the same host as location(), so that announcements built from it pass the location check
// even when no interface network is registered.
const NetworkAddress kPeer("10.0.0.2:1900");

using qrn::test::view;

// Builds an announcement or a byebye. An empty location or usn leaves the whole header out instead
// of sending it empty, and cacheControl must bring its own line end, since it is pasted in as it
// stands.
std::string notify(const std::string& nts, const std::string& location, const std::string& usn,
                   const std::string& cacheControl = "CACHE-CONTROL: max-age=1800\r\n")
{
    std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + cacheControl;
    if (!location.empty()) {
        text += "LOCATION: " + location + "\r\n";
    }
    text += "NT: upnp:rootdevice\r\nNTS: " + nts + "\r\n";
    if (!usn.empty()) {
        text += "USN: " + usn + "\r\n";
    }
    return text + "\r\n";
}

std::string alive(const std::string& location, const std::string& usn)
{
    return notify("ssdp:alive", location, usn);
}

// The answer to a search differs from an announcement in its status line and in carrying ST in
// place of NT and NTS.
std::string searchResponse(const std::string& location, const std::string& usn)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location
        + "\r\nST: upnp:rootdevice\r\nUSN: " + usn + "\r\n\r\n";
}

std::string location(int n)
{
    return "http://10.0.0.2:" + std::to_string(49000 + n) + "/d.xml";
}

// Counts into a counter it does not own, which therefore has to outlive the control point that
// calls it.
class CountingListener : public ControlPoint::CPListener {
public:
    explicit CountingListener(std::atomic<int>& count) : m_Count(count) {}
    void notify(ControlPoint&) override { ++m_Count; }
private:
    std::atomic<int>& m_Count;
};

class ControlPointTest : public ::testing::Test {
protected:
    ControlPointTest() { m_ControlPoint.addListener(new CountingListener(m_Notified)); }

    // The defaults stand for a datagram from kPeer on interface 1; tests about networks and
    // interfaces pass their own.
    void receive(const std::string& datagram, const NetworkAddress& sender = kPeer, uint32_t interfaceId = 1)
    {
        m_ControlPoint.handleMessage(interfaceId, view(datagram), sender);
    }
    // Reads and clears in one step, so an expectation covers just the notifications since the
    // previous call.
    int takeNotified() { return m_Notified.exchange(0); }
    RemoteDevice* device(uint32_t index) { return m_ControlPoint.getDevice(index); }
    std::vector<std::string> locations()
    {
        std::vector<std::string> all;
        for (uint32_t index = 0; index < m_ControlPoint.getDeviceCount(); ++index) {
            all.push_back(device(index)->getLocation());
        }
        return all;
    }
    // The record of that location holds a place (is in the table, not gone).
    bool holdsPlace(const std::string& where)
    {
        for (uint32_t index = 0; index < m_ControlPoint.getDeviceCount(); ++index) {
            if (device(index)->getLocation() == where) {
                return device(index)->getState() != RemoteDevice::DeviceGone;
            }
        }
        return false;
    }
    // The string stays empty when the record has no UDN property, so a comparison then fails
    // instead of reading an old value.
    std::string udnOf(uint32_t index)
    {
        std::string udn;
        device(index)->getProperty("UDN", udn);
        return udn;
    }
    // Hands over a description with a ContentDirectory service, as a finished download would. The
    // call goes straight to the control point, without asking nextUndescribed first.
    void describe(const std::string& where, const std::string& udn, const std::string& embedded = "")
    {
        std::string document = rootXml(deviceXml("dev", udn, contentDirectory(), embedded));
        m_ControlPoint.setDescription(where, view(document));
    }

    // Declared before the control point, so it is constructed earlier and destroyed later than the
    // listener's caller.
    std::atomic<int> m_Notified{0};
    ControlPoint m_ControlPoint;
};

TEST_F(ControlPointTest, AliveCreatesARecordOnceAndRefreshesIt)
{
    // The life time is max-age plus a tenth: 1800 s gives 1980000 ms. The UDN is already known
    // from the USN, cut before its "::", without a description.
    receive(alive("http://10.0.0.2:49152/d.xml", "uuid:1234::upnp:rootdevice"));
    ASSERT_EQ(1u, m_ControlPoint.getDeviceCount());
    EXPECT_EQ(1, takeNotified());
    EXPECT_EQ("uuid:1234", udnOf(0));
    EXPECT_EQ(1u, device(0)->getKey());
    EXPECT_EQ(1u, device(0)->getInterfaceId());
    EXPECT_EQ(RemoteDevice::DeviceNew, device(0)->getState());

    // The refresh comes after 1000000 ms. Another 1979999 ms is far past the first deadline but 1
    // ms short of the new one, so the record is still there only if the time was started again.
    m_ControlPoint.advanceTime(1000000);
    receive(alive("http://10.0.0.2:49152/d.xml", "uuid:1234::upnp:rootdevice"));
    EXPECT_EQ(0, takeNotified());
    // The second announcement started the full time again.
    m_ControlPoint.advanceTime(1979999);
    EXPECT_EQ(RemoteDevice::DeviceNew, device(0)->getState());
    EXPECT_EQ(0, takeNotified());
    m_ControlPoint.advanceTime(1);
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(1, takeNotified());

    // A search response for the same location refreshes the same record.
    receive(searchResponse("http://10.0.0.2:49152/d.xml", "uuid:1234::upnp:rootdevice"));
    EXPECT_EQ(1u, m_ControlPoint.getDeviceCount());
    EXPECT_EQ(RemoteDevice::DeviceNew, device(0)->getState());
    // The generation went from 0 to 1 because the record had been gone; the refresh of a living
    // record gives no notification, but this return does.
    EXPECT_EQ(1u, device(0)->getGeneration());
    EXPECT_EQ(1, takeNotified());
}

TEST(ControlPointAgeTest, CacheControlGivesTheLifeTime)
{
    struct Case {
        const char* header;
        uint32_t lifeMs;
    };
    // The shortest life is 330000 ms, so 60 s and 300 s come out alike. The header name may be in
    // any case, but the directive must be lower case with nothing after the number; otherwise the
    // life is that of 1800 s. For 4000000 s the sum would be 4400000000 ms, which does not fit 32
    // bits and is cut to UINT32_MAX.
    const Case cases[] = {
        {"CACHE-CONTROL: max-age=1800\r\n", 1980000},
        {"CACHE-CONTROL: max-age=60\r\n", 330000},
        {"CACHE-CONTROL: max-age=300\r\n", 330000},
        {"CACHE-CONTROL: max-age=600\r\n", 660000},
        {"cache-control: max-age=600\r\n", 660000},
        {"CACHE-CONTROL: max-age = 1800\r\n", 1980000},
        {"CACHE-CONTROL: max-age=600, no-transform\r\n", 1980000},
        {"CACHE-CONTROL: MAX-AGE=600\r\n", 1980000},
        {"CACHE-CONTROL: no-cache\r\n", 1980000},
        {"", 1980000},
        {"CACHE-CONTROL: max-age=4000000\r\n", UINT32_MAX},
    };
    for (const auto& c : cases) {
        ControlPoint controlPoint;
        controlPoint.handleMessage(1, view(notify("ssdp:alive", location(1), "uuid:1", c.header)), kPeer);
        ASSERT_EQ(1u, controlPoint.getDeviceCount()) << c.header;
        RemoteDevice* device = controlPoint.getDevice(0);
        // Stopping 1 ms early and then taking the last step pins the exact deadline; a single long
        // step would also pass for a life that is too short.
        controlPoint.advanceTime(c.lifeMs - 1);
        EXPECT_EQ(RemoteDevice::DeviceNew, device->getState()) << c.header;
        controlPoint.advanceTime(1);
        EXPECT_EQ(RemoteDevice::DeviceGone, device->getState()) << c.header;
    }
}

TEST_F(ControlPointTest, DatagramsThatAreIgnored)
{
    // One thing is wrong in each: another method, the method in lower case, HTTP/1.0, a start line
    // ended by a bare line feed, no blank line at the end, no LOCATION, an unknown NTS, and an
    // empty datagram. The others would have created a record with the same LOCATION.
    const std::string ignored[] = {
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nLOCATION: "
            + location(1) + "\r\nST: ssdp:all\r\n\r\n",
        "notify * HTTP/1.1\r\nLOCATION: " + location(1) + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n\r\n",
        "NOTIFY * HTTP/1.0\r\nLOCATION: " + location(1) + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n\r\n",
        "NOTIFY * HTTP/1.1\nLOCATION: " + location(1) + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n\r\n",
        "NOTIFY * HTTP/1.1\r\nLOCATION: " + location(1) + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n",
        notify("ssdp:alive", "", "uuid:1"),
        notify("ssdp:propchange", location(1), "uuid:1"),
        "",
    };
    for (const auto& datagram : ignored) {
        receive(datagram);
        EXPECT_EQ(0u, m_ControlPoint.getDeviceCount()) << datagram;
    }
    EXPECT_EQ(0, takeNotified());
    // An update counts as an announcement, and NTS is compared without regard to case.
    receive(notify("SSDP:UPDATE", location(1), "uuid:1"));
    EXPECT_EQ(1u, m_ControlPoint.getDeviceCount());
}

TEST_F(ControlPointTest, LocationMustLieOnTheInterfaceNetwork)
{
    // Without a registered network the LOCATION must name the sender.
    receive(alive("http://10.0.0.3:80/d.xml", "uuid:1"));
    // A host name is refused even though it might resolve to an address on the network; so is the
    // loopback address, as neither is the sender 10.0.0.2.
    receive(alive("http://printer.local:80/d.xml", "uuid:1"));
    receive(alive("http://127.0.0.1:80/d.xml", "uuid:1"));
    EXPECT_EQ(0u, m_ControlPoint.getDeviceCount());

    m_ControlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
    receive(alive("http://10.0.0.3:80/d.xml", "uuid:1"));
    receive(alive("http://10.0.1.3:80/d.xml", "uuid:2"));
    receive(alive("http://10.0.0.4:80/d.xml", "uuid:3"), kPeer, 2);
    ASSERT_EQ(1u, m_ControlPoint.getDeviceCount());
    EXPECT_EQ("http://10.0.0.3:80/d.xml", device(0)->getLocation());

    // The network goes with its interface.
    m_ControlPoint.interfaceRemoved(1);
    receive(alive("http://10.0.0.5:80/d.xml", "uuid:4"));
    EXPECT_EQ(1u, m_ControlPoint.getDeviceCount());
}

TEST_F(ControlPointTest, WarningsAboutOneSenderAreRateLimited)
{
    LogCapture log("qrn.upnp.ssdp.ControlPoint");
    m_ControlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
    const NetworkAddress other("10.0.0.7:1900");
    for (int i = 0; i < 10; ++i) {
        receive(alive("http://192.168.9.9:80/d.xml", "uuid:x"));
        // The escape character in this LOCATION would reach a terminal that shows the log, which
        // is why the log must hold it as visible text.
        receive(alive("http://192.168.9.9:80/d\x1b[2J.xml", "uuid:x"), other);
        m_ControlPoint.advanceTime(1000);
    }
    // Collects the lines afresh at each call, so it can be asked again after more datagrams.
    auto outside = [&log] {
        std::vector<std::string> lines;
        for (const auto& line : log.getLines()) {
            if (line.find("outside the network") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    // Twenty refused datagrams leave two lines, one for each sender, so one noisy sender does not
    // use up the allowance of the other.
    ASSERT_EQ(2u, outside().size());
    EXPECT_NE(std::string::npos, outside()[0].find("from 10.0.0.2:1900"));
    // The LOCATION is logged escaped.
    EXPECT_NE(std::string::npos, outside()[1].find("d\\x1b[2J.xml"));
    // The loop took 10 s, so this makes 60 s since the first warning. Rounds 2 to 10 were held
    // back, which gives the 9 in the next line; the datagram after that opens a new period and is
    // held back again.
    m_ControlPoint.advanceTime(50000);
    receive(alive("http://192.168.9.9:80/d.xml", "uuid:x"));
    ASSERT_EQ(3u, outside().size());
    EXPECT_NE(std::string::npos, outside()[2].find("(9 more from this host held back)"));
    receive(alive("http://192.168.9.9:80/d.xml", "uuid:x"));
    EXPECT_EQ(3u, outside().size());
}

TEST(WarningLimiterTest, TracksABoundedNumberOfSenders)
{
    // A period of 1000 ms and room for two senders.
    ssdp::WarningLimiter limiter(1000, 2);
    // Starts at a value the limiter would not give here, so the zero below shows that admit writes
    // the count even when nothing was held back.
    uint32_t held = 99;
    EXPECT_TRUE(limiter.admit("a", held));
    EXPECT_EQ(0u, held);
    EXPECT_TRUE(limiter.admit("b", held));
    // A third sender within the period is held back without a record.
    EXPECT_FALSE(limiter.admit("c", held));
    EXPECT_FALSE(limiter.admit("a", held));
    limiter.advanceTime(1000);
    // The refusal of "a" within the period is reported now, with the warning that gets through.
    EXPECT_TRUE(limiter.admit("a", held));
    EXPECT_EQ(1u, held);
    // The quiet sender makes room for a new one.
    EXPECT_TRUE(limiter.admit("c", held));
    EXPECT_EQ(0u, held);
    // "a" and "c" were both admitted in this period and fill the two places, so "b", which was
    // forgotten, finds no room.
    EXPECT_FALSE(limiter.admit("b", held));
}

// The back-off doubles with each failure after the last one ended, up to
// the longest; a failure during it changes nothing; a success, or a quiet
// time as long as the longest, starts it again from the first. Of a bounded
// number of hosts, the one whose back-off ends soonest is forgotten first.
TEST(HostBackoffTest, DoublesUpToTheLongestAndStartsAgain)
{
    using ssdp::HostBackoff;
    HostBackoff backoff(2);
    // How long the host backs off after one more failure now.
    const auto failFor = [&backoff](uint32_t host) {
        backoff.fail(host);
        uint32_t ms = 0;
        while (backoff.holds(host) && ms <= HostBackoff::MAX_MS) {
            backoff.advanceTime(1000);
            ms += 1000;
        }
        return ms;
    };
    EXPECT_FALSE(backoff.holds(1));
    // The second failure comes 1 ms before the end and neither extends nor doubles the wait, so it
    // ends at FIRST_MS after the first failure. advanceTime returns true for the step in which a
    // back-off ends, and false when none does.
    backoff.fail(1);
    backoff.advanceTime(HostBackoff::FIRST_MS - 1);
    backoff.fail(1);
    EXPECT_TRUE(backoff.holds(1));
    EXPECT_TRUE(backoff.advanceTime(1));
    EXPECT_FALSE(backoff.holds(1));
    EXPECT_FALSE(backoff.advanceTime(1000));
    std::vector<uint32_t> lengths;
    for (int failure = 0; failure < 6; ++failure) {
        lengths.push_back(failFor(1));
    }
    // The wait above was already the first one of 10000 ms, so the series starts at 20000. After
    // 160000 the doubling would give 320000, which is cut to the longest, 300000.
    EXPECT_EQ((std::vector<uint32_t>{20000, 40000, 80000, 160000, 300000, 300000}), lengths);
    backoff.succeed(1);
    EXPECT_EQ(HostBackoff::FIRST_MS, failFor(1));
    EXPECT_EQ(2 * HostBackoff::FIRST_MS, failFor(1));
    // The host has just finished a wait of twice FIRST_MS; without this quiet time the next
    // failure would give four times FIRST_MS.
    backoff.advanceTime(HostBackoff::MAX_MS);
    EXPECT_EQ(HostBackoff::FIRST_MS, failFor(1));

    HostBackoff bounded(2);
    bounded.fail(1);
    // Host 1 now ends at 10000 ms and host 2 at 11000 ms, so the third failure pushes out host 1.
    bounded.advanceTime(1000);
    bounded.fail(2);
    bounded.fail(3);
    EXPECT_FALSE(bounded.holds(1));
    EXPECT_TRUE(bounded.holds(2));
    EXPECT_TRUE(bounded.holds(3));
}

// A full table takes a new LOCATION in the place of a gone record, else of
// the record that has waited longest for its description; described
// records keep theirs. A record that gave up its place stays readable, gone,
// until the lost devices are removed, and no more such records are kept
// than the table holds.
TEST_F(ControlPointTest, FullTableGivesWaitingPlacesToNewLocations)
{
    m_ControlPoint.setMaxDevices(3);
    for (int i = 0; i < 3; ++i) {
        receive(alive(location(i), "uuid:" + std::to_string(i)));
    }
    describe(location(1), "uuid:1");
    takeNotified();
    // Kept to show that the record can still be read after its place in the table has gone to
    // another one.
    RemoteDevice* first = device(0);

    receive(alive(location(3), "uuid:3"));
    EXPECT_EQ(1, takeNotified());
    // The new record takes over the index of the old one, so the others keep theirs. Its key is
    // new: 1 to 3 went to the first three records, which leaves 4.
    EXPECT_EQ((std::vector<std::string>{location(3), location(1), location(2)}), locations());
    EXPECT_EQ(RemoteDevice::DeviceGone, first->getState());
    EXPECT_EQ(4u, device(0)->getKey());
    // Location 2 was seen before location 3, which it makes way for.
    receive(alive(location(4), "uuid:4"));
    EXPECT_EQ((std::vector<std::string>{location(3), location(1), location(4)}), locations());
    std::string next;
    // Locations 3 and 4 are both waiting, and the one seen earlier comes first, whatever its
    // index.
    ASSERT_TRUE(m_ControlPoint.nextUndescribed(next));
    EXPECT_EQ(location(3), next);

    describe(location(3), "uuid:3");
    describe(location(4), "uuid:4");
    takeNotified();
    // The three places are held by described records, so location 5 is turned away. Location 1 is
    // already in the table and is merely refreshed, which notifies nobody.
    receive(alive(location(5), "uuid:5"));
    receive(alive(location(1), "uuid:1"));
    EXPECT_EQ(0, takeNotified());
    EXPECT_EQ((std::vector<std::string>{location(3), location(1), location(4)}), locations());
    device(1)->markGone();
    receive(alive(location(5), "uuid:5"));
    EXPECT_EQ(1, takeNotified());
    EXPECT_EQ((std::vector<std::string>{location(3), location(5), location(4)}), locations());

    // Three records are aside now: the next waits for their removal.
    receive(alive(location(6), "uuid:6"));
    // Locations 0, 2 and 1 gave up their places and are still kept, as many as the table holds. So
    // location 5 stays although it has no description yet and could otherwise be displaced.
    EXPECT_EQ(location(5), device(1)->getLocation());
    // Frees the records set aside, after which location 6 can displace location 5. The pointer
    // taken at the start must not be used from here on.
    m_ControlPoint.removeLostDevices();
    EXPECT_EQ(0, takeNotified());
    receive(alive(location(6), "uuid:6"));
    EXPECT_EQ((std::vector<std::string>{location(3), location(6), location(4)}), locations());
    EXPECT_EQ(1, takeNotified());
}

// No host holds more places than the limit, as the LOCATION's host or as the
// sender. A gone record holds none; coming back, it needs one again.
TEST_F(ControlPointTest, EachHostHoldsAFewPlaces)
{
    LogCapture log("qrn.upnp.ssdp.ControlPoint");
    m_ControlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
    m_ControlPoint.setMaxDevicesPerHost(2);
    const NetworkAddress s1("10.0.0.2:1900");
    const NetworkAddress s2("10.0.0.3:1900");
    const NetworkAddress s3("10.0.0.4:1900");
    const struct {
        const char* location;
        const NetworkAddress& sender;
        bool taken;
    } cases[] = {
        {"http://10.0.0.5:1/d.xml", s1, true},
        {"http://10.0.0.5:2/d.xml", s2, true},
        {"http://10.0.0.5:3/d.xml", s3, false},
        {"http://10.0.0.6:1/d.xml", s1, true},
        {"http://10.0.0.7:1/d.xml", s1, false},
        {"http://10.0.0.7:1/d.xml", s3, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        receive(alive(c.location, "uuid:" + std::to_string(++n)), c.sender);
        EXPECT_EQ(c.taken, holdsPlace(c.location)) << c.location << " from " << c.sender.toString();
    }
    EXPECT_TRUE(log.contains("from 10.0.0.4:1900: LOCATION http://10.0.0.5:3/d.xml not taken: its host holds 2 "
                             "places of the device table already"));
    EXPECT_TRUE(log.contains("from 10.0.0.2:1900: LOCATION http://10.0.0.7:1/d.xml not taken: the sender holds 2 "
                             "places of the device table already"));

    device(0)->markGone();
    receive(alive("http://10.0.0.5:3/d.xml", "uuid:3"), s3);
    EXPECT_TRUE(holdsPlace("http://10.0.0.5:3/d.xml"));
    receive(alive("http://10.0.0.5:1/d.xml", "uuid:1"), s1);
    EXPECT_FALSE(holdsPlace("http://10.0.0.5:1/d.xml"));
}

TEST_F(ControlPointTest, ByebyeNeedsTheDeviceUsn)
{
    receive(alive(location(1), "uuid:1234::upnp:rootdevice"));
    receive(alive(location(2), "uuid:5678::upnp:rootdevice"));
    takeNotified();
    // A byebye has no LOCATION here, so the USN alone finds the record. One for the root device
    // type, or with no USN, changes nothing; the bare device USN matches in any case of letters.
    receive(notify("ssdp:byebye", "", "uuid:1234::upnp:rootdevice"));
    receive(notify("ssdp:byebye", "", ""));
    EXPECT_EQ(RemoteDevice::DeviceNew, device(0)->getState());
    EXPECT_EQ(0, takeNotified());
    receive(notify("ssdp:byebye", "", "UUID:1234"));
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(RemoteDevice::DeviceNew, device(1)->getState());
    EXPECT_EQ(1, takeNotified());
    // The record is already gone, so a repeated byebye is not a change and notifies nobody.
    receive(notify("ssdp:byebye", "", "uuid:1234"));
    EXPECT_EQ(0, takeNotified());
}

TEST_F(ControlPointTest, DescriptionLoadingAndDuplicates)
{
    receive(alive(location(1), "uuid:A::upnp:rootdevice"));
    // Two records with one UDN may stand side by side while both are new; the duplicate is settled
    // when the second description arrives.
    receive(alive(location(2), "uuid:A::upnp:rootdevice"));
    receive(alive(location(3), "uuid:C::upnp:rootdevice"));
    takeNotified();

    std::string next;
    ASSERT_TRUE(m_ControlPoint.nextUndescribed(next));
    EXPECT_EQ(location(1), next);
    describe(location(1), "uuid:A", deviceXml("embedded", "uuid:E", ""));
    EXPECT_EQ(1, takeNotified());
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(0)->getState());
    // Announcement keys 1..3, then the embedded record's.
    EXPECT_EQ(4u, device(0)->getEmbeddedDevice(0)->getKey());

    // The UDN is compared without regard to case, so "UUID:a" is the device already usable at
    // location 1.
    describe(location(2), "UUID:a");
    EXPECT_EQ(RemoteDevice::DeviceDuplicate, device(1)->getState());
    EXPECT_EQ(1, takeNotified());

    // An empty view stands for a description that could not be loaded.
    m_ControlPoint.setDescription(location(3), ConstCharView());
    EXPECT_EQ(RemoteDevice::DeviceGone, device(2)->getState());
    EXPECT_EQ(1, takeNotified());
    EXPECT_FALSE(m_ControlPoint.nextUndescribed(next));

    // A record that went away does not make a new one of its device a duplicate.
    device(0)->markGone();
    receive(alive(location(4), "uuid:A::upnp:rootdevice"));
    takeNotified();
    // The failure at location 3 backed off this very host, but that holds back only what
    // nextUndescribed offers; a description handed in is still taken.
    describe(location(4), "uuid:A");
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(3)->getState());
    EXPECT_EQ(1, takeNotified());

    // No second load, and unknown locations change nothing.
    describe(location(4), "uuid:C");
    // Location 4 is already described and location 9 has no record, so neither call may change the
    // UDN or notify.
    describe(location(9), "uuid:C");
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(3)->getState());
    EXPECT_EQ("uuid:A", udnOf(3));
    EXPECT_EQ(0, takeNotified());
}

// A description that cannot be loaded drops its record at once, and its
// LOCATION host backs off: that host's records, also one announced anew,
// wait until it ends, which the listeners learn of; other hosts go on. A
// second failure backs the host off twice as long.
TEST_F(ControlPointTest, FailedDescriptionDropsTheRecordAndBacksItsHostOff)
{
    LogCapture log("qrn.upnp.ssdp.ControlPoint");
    m_ControlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
    const std::string first = "http://10.0.0.5:1001/d.xml";
    const std::string second = "http://10.0.0.5:1002/d.xml";
    const std::string other = "http://10.0.0.6:1001/d.xml";
    receive(alive(first, "uuid:1"));
    receive(alive(second, "uuid:2"));
    receive(alive(other, "uuid:3"));
    takeNotified();

    m_ControlPoint.setDescription(first, ConstCharView());
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(1, takeNotified());
    EXPECT_TRUE(log.contains("descriptions from 10.0.0.5 wait 10 s after a failed one"));
    m_ControlPoint.removeLostDevices();
    EXPECT_EQ((std::vector<std::string>{second, other}), locations());
    // Comes back as a new record behind the other two, which is why second is offered before it
    // later on.
    receive(alive(first, "uuid:1"));
    std::string next;
    ASSERT_TRUE(m_ControlPoint.nextUndescribed(next));
    // Second has waited longer but its host is backing off, so it is passed over.
    EXPECT_EQ(other, next);
    EXPECT_FALSE(m_ControlPoint.nextUndescribed(next, {other}));
    takeNotified();
    m_ControlPoint.advanceTime(ssdp::HostBackoff::FIRST_MS - 1);
    EXPECT_EQ(0, takeNotified());
    m_ControlPoint.advanceTime(1);
    // Nothing in the table changed here; the notification tells listeners that held-back
    // descriptions can be fetched again.
    EXPECT_EQ(1, takeNotified());
    ASSERT_TRUE(m_ControlPoint.nextUndescribed(next));
    EXPECT_EQ(second, next);

    // A document that loads but describes no device counts as a failure too, and as the second one
    // it doubles the wait to 20 s.
    m_ControlPoint.setDescription(second, view("<html>no device</html>"));
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_TRUE(log.contains("description from " + second + " offers no usable service: device dropped"));
    EXPECT_TRUE(log.contains("descriptions from 10.0.0.5 wait 20 s after a failed one"));
    // Half of the 20 s: the host must still be held here, and free after the second half.
    m_ControlPoint.advanceTime(ssdp::HostBackoff::FIRST_MS);
    EXPECT_FALSE(m_ControlPoint.nextUndescribed(next, {other}));
    m_ControlPoint.advanceTime(ssdp::HostBackoff::FIRST_MS);
    ASSERT_TRUE(m_ControlPoint.nextUndescribed(next, {other}));
    EXPECT_EQ(first, next);
}

// The unit's control point leaves out services that name another host, the
// unit's loopback or its interface addresses; off, it keeps them.
TEST_F(ControlPointTest, ServiceHostCheckLeavesOutServicesNamingTheUnit)
{
    LogCapture log("qrn.upnp.ssdp.RemoteDevice");
    m_ControlPoint.setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
    for (int n = 1; n <= 3; ++n)
        receive(alive(location(n), "uuid:" + std::to_string(n) + "::upnp:rootdevice"));
    const auto document = [](const std::string& udn, const std::string& control) {
        return rootXml(deviceXml(
            "d", udn,
            serviceXml("urn:schemas-upnp-org:service:ContentDirectory:1", "cds", "scpd.xml", control, "/evt")));
    };
    const std::string own = document("uuid:1", "http://10.0.0.1:49101/ctl");
    m_ControlPoint.setDescription(location(1), view(own));
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(0)->getState());

    m_ControlPoint.setServiceHostCheck(true);
    m_ControlPoint.setDescription(location(2), view(document("uuid:2", "http://10.0.0.1:49101/ctl")));
    // The service left out was the only one, so nothing usable remains and the whole record is
    // dropped.
    EXPECT_EQ(RemoteDevice::DeviceGone, device(1)->getState());
    EXPECT_TRUE(log.contains("description from " + location(2) + ": left out 1 service(s)"));
    EXPECT_TRUE(log.contains("cds: controlURL http://10.0.0.1:49101/ctl is one of the unit's own addresses"));
    m_ControlPoint.setDescription(location(3), view(document("uuid:3", "/ctl")));
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(2)->getState());
}

TEST_F(ControlPointTest, DescriptionArrivingAfterExpiryIsDropped)
{
    receive(alive(location(1), "uuid:1"));
    // The longest possible step, past the 1980000 ms this record had.
    m_ControlPoint.advanceTime(UINT32_MAX);
    takeNotified();
    // The download may finish after the record has expired; its result must not bring the device
    // back or notify anyone.
    describe(location(1), "uuid:1");
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(0, takeNotified());

    // Announced again before removal: new, next generation, fetched again.
    receive(alive(location(1), "uuid:1"));
    EXPECT_EQ(1u, device(0)->getGeneration());
    std::string next;
    EXPECT_TRUE(m_ControlPoint.nextUndescribed(next));
    describe(location(1), "uuid:1");
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(0)->getState());
}

TEST_F(ControlPointTest, FailureReportsCountOnlyForTheCurrentGeneration)
{
    receive(alive(location(1), "uuid:1"));
    describe(location(1), "uuid:1", deviceXml("child", "uuid:c", ""));
    // Reports name a record by key, and the embedded device has its own, which leads to the same
    // root.
    uint32_t childKey = device(0)->getEmbeddedDevice(0)->getKey();
    takeNotified();

    // Full weight in both, but one names a generation that is not the current one and the other a
    // key without a record, so neither counts.
    m_ControlPoint.reportFailure(childKey, 1, 65535);
    m_ControlPoint.reportFailure(99, 0, 65535);
    EXPECT_EQ(RemoteDevice::DeviceUsable, device(0)->getState());
    // Failures of root and child add up on the root: two of 21846 make 43692, three make 65538,
    // which is past 65535. The success reported through the child clears the first two, so it
    // takes three more to fail the device.
    m_ControlPoint.reportFailure(childKey, 0, 21846);
    m_ControlPoint.reportFailure(1, 0, 21846);
    m_ControlPoint.reportSuccess(childKey);
    m_ControlPoint.reportFailure(1, 0, 21846);
    m_ControlPoint.reportFailure(childKey, 0, 21846);
    EXPECT_EQ(0, takeNotified());
    m_ControlPoint.reportFailure(1, 0, 21846);
    EXPECT_EQ(RemoteDevice::DeviceFailed, device(0)->getState());
    // The failure applies to the whole tree, the embedded device included.
    EXPECT_EQ(RemoteDevice::DeviceFailed, device(0)->getEmbeddedDevice(0)->getState());
    EXPECT_EQ(1, takeNotified());
    m_ControlPoint.reportFailure(1, 0, 21846);
    EXPECT_EQ(0, takeNotified());
}

TEST_F(ControlPointTest, RemoveDeviceTakesEveryRecordOfTheUdn)
{
    receive(alive(location(1), "uuid:A"));
    receive(alive(location(2), "uuid:a"));
    receive(alive(location(3), "uuid:B"));
    takeNotified();
    // The key belongs to the second record, "uuid:a", yet "uuid:A" goes with it since case does
    // not count. Both changes together give one notification.
    m_ControlPoint.removeDevice(2);
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(RemoteDevice::DeviceGone, device(1)->getState());
    EXPECT_EQ(RemoteDevice::DeviceNew, device(2)->getState());
    EXPECT_EQ(1, takeNotified());
    // The records are already gone and key 77 was not given out, so nothing is left to change.
    m_ControlPoint.removeDevice(2);
    m_ControlPoint.removeDevice(77);
    EXPECT_EQ(0, takeNotified());
}

TEST_F(ControlPointTest, InterfaceRemovalMakesItsDevicesGone)
{
    receive(alive(location(1), "uuid:1"), kPeer, 1);
    receive(alive(location(2), "uuid:2"), kPeer, 2);
    takeNotified();
    // Interface 2 keeps its record. A second removal finds nothing living on interface 1 and stays
    // silent.
    m_ControlPoint.interfaceRemoved(1);
    EXPECT_EQ(RemoteDevice::DeviceGone, device(0)->getState());
    EXPECT_EQ(RemoteDevice::DeviceNew, device(1)->getState());
    EXPECT_EQ(1, takeNotified());
    m_ControlPoint.interfaceRemoved(1);
    EXPECT_EQ(0, takeNotified());
}

TEST_F(ControlPointTest, SearchesGoOutInQueueOrder)
{
    ssdp::Message message;
    m_ControlPoint.getNextMessage(message);
    EXPECT_EQ(ssdp::Message::Wait, message.action);
    // With nothing queued the caller is told to ask again after 1000 ms.
    EXPECT_EQ(1000, message.delay);

    m_ControlPoint.search("upnp:rootdevice");
    m_ControlPoint.search("ssdp:all");
    for (const char* target : {"upnp:rootdevice", "ssdp:all"}) {
        // A fresh message for each round, so that fields left from the previous one cannot satisfy
        // the checks.
        message = ssdp::Message();
        m_ControlPoint.getNextMessage(message);
        EXPECT_EQ(ssdp::Message::Multicast, message.action);
        EXPECT_EQ(ssdp::Message::MSearch, message.kind);
        EXPECT_EQ(std::string("MAN: \"ssdp:discover\"\r\nMX: 5\r\nST: ") + target
                      + "\r\nUSER-AGENT: Unknown/42 UPnP/2.0 Whatever/23\r\nContent-Length: 0\r\n",
                  message.headers);
    }
    // Both searches were taken from the queue, so the answer is to wait again.
    m_ControlPoint.getNextMessage(message);
    EXPECT_EQ(ssdp::Message::Wait, message.action);
}

TEST_F(ControlPointTest, DeviceWalkIsDepthFirstInDocumentOrder)
{
    receive(alive(location(1), "uuid:A"));
    receive(alive(location(2), "uuid:B"));
    // A holds A1 and A2, and A1 holds A1a. A walk by levels would give A2 before A1a, so the
    // expected order tells the two apart.
    describe(location(1), "uuid:A", deviceXml("A1", "uuid:A1", "", deviceXml("A1a", "uuid:A1a", ""))
                                         + deviceXml("A2", "uuid:A2", ""));
    describe(location(2), "uuid:B");

    ssdp::DeviceIterator it(&m_ControlPoint);
    std::vector<std::string> walk;
    std::vector<RemoteDevice*> roots;
    while (RemoteDevice* record = it.next()) {
        std::string udn;
        record->getProperty("UDN", udn);
        walk.push_back(udn);
        // For an embedded device this is the record of the table it hangs under, not its direct
        // parent: A1a gives A, not A1.
        roots.push_back(it.root());
        EXPECT_EQ(record, it.current());
    }
    EXPECT_EQ((std::vector<std::string>{"uuid:A", "uuid:A1", "uuid:A1a", "uuid:A2", "uuid:B"}), walk);
    EXPECT_EQ((std::vector<RemoteDevice*>{device(0), device(0), device(0), device(0), device(1)}), roots);
    EXPECT_EQ(nullptr, it.root());
    // An iterator without a control point ends at once.
    ssdp::DeviceIterator none;
    EXPECT_EQ(nullptr, none.next());
}

}
