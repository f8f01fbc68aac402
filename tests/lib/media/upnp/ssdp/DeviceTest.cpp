// The SSDP device announcer: its targets and alive bursts, the answers to
// searches (matching, MX windows, merging), keeping to its own interface and
// subnet, the search limits, the byebye it says when it leaves, and the
// subnet lookup it relies on. Loopback (127.0.0.1/8) stands for the
// device's own interface; hosts outside 127/8 are off its subnet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/media/upnp/Subnet.h"
#include "lib/media/upnp/ssdp/Device.h"
#include "lib/media/upnp/ssdp/SearchLimiter.h"
#include "tests/lib/media/upnp/ssdp/TextView.h"

using namespace qrn::media::upnp;
using ssdp::Device;
using ssdp::Message;

namespace {

// Text form of the number the fixture passes to Uuid. The upper-case letters matter, since targets
// are compared case-sensitively and a lower-case search must stay unanswered.
const char* const kUdn = "00000000-0000-1000-8000-123456789ABC";
const char* const kLocation = "http://127.0.0.1:49101/info";
// Version 3 leaves room on both sides: a search for version 1 has to match and one for version 4
// must not.
const char* const kRenderer = "urn:schemas-upnp-org:device:MediaRenderer:3";
const char* const kAvt = "urn:schemas-upnp-org:service:AVTransport:3";
const char* const kCm = "urn:schemas-upnp-org:service:ConnectionManager:3";
// Has to differ from 3, the id of the foreign interface that the fixture adds as well.
const uint32_t kOwnInterface = 7;
const NetworkAddress kSearcher("127.0.0.5:50000");

using qrn::test::view;

// The mx and man arguments are whole header lines with their CRLF, so an empty string leaves the
// header out altogether.
std::string search(const std::string& st, const std::string& mx = "MX: 1\r\n",
                   const std::string& man = "MAN: \"ssdp:discover\"\r\n")
{
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + man + mx + "ST: " + st + "\r\n\r\n";
}

// A device with two services whose interface is active.
struct DeviceFixture {
    // The order of the calls fixes what the tests index: the service types become targets 3 and 4,
    // after root device, UUID and device type. Interface 3 is added first and must not be taken
    // for the device's own, which is the one whose address is the host in kLocation.
    DeviceFixture() : device(Uuid(0x123456789ABCull), kLocation, kRenderer)
    {
        device.addServiceType(kAvt);
        device.addServiceType(kCm);
        device.interfaceAdded(3, NetworkAddress("10.0.0.5:1900"));
        device.interfaceAdded(kOwnInterface, NetworkAddress("127.0.0.1:1900"));
    }
    Message next()
    {
        Message message;
        // Preset, so that the result has a defined action even if the device were to leave the
        // message untouched.
        message.action = Message::Nothing;
        device.getNextMessage(message);
        return message;
    }
    // Lets the first alive burst go, so that the next burst is far away.
    void skipFirstBurst()
    {
        // Sends one alive per target and steps one gap after each, the last included. On return
        // 100 ms of the long pause before the next burst have therefore passed, which the MX
        // window test has to subtract.
        device.advanceTime(Device::FIRST_ALIVE_MS);
        for (size_t i = 0; i < device.getTargets().size(); ++i) {
            EXPECT_EQ(Message::Unicast, next().action);
            device.advanceTime(Device::ALIVE_GAP_MS);
        }
    }
    // Every message due within `ms` milliseconds, stepping 1 ms at a time.
    std::vector<Message> collect(uint32_t ms)
    {
        std::vector<Message> sent;
        // The bound is inclusive: messages due at 0 and at exactly `ms` are both collected, and
        // the clock has moved `ms` + 1 by the end. collect(499) thus looks at 500 instants, 0 to
        // 499.
        for (uint32_t t = 0; t <= ms; ++t) {
            // Several messages can be due at the same instant, so the device is drained before its
            // clock moves on.
            for (;;) {
                Message m = next();
                if (m.action != Message::Unicast) {
                    break;
                }
                sent.push_back(m);
            }
            device.advanceTime(1);
        }
        return sent;
    }
    // The defaults describe a searcher that passes both the interface and the subnet check; a test
    // overrides just the one it wants to fail.
    void receive(const std::string& datagram, const NetworkAddress& sender = kSearcher,
                 uint32_t interfaceId = kOwnInterface)
    {
        device.handleMessage(interfaceId, view(datagram), sender);
    }

