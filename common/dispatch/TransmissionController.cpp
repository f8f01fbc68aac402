/*
 * Takes the calling thread's next completed transfer from ipc::wait(), finds the transmission that
 * owns it and signals that transmission, one completion per call.
 */
#include "common/dispatch/TransmissionController.h"

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/ipc/Ipc.h"
#include "common/logging/Logger.h"

namespace qrn { namespace common { namespace dispatch {

bool TransmissionController::waitForTransmission(uint32_t timeoutMs)
{
    ITransmissionCallback* handled = nullptr;
    return waitForTransmission(timeoutMs, handled);
}

bool TransmissionController::waitForTransmission(uint32_t timeoutMs, ITransmissionCallback*& handled)
{
    handled = nullptr;
    ipc::Transfer* transfer = ipc::wait(timeoutMs);
    if (!transfer) {
        return false;
    }
    // The cast is unchecked: a non-null owner must be a BaseAsyncTransmission.
    auto* transmission = static_cast<BaseAsyncTransmission*>(transfer->getOwner());
    if (!transmission) {
        static logging::Logger logger("qrn.common.dispatch");
        logger << logging::LogLevel::WARNING
               << "TransmissionController::waitForTransmission: completed transfer without transmission";
        // True with a null handled tells this case from a timeout, which returns false.
        return true;
    }
    // Read before signal(), because the callback may unregister itself or destroy the
    // transmission.
    handled = transmission->getCallback();
    transmission->signal(*transfer);
    return true;
}

}}}
