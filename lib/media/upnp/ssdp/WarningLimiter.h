// Lets through one warning per sender and period, counts the ones it holds
// back and says how many when the next one passes. The control point uses
// it for announcements that any host on the link can send, so that a
// chatty or hostile sender cannot fill the log. At most a fixed number of
// senders is tracked per period; warnings about further senders are held
// back without a count. Time comes from the caller. Not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qrn { namespace media { namespace upnp { namespace ssdp {

class WarningLimiter {
public:
    explicit WarningLimiter(uint32_t periodMs, size_t maxSenders = 64);

    // True when a warning about the sender may be written now; `held` then
    // gets the number held back since the last one that passed.
    bool admit(const std::string& sender, uint32_t& held);
    void advanceTime(uint32_t elapsedMs) { m_NowMs += elapsedMs; }

private:
    struct Sender {
        uint64_t passedMs;
        uint32_t held;
    };
    void forgetQuietSenders();

    uint64_t m_NowMs;
    uint32_t m_PeriodMs;
    size_t m_MaxSenders;
    std::map<std::string, Sender> m_Senders;
};

}}}}
