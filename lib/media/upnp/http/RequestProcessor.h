// The server's RequestInstanceFactory: asks the registered handlers in the
// order they were added and answers by itself with 400 (malformed request
// line or version), the limit's status (a head over the server's limits),
// 505 (an HTTP major version other than 1), or 501 (a method the stack does
// not implement, or nobody takes the request). Owns the handlers; handlers
// may be added from any thread.
#pragma once

#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "lib/media/upnp/http/RequestInstance.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class RequestProcessor : public RequestInstanceFactory {
public:
    RequestProcessor();
    ~RequestProcessor() override;

    // Takes ownership; on failure the handler is deleted and the error passes on.
    void addRequestHandler(RequestHandler* handler);
    RequestInstance* createInstance(std::unique_ptr<Request>& request) override;

private:
    // The status that answers the request before any handler sees it, or
    // empty when the handlers are to be asked.
    static std::string refusal(const Request& request);

    qrn::common::system::Mutex m_Mutex;
    std::vector<RequestHandler*> m_Handlers;
};

}}}}
