// Decides which searches of which senders the SSDP device answers: each
// sending host may have BURST searches answered at once and one more every
// INTERVAL_MS after that, so a host that floods the group with M-SEARCH
// requests gets no more answers than a polite one. At most MAX_SENDERS hosts
// are tracked at a time; hosts whose allowance has fully come back are
// forgotten, and while the table is full of busy hosts a new host is
// refused. Time comes from the caller. Not locked: the device calls it on
// the SSDP manager thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class SearchLimiter {
public:
    static constexpr uint32_t BURST = 5;
    static constexpr uint32_t INTERVAL_MS = 1000;
    static constexpr size_t MAX_SENDERS = 256;

    SearchLimiter() : m_NowMs(0) {}

    // True when a search of this sender (its host; the port does not
    // count) is to be answered; counts it against the sender's allowance.
    bool admit(const NetworkAddress& sender);
    void advanceTime(uint32_t elapsedMs) { m_NowMs += elapsedMs; }
    size_t getSenderCount() const { return m_Senders.size(); }

private:
    void forgetIdleSenders();

    uint64_t m_NowMs;
    // Per host (network order): the time at which its allowance is whole
    // again.
    std::map<uint32_t, uint64_t> m_Senders;
};

}}}}
