// A one-shot time-out of a device task whose expiry arrives at the task's
// thread as a completed transfer of ipc::wait. start() restarts a running
// timer; expired() claims the task's transfer when it is this timer's.
// Used by its owner's thread alone.
#pragma once

#include <cstdint>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class Timer {
public:
    Timer();
    // The timer must be inactive.
    ~Timer();

    void start(uint32_t milliseconds);
    void stop();
    bool expired(const qrn::common::ipc::Transfer* transfer);
    bool isActive() const { return m_Active; }

private:
    bool m_Active;
    qrn::common::ipc::Object* m_Timer;
    qrn::common::ipc::Transfer m_Transfer;
};

}}}}
