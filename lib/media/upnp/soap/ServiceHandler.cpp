/*
 * Answers the HTTP requests for one service under its base path: the description, SOAP action
 * calls and event subscriptions. handleRequest picks by path and moves the request out of the
 * caller's pointer only on a match; a response object then carries the answer. Action calls go to
 * the function named in the SOAPACTION header, while subscription requests are checked here and
 * then passed to the notifier. A new subscription is activated when its response object is
 * destroyed.
 */
#include "lib/media/upnp/soap/ServiceHandler.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/ErrorInstance.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/StringInstance.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultInstance.h"
#include "lib/media/upnp/soap/FunctionInstance.h"
#include "lib/media/upnp/soap/GenaHeaders.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

const char PRECONDITION_FAILED[] = "412 Precondition Failed";
// The control server's own wording of fault 401, in lower case unlike the
// generic constant that the client side reports.
const char INVALID_ACTION_TEXT[] = "Invalid action";

// The answer to an accepted SUBSCRIBE or renewal. For a new subscription it
// activates the subscription when the server is done with the answer, so that
// the subscriber has the SID before the initial event.
class MyInstance : public http::RequestInstance {
public:
    // The whole answer is built up front, because the request is destroyed soon after the
    // constructor returns. A timeout of 1800 gives the line "Timeout: second-1800". The notifier
    // is null for a renewal, which has nothing to activate.
    MyInstance(const http::Request& request, Notifier* notifier, const Uuid& sid, uint32_t timeout)
        : m_Response(request.getVersion() + " 200 OK\r\nSID: uuid:" + sid.toString() + "\r\nContent-Length: 0\r\n" +
                     "Timeout: second-" + ui4ToString(timeout) + "\r\n\r\n"),
          m_Sent(false), m_Notifier(notifier), m_Sid(sid)
    {
    }
    ~MyInstance() override
    {
        // Runs however the exchange ended, so the notifier must outlive this object.
        if (m_Notifier != nullptr) {
            m_Notifier->activate(m_Sid);
        }
    }
    void handleData(ConstCharView) override {}
    void handleEnd() override {}
    ConstCharView getResponseData() override
    {
        // The answer goes out in one piece: the first call returns a view into m_Response, valid
        // while this object lives, and later calls return an empty one.
        if (m_Sent) {
            return ConstCharView();
        }
        m_Sent = true;
        return ConstCharView(m_Response.data(), static_cast<uint32_t>(m_Response.size()));
    }
    bool isKeepAlive() override { return true; }

private:
    std::string m_Response;
    bool m_Sent;
    Notifier* m_Notifier;
    Uuid m_Sid;
};

// A callback may only name the requester itself, and never loopback: the
// unit must not be made to send NOTIFYs at a third host.
bool isAllowedCallback(const std::string& text, const std::string& peer)
{
    URL url(text);
    return url.getScheme() == "http" && authorityAddress(url).isValid() && authorityHost(url.getAuthority()) == peer;
}

bool isLoopback(const std::string& peer)
{
    // An empty peer address counts as loopback, so a requester without a known address gets no
    // subscription. The dot in the prefix limits the match to a first part of exactly 127.
    return peer.empty() || peer.compare(0, 4, "127.") == 0;
}

}

ServiceHandler::ServiceHandler(Service* service, const std::string& basePath) : m_Service(service), m_BasePath(basePath), m_Notifier(nullptr)
{
}

http::RequestInstance* ServiceHandler::handleRequest(std::unique_ptr<http::Request>& request)
{
    const std::string& path = request->getPath();
    if (path == m_BasePath + "/info") {
        std::unique_ptr<http::Request> taken(std::move(request));
        return new http::StringInstance(*taken, "text/xml", m_Service->getDescription());
    }
    if (path == m_BasePath + "/action") {
        return handleAction(request);
    }
    if (path == m_BasePath + "/event" && m_Notifier != nullptr) {
        return handleEvent(request);
    }
    // The request is still in the caller's hands here: no path matched, or it was the event path
    // while no notifier is set.
    return nullptr;
}

