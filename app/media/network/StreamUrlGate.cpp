#include "app/media/network/StreamUrlGate.h"

#include <arpa/inet.h>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/URL.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace {

const char* const HTTP_PREFIX = "http://";

bool parseDotted(const std::string& dotted, uint32_t& address)
{
    in_addr parsed;
    if (inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

}

bool StreamUrlGate::addOwnAddress(const std::string& dotted)
{
    uint32_t address = 0;
    if (!parseDotted(dotted, address)) {
        return false;
    }
    m_OwnAddresses.insert(address);
    return true;
}

bool StreamUrlGate::removeOwnAddress(const std::string& dotted)
{
    uint32_t address = 0;
    if (!parseDotted(dotted, address)) {
        return false;
    }
    m_OwnAddresses.erase(address);
    return true;
}

bool StreamUrlGate::accepts(const std::string& url) const
{
    // The decoder treats every name that begins with "http" as a network
    // location, so the scheme is compared exactly, in lower case.
    if (url.compare(0, std::char_traits<char>::length(HTTP_PREFIX), HTTP_PREFIX) != 0) {
        return false;
    }
    const qrn::media::upnp::URL parsed(url);
    qrn::media::upnp::NetworkAddress server;
    in_addr address;
    if (!server.parse(parsed.getAuthority()) || !server.getInetAddress(address)) {
        return false;
    }
    const uint32_t host = ntohl(address.s_addr);
    return host != 0 && (host >> 24) != 127 && m_OwnAddresses.count(host) == 0;
}

}}}}