    Device device;
};

TEST(SsdpDeviceTest, TargetsAndAliveBurstOnTheOwnInterfaceOnly)
{
    DeviceFixture f;
    const std::string uuid = std::string("uuid:") + kUdn;
    // Two services give five targets: root device, UUID, device type, then the services in the
    // order they were added. ASSERT, because the lines below index the list.
    ASSERT_EQ(5u, f.device.getTargets().size());
    EXPECT_EQ("upnp:rootdevice", f.device.getTargets()[0].nt);
    EXPECT_EQ(uuid + "::upnp:rootdevice", f.device.getTargets()[0].usn);
    // The USN of the bare UUID target is the UUID itself; the others append "::" and their type.
    EXPECT_EQ(uuid, f.device.getTargets()[1].usn);
    EXPECT_EQ(uuid + "::" + kAvt, f.device.getTargets()[3].usn);

    Message wait = f.next();
    EXPECT_EQ(Message::Wait, wait.action);
    EXPECT_EQ(1000, wait.delay);
    // Asking does not restart the wait: after 999 of the 1000 ms the device reports the 1 ms that
    // is left.
    f.device.advanceTime(999);
    EXPECT_EQ(1, f.next().delay);
    f.device.advanceTime(1);
    for (size_t i = 0; i < 5; ++i) {
        Message alive = f.next();
        ASSERT_EQ(Message::Unicast, alive.action);
        EXPECT_EQ(Message::Notify, alive.kind);
        EXPECT_EQ(kOwnInterface, alive.interfaceId);
        EXPECT_EQ("239.255.255.250:1900", alive.destination.toString());
        const auto& target = f.device.getTargets()[i];
        EXPECT_EQ("CACHE-CONTROL: max-age=1800\r\nLOCATION: " + std::string(kLocation) + "\r\nNT: " + target.nt
                      + "\r\nNTS: ssdp:alive\r\nSERVER: Unknown/42 UPnP/2.0 Whatever/23\r\nUSN: " + target.usn + "\r\n",
                  alive.headers);
        Message gap = f.next();
        EXPECT_EQ(Message::Wait, gap.action);
        // Alives of one burst are 100 ms apart. After the fifth the pause is 900000 ms, half of
        // the advertised max-age of 1800 s, so an announcement is renewed well before it expires.
        EXPECT_EQ(i < 4 ? 100 : 900000, gap.delay);
        f.device.advanceTime(100);
    }
}

TEST(SsdpDeviceTest, SilentUntilItsOwnInterfaceIsActiveAndAgainAfterItIsRemoved)
{
    // No services are added, so this device has three targets, and a search for everything below
    // leaves three answers pending.
    Device device(Uuid(1), kLocation, kRenderer);
    Message message;
    device.getNextMessage(message);
    EXPECT_EQ(Message::Nothing, message.action);
    // Another interface, even on the same network, is not the device's.
    device.interfaceAdded(2, NetworkAddress("127.0.0.2:1900"));
    // Far beyond the 1000 ms before a first burst, so a device that had wrongly adopted interface
    // 2 would have something to send.
    device.advanceTime(5000);
    device.handleMessage(2, view(search("ssdp:all")), kSearcher);
    device.getNextMessage(message);
    EXPECT_EQ(Message::Nothing, message.action);
    EXPECT_EQ(0u, device.getPendingCount());

    // The address matches the host of kLocation, so this interface is adopted. The 1000 ms start
    // here; the 5000 ms that passed before do not count.
    device.interfaceAdded(4, NetworkAddress("127.0.0.1:1900"));
    EXPECT_EQ(4u, device.getInterfaceId());
    device.getNextMessage(message);
    EXPECT_EQ(Message::Wait, message.action);
    EXPECT_EQ(1000, message.delay);

    // A search answered while the interface goes is never sent.
    device.handleMessage(4, view(search("ssdp:all")), kSearcher);
    EXPECT_EQ(3u, device.getPendingCount());
    // Removal drops the waiting answers and the planned burst together. The 10000 ms that follow
    // exceed both the 500 ms answer window and the 1000 ms burst delay, so anything left over
    // would show up.
    device.interfaceRemoved(4);
    EXPECT_EQ(0u, device.getPendingCount());
    device.advanceTime(10000);
    device.getNextMessage(message);
    EXPECT_EQ(Message::Nothing, message.action);
    // Without an active interface there is nowhere to send a byebye, and leave() reports that with
    // false.
    EXPECT_FALSE(device.leave());
}

TEST(SsdpDeviceTest, SearchTargetsMatchAsTheProtocolSays)
{
    const std::string uuid = std::string("uuid:") + kUdn;
    const std::string lowerUuid = "uuid:00000000-0000-1000-8000-123456789abc";
    struct Case {
        std::string datagram;
        // ST and USN of each answer, in order.
        std::vector<std::pair<std::string, std::string>> answers;
    };
    const std::string avt1 = "urn:schemas-upnp-org:service:AVTransport:1";
    // A type matches when the version asked for is not above the device's own. The answer's ST
    // repeats the version asked for, while the USN keeps the real one: a search for AVTransport:1
    // gets ST ...AVTransport:1 and a USN ending in AVTransport:3. Cases with an empty list expect
    // silence, be it for letter case, an unknown type, a bad MAN or a malformed head.
    const Case cases[] = {
        {search("ssdp:all"),
         {{"upnp:rootdevice", uuid + "::upnp:rootdevice"}, {uuid, uuid}, {kRenderer, uuid + "::" + kRenderer},
          {kAvt, uuid + "::" + kAvt}, {kCm, uuid + "::" + kCm}}},
        {search("upnp:rootdevice"), {{"upnp:rootdevice", uuid + "::upnp:rootdevice"}}},
        {search(uuid), {{uuid, uuid}}},
        {search("urn:schemas-upnp-org:device:MediaRenderer:1"),
         {{"urn:schemas-upnp-org:device:MediaRenderer:1", uuid + "::" + kRenderer}}},
        {search(avt1), {{avt1, uuid + "::" + kAvt}}},
        {search("urn:schemas-upnp-org:device:MediaRenderer:4"), {}},
        {search("UPNP:ROOTDEVICE"), {}},
        {search("ssdp:ALL"), {}},
        {search(lowerUuid), {}},
        {search("urn:schemas-upnp-org:service:RenderingControl:1"), {}},
        {search("ssdp:all", "MX: 1\r\n", "MAN: ssdp:discover\r\n"), {}},
        {search("ssdp:all", "MX: 1\r\n", ""), {}},
        // The head does not end within the datagram.
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n", {}},
        {"NOTIFY * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", {}},
        {"M-SEARCH * HTTP/1.0\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", {}},
        // A header given twice counts the later time.
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\nst: upnp:rootdevice\r\nMX: 1\r\n\r\n",
         {{"upnp:rootdevice", uuid + "::upnp:rootdevice"}}},
    };
    for (const auto& c : cases) {
        // A new device for each case, so that neither pending answers nor the per-host search
        // limit carry over from the case before.
        DeviceFixture f;
        f.skipFirstBurst();
        f.receive(c.datagram);
        // MX 1 gives a first delay below 500 ms, and five answers 50 ms apart fit into the 250 ms
        // added. The next alive burst is minutes away, so nothing but answers is collected.
        std::vector<Message> sent = f.collect(500 + 50 * 5);
        // ASSERT, because the loop uses the same index for both lists.
        ASSERT_EQ(c.answers.size(), sent.size()) << c.datagram;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(Message::SearchResponse, sent[i].kind);
            EXPECT_EQ(kOwnInterface, sent[i].interfaceId);
            EXPECT_EQ(kSearcher, sent[i].destination);
            EXPECT_EQ("CACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + std::string(kLocation)
                          + "\r\nSERVER: Unknown/42 UPnP/2.0 Whatever/23\r\nST: " + c.answers[i].first
                          + "\r\nUSN: " + c.answers[i].second + "\r\n",
                      sent[i].headers)
                << c.datagram;
        }
    }
}