http::RequestInstance* ServiceHandler::handleAction(std::unique_ptr<http::Request>& request)
{
    std::unique_ptr<http::Request> taken(std::move(request));
    std::string header;
    if (taken->getMethod() != "POST" || !taken->getHeader("SOAPACTION", header)) {
        return new http::ErrorInstance(*taken, "400 Bad Request");
    }
    std::string soapAction = unquote(header);
    size_t hash = soapAction.find('#');
    Function* function = nullptr;
    // For urn:schemas-upnp-org:service:AVTransport:1#Play, the part before the hash is checked
    // against this service's type and Play is looked up. A missing hash, an incompatible type and
    // an unknown name all leave function null and end in the same fault.
    if (hash != std::string::npos && isTypeCompatible(m_Service->getServiceType(), soapAction.substr(0, hash))) {
        function = m_Service->findFunction(soapAction.substr(hash + 1));
    }
    if (function == nullptr) {
        return new FaultInstance(*taken, Fault::INVALID_ACTION.code, INVALID_ACTION_TEXT);
    }
    // The instance takes over the request; the function stays owned by the service.
    return new FunctionInstance(std::move(taken), *function, soapAction);
}

http::RequestInstance* ServiceHandler::handleEvent(std::unique_ptr<http::Request>& request)
{
    std::unique_ptr<http::Request> taken(std::move(request));
    const std::string& method = taken->getMethod();
    std::string callback, sidText, nt, timeoutText;
    bool hasCallback = taken->getHeader("CALLBACK", callback);
    Uuid sid;
    bool hasSid = taken->getHeader("SID", sidText);
    bool validSid = hasSid && parseSid(sidText, sid);
    bool hasNt = taken->getHeader("NT", nt);
    bool validNt = hasNt && nt == "upnp:event";
    // Tests hasSid, not validSid, so a malformed SID beside CALLBACK or NT is refused here rather
    // than taken for a new subscription.
    if (method == "SUBSCRIBE" && hasSid && (hasCallback || hasNt)) {
        // A renewal and a new subscription at once: UPnP Device Architecture
        // answers 400 rather than guess which was meant.
        return new http::ErrorInstance(*taken, "400 Bad Request");
    }
    bool hasTimeout = taken->getHeader("TIMEOUT", timeoutText);
    // Clamped once, so the notifier and the Timeout line of the answer get the same figure.
    uint32_t timeout = Notifier::clampTimeout(parseTimeout(hasTimeout, timeoutText, Notifier::DEFAULT_TIMEOUT));
    if (validSid && method == "SUBSCRIBE") {
        if (!m_Notifier->renew(sid, timeout)) {
            return new http::ErrorInstance(*taken, PRECONDITION_FAILED);
        }
        return new MyInstance(*taken, nullptr, sid, timeout);
    }
    if (hasCallback && validNt && method == "SUBSCRIBE") {
        return subscribe(*taken, callback, timeout);
    }
    if (validSid && method == "UNSUBSCRIBE") {
        if (!m_Notifier->unsubscribe(sid)) {
            return new http::ErrorInstance(*taken, PRECONDITION_FAILED);
        }
        return new http::StringInstance(*taken, "text/plain", "Bye.");
    }
    return new http::ErrorInstance(*taken, "400 Bad Request");
}

http::RequestInstance* ServiceHandler::subscribe(const http::Request& request, const std::string& callback,
                                                 uint32_t timeout)
{
    const std::string& peer = request.getPeerAddress();
    std::vector<std::string> urls = splitCallbacks(callback);
    // One unfit URL refuses the whole request, even though only the first is used. An empty list
    // is refused too, which keeps urls.front() below valid.
    bool allowed = !urls.empty() && !isLoopback(peer);
    for (const std::string& url : urls) {
        allowed = allowed && isAllowedCallback(url, peer);
    }
    if (!allowed) {
        return new http::ErrorInstance(request, PRECONDITION_FAILED);
    }
    std::string stateVar;
    request.getHeader("STATEVAR", stateVar);
    std::string accepted;
    Uuid sid;
    // The first URL is used; the others name the same host.
    if (!m_Notifier->subscribe(URL(urls.front()), timeout, stateVar, m_Service, accepted, sid)) {
        return new http::ErrorInstance(request, "503 Service Unavailable");
    }
    return new MyInstance(request, m_Notifier, sid, timeout);
}

std::string ServiceHandler::getServiceElement() const
{
    // The three suffixes are the ones handleRequest compares against, so both places must change
    // together.
    return "   <service>\n    <serviceType>" + escapeXml(m_Service->getServiceType()) + "</serviceType>\n" +
           "    <serviceId>" + escapeXml(m_Service->getServiceId()) + "</serviceId>\n" + "    <SCPDURL>" + m_BasePath +
           "/info</SCPDURL>\n" + "    <controlURL>" + m_BasePath + "/action</controlURL>\n" + "    <eventSubURL>" +
           m_BasePath + "/event</eventSubURL>\n" + "   </service>\n";
}

}}}}
