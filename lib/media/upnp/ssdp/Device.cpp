/*
 * Announces one root device on the interface that carries its LOCATION's host and answers searches
 * for it. A single target list feeds the alive bursts, the search answers and the byebyes.
 * handleMessage filters a search and queues delayed answers, advanceTime counts the delays down,
 * and getNextMessage gives out one message per call or the time to wait. Nothing is sent before
 * interfaceAdded has found the matching interface, and after a successful leave only byebyes
 * follow.
 */
#include "lib/media/upnp/ssdp/Device.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/HeaderConsumer.h"
#include "lib/media/upnp/http/HeaderParser.h"
#include "lib/media/upnp/ssdp/Manager.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

const char* const Device::SERVER = "Unknown/42 UPnP/2.0 Whatever/23";

namespace {

const char* const kGroupAddress = "239.255.255.250:1900";
const uint32_t kDefaultMx = 3;
const uint32_t kMaxMx = 20;
const uint32_t kDefaultWindowMs = 2500;

// The headers of one M-SEARCH that decide its answer.
class SearchConsumer : public http::HeaderConsumer {
public:
    SearchConsumer() : mx(kDefaultMx), discover(false) {}

    void handleHeader(std::string name, std::string value) override
    {
        if (equalsIgnoreCase(name, "MX")) {
            parseUnsigned(value, mx, 10);
        } else if (equalsIgnoreCase(name, "MAN")) {
            // The quotes belong to the value and case matters. If MAN is missing or different,
            // discover stays false and handleMessage drops the search.
            discover = value == "\"ssdp:discover\"";
        } else if (equalsIgnoreCase(name, "ST")) {
            st = value;
        }
    }

    uint32_t mx;
    bool discover;
    std::string st;
};

}

Device::Device(const Uuid& udn, const std::string& location, const std::string& deviceType)
    : m_UdnText(udn.toString()), m_Location(location), m_Host(URL(location).getAuthority()), m_BurstPosition(0),
      m_Period(PERIOD_MS), m_Countdown(FIRST_ALIVE_MS), m_InterfaceId(0), m_Random(std::random_device()()),
      m_Leaving(false), m_ByebyePosition(0)
{
    std::string uuid = "uuid:" + m_UdnText;
    // The USN is the UDN alone for the uuid target and UDN, "::" and type for the others. The last
    // field marks targets whose type ends in a version, which answerSearch matches by
    // compatibility instead of equality.
    m_Targets.push_back(Target{"upnp:rootdevice", uuid + "::upnp:rootdevice", false});
    m_Targets.push_back(Target{uuid, uuid, false});
    m_Targets.push_back(Target{deviceType, uuid + "::" + deviceType, true});
}

Device::~Device()
{
}

void Device::addServiceType(const std::string& serviceType)
{
    // Types are not compared with those present, so one added twice is announced twice.
    m_Targets.push_back(Target{serviceType, "uuid:" + m_UdnText + "::" + serviceType, true});
}

void Device::interfaceAdded(uint32_t interfaceId, const NetworkAddress& interfaceAddress)
{
    // Equal in all four octets: the interface carries the LOCATION's host.
    if (interfaceId == m_InterfaceId || m_Host.getCommonPrefix(interfaceAddress) != 5) {
        return;
    }
    m_InterfaceId = interfaceId;
    // Cleared first so that a failed lookup leaves no subnet of the former interface behind;
    // fromOwnSubnet tries again while it is invalid.
    m_Subnet = Subnet();
    Subnet::ofLocalAddress(m_Host, m_Subnet);
    // A fresh announcement on the (new) interface.
    m_BurstPosition = 0;
    m_Countdown = FIRST_ALIVE_MS;
}

void Device::interfaceRemoved(uint32_t interfaceId)
{
    if (interfaceId == m_InterfaceId) {
        // Zero stands for no interface. Queued answers name the interface that went away, so they
        // are dropped with it.
        m_InterfaceId = 0;
        m_Pending.clear();
    }
}

bool Device::fromOwnSubnet(const NetworkAddress& sender)
{
    // The address may have come up after the interface was added.
    if (!m_Subnet.isValid()) {
        Subnet::ofLocalAddress(m_Host, m_Subnet);
    }
    return m_Subnet.contains(sender);
}

void Device::handleMessage(uint32_t interfaceId, ConstCharView datagram, const NetworkAddress& sender)
{
    if (m_InterfaceId == 0 || interfaceId != m_InterfaceId || m_Leaving) {
        return;
    }
    int kind;
    if (!Manager::parseStartLine(datagram, kind) || kind != Message::MSearch) {
        return;
    }
    SearchConsumer search;
    http::HeaderParser parser(search);
    if (!parser.consume(datagram) || !search.discover) {
        return;
    }
    // The subnet test comes first, so that senders from elsewhere do not use up the limiter's
    // allowance.
    if (!fromOwnSubnet(sender) || !m_Limiter.admit(sender)) {
        return;
    }
    // MX 3 gives a window of 2500 ms and thus a delay of 0 to 2499 ms, which keeps the first
    // answer half a second inside the searcher's wait. MX 0 or above 20 falls back to 2500 ms. The
    // window is at least 500, so the modulo never divides by zero.
    uint32_t window = search.mx >= 1 && search.mx <= kMaxMx ? search.mx * 1000 - 500 : kDefaultWindowMs;
    answerSearch(search.st, static_cast<uint32_t>(m_Random() % window), sender);
}

