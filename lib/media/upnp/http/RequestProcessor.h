// The server's RequestInstanceFactory: asks the registered handlers in the
// order they were added and answers by itself with 400 (malformed request),
// the limit's status (a head over the server's limits) or 501 (nobody takes
// the request). Owns the handlers; handlers may be added from any thread.
#pragma once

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
    qrn::common::system::Mutex m_Mutex;
    std::vector<RequestHandler*> m_Handlers;
};

}}}}
