// Receives the completion of an asynchronous transmission. The dispatch loop
// (TransmissionController::waitForTransmission) calls it on the thread that
// started the transmission.
#pragma once

#include "common/ipc/Transfer.h"

namespace qrn { namespace common { namespace dispatch {

class ITransmissionCallback {
public:
    virtual ~ITransmissionCallback() = default;
    // The transfer completed (or failed: see its status). True when handled.
    virtual bool transmissionSignaled(ipc::Transfer& transfer) = 0;
};

}}}
