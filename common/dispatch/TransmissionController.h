// The dispatch loop of a thread: waits for the thread's next completed
// transfer and runs the callback of the transmission that started it (a
// received command or status message, a timer, a semaphore event, a worker's
// completion), on the calling thread. The main thread, the decoder and the
// players run their loops through it.
#pragma once

#include <cstdint>

#include "common/dispatch/ITransmissionCallback.h"

namespace qrn { namespace common { namespace dispatch {

class TransmissionController {
public:
    // Dispatches one completed transmission; waits at most `timeoutMs`
    // (0xFFFFFFFF: without limit). True when one was dispatched.
    static bool waitForTransmission(uint32_t timeoutMs);
    // The same, telling which callback ran (null for a transfer that no
    // transmission started).
    static bool waitForTransmission(uint32_t timeoutMs, ITransmissionCallback*& handled);
};

}}}
