/*
 * Turns an asynchronous HTTP job into a blocking call. invoke posts a job that writes into a
 * result on invoke's own stack, sleeps on m_Semaphore until the job is done with it, and turns a
 * failed or cancelled result into a Fault. m_Lock is held for the whole call and makes callers
 * take turns; m_StateLock covers only the short steps shared with close, which could not otherwise
 * reach a call in progress.
 */
#include "lib/media/upnp/soap/ServiceProxy.h"

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/InvocationJob.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using qrn::common::system::MutexGuard;

ServiceProxy::ServiceProxy(http::JobHandler& client, const std::string& serviceType, const URL& controlUrl)
    : m_Client(client), m_ServiceType(serviceType), m_ControlUrl(controlUrl)
{
}

ServiceProxy::~ServiceProxy()
{
    close();
}

void ServiceProxy::close()
{
    uint32_t running = 0;
    {
        MutexGuard state(m_StateLock);
        m_Closed = true;
        running = m_RunningJob;
    }
    if (running != 0) {
        m_Client.cancelJob(running);
    }
    // Waits until a running call has returned or thrown.
    MutexGuard guard(m_Lock);
}

void ServiceProxy::invoke(Invocation& invocation)
{
    NetworkAddress server;
    if (m_ControlUrl.getScheme() != "http" || m_ControlUrl.getAuthority().empty()
        || !server.parse(m_ControlUrl.getAuthority())) {
        throw Fault(Fault::BAD_ADDRESS)
            .withCause("the control URL is not http://A.B.C.D:PORT/...: " + m_ControlUrl.toString());
    }
    MutexGuard guard(m_Lock);
    InvocationResult result;
    {
        // Checking m_Closed and storing the job number under one lock leaves close no gap: it
        // either finds the number to cancel or makes this check throw.
        MutexGuard state(m_StateLock);
        if (m_Closed) {
            throw Fault(Fault::LOCAL_ERROR).withCause("the service proxy is closed");
        }
        auto* job = new InvocationJob(server, m_ControlUrl.getPath(), invocation, m_ServiceType, &result, &m_Semaphore);
        job->setTimeLimitMs(m_TimeLimitMs);
        m_RunningJob = m_Client.postNewJob(job);
    }
    m_Semaphore.down();
    {
        MutexGuard state(m_StateLock);
        m_RunningJob = 0;
    }
    if (result.state == InvocationResult::Failed) {
        throw result.fault;
    }
    if (result.state == InvocationResult::Aborted) {
        throw Fault(Fault::LOCAL_ERROR).withCause("the call was cancelled");
    }
}

}}}}
