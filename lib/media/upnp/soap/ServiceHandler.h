// Makes one Service reachable over HTTP under a base path: basePath + "/info"
// serves its description, basePath + "/action" is its SOAP control URL. Paths
// match exactly. The device handler owns the service handlers of its device
// and asks them in turn for each request; the service outlives the handler.
// With a Notifier set, basePath + "/event" takes GENA SUBSCRIBE, renewal and
// UNSUBSCRIBE requests; a subscription is accepted only for callback URLs on
// the requester's own (not loopback) address.
#pragma once

#include <string>

#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

class Notifier;

class ServiceHandler : public http::RequestHandler {
public:
    ServiceHandler(Service* service, const std::string& basePath);

    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override;
    // The <service> element of the device description.
    std::string getServiceElement() const;
    Service* getService() const { return m_Service; }
    // Switches eventing on (null: off); the notifier outlives the handler.
    void setNotifier(Notifier* notifier) { m_Notifier = notifier; }

private:
    http::RequestInstance* handleAction(std::unique_ptr<http::Request>& request);
    http::RequestInstance* handleEvent(std::unique_ptr<http::Request>& request);
    http::RequestInstance* subscribe(const http::Request& request, const std::string& callback, uint32_t timeout);

    Service* m_Service;
    std::string m_BasePath;
    Notifier* m_Notifier;
};

}}}}
