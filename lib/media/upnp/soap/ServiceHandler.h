// Makes one Service reachable over HTTP under a base path: basePath + "/info"
// serves its description, basePath + "/action" is its SOAP control URL. Paths
// match exactly. The device handler owns the service handlers of its device
// and asks them in turn for each request; the service outlives the handler.
// Event subscriptions (basePath + "/event") are not answered by this handler.
#pragma once

#include <string>

#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class ServiceHandler : public http::RequestHandler {
public:
    ServiceHandler(Service* service, const std::string& basePath);

    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override;
    // The <service> element of the device description.
    std::string getServiceElement() const;
    Service* getService() const { return m_Service; }

private:
    http::RequestInstance* handleAction(std::unique_ptr<http::Request>& request);

    Service* m_Service;
    std::string m_BasePath;
};

}}}}
