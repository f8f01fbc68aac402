// The SSDP manager: framing helpers, interface attribution, and the thread
// on loopback: what goes out for Multicast and Unicast answers, what comes
// in on both sockets, interface removal, wait time-outs and stop; listeners
// told of interfaces, and devices that keep to their own interface and say
// byebye when removed and when the manager stops.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/errors/SystemException.h"
#include "common/system/Clock.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Device.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "lib/media/upnp/ssdp/Manager.h"
#include "tests/lib/media/upnp/ssdp/TextView.h"
#include "tests/support/OpenDescriptors.h"

using namespace qrn::media::upnp;
using ssdp::Manager;
using ssdp::Message;

namespace {

// Used in two ways: as the group the manager sends to and joins, and as the address a
// group-joining TestSocket binds. The expected datagrams spell the same address out in their HOST
// line, so a change here must be made there too.
const char* const kGroup = "239.255.255.250:1900";

using qrn::test::view;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(ManagerFramingTest, StartLines)
{
    // `kind` is the number parseStartLine should store, and `rest` is what should remain in the
    // view once the start line is cut off.
    struct Case {
        std::string datagram;
        bool matches;
        int kind;
        std::string rest;
    };
    // The rejected rows each break the match in one way: lower case, version 1.0, a bare line
    // feed, no line end, no text. Matching is therefore exact, up to and including the CR LF.
    const Case cases[] = {
        {"NOTIFY * HTTP/1.1\r\nNT: x\r\n", true, 0, "NT: x\r\n"},
        {"M-SEARCH * HTTP/1.1\r\nST: y\r\n", true, 1, "ST: y\r\n"},
        {"HTTP/1.1 200 OK\r\n", true, 2, ""},
        {"m-search * HTTP/1.1\r\n", false, -1, ""},
        {"M-SEARCH * HTTP/1.0\r\n", false, -1, ""},
        {"M-SEARCH * HTTP/1.1\n", false, -1, ""},
        {"HTTP/1.1 200 OK", false, -1, ""},
        {"", false, -1, ""},
    };
    for (const auto& c : cases) {
        ConstCharView buffer = view(c.datagram);
        // The rejected rows expect -1 as well, so this start value also proves that a failed parse
        // leaves `kind` untouched.
        int kind = -1;
        EXPECT_EQ(c.matches, Manager::parseStartLine(buffer, kind)) << c.datagram;
        EXPECT_EQ(c.kind, kind) << c.datagram;
        // A match moves the view past the start line, so "NT: x\r\n" is left of the NOTIFY row and
        // nothing of the bare 200 line. A mismatch must leave the view at its full length.
        if (c.matches) {
            EXPECT_EQ(c.rest, std::string(buffer.getData(), buffer.getSize()));
        } else {
            EXPECT_EQ(c.datagram.size(), buffer.getSize());
        }
    }
    // The returned text already ends in CR LF, so headers can follow it directly.
    EXPECT_STREQ("HTTP/1.1 200 OK\r\n", Manager::getStartLine(Message::SearchResponse));
}

TEST(ManagerFramingTest, DatagramsBelongToTheInterfaceWithTheLongestCommonPrefix)
{
    // Only the id and the address are filled in; no socket is needed to test the choice.
    Manager::Interface a, b, c;
    a.id = 1;
    a.interfaceAddress.parse("10.0.0.5:1900");
    b.id = 2;
    b.interfaceAddress.parse("192.168.1.7:1900");
    c.id = 3;
    c.interfaceAddress.parse("172.16.0.9:1900");
    NetworkAddress sender("192.168.1.20:1900");
    EXPECT_EQ(&b, Manager::attribute({&a, &b}, &a, sender));
    EXPECT_EQ(&b, Manager::attribute({&a, &b}, &b, sender));
    // Here neither candidate shares a leading byte with the sender, and the first in the list
    // wins, not the interface passed second. 172 and 192 do have their top bit in common, but that
    // does not tip the choice: swapping the list in the next line swaps the answer.
    EXPECT_EQ(&a, Manager::attribute({&a, &c}, &c, sender));
    EXPECT_EQ(&c, Manager::attribute({&c, &a}, &a, sender));
    // An empty sender address cannot be compared, so the second argument is returned, even though
    // c is not in the list.
    EXPECT_EQ(&c, Manager::attribute({&a, &b}, &c, NetworkAddress()));
}

// A listener that sends what the test queued and records what it is given.
class ScriptedListener : public ssdp::Listener {
public:
    // Holds its own copies, so a test can look at a datagram long after handleMessage has
    // returned.
    struct Received {
        uint32_t interfaceId;
        std::string datagram;
        std::string sender;
    };

