/*
 * Keeps a device's properties and services and derives both the XML description and the SSDP
 * announcer from them. A request is compared with the description path first and then offered to
 * the services in the order they were added. The description is assembled from three groups of
 * properties, with the service list between the second and the third.
 */
#include "lib/media/upnp/soap/DeviceHandler.h"

#include <memory>

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/StringInstance.h"
#include "lib/media/upnp/ssdp/Device.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace {

// Where a property stands in the device element: the usual elements in
// name order, then UDN and UPC, then (after the service list)
// presentationURL, as the device description schema orders them.
int groupOf(const std::string& name)
{
    if (name == "UDN" || name == "UPC") {
        return 1;
    }
    // Any name not listed here, a custom one included, lands in group 0.
    return name == "presentationURL" ? 2 : 0;
}

}

DeviceHandler::DeviceHandler(const Uuid& udn, const std::string& deviceType, const std::string& descriptionPath)
    : m_Udn(udn), m_DeviceType(deviceType), m_DescriptionPath(descriptionPath)
{
    // createSsdpDevice reads m_DeviceType and m_Udn, not these entries, so replacing them through
    // setProperty changes the description alone.
    setProperty("deviceType", deviceType);
    setProperty("UDN", "uuid:" + udn.toString());
    setProperty("friendlyName", "UPnP Device");
    setProperty("manufacturer", "Quarnel");
    setProperty("modelName", "UPnP Device");
}

DeviceHandler::~DeviceHandler()
{
}

DeviceHandler* DeviceHandler::setProperty(const std::string& name, const std::string& value)
{
    m_Properties[name] = value;
    return this;
}

DeviceHandler* DeviceHandler::addService(ServiceHandler* service)
{
    m_Services.append(service);
    return this;
}

http::RequestInstance* DeviceHandler::handleRequest(std::unique_ptr<http::Request>& request)
{
    if (request->getPath() == m_DescriptionPath) {
        // Takes the request from the caller, whose pointer is null afterwards; it is deleted on
        // return, once the answer is built.
        std::unique_ptr<http::Request> taken(std::move(request));
        return new http::StringInstance(*taken, "text/xml", getDescription());
    }
    for (ServiceHandler* service : m_Services) {
        // The first service that returns an instance wins. One that declines must leave the
        // request in place, since the next service gets the same pointer.
        if (http::RequestInstance* instance = service->handleRequest(request)) {
            return instance;
        }
    }
    return nullptr;
}

ssdp::Device* DeviceHandler::createSsdpDevice(const NetworkAddress& address) const
{
    // The smart pointer frees the device if adding a service type throws; release hands it to the
    // caller.
    std::unique_ptr<ssdp::Device> device(
        new ssdp::Device(m_Udn, "http://" + address.toString() + m_DescriptionPath, m_DeviceType));
    for (ServiceHandler* service : m_Services) {
        device->addServiceType(service->getService()->getServiceType());
    }
    return device.release();
}

std::string DeviceHandler::getDescription() const
{
    std::string groups[3];
    // The map yields names in byte order, where "UDN" precedes "deviceType"; sorting into groups
    // puts it behind.
    for (const auto& property : m_Properties) {
        groups[groupOf(property.first)] += "  <" + property.first + ">" + escapeXml(property.second) + "</"
            + property.first + ">\n";
    }
    std::string text = "<?xml version=\"1.0\"?>\n"
                       "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
                       " <specVersion>\n"
                       "  <major>2</major>\n"
                       "  <minor>0</minor>\n"
                       " </specVersion>\n"
                       " <device>\n";
    text += groups[0] + groups[1];
    // Without services the serviceList element is left out rather than written empty.
    if (m_Services.size() > 0) {
        text += "  <serviceList>\n";
        for (ServiceHandler* service : m_Services) {
            text += service->getServiceElement();
        }
        text += "  </serviceList>\n";
    }
    text += groups[2];
    text += " </device>\n</root>\n";
    return text;
}

}}}}
