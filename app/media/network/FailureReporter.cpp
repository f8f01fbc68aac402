/*
 * Filters call outcomes on their way to the control point: a fault goes on for three codes alone,
 * and not once the work around the call was stopped.
 */
#include "app/media/network/FailureReporter.h"

#include "app/media/network/BoundedWork.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::soap::Fault;

void FailureReporter::reportSuccess(uint32_t key) const
{
    if (m_ControlPoint != nullptr)
        m_ControlPoint->reportSuccess(key);
}

bool FailureReporter::reportFault(uint32_t key, uint32_t generation, const Fault& fault) const
{
    const int32_t code = fault.getErrorCode();
    if (code != Fault::NETWORK_ERROR.code && code != Fault::LOCAL_ERROR.code && code != Fault::BAD_ADDRESS.code)
        return false;
    if (m_Work != nullptr && m_Work->isStopped())
        return false;
    if (m_ControlPoint != nullptr)
        m_ControlPoint->reportFailure(key, generation, FAILURE_WEIGHT);
    // Also true without a control point: the result says that the fault qualified, whether or not
    // anything recorded it.
    return true;
}

}}}}
