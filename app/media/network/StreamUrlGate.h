// Decides which locations the network source may hand to the shared
// decoder. The decoder opens any local path or http URL it is given, the
// unit's own services included, while the locations the network side plays
// come from outside (media servers, control points pushing URIs). Only
// "http://A.B.C.D[:PORT]/..." of another host passes: a dotted IPv4 address,
// with a port or without one for port 80, not 0.0.0.0, not in 127.0.0.0/8
// and not one of the unit's own interface addresses (the stack's
// PeerHostRule, which the control point also applies to service URLs). The
// decoder's HTTP reader takes no other form, so nothing playable is refused.
//
// The network task keeps the own addresses current as interfaces come and
// go; the stream decoder control asks it before every play command and the
// renderer's transport before it takes a URI, on the HTTP server thread:
// every operation takes the gate's lock.
#pragma once

#include <mutex>
#include <string>

#include "lib/media/upnp/PeerHostRule.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamUrlGate {
public:
    StreamUrlGate() = default;
    // A copy holds the own addresses of the moment.
    StreamUrlGate(const StreamUrlGate& other);
    StreamUrlGate& operator=(const StreamUrlGate&) = delete;

    // A dotted IPv4 address; false (nothing changed) when it does not parse.
    bool addOwnAddress(const std::string& dotted);
    bool removeOwnAddress(const std::string& dotted);

    bool accepts(const std::string& url) const;

private:
    mutable std::mutex m_Mutex;
    qrn::media::upnp::PeerHostRule m_Rule;
};

}}}}