    // Runs on the manager's thread while the test reads from its own, hence the lock around the
    // vector.
    void handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(Received{interfaceId, std::string(datagram.getData(), datagram.getSize()),
                                      sender.toString()});
    }
    // Counts the manager's cycles; the tests use it to see that the thread runs and how often it
    // wakes up.
    void advanceTime(uint32_t) override { ++m_Cycles; }
    void interfaceRemoved(uint32_t interfaceId) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Removed.push_back(interfaceId);
    }
    // Hands out the queued messages in order, one per call. With an empty script only `action` and
    // `delay` are set, and the other fields stay as the caller passed them.
    void getNextMessage(Message& message) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Counted before the script is looked at, so idle calls count too.
        // RemovedInterfaceSendsNothingAndIsReported relies on that to see the manager come back
        // after a message.
        ++m_Asked;
        if (m_Script.empty()) {
            message.action = m_IdleAction;
            message.delay = m_IdleDelay;
            return;
        }
        message = m_Script.front();
        m_Script.erase(m_Script.begin());
    }

    void queue(const Message& message)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Script.push_back(message);
    }
    // Returns a copy made under the lock, so the caller can loop over it while the manager's
    // thread goes on appending.
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    std::vector<uint32_t> removed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Removed;
    }
    // True as soon as the last message has been handed out, which is before the manager has acted
    // on it.
    bool scriptDone()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Script.empty();
    }

    std::atomic<int> m_Cycles{0};
    std::atomic<int> m_Asked{0};
    // The two idle fields are plain variables that the tests write without the lock. Set them
    // before the manager's thread can ask this listener for a message, as the tests below do.
    int m_IdleAction = Message::Nothing;
    int32_t m_IdleDelay = 0;

private:
    // Guards the three vectors below; the two counters are atomic and do without it.
    std::mutex m_Mutex;
    std::vector<Message> m_Script;
    std::vector<Received> m_Received;
    std::vector<uint32_t> m_Removed;
};

// A UDP socket on loopback of the test's own; optionally a member of the
// SSDP group on the loopback interface.
class TestSocket {
public:
    // Without `joinGroup` the socket gets a free port on `address`, whose own port number is
    // dropped. With it, `address` is ignored and the socket is bound to the group address and
    // port.
    explicit TestSocket(bool joinGroup, const char* address = "127.0.0.1:1")
    {
        m_Fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        // Has to be set before the bind: the group socket shares port 1900 with the manager's
        // sockets and with any other SSDP program on the machine.
        setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        NetworkAddress bound(joinGroup ? kGroup : address);
        if (!joinGroup) {
            // Port 0 lets the kernel pick a free one.
            bound.setPortNr(0);
        }
        bound.bindTo(m_Fd);
        if (joinGroup) {
            // The address on the left names the local interface on which to join, here loopback.
            NetworkAddress("127.0.0.1:1900").joinMulticast(m_Fd, NetworkAddress(kGroup));
        }
        // Reads the bound address back, since the port chosen by the kernel is not known before.
        m_Address.readSocketName(m_Fd);
        // Each receive gives up after 100 ms. The loops of 30 attempts below build their 3 s limit
        // on this value.
        timeval timeout{0, 100 * 1000};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~TestSocket() { close(m_Fd); }

    void sendTo(const NetworkAddress& to, const std::string& text) { to.sendTo(m_Fd, text.data(), text.size()); }
    // The first datagram holding `marker`, waiting at most 3 s.
    std::string receiveMarked(const std::string& marker, NetworkAddress* sender = nullptr)
    {
        // 30 attempts of 100 ms make the 3 s. A datagram without the marker uses up an attempt as
        // well, so heavy foreign traffic shortens the wait.
        for (int i = 0; i < 30; ++i) {
            char buffer[2048];
            NetworkAddress from;
            ssize_t n = from.receiveFrom(m_Fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string text(buffer, static_cast<size_t>(n));
                if (text.find(marker) != std::string::npos) {
                    if (sender != nullptr) {
                        *sender = from;
                    }
                    return text;
                }
            }
        }
        // No match gives an empty string, which tests compare against when they expect silence.
        return std::string();
    }
    // The IP time-to-live of the first datagram holding `marker`; -1 when
    // none came within 3 s.
    int receiveMarkedTtl(const std::string& marker)
    {
        // Without this option recvmsg delivers no time-to-live control message.
        int one = 1;
        setsockopt(m_Fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
        for (int i = 0; i < 30; ++i) {
            char buffer[2048];
            char control[CMSG_SPACE(sizeof(int))];
            iovec io{buffer, sizeof buffer};
            // Built anew for each attempt, because recvmsg overwrites the lengths in the header
            // with what it received.
            msghdr header{};
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            ssize_t n = recvmsg(m_Fd, &header, 0);
            // The test for n <= 0 must come first: a time-out returns -1, which would turn into a
            // huge length in the string constructor.
            if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find(marker) == std::string::npos) {
                continue;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    int ttl;
                    // Copied bytewise, as CMSG_DATA is not guaranteed to be aligned for an int.
                    memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    return ttl;
                }
            }
        }
        return -1;
    }
    const NetworkAddress& address() const { return m_Address; }

private:
    int m_Fd;
    NetworkAddress m_Address;
};

