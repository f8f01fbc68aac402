/*
 * Judges URLs by the number of their IPv4 host. httpAddress reduces a URL to a host-order address,
 * judgeUrl tests that against the unit's own addresses, and judgeServiceUrl adds the comparison
 * with the host of the description. Own addresses are kept as numbers in a set, so adding one
 * twice has no effect.
 */
#include "lib/media/upnp/PeerHostRule.h"

#include <arpa/inet.h>

#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp {

namespace {

// A dotted IPv4 address in host order.
bool parseDotted(const std::string& dotted, uint32_t& address)
{
    in_addr parsed;
    if (dotted.find('\0') != std::string::npos || inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

}

bool PeerHostRule::addOwnAddress(const std::string& dotted)
{
    uint32_t address = 0;
    if (!parseDotted(dotted, address)) {
        return false;
    }
    m_OwnAddresses.insert(address);
    return true;
}

// Also returns true when the address was not in the set; false only means that the text did not
// parse.
bool PeerHostRule::removeOwnAddress(const std::string& dotted)
{
    uint32_t address = 0;
    if (!parseDotted(dotted, address)) {
        return false;
    }
    m_OwnAddresses.erase(address);
    return true;
}

bool PeerHostRule::httpAddress(const URL& url, uint32_t& address)
{
    // The decoder treats every name that begins with "http" as a network
    // location, so the scheme is compared exactly, in lower case.
    NetworkAddress server;
    in_addr parsed;
    if (url.getScheme() != "http" || !server.parse(url.getAuthority()) || !server.getInetAddress(parsed)) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

PeerHostRule::Verdict PeerHostRule::judgeUrl(const URL& url) const
{
    uint32_t address = 0;
    if (!httpAddress(url, address)) {
        return NotHttpAddress;
    }
    if (address == 0 || (address >> 24) == 127) {
        return ThisUnit;
    }
    return m_OwnAddresses.count(address) == 0 ? Accepted : OwnAddress;
}

PeerHostRule::Verdict PeerHostRule::judgeServiceUrl(const URL& url, const URL& location) const
{
    const Verdict verdict = judgeUrl(url);
    if (verdict != Accepted) {
        return verdict;
    }
    // The location's port may be left out; only its host counts.
    const std::string& authority = location.getAuthority();
    uint32_t host = 0;
    uint32_t address = 0;
    // Cannot fail here, since judgeUrl has already accepted the same URL.
    httpAddress(url, address);
    // Without a colon, find gives npos and substr takes the whole authority. A location whose host
    // is a name does not parse and ends as OtherHost.
    if (!parseDotted(authority.substr(0, authority.find(':')), host) || host != address) {
        return OtherHost;
    }
    return Accepted;
}

const char* PeerHostRule::describe(Verdict verdict)
{
    switch (verdict) {
    case Accepted:
        return "accepted";
    case NotHttpAddress:
        return "no http URL with a dotted IPv4 address and a port";
    case ThisUnit:
        return "a loopback or unspecified address";
    case OwnAddress:
        return "one of the unit's own addresses";
    case OtherHost:
        return "not the host of the description";
    }
    return "refused";
}

}}}
