#include "lib/media/upnp/http/RequestProcessor.h"

#include "lib/media/upnp/http/ErrorInstance.h"
#include "lib/media/upnp/http/Request.h"

namespace qrn { namespace media { namespace upnp { namespace http {

RequestProcessor::RequestProcessor() {}

RequestProcessor::~RequestProcessor()
{
    for (auto it = m_Handlers.rbegin(); it != m_Handlers.rend(); ++it) {
        delete *it;
    }
}

void RequestProcessor::addRequestHandler(RequestHandler* handler)
{
    qrn::common::system::MutexGuard guard(m_Mutex);
    try {
        m_Handlers.push_back(handler);
    } catch (...) {
        delete handler;
        throw;
    }
}

RequestInstance* RequestProcessor::createInstance(std::unique_ptr<Request>& request)
{
    std::string status;
    if (request->isMalformed()) {
        status = request->getLimitStatus().empty() ? "400 Bad Request" : request->getLimitStatus();
    } else {
        qrn::common::system::MutexGuard guard(m_Mutex);
        for (RequestHandler* handler : m_Handlers) {
            if (RequestInstance* instance = handler->handleRequest(request)) {
                return instance;
            }
        }
        status = "501 Not implemented";
    }
    std::unique_ptr<Request> taken(std::move(request));
    return new ErrorInstance(*taken, status);
}

}}}}
