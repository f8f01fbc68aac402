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

namespace {

// The methods the stack's handlers serve: descriptions (GET, HEAD), SOAP
// control (POST), GENA subscriptions (SUBSCRIBE, UNSUBSCRIBE) and events
// (NOTIFY). Any other method is one this server does not implement,
// whatever the path.
const char* const c_Methods[] = {"GET", "HEAD", "POST", "SUBSCRIBE", "UNSUBSCRIBE", "NOTIFY"};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}

std::string RequestProcessor::refusal(const Request& request)
{
    if (request.isMalformed()) {
        return request.getLimitStatus().empty() ? "400 Bad Request" : request.getLimitStatus();
    }
    if (request.hasVersion()) {
        // "HTTP/" DIGIT "." DIGIT, in capitals; only major version 1 is spoken
        // (its later minors are read as 1.1 when the request is parsed).
        const std::string& v = request.getVersion();
        if (v.size() != 8 || v.compare(0, 5, "HTTP/") != 0 || !isDigit(v[5]) || v[6] != '.' || !isDigit(v[7])) {
            return "400 Bad Request";
        }
        if (v[5] != '1') {
            return "505 HTTP Version Not Supported";
        }
    }
    for (const char* method : c_Methods) {
        if (request.getMethod() == method) {
            return std::string();
        }
    }
    return "501 Not implemented";
}

RequestInstance* RequestProcessor::createInstance(std::unique_ptr<Request>& request)
{
    std::string status = refusal(*request);
    if (status.empty()) {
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
