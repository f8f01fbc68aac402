// One of the unit's own UPnP devices on the HTTP server: holds the device's
// UDN, type and description properties, owns the service handlers of its
// services, serves the device description at its description path, passes
// every other request to its services, and makes the device's SSDP
// announcer for each network interface.
//
// The network source builds it (constructor, setProperty, addService),
// registers it with the HTTP server, which then owns it, and calls
// createSsdpDevice for every interface. After that it does not change, so
// it needs no lock: handleRequest runs on the server thread. Paths match
// exactly; nothing maps a request path to a file.
#pragma once

#include <map>
#include <string>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/soap/OwningList.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "lib/media/upnp/soap/Uuid.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {
class Device;
}}}}

namespace qrn { namespace media { namespace upnp { namespace soap {

class DeviceHandler : public http::RequestHandler {
public:
    // Properties deviceType, UDN ("uuid:" and the upper-case UUID text),
    // friendlyName, manufacturer and modelName; no services.
    DeviceHandler(const Uuid& udn, const std::string& deviceType, const std::string& descriptionPath);
    // Deletes the service handlers, last first (not their services).
    ~DeviceHandler() override;

    // Sets or replaces one element of the device element; any name is
    // written as given, the value escaped. Returns this handler.
    DeviceHandler* setProperty(const std::string& name, const std::string& value);
    // Takes ownership (deleting the handler when it cannot be stored).
    DeviceHandler* addService(ServiceHandler* service);

    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override;
    // The announcer for the interface whose HTTP server listens on
    // `address`: LOCATION "http://" + address + description path, the UDN,
    // the device type and every service type. Owned by the caller.
    ssdp::Device* createSsdpDevice(const NetworkAddress& address) const;
    // The device description (device architecture 2.0), made anew each time.
    std::string getDescription() const;

private:
    OwningList<ServiceHandler> m_Services;
    Uuid m_Udn;
    std::string m_DeviceType;
    std::string m_DescriptionPath;
    // Ordered by name byte by byte.
    std::map<std::string, std::string> m_Properties;
};

}}}}
