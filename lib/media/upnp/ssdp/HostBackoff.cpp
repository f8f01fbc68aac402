/*
 * Measures each host's back-off against a private clock that advanceTime moves on; fail() starts
 * or doubles a back-off, and makeRoom() frees a place before a new host enters a full table.
 */
#include "lib/media/upnp/ssdp/HostBackoff.h"

#include <iterator>

namespace qrn { namespace media { namespace upnp { namespace ssdp {

HostBackoff::HostBackoff(size_t maxHosts) : m_NowMs(0), m_MaxHosts(maxHosts) {}

uint32_t HostBackoff::fail(uint32_t host)
{
    auto found = m_Hosts.find(host);
    if (found == m_Hosts.end()) {
        if (m_Hosts.size() >= m_MaxHosts) {
            makeRoom();
        }
        m_Hosts[host] = Host{m_NowMs + FIRST_MS, FIRST_MS};
        return FIRST_MS;
    }
    Host& known = found->second;
    if (m_NowMs < known.untilMs) {
        return 0;
    }
    // A host quiet for MAX_MS since its back-off starts again from the first.
    bool quiet = m_NowMs >= known.untilMs + MAX_MS;
    // Repeated failures give 10000, 20000, 40000, 80000, 160000 and then 300000 ms; comparing with
    // half of MAX_MS first keeps 160000 from doubling to 320000.
    known.lastMs = quiet ? FIRST_MS : known.lastMs > MAX_MS / 2 ? MAX_MS : known.lastMs * 2;
    known.untilMs = m_NowMs + known.lastMs;
    return known.lastMs;
}

bool HostBackoff::holds(uint32_t host) const
{
    auto found = m_Hosts.find(host);
    return found != m_Hosts.end() && m_NowMs < found->second.untilMs;
}

bool HostBackoff::advanceTime(uint32_t elapsedMs)
{
    uint64_t before = m_NowMs;
    m_NowMs += elapsedMs;
    for (const auto& entry : m_Hosts) {
        // The step excludes its start and includes its end, so a back-off ending at 10000 is
        // reported by the step from 9900 to 10000 and not by the next.
        if (entry.second.untilMs > before && entry.second.untilMs <= m_NowMs) {
            return true;
        }
    }
    return false;
}

// Forgets the hosts quiet for MAX_MS after their back-off; when none is,
// the one whose back-off ends soonest.
void HostBackoff::makeRoom()
{
    for (auto it = m_Hosts.begin(); it != m_Hosts.end();) {
        it = m_NowMs >= it->second.untilMs + MAX_MS ? m_Hosts.erase(it) : std::next(it);
    }
    if (m_Hosts.size() < m_MaxHosts || m_Hosts.empty()) {
        return;
    }
    auto soonest = m_Hosts.begin();
    for (auto it = m_Hosts.begin(); it != m_Hosts.end(); ++it) {
        if (it->second.untilMs < soonest->second.untilMs) {
            soonest = it;
        }
    }
    m_Hosts.erase(soonest);
}

}}}}
