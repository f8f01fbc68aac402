// A request event that the Bluetooth task sends once it has let go of its
// lock, with the browser instance and request machine that wait for its
// answer (none for the task's own requests), so that a failed send can put
// that machine back to Idle.
#pragma once

#include <cstdint>
#include <vector>

#include "communication/event/QrnEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

struct BtPendingSend {
    enum Machine { m_None, m_Items, m_Path };

    qrn::communication::event::QrnEventPtr event;
    uint32_t instance = 0;
    Machine machine = m_None;
};

typedef std::vector<BtPendingSend> BtSendList;

}}}}
