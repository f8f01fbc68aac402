/*
 * Keeps for each tracked sender the time of its last passed warning and the number held back
 * since; admit compares that time with the clock that advanceTime moves, and drops quiet entries
 * only when a new sender finds the table full.
 */
#include "lib/media/upnp/ssdp/WarningLimiter.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

WarningLimiter::WarningLimiter(uint32_t periodMs, size_t maxSenders)
    : m_NowMs(0), m_PeriodMs(periodMs), m_MaxSenders(maxSenders)
{
}

bool WarningLimiter::admit(const std::string& sender, uint32_t& held)
{
    auto found = m_Senders.find(sender);
    if (found == m_Senders.end()) {
        if (m_Senders.size() >= m_MaxSenders) {
            forgetQuietSenders();
            if (m_Senders.size() >= m_MaxSenders) {
                return false;
            }
        }
        m_Senders[sender] = Sender{m_NowMs, 0};
        held = 0;
        return true;
    }
    Sender& known = found->second;
    // With a period of 1000, a warning passed at 500 holds back those up to 1499, and one at 1500
    // passes.
    if (m_NowMs - known.passedMs < m_PeriodMs) {
        // The count stays at its maximum instead of wrapping to 0.
        if (known.held < UINT32_MAX) {
            ++known.held;
        }
        return false;
    }
    held = known.held;
    known = Sender{m_NowMs, 0};
    return true;
}

// Senders whose last warning passed a period ago or more; what they had
// held back is no longer reported.
void WarningLimiter::forgetQuietSenders()
{
    for (auto it = m_Senders.begin(); it != m_Senders.end();) {
        if (m_NowMs - it->second.passedMs >= m_PeriodMs) {
            it = m_Senders.erase(it);
        } else {
            ++it;
        }
    }
}

}}}}
