// The one rule for the hosts that a peer's word may send the unit to. Peers
// name URLs that the unit then connects to: a media server's stream
// locations, which go to the decoder, and the service URLs of a device
// description, which get SOAP requests, event subscriptions and description
// fetches. A URL that named the unit itself (loopback, 0.0.0.0 or one of its
// own interface addresses) would let any device on the network reach
// services of the unit that listen only locally; one that named a third host
// would make the unit send requests wherever a description says.
//
// Accepted is "http://A.B.C.D:PORT..." of another host: a dotted IPv4 address
// with a port, the one form the stack's HTTP client connects to. A service
// URL must moreover name the host its description was fetched from.
//
// A value holding the unit's own addresses; not thread-safe: each owner keeps
// its own under its lock or on its thread (the network task's stream gate,
// the control point).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp {

class PeerHostRule {
public:
    enum Verdict { Accepted, NotHttpAddress, ThisUnit, OwnAddress, OtherHost };

    // A dotted IPv4 address; false (nothing changed) when it does not parse.
    bool addOwnAddress(const std::string& dotted);
    bool removeOwnAddress(const std::string& dotted);
    // An address in host order.
    void addOwnAddress(uint32_t address) { m_OwnAddresses.insert(address); }

    Verdict judgeUrl(const URL& url) const;
    // A URL that the description fetched from `location` names.
    Verdict judgeServiceUrl(const URL& url, const URL& location) const;
    bool acceptsUrl(const URL& url) const { return judgeUrl(url) == Accepted; }

    // Why a URL was refused, for log lines.
    static const char* describe(Verdict verdict);

private:
    // The address in host order of a URL's host, when the URL is
    // "http://A.B.C.D:PORT...".
    static bool httpAddress(const URL& url, uint32_t& address);

    std::set<uint32_t> m_OwnAddresses;
};

}}}