uint16_t freeUdpPort()
{
    // The probe is closed on return, which frees the port for the manager to bind.
    TestSocket probe(false);
    return probe.address().getPortNr();
}

class ManagerLoopbackTest : public ::testing::Test {
protected:
    // Sets up a manager with one listener and one loopback interface but does not start it, so a
    // test can still queue messages, add listeners or change idle values first.
    ManagerLoopbackTest() : m_Local("127.0.0.1:1")
    {
        m_Local.setPortNr(freeUdpPort());
        // Handed over as a raw pointer; neither the fixture nor a test deletes a listener it has
        // added.
        m_Listener = new ScriptedListener;
        m_Manager.addNewListener(m_Listener);
        // The first address is the one this interface sends from, with a free port; the second is
        // the interface address with the SSDP port; the third is the group.
        m_InterfaceId = m_Manager.addInterface(m_Local, NetworkAddress("127.0.0.1:1900"), NetworkAddress(kGroup));
        // The process id and port tell this test's datagrams from those of other programs, and of
        // tests running in parallel, on the shared group.
        m_Marker = "X-QRN-TEST: " + std::to_string(getpid()) + "-" + std::to_string(m_Local.getPortNr());
    }
    // Also runs after tests that have called stop() themselves, so a second stop() has to be
    // harmless.
    ~ManagerLoopbackTest() override { m_Manager.stop(); }

    // Polls up to 300 times with 10 ms in between, about 3 s, and returns false when the condition
    // never held.
    bool waitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 300; ++i) {
            if (condition()) {
                return true;
            }
            sleepMs(10);
        }
        return false;
    }

    NetworkAddress m_Local;
    Manager m_Manager;
    ScriptedListener* m_Listener;
    uint32_t m_InterfaceId;
    std::string m_Marker;
};

TEST_F(ManagerLoopbackTest, SendsWithStartLineAndHostHeader)
{
    // Both sockets are opened before start(), since a datagram sent before the group is joined
    // would be lost.
    TestSocket group(true);
    TestSocket peer(false);
    Message search;
    search.action = Message::Multicast;
    search.kind = Message::MSearch;
    // Holds header lines only, each with its line end. The manager adds the start line, the HOST
    // line for multicast and the closing empty line.
    search.headers = "ST: upnp:rootdevice\r\n" + m_Marker + "\r\n";
    m_Listener->queue(search);
    Message response;
    response.action = Message::Unicast;
    response.kind = Message::SearchResponse;
    // A unicast answer names the interface it leaves through; the multicast search above names
    // none.
    response.interfaceId = m_InterfaceId;
    response.destination = peer.address();
    response.headers = "ST: x\r\n" + m_Marker + "\r\n";
    m_Listener->queue(response);
    m_Manager.start();

    EXPECT_EQ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: upnp:rootdevice\r\n" + m_Marker + "\r\n\r\n",
              group.receiveMarked(m_Marker));
    // The same framing without a HOST line, which a unicast answer does not get.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nST: x\r\n" + m_Marker + "\r\n\r\n", peer.receiveMarked(m_Marker));
}

