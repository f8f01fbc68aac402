/*
 * Turns an interface's netmask into a prefix length and tests hosts against the resulting network.
 * ofLocalAddress finds the interface and builds the Subnet through the constructor, which keeps
 * the network already masked so that contains needs one mask and one comparison.
 */
#include "lib/media/upnp/Subnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

namespace qrn { namespace media { namespace upnp {

namespace {

uint32_t maskOf(uint32_t prefixLength)
{
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. Length 24
    // gives 0xffffff00.
    return prefixLength == 0 ? 0 : ~uint32_t(0) << (32 - prefixLength);
}

uint32_t prefixLengthOf(uint32_t mask)
{
    uint32_t length = 0;
    while (length < 32 && (mask & (uint32_t(1) << (31 - length))) != 0) {
        ++length;
    }
    return length;
}

}

Subnet::Subnet(const NetworkAddress& address, uint32_t prefixLength) : Subnet()
{
    in_addr host;
    // A rejected argument leaves the default state, in which contains is false for every host.
    if (prefixLength > 32 || !address.getInetAddress(host)) {
        return;
    }
    m_Mask = maskOf(prefixLength);
    m_Network = ntohl(host.s_addr) & m_Mask;
    m_PrefixLength = prefixLength;
    m_Valid = true;
}

bool Subnet::ofLocalAddress(const NetworkAddress& address, Subnet& subnet)
{
    in_addr wanted;
    if (!address.getInetAddress(wanted)) {
        return false;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // getifaddrs may list interfaces without an address or netmask, so both pointers are
        // tested before use.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const sockaddr_in* local = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (local->sin_addr.s_addr != wanted.s_addr) {
            continue;
        }
        const sockaddr_in* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        // A mask with holes counts up to its first zero bit.
        subnet = Subnet(address, prefixLengthOf(ntohl(mask->sin_addr.s_addr)));
        found = true;
    }
    // The loop ends through its condition rather than a return, so the list is freed on every
    // path.
    freeifaddrs(list);
    return found;
}

bool Subnet::contains(const NetworkAddress& address) const
{
    in_addr host;
    return m_Valid && address.getInetAddress(host) && (ntohl(host.s_addr) & m_Mask) == m_Network;
}

}}}