TEST(SsdpDeviceTest, AnswersComeWithinTheMxWindowFiftyMillisecondsApart)
{
    struct Case {
        std::string mx;
        uint32_t windowMs;
    };
    // The window is MX seconds less half a second: 1 gives 500 ms, 5 gives 4500, 20 gives 19500.
    // An MX of 0, one of 30, a missing one and one that is no number all fall back to 2500 ms.
    const Case cases[] = {
        {"MX: 1\r\n", 500}, {"MX: 5\r\n", 4500}, {"MX: 20\r\n", 19500}, {"MX: 0\r\n", 2500},
        {"MX: 30\r\n", 2500}, {"", 2500}, {"MX: soon\r\n", 2500},
    };
    for (const auto& c : cases) {
        // The longest of the twenty delays must pass a quarter of the window, which shows that the
        // window is really used. With evenly spread delays all twenty fall short with a chance of
        // (1/4)^20, about one in 10^12.
        uint32_t longest = 0;
        // Twenty searches: the delays spread over the window.
        for (int round = 0; round < 20; ++round) {
            DeviceFixture f;
            f.skipFirstBurst();
            f.receive(search("ssdp:all", c.mx));
            // A first delay of 0 is due at once.
            Message message = f.next();
            uint32_t first = 0;
            if (message.action == Message::Wait) {
                first = static_cast<uint32_t>(message.delay);
                f.device.advanceTime(first);
                message = f.next();
            }
            EXPECT_LT(first, c.windowMs) << c.mx;
            longest = std::max(longest, first);
            for (int i = 0; i < 5; ++i) {
                // The first answer was already fetched while finding its delay; asking again here
                // would skip it.
                if (i > 0) {
                    message = f.next();
                }
                EXPECT_EQ(Message::Unicast, message.action) << c.mx << i;
                // After the last answer the wait is for the next burst, counted from the last
                // alive: 100 ms from skipFirstBurst, the first delay and four gaps of 50 ms are
                // gone by then. With a first delay of 300 that leaves 900000 - 100 - 300 - 200 =
                // 899400.
                Message gap = f.next();
                // The next burst: a period after the last alive, 100 ms of which had passed.
                EXPECT_EQ(i < 4 ? 50 : 900000 - 100 - int(first) - 200, gap.delay) << c.mx;
                f.device.advanceTime(50);
            }
        }
        EXPECT_GT(longest, c.windowMs / 4) << c.mx;
    }
}