// 127.0.0.2 is a second address of the loopback interface.
TEST_F(ManagerLoopbackTest, SearchesLeaveWithTimeToLiveTwo)
{
    TestSocket group(true);
    Message search;
    search.action = Message::Multicast;
    search.kind = Message::MSearch;
    search.headers = "ST: upnp:rootdevice\r\n" + m_Marker + "\r\n";
    m_Listener->queue(search);
    m_Manager.start();
    // A lost datagram gives -1 and fails here as well, so the test cannot pass by receiving
    // nothing.
    EXPECT_EQ(2, group.receiveMarkedTtl(m_Marker));
}

TEST_F(ManagerLoopbackTest, TwoInterfacesSendOnceEachAndAttributeBySender)
{
    NetworkAddress second("127.0.0.2:1");
    second.setPortNr(freeUdpPort());
    // Added before start(), so the queued search finds both interfaces in place.
    uint32_t secondId = m_Manager.addInterface(second, NetworkAddress("127.0.0.2:1900"), NetworkAddress(kGroup));
    TestSocket group(true);
    Message search;
    search.action = Message::Multicast;
    search.kind = Message::MSearch;
    search.headers = m_Marker + "\r\n";
    m_Listener->queue(search);
    m_Manager.start();

    // The interface added last is taken over first, and sends first.
    NetworkAddress first, then;
    std::string expected = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + m_Marker + "\r\n\r\n";
    // One queued message yields one datagram per interface, with the same text. Only the sender
    // address tells them apart.
    EXPECT_EQ(expected, group.receiveMarked(m_Marker, &first));
    EXPECT_EQ(expected, group.receiveMarked(m_Marker, &then));
    // The sender is the interface's own address with its free port, not port 1900.
    EXPECT_EQ(second, first);
    EXPECT_EQ(m_Local, then);

    // Whichever socket receives it, a datagram from 127.0.0.2 belongs to
    // the interface of that address.
    TestSocket peer(false, "127.0.0.2:1");
    peer.sendTo(m_Local, "NOTIFY * HTTP/1.1\r\n" + m_Marker + "\r\n\r\n");
    std::vector<ScriptedListener::Received> mine;
    ASSERT_TRUE(waitFor([&] {
        // received() returns the whole history on each poll, so the selection starts from empty
        // every time.
        mine.clear();
        for (const auto& r : m_Listener->received()) {
            if (r.datagram.find(m_Marker) != std::string::npos) {
                mine.push_back(r);
            }
        }
        return !mine.empty();
    }));
    EXPECT_EQ(secondId, mine[0].interfaceId);
}

TEST_F(ManagerLoopbackTest, ReceivesOnBothSockets)
{
    m_Manager.start();
    TestSocket peer(false);
    // The last word of the marker line differs, so the two datagrams can be told apart on arrival.
    std::string unicast = "HTTP/1.1 200 OK\r\n" + m_Marker + " unicast\r\n\r\n";
    std::string multicast = "NOTIFY * HTTP/1.1\r\n" + m_Marker + " multicast\r\n\r\n";
    // A first cycle shows that the thread is running before anything is sent to it.
    ASSERT_TRUE(waitFor([&] { return m_Listener->m_Cycles > 0; }));
    peer.sendTo(m_Local, unicast);
    peer.sendTo(NetworkAddress(kGroup), multicast);
    std::vector<ScriptedListener::Received> mine;
    // The result is not checked here; the count below fails with the number that did arrive.
    waitFor([&] {
        mine.clear();
        for (const auto& r : m_Listener->received()) {
            if (r.datagram.find(m_Marker) != std::string::npos) {
                mine.push_back(r);
            }
        }
        return mine.size() >= 2;
    });
    ASSERT_EQ(2u, mine.size());
    for (const auto& r : mine) {
        EXPECT_EQ(m_InterfaceId, r.interfaceId);
        EXPECT_EQ(peer.address().toString(), r.sender);
        // The listener gets the datagram whole, start line included. The two sockets give no fixed
        // order, so either text is accepted for each.
        EXPECT_TRUE(r.datagram == unicast || r.datagram == multicast) << r.datagram;
    }
}

