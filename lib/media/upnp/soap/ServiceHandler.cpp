#include "lib/media/upnp/soap/ServiceHandler.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/ErrorInstance.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/StringInstance.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultInstance.h"
#include "lib/media/upnp/soap/FunctionInstance.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

ServiceHandler::ServiceHandler(Service* service, const std::string& basePath) : m_Service(service), m_BasePath(basePath)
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
    if (hash != std::string::npos && isTypeCompatible(m_Service->getServiceType(), soapAction.substr(0, hash))) {
        function = m_Service->findFunction(soapAction.substr(hash + 1));
    }
    if (function == nullptr) {
        return new FaultInstance(*taken, Fault::INVALID_ACTION.code, Fault::INVALID_ACTION.description);
    }
    return new FunctionInstance(std::move(taken), *function, soapAction);
}

std::string ServiceHandler::getServiceElement() const
{
    return "   <service>\n    <serviceType>" + escapeXml(m_Service->getServiceType()) + "</serviceType>\n" +
           "    <serviceId>" + escapeXml(m_Service->getServiceId()) + "</serviceId>\n" + "    <SCPDURL>" + m_BasePath +
           "/info</SCPDURL>\n" + "    <controlURL>" + m_BasePath + "/action</controlURL>\n" + "    <eventSubURL>" +
           m_BasePath + "/event</eventSubURL>\n" + "   </service>\n";
}

}}}}