TEST(SsdpDeviceTest, ASearchRepeatedBeforeItsAnswersLeftIsAnsweredOnceAtTheEarlierTime)
{
    DeviceFixture f;
    f.skipFirstBurst();
    f.receive(search("upnp:rootdevice", "MX: 20\r\n"));
    f.receive(search("upnp:rootdevice", "MX: 1\r\n"));
    // Sender and search target are the same, so the second search moves the waiting answer forward
    // instead of adding another.
    EXPECT_EQ(1u, f.device.getPendingCount());
    // Within the second search's window, and only once.
    EXPECT_EQ(1u, f.collect(499).size());
    // Runs past the 19500 ms window of the first search, where a second copy would have come out.
    EXPECT_EQ(0u, f.collect(20000).size());
    // Another port of the same host is another destination.
    f.receive(search("upnp:rootdevice"));
    f.receive(search("upnp:rootdevice"), NetworkAddress("127.0.0.5:50001"));
    EXPECT_EQ(2u, f.device.getPendingCount());
    EXPECT_EQ(2u, f.collect(500).size());
}

TEST(SsdpDeviceTest, OnlySearchesFromTheOwnInterfaceAndSubnetAreAnswered)
{
    DeviceFixture f;
    f.skipFirstBurst();
    f.receive(search("ssdp:all"), kSearcher, 3);
    f.receive(search("ssdp:all"), NetworkAddress("10.0.0.9:1900"));
    f.receive(search("ssdp:all"), NetworkAddress("128.0.0.1:1900"));
    EXPECT_EQ(0u, f.device.getPendingCount());
    // Shares no more than the first octet with the device, so it is answered only if the prefix
    // really is 8.
    f.receive(search("ssdp:all"), NetworkAddress("127.200.1.1:1900"));
    EXPECT_EQ(5u, f.device.getPendingCount());
}

