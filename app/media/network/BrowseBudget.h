// The number of Browse requests one task's work may send to a media server.
// A broken or hostile server (folders without end, totals it never
// delivers) would otherwise keep the network worker, on which the whole
// network source waits, busy for ever. Each Browse charges the budget first;
// past the limit the request is not sent and fault 600 is thrown instead.
#pragma once

#include <cstdint>

#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class BrowseBudget {
public:
    static constexpr uint32_t MAX_REQUESTS = 10000;

    // At the start of a task's work.
    void restart() { m_Sent = 0; }
    void charge()
    {
        if (m_Sent >= MAX_REQUESTS) {
            throw qrn::media::upnp::soap::Fault(qrn::media::upnp::soap::Fault::ARGUMENT_VALUE_INVALID);
        }
        ++m_Sent;
    }
    uint32_t getSent() const { return m_Sent; }

private:
    uint32_t m_Sent = 0;
};

}}}}
