// The process-wide set of media servers the network source knows, as
// "HOST:PORT" texts. The server list adds a server's description address and
// its ContentDirectory control address when the server enters the list and
// removes them when it leaves; the picture thread fetches "N#" pictures only
// from a URL whose host and port are in the set, so a server's cover link
// cannot make the unit fetch from anywhere else. Both addresses lie on the
// host the description came from, and never on loopback or an address of
// the unit: the unit's control point leaves out every service whose URLs
// name another host, so such a server never enters the list. Tools that
// stand in for the server list set it themselves.
#pragma once

#include <mutex>
#include <map>
#include <string>

namespace qrn { namespace common { namespace utils {

class KnownMediaServers {
public:
    // Each set is undone by one remove: two servers behind one address (or a
    // server whose description and control share one) keep it known until
    // both are gone.
    static void set(const std::string& hostPort);
    static void remove(const std::string& hostPort);
    static bool contains(const std::string& hostPort);
    static void clear();

    // "HOST:PORT" of an http:// URL (the port 80 when the URL names none;
    // host names lower-cased), or false when the URL is no plain http:// URL
    // with a host.
    static bool hostPortOfUrl(const std::string& url, std::string& hostPort);
    // True when `url` is an http:// URL to a known server.
    static bool isKnownUrl(const std::string& url);

private:
    static std::mutex s_Mutex;
    static std::map<std::string, int> s_Servers;
};

}}}