TEST_F(ManagerLoopbackTest, RemovedInterfaceSendsNothingAndIsReported)
{
    TestSocket peer(false);
    // An id that belongs to no interface must be ignored. The exact comparison below would show it
    // if it were reported as removed.
    m_Manager.removeInterface(777);
    m_Manager.removeInterface(m_InterfaceId);
    m_Manager.start();
    ASSERT_TRUE(waitFor([&] { return !m_Listener->removed().empty(); }));
    EXPECT_EQ((std::vector<uint32_t>{m_InterfaceId}), m_Listener->removed());

    Message response;
    response.action = Message::Unicast;
    response.kind = Message::SearchResponse;
    response.interfaceId = m_InterfaceId;
    response.destination = peer.address();
    response.headers = m_Marker + "\r\n";
    m_Listener->queue(response);
    // Two more calls are awaited from here, so that the manager has taken the message and come
    // back for another before silence is judged.
    int asked = m_Listener->m_Asked;
    // A new listener wakes the thread for another cycle.
    m_Manager.addNewListener(new ScriptedListener);
    ASSERT_TRUE(waitFor([&] { return m_Listener->scriptDone() && m_Listener->m_Asked >= asked + 2; }));
    // Expecting nothing costs the full 3 s of the receive loop.
    EXPECT_EQ("", peer.receiveMarked(m_Marker));
}

TEST_F(ManagerLoopbackTest, ShortestPositiveWaitIsThePollTimeout)
{
    auto* slow = new ScriptedListener;
    slow->m_IdleAction = Message::Wait;
    slow->m_IdleDelay = 1000;
    m_Manager.addNewListener(slow);
    auto* odd = new ScriptedListener;
    odd->m_IdleAction = Message::Wait;
    // The lowest of the three delays, yet not a valid one. Taken as the minimum it would hide the
    // 100 ms, and poll treats a negative time-out as no limit at all.
    odd->m_IdleDelay = -5;
    m_Manager.addNewListener(odd);
    m_Listener->m_IdleAction = Message::Wait;
    m_Listener->m_IdleDelay = 100;
    m_Manager.start();
    // With the 100 ms of the fixture's listener this gives about ten cycles. The bound of 4 below
    // leaves room for a slow machine.
    sleepMs(1000);
    // About ten cycles; far more than the one a 1000 ms time-out allows.
    EXPECT_GE(m_Listener->m_Cycles.load(), 4);
}

TEST_F(ManagerLoopbackTest, WithoutAPositiveWaitTheThreadSleepsUntilWokenAndStopsPromptly)
{
    m_Listener->m_IdleAction = Message::Wait;
    m_Listener->m_IdleDelay = 0;
    m_Manager.start();
    sleepMs(600);
    // Two cycles for the wake-ups of set-up; any SSDP datagram of another
    // program on loopback adds one.
    EXPECT_LE(m_Listener->m_Cycles.load(), 2 + static_cast<int>(m_Listener->received().size()));
    // The thread now sleeps without a time-out, so stop() has to wake it; waiting for it to wake
    // by itself would not end.
    auto before = std::chrono::steady_clock::now();
    m_Manager.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// Counts into a variable of the test, which must outlive the manager's last call to notify().
class NotifyCounter : public ssdp::ControlPoint::CPListener {
public:
    explicit NotifyCounter(std::atomic<int>& count) : m_Count(count) {}
    void notify(ssdp::ControlPoint&) override { ++m_Count; }
private:
    std::atomic<int>& m_Count;
};

// The control point's records age with the time the manager measures: on
// the platform's manual clock, a record announced with max-age=300 expires
// exactly 330 s later, through the running thread.
TEST_F(ManagerLoopbackTest, ControlPointRecordsExpireOnTheManagerClock)
{
    using qrn::common::system::Clock;
    // Switched before start(), so that the thread takes its times from the manual clock from the
    // beginning.
    Clock::useManualTime(1000);
    std::atomic<int> notified{0};
    auto* controlPoint = new ssdp::ControlPoint;
    controlPoint->addListener(new NotifyCounter(notified));
    m_Manager.addNewListener(controlPoint);
    m_Manager.start();

    // Other programs' announcements on loopback may add records of their own.
    const std::string location = "http://127.0.0.1:9/" + m_Marker.substr(m_Marker.find(' ') + 1) + ".xml";
    // Looks the record up by its location, which holds the unique part of the marker. Position and
    // count are no help, as foreign records may be present.
    auto findRecord = [&]() -> ssdp::RemoteDevice* {
        for (uint32_t i = 0; i < controlPoint->getDeviceCount(); ++i) {
            if (controlPoint->getDevice(i)->getLocation() == location) {
                return controlPoint->getDevice(i);
            }
        }
        return nullptr;
    };
    TestSocket peer(false);
    // Sent to the manager's own address rather than the group, so other SSDP programs do not see
    // this made-up device.
    peer.sendTo(m_Local, "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=300\r\nLOCATION: " + location
                             + "\r\nNTS: ssdp:alive\r\nUSN: uuid:expiring::upnp:rootdevice\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return findRecord() != nullptr; }));
    ssdp::RemoteDevice* device = findRecord();

    // One millisecond short of the 330000 at which the record expires.
    Clock::advance(329999);
    // The control point asks for a cycle every second.
    sleepMs(2500);
    EXPECT_EQ(ssdp::RemoteDevice::DeviceNew, device->getState());
    // The arrival of the record may have been notified already, so only notifications beyond this
    // count prove that expiry is reported.
    int seen = notified;
    Clock::advance(1);
    EXPECT_TRUE(waitFor([&] { return device->getState() == ssdp::RemoteDevice::DeviceGone; }));
    EXPECT_TRUE(waitFor([&] { return notified > seen; }));
    // The expired record could still be read through `device` up to here. After this call the
    // pointer is not used again.
    controlPoint->removeLostDevices();
    EXPECT_EQ(nullptr, findRecord());
    // Must happen while `notified` still exists: the fixture's destructor runs after the test's
    // locals are gone. It also comes before the switch back, so the thread sees no jump in time.
    m_Manager.stop();
    Clock::useRealTime();
}

// Listeners learn every interface once: those active when they register,
// and those added later.
class InterfaceRecorder : public ScriptedListener {
public:
    void interfaceAdded(uint32_t interfaceId, const NetworkAddress& address) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Added.push_back(std::to_string(interfaceId) + "=" + address.toString());
    }
    std::vector<std::string> added()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Added;
    }
private:
    // The base class keeps its mutex private, so this one guards only m_Added.
    std::mutex m_Mutex;
    std::vector<std::string> m_Added;
};

