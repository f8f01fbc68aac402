/*
 * Keeps a count per "HOST:PORT" text behind one mutex, and turns URLs into the same form to look
 * them up. set and remove move the count, contains tests for an entry, and isKnownUrl joins the
 * URL parser to that lookup. Keys match as exact text and set stores its argument unchanged, so
 * callers must pass the form that hostPortOfUrl makes.
 */
#include "common/utils/KnownMediaServers.h"

#include <algorithm>
#include <cctype>

namespace qrn { namespace common { namespace utils {

std::mutex KnownMediaServers::s_Mutex;
std::map<std::string, int> KnownMediaServers::s_Servers;

void KnownMediaServers::set(const std::string& hostPort)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    ++s_Servers[hostPort];
}

void KnownMediaServers::remove(const std::string& hostPort)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    auto it = s_Servers.find(hostPort);
    // An unknown name is ignored. After two sets, the first remove leaves 1 and the second erases
    // the entry, which must go because contains looks only for its presence.
    if (it != s_Servers.end() && --it->second <= 0)
        s_Servers.erase(it);
}

bool KnownMediaServers::contains(const std::string& hostPort)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    return s_Servers.count(hostPort) != 0;
}

void KnownMediaServers::clear()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Servers.clear();
}

bool KnownMediaServers::hostPortOfUrl(const std::string& url, std::string& hostPort)
{
    static const std::string scheme = "http://";
    if (url.size() <= scheme.size())
        return false;
    std::string head = url.substr(0, scheme.size());
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head != scheme)
        return false;
    const std::string::size_type end = url.find_first_of("/?#", scheme.size());
    std::string authority = url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    // User information would let "http://known:80@elsewhere/" pass a naive check.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string host = authority;
    std::string port = "80";
    const std::string::size_type colon = authority.rfind(':');
    const bool bracketed = !authority.empty() && authority[0] == '[';
    // A colon inside brackets belongs to an IPv6 address: "[::1]" keeps port 80, while
    // "[::1]:8080" is split after the bracket.
    if (colon != std::string::npos && (!bracketed || colon > authority.find(']'))) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
            return false;
        const unsigned long value = std::stoul(port);
        if (value == 0 || value > 65535)
            return false;
        // Writing the number back drops leading zeros, so "0080" and "80" give the same key.
        port = std::to_string(value);
    }
    if (host.empty())
        return false;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    hostPort = host + ":" + port;
    return true;
}

bool KnownMediaServers::isKnownUrl(const std::string& url)
{
    std::string hostPort;
    return hostPortOfUrl(url, hostPort) && contains(hostPort);
}

}}}
