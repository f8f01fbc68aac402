// The blocking entry point of SOAP control as a client: invoke sends one
// filled Invocation to the remote service's control URL through the HTTP
// client and returns when the out-arguments are stored, or throws a Fault.
// One call runs at a time per proxy. Every client stub embeds one. Closing
// (also done by the destructor) cancels a running call, whose caller then
// gets a Fault, and waits until it has left the proxy.
#pragma once

#include <cstdint>
#include <string>

#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "lib/media/upnp/URL.h"

namespace qrn { namespace media { namespace upnp {

namespace http { class JobHandler; }

namespace soap {

class Invocation;

class ServiceProxy {
public:
    ServiceProxy(http::JobHandler& client, const std::string& serviceType, const URL& controlUrl);
    ServiceProxy(const ServiceProxy&) = delete;
    ServiceProxy& operator=(const ServiceProxy&) = delete;
    ~ServiceProxy();

    // Not on the HTTP client's own thread.
    void invoke(Invocation& invocation);
    // Cancels a running call and waits for it to leave; later calls fail
    // with 9001 at once.
    void close();

    // Bounds each call from posting to its answer (30 s unless set).
    void setTimeLimitMs(uint32_t ms) { m_TimeLimitMs = ms; }

    const std::string& getServiceType() const { return m_ServiceType; }
    const URL& getControlUrl() const { return m_ControlUrl; }

private:
    http::JobHandler& m_Client;
    std::string m_ServiceType;
    URL m_ControlUrl;
    qrn::common::system::Mutex m_Lock;
    qrn::common::system::Semaphore m_Semaphore;
    // Guards the two fields below; never held while waiting for a job.
    qrn::common::system::Mutex m_StateLock;
    uint32_t m_RunningJob = 0;
    bool m_Closed = false;
    uint32_t m_TimeLimitMs = 30000;
};

}

}}}