TEST_F(ManagerLoopbackTest, ListenersAreToldOfEveryInterfaceOnce)
{
    auto* early = new InterfaceRecorder;
    m_Manager.addNewListener(early);
    m_Manager.start();
    // What is reported is the interface address with port 1900, not the sending address with its
    // free port.
    const std::string first = std::to_string(m_InterfaceId) + "=127.0.0.1:1900";
    // Waits until `early` knows the first interface, so that `late` really registers with an
    // interface already active.
    ASSERT_TRUE(waitFor([&] { return !early->added().empty(); }));
    auto* late = new InterfaceRecorder;
    m_Manager.addNewListener(late);
    NetworkAddress second("127.0.0.2:1");
    second.setPortNr(freeUdpPort());
    uint32_t secondId = m_Manager.addInterface(second, NetworkAddress("127.0.0.2:1900"), NetworkAddress(kGroup));
    const std::vector<std::string> both = {first, std::to_string(secondId) + "=127.0.0.2:1900"};
    // Comparing whole vectors catches an interface told twice as well as one left out, and fixes
    // the order for both listeners.
    EXPECT_TRUE(waitFor([&] { return early->added() == both && late->added() == both; }))
        << early->added().size() << " " << late->added().size();
}

// Every datagram holding `marker` that `socket` receives until `count` came
// or 3 s passed without one, with its sender. (Other programs' SSDP traffic
// on loopback may come in between.)
std::vector<std::pair<std::string, NetworkAddress>> receiveAll(TestSocket& socket, const std::string& marker,
                                                                size_t count)
{
    std::vector<std::pair<std::string, NetworkAddress>> received;
    // Restarted after each hit, so the 3 s measure silence, not the total time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Stops as soon as `count` is reached. To prove that nothing more comes, a caller must ask for
    // more than it expects.
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        NetworkAddress sender;
        std::string text = socket.receiveMarked(marker, &sender);
        if (!text.empty()) {
            received.emplace_back(text, sender);
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
    }
    return received;
}