TEST(SsdpDeviceTest, EachHostIsLimitedAndThePendingAnswersAreCapped)
{
    DeviceFixture f;
    f.skipFirstBurst();
    // Five searches at once, then one a second.
    for (uint32_t i = 0; i < ssdp::SearchLimiter::BURST + 1; ++i) {
        // The ports differ so that the answers cannot merge, yet the limit counts by host: the
        // last of these searches is refused.
        f.receive(search("upnp:rootdevice"), NetworkAddress("127.0.0.9:" + std::to_string(1000 + i)));
    }
    EXPECT_EQ(ssdp::SearchLimiter::BURST, f.device.getPendingCount());
    // Another host has an allowance of its own, whatever the first one used up.
    f.receive(search("upnp:rootdevice"), NetworkAddress("127.0.0.10:1000"));
    EXPECT_EQ(ssdp::SearchLimiter::BURST + 1, f.device.getPendingCount());
    // Sends off all waiting answers and moves the clock 601 ms. With the next step, INTERVAL_MS +
    // 1 ms have passed, enough to earn one search but not two, so the second of the next pair is
    // refused.
    f.collect(600);
    f.device.advanceTime(ssdp::SearchLimiter::INTERVAL_MS - 600);
    f.receive(search("upnp:rootdevice"), NetworkAddress("127.0.0.9:2000"));
    f.receive(search("upnp:rootdevice"), NetworkAddress("127.0.0.9:2001"));
    EXPECT_EQ(1u, f.device.getPendingCount());

    // Many hosts asking for everything fill the list only up to its cap.
    for (int host = 0; host < 100; ++host) {
        f.receive(search("ssdp:all", "MX: 5\r\n"), NetworkAddress("127.0.1." + std::to_string(host) + ":1900"));
    }
    EXPECT_EQ(Device::MAX_PENDING, f.device.getPendingCount());
}

TEST(SsdpDeviceTest, SearchLimiterForgetsQuietHostsAndRefusesNewOnesWhileFull)
{
    ssdp::SearchLimiter limiter;
    // Gives each sender its own address by splitting the number over two octets: host 300 becomes
    // 10.1.1.44.
    for (size_t host = 0; host < ssdp::SearchLimiter::MAX_SENDERS; ++host) {
        ASSERT_TRUE(limiter.admit(NetworkAddress("10.1." + std::to_string(host / 256) + "." + std::to_string(host % 256)
                                                 + ":1")));
    }
    EXPECT_FALSE(limiter.admit(NetworkAddress("10.2.0.1:1")));
    EXPECT_FALSE(limiter.admit(NetworkAddress()));
    // One interval restores the single search each host has used. Such hosts no longer need an
    // entry, so the full table empties and the new host is the only one counted.
    limiter.advanceTime(ssdp::SearchLimiter::INTERVAL_MS);
    EXPECT_TRUE(limiter.admit(NetworkAddress("10.2.0.1:1")));
    EXPECT_EQ(1u, limiter.getSenderCount());
}

