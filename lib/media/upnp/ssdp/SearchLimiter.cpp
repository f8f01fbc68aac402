#include "lib/media/upnp/ssdp/SearchLimiter.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

bool SearchLimiter::admit(const NetworkAddress& sender)
{
    in_addr host;
    if (!sender.getInetAddress(host)) {
        return false;
    }
    auto it = m_Senders.find(host.s_addr);
    if (it == m_Senders.end()) {
        if (m_Senders.size() >= MAX_SENDERS) {
            forgetIdleSenders();
            if (m_Senders.size() >= MAX_SENDERS) {
                return false;
            }
        }
        it = m_Senders.emplace(host.s_addr, m_NowMs).first;
    }
    // Each answered search pushes the time of a whole allowance one
    // interval further; a sender may run BURST intervals ahead of now.
    uint64_t wholeAgain = it->second > m_NowMs ? it->second : m_NowMs;
    if (wholeAgain + INTERVAL_MS > m_NowMs + uint64_t(BURST) * INTERVAL_MS) {
        return false;
    }
    it->second = wholeAgain + INTERVAL_MS;
    return true;
}

void SearchLimiter::forgetIdleSenders()
{
    for (auto it = m_Senders.begin(); it != m_Senders.end();) {
        if (it->second <= m_NowMs) {
            it = m_Senders.erase(it);
        } else {
            ++it;
        }
    }
}

}}}}
