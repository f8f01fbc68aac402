// The HTTP job of one SOAP action call: it writes the POST with the SOAP
// envelope of the invocation's in-arguments, collects the answer body (at
// most MAX_RESPONSE_SIZE bytes), stores the out-arguments of an action
// response into the invocation or turns a SOAP fault into a Fault, and
// releases the caller's semaphore once. ServiceProxy creates and posts it;
// the HTTP client runs and deletes it.
#pragma once

#include <cstdint>
#include <string>

#include "common/system/Semaphore.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Invocation;

// Written by the job before it releases the semaphore, read by the caller
// after its wait.
struct InvocationResult {
    enum State { Done = 0, Failed = 1, Aborted = 2 };
    int32_t state = Aborted;
    Fault fault;
};

class InvocationJob : public http::Job {
public:
    static constexpr uint32_t MAX_RESPONSE_SIZE = 0x40000;

    InvocationJob(const NetworkAddress& server, const std::string& path, Invocation& invocation,
                  const std::string& serviceType, InvocationResult* pResult,
                  qrn::common::system::Semaphore* pSemaphore);

    void handleData(ConstCharView data) override;
    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override;
    void handleResponse(const http::Response& response) override;
    void handleEnd() override;
    void rewind() override;
    void handleAbort() override;
    void handleFailure() override;
    bool keepsConnection() override { return true; }
    bool expectsNoBody() override { return false; }
    // Past the limit nothing more is kept, so the rest is not read.
    bool isSatisfied() override { return m_Response.size() >= MAX_RESPONSE_SIZE; }
    // The whole exchange, however slowly the peer sends, ends in failure
    // (9000) after this long.
    uint32_t getTimeLimitMs() override { return m_TimeLimitMs; }
    void setTimeLimitMs(uint32_t ms) { m_TimeLimitMs = ms; }

    // The whole request, head and body, for this invocation.
    static std::string buildRequest(const NetworkAddress& server, const std::string& path,
                                    const Invocation& invocation, const std::string& serviceType);
    // Reads an answer body: stores the out-arguments of the action response
    // into the invocation, or throws the Fault the body stands for.
    static void readResponse(const std::string& body, const std::string& serviceType, Invocation& invocation);

private:
    void report(const Fault* pFault);
    // A fault made here, with what the response head tells about it.
    Fault localFault(const Fault& fault) const;

    NetworkAddress m_Server;
    std::string m_Path;
    Invocation* m_pInvocation;
    std::string m_ServiceType;
    qrn::common::system::Semaphore* m_pSemaphore;
    std::string m_Request;
    std::string m_Response;
    bool m_RequestWritten;
    InvocationResult* m_pResult;
    uint32_t m_TimeLimitMs = DefaultTimeLimitMs;
    uint16_t m_StatusCode = 0;
    bool m_MalformedHead = false;
};

}}}}
