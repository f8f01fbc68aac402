// The IPv4 subnet of one of the host's network interfaces, as the operating
// system has it configured. The SSDP device answers searches only from hosts
// on the subnet of its own interface; it looks the subnet up by the address
// of that interface, so callers that add interfaces pass addresses only.
// A value; not locked.
#pragma once

#include <cstdint>

#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp {

class Subnet {
public:
    // Holds no host.
    Subnet() : m_Network(0), m_Mask(0), m_PrefixLength(0), m_Valid(false) {}
    // The subnet of `address` with that many leading bits (at most 32).
    Subnet(const NetworkAddress& address, uint32_t prefixLength);

    // The subnet of the local interface that carries `address` (getifaddrs);
    // false, leaving `subnet` untouched, when no interface carries it.
    static bool ofLocalAddress(const NetworkAddress& address, Subnet& subnet);

    bool isValid() const { return m_Valid; }
    // True for a valid IPv4 address inside a valid subnet; the port is
    // not looked at.
    bool contains(const NetworkAddress& address) const;
    uint32_t getPrefixLength() const { return m_PrefixLength; }

private:
    // Both in host order.
    uint32_t m_Network;
    uint32_t m_Mask;
    uint32_t m_PrefixLength;
    bool m_Valid;
};

}}}