TEST(SsdpDeviceTest, LeavingSaysByebyeForEveryTargetOnItsOwnInterface)
{
    DeviceFixture f;
    f.skipFirstBurst();
    f.receive(search("ssdp:all"));
    // Pending answers are dropped at once, since they would advertise a device that is going away.
    ASSERT_TRUE(f.device.leave());
    EXPECT_EQ(0u, f.device.getPendingCount());
    for (const auto& target : f.device.getTargets()) {
        // The clock is not moved in this loop: byebyes are due immediately, without the gap that
        // separates alives.
        Message byebye = f.next();
        ASSERT_EQ(Message::Unicast, byebye.action);
        EXPECT_EQ(Message::Notify, byebye.kind);
        EXPECT_EQ(kOwnInterface, byebye.interfaceId);
        EXPECT_EQ("239.255.255.250:1900", byebye.destination.toString());
        EXPECT_EQ("NT: " + target.nt + "\r\nNTS: ssdp:byebye\r\nUSN: " + target.usn + "\r\n", byebye.headers);
    }
    // Nothing rather than Wait, so no further alive burst is planned after the byebyes.
    EXPECT_EQ(Message::Nothing, f.next().action);
    // A leaving device answers no more searches.
    f.receive(search("ssdp:all"), NetworkAddress("127.0.0.6:1900"));
    EXPECT_EQ(Message::Nothing, f.next().action);
}

TEST(SubnetTest, ContainsAndLocalLookup)
{
    struct Case {
        const char* network;
        uint32_t prefix;
        const char* host;
        bool inside;
    };
    const Case cases[] = {
        {"192.168.1.7:1", 24, "192.168.1.200:5", true},  {"192.168.1.7:1", 24, "192.168.2.7:1", false},
        {"10.20.30.40:1", 8, "10.99.0.1:1", true},       {"10.20.30.40:1", 8, "11.20.30.40:1", false},
        {"10.20.30.40:1", 32, "10.20.30.40:9", true},    {"10.20.30.40:1", 32, "10.20.30.41:1", false},
        {"172.16.5.4:1", 20, "172.16.15.1:1", true},     {"172.16.5.4:1", 20, "172.16.16.1:1", false},
        {"172.16.5.4:1", 0, "8.8.8.8:1", true},
    };
    for (const auto& c : cases) {
        Subnet subnet(NetworkAddress(c.network), c.prefix);
        EXPECT_EQ(c.inside, subnet.contains(NetworkAddress(c.host))) << c.network << "/" << c.prefix << " " << c.host;
    }
    // An IPv4 address has 32 bits, so 33 makes the subnet invalid. A default-made subnet contains
    // nothing, unlike one with prefix 0.
    EXPECT_FALSE(Subnet(NetworkAddress("10.0.0.1:1"), 33).isValid());
    EXPECT_FALSE(Subnet().contains(NetworkAddress("10.0.0.1:1")));
    EXPECT_FALSE(Subnet(NetworkAddress("10.0.0.1:1"), 8).contains(NetworkAddress()));

    Subnet loopback;
    // The prefix comes from the interfaces of the machine running the test, so its loopback must
    // be set up with the usual 8 bits.
    ASSERT_TRUE(Subnet::ofLocalAddress(NetworkAddress("127.0.0.1:49101"), loopback));
    EXPECT_EQ(8u, loopback.getPrefixLength());
    // A documentation address is on no interface of this host.
    Subnet none;
    EXPECT_FALSE(Subnet::ofLocalAddress(NetworkAddress("192.0.2.1:1"), none));
    EXPECT_FALSE(none.isValid());
}

}