void Device::answerSearch(const std::string& st, uint32_t delay, const NetworkAddress& sender)
{
    // Twice the announcement period: 900000 ms would give max-age 1800, so one lost burst does not
    // let the device expire.
    std::string maxAge = "CACHE-CONTROL: max-age=" + std::to_string(m_Period / 1000 * 2) + "\r\nEXT:\r\nLOCATION: "
        + m_Location + "\r\nSERVER: " + SERVER + "\r\nST: ";
    for (const Target& target : m_Targets) {
        std::string answeredSt;
        if (st == "ssdp:all") {
            answeredSt = target.nt;
        } else if (target.versioned ? isTypeCompatible(target.nt, st) : st == target.nt) {
            // A versioned target repeats the type that was asked for, so the searcher recognises
            // its own ST; the USN keeps the device's own type.
            answeredSt = target.versioned ? st : target.nt;
        } else {
            continue;
        }
        queueResponse(maxAge + answeredSt + "\r\nUSN: " + target.usn + "\r\n", delay, sender);
        // Only targets that match move the delay on, so several answers to one search go out
        // spaced and not all at once.
        delay += ANSWER_GAP_MS;
    }
}

void Device::queueResponse(const std::string& headers, uint32_t delay, const NetworkAddress& sender)
{
    for (Message& pending : m_Pending) {
        // A repeated search does not queue the same answer twice; the waiting one only moves
        // forward if the new delay is shorter.
        if (pending.destination == sender && pending.interfaceId == m_InterfaceId && pending.headers == headers) {
            if (delay < static_cast<uint32_t>(pending.delay)) {
                pending.delay = static_cast<int32_t>(delay);
            }
            return;
        }
    }
    // Bounds the queue. Further answers are dropped, while the shortening above still works when
    // it is full.
    if (m_Pending.size() >= MAX_PENDING) {
        return;
    }
    Message response;
    response.action = Message::Unicast;
    response.delay = static_cast<int32_t>(delay);
    response.destination = sender;
    response.interfaceId = m_InterfaceId;
    response.kind = Message::SearchResponse;
    response.headers = headers;
    m_Pending.push_back(response);
}

void Device::advanceTime(uint32_t elapsedMs)
{
    // Stops at 0, as the unsigned difference would otherwise wrap round to a very long wait.
    m_Countdown = m_Countdown > elapsedMs ? m_Countdown - elapsedMs : 0;
    for (Message& pending : m_Pending) {
        pending.delay = static_cast<uint32_t>(pending.delay) > elapsedMs
            ? static_cast<int32_t>(static_cast<uint32_t>(pending.delay) - elapsedMs) : 0;
    }
    m_Limiter.advanceTime(elapsedMs);
}

void Device::fillNotify(Message& message, size_t index, bool alive) const
{
    const Target& target = m_Targets[index];
    // The multicast group is given as the destination of a Unicast action, together with the
    // interface to send on.
    message.action = Message::Unicast;
    message.destination = NetworkAddress(kGroupAddress);
    message.interfaceId = m_InterfaceId;
    message.kind = Message::Notify;
    if (alive) {
        message.headers = "CACHE-CONTROL: max-age=" + std::to_string(m_Period / 1000 * 2) + "\r\nLOCATION: "
            + m_Location + "\r\nNT: " + target.nt + "\r\nNTS: ssdp:alive\r\nSERVER: " + SERVER + "\r\nUSN: "
            + target.usn + "\r\n";
    } else {
        message.headers = "NT: " + target.nt + "\r\nNTS: ssdp:byebye\r\nUSN: " + target.usn + "\r\n";
    }
}

void Device::getNextMessage(Message& message)
{
    if (m_Leaving) {
        // One byebye per call, then Nothing. If the interface goes away midway, the rest are not
        // sent.
        if (m_InterfaceId != 0 && m_ByebyePosition < m_Targets.size()) {
            fillNotify(message, m_ByebyePosition++, false);
        } else {
            message.action = Message::Nothing;
        }
        return;
    }
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
        if (it->delay == 0) {
            // Copied before erase invalidates the iterator, and the loop is left at once. Answers
            // that are due go ahead of announcements.
            message = *it;
            m_Pending.erase(it);
            return;
        }
    }
    if (m_InterfaceId == 0) {
        // Nothing to announce until the interface comes; adding it wakes
        // the manager.
        message.action = Message::Nothing;
        return;
    }
    if (m_Countdown != 0) {
        // The shortest time wins: a countdown of 5000 with answers due in 300 and 1200 gives a
        // wait of 300.
        uint32_t wait = m_Countdown;
        for (const Message& pending : m_Pending) {
            if (static_cast<uint32_t>(pending.delay) < wait) {
                wait = static_cast<uint32_t>(pending.delay);
            }
        }
        message.action = Message::Wait;
        message.delay = static_cast<int32_t>(wait);
        return;
    }
    fillNotify(message, m_BurstPosition, true);
    // With three targets, the first two are each followed by ALIVE_GAP_MS; after the third the
    // position returns to 0 and the whole period runs.
    if (++m_BurstPosition >= m_Targets.size()) {
        m_BurstPosition = 0;
        m_Countdown = m_Period;
    } else {
        m_Countdown = ALIVE_GAP_MS;
    }
}

bool Device::leave()
{
    m_Pending.clear();
    if (m_InterfaceId == 0) {
        // False tells the caller that there are no byebyes to wait for; m_Leaving is not set in
        // that case.
        return false;
    }
    m_Leaving = true;
    m_ByebyePosition = 0;
    return true;
}

}}}}
