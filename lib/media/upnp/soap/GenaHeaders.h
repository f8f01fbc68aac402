// Reading the header fields of GENA requests (SUBSCRIBE, UNSUBSCRIBE and
// NOTIFY) on both sides of eventing: the service handler reads subscription
// requests with them and the Observer the SID of incoming notifications.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/soap/Uuid.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

// A SID value, with or without its "uuid:" prefix; false when the rest is
// not a UUID.
bool parseSid(const std::string& value, Uuid& sid);
// Seconds asked for by a TIMEOUT value ("Second-" and decimal digits, the
// prefix in any case); `fallback` for anything else (absent, "infinite",
// a signed or unreadable number).
uint32_t parseTimeout(bool present, const std::string& value, uint32_t fallback);
// The URLs of a CALLBACK value, each in angle brackets ("<url1><url2>"); a
// value without brackets is one URL. Empty when the brackets do not pair up
// or a URL is empty.
std::vector<std::string> splitCallbacks(const std::string& value);
// The dotted IPv4 address and port of an http URL's authority (port 80 when
// it names none); invalid for any other authority.
NetworkAddress authorityAddress(const URL& url);
// The host part of an authority, without the port.
std::string authorityHost(const std::string& authority);
// True when the two SID texts name one subscription: the "uuid:" prefix
// optional and in any case; two UUIDs compare with their hexadecimal digits
// in any case, any other SID (a publisher's opaque text) byte for byte.
bool sameSidText(const std::string& a, const std::string& b);

}}}}