// One UDN on two interfaces, one device each: each announces only through
// its own interface, answers a search there, and removing one says byebye
// only there; stopping the manager lets the other say it too.
TEST_F(ManagerLoopbackTest, DevicesKeepToTheirOwnInterface)
{
    NetworkAddress second("127.0.0.2:1");
    second.setPortNr(freeUdpPort());
    m_Manager.addInterface(second, NetworkAddress("127.0.0.2:1900"), NetworkAddress(kGroup));
    // The process id fills the upper 32 bits and the port the lower ones: id 1234 and port 40000
    // give 0x4d200009c40. The factor is 64 bits wide, so the id is not cut off.
    Uuid udn(0x100000000ull * getpid() + m_Local.getPortNr());
    const std::string marker = udn.toString();
    // The locations differ only in their host, and that host decides which interface a device
    // uses. Nothing has to listen on the port, as no description is fetched.
    const std::string locationA = "http://127.0.0.1:49101/info";
    const std::string locationB = "http://127.0.0.2:49101/info";
    uint32_t deviceA = m_Manager.addNewListener(new ssdp::Device(udn, locationA, "urn:test:device:Probe:1"));
    m_Manager.addNewListener(new ssdp::Device(udn, locationB, "urn:test:device:Probe:1"));
    TestSocket group(true);
    m_Manager.start();

    // Three announcements from each of the two devices, which have no embedded devices or
    // services.
    auto alive = receiveAll(group, marker, 6);
    ASSERT_EQ(6u, alive.size());
    for (const auto& datagram : alive) {
        EXPECT_NE(std::string::npos, datagram.first.find("NTS: ssdp:alive"));
        bool fromA = datagram.first.find("LOCATION: " + locationA) != std::string::npos;
        EXPECT_EQ(fromA ? m_Local : second, datagram.second) << datagram.first;
    }

    TestSocket searcher(false);
    // Sent straight to the first interface. MX: 1 allows the answer a delay of up to a second,
    // well within the wait of receiveAll.
    searcher.sendTo(m_Local, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                             "ST: uuid:" + marker + "\r\n\r\n");
    auto answer = receiveAll(searcher, marker, 1);
    ASSERT_EQ(1u, answer.size());
    // rfind with position 0 tests whether the text begins with the status line.
    EXPECT_EQ(0u, answer[0].first.rfind("HTTP/1.1 200 OK\r\n", 0)) << answer[0].first;
    EXPECT_NE(std::string::npos, answer[0].first.find("LOCATION: " + locationA + "\r\n"));
    EXPECT_EQ(m_Local, answer[0].second);

    m_Manager.removeListener(deviceA);
    // Asks for four and expects three: the quiet time that follows shows that device B stays
    // silent.
    auto byebyeA = receiveAll(group, marker, 4);
    ASSERT_EQ(3u, byebyeA.size());
    for (const auto& datagram : byebyeA) {
        EXPECT_NE(std::string::npos, datagram.first.find("NTS: ssdp:byebye"));
        EXPECT_EQ(m_Local, datagram.second);
    }

    // The byebyes of the remaining device must leave before its interface is closed.
    m_Manager.stop();
    auto byebyeB = receiveAll(group, marker, 3);
    ASSERT_EQ(3u, byebyeB.size());
    for (const auto& datagram : byebyeB) {
        EXPECT_NE(std::string::npos, datagram.first.find("NTS: ssdp:byebye"));
        EXPECT_EQ(second, datagram.second);
    }
}

TEST(ManagerSetupTest, FailedInterfaceLeavesNothingOpen)
{
    // Created before the first count, so sockets the manager may hold for itself appear in both.
    Manager manager;
    // Sockets only: the steps below open nothing else.
    auto before = qrn::test::openDescriptors("socket:");
    // 192.0.2.1 (a documentation address) is no local interface: the join fails.
    try {
        manager.addInterface(NetworkAddress("127.0.0.1:1"), NetworkAddress("192.0.2.1:1900"), NetworkAddress(kGroup));
        ADD_FAILURE() << "no exception";
    } catch (const qrn::common::errors::SystemException& e) {
        // The prefix names the step that failed. A join needs an open socket, so there is one to
        // close again on this path.
        EXPECT_EQ(0, std::string(e.what()).rfind("ssdp::Manager: join: ", 0)) << e.what();
    }
    try {
        // The empty sending address makes the second socket fail, when the first one is already
        // set up. Both must be gone afterwards.
        manager.addInterface(NetworkAddress(), NetworkAddress("127.0.0.1:1900"), NetworkAddress(kGroup));
        ADD_FAILURE() << "no exception";
    } catch (const qrn::common::errors::SystemException& e) {
        EXPECT_EQ(0, std::string(e.what()).rfind("ssdp::Manager: socket 2: ", 0)) << e.what();
    }
    auto after = qrn::test::openDescriptors("socket:");
    EXPECT_EQ(before, after) << "before:\n" << qrn::test::describe(before) << "after:\n" << qrn::test::describe(after)
                             << "all now:\n" << qrn::test::describe(qrn::test::openDescriptors());
}

}
