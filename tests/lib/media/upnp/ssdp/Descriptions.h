// Device description documents for the SSDP tests.
#pragma once

#include <string>

namespace qrn { namespace media { namespace upnp { namespace test {

// One <service> element; an empty field is left out.
inline std::string serviceXml(const std::string& type, const std::string& id, const std::string& scpd = "scpd.xml",
                              const std::string& control = "/ctl", const std::string& event = "/evt")
{
    // The parts are joined as given, without escaping, so an argument holding & or < would reach
    // the document as markup.
    std::string xml = "<service>";
    if (!type.empty()) {
        xml += "<serviceType>" + type + "</serviceType>";
    }
    if (!id.empty()) {
        xml += "<serviceId>" + id + "</serviceId>";
    }
    if (!scpd.empty()) {
        xml += "<SCPDURL>" + scpd + "</SCPDURL>";
    }
    if (!control.empty()) {
        xml += "<controlURL>" + control + "</controlURL>";
    }
    if (!event.empty()) {
        xml += "<eventSubURL>" + event + "</eventSubURL>";
    }
    return xml + "</service>";
}

// Only the service type carries the version; the service id and the three URLs stay the same.
// contentDirectory(2) gives a type ending in ContentDirectory:2 with the default scpd.xml, /ctl
// and /evt.
inline std::string contentDirectory(int version = 1)
{
    return serviceXml("urn:schemas-upnp-org:service:ContentDirectory:" + std::to_string(version),
                      "urn:upnp-org:serviceId:ContentDirectory");
}

// A <device> element with properties, services and embedded devices.
inline std::string deviceXml(const std::string& name, const std::string& udn, const std::string& services,
                             const std::string& embedded = "")
{
    // Name and UDN are written even when empty, unlike the two lists below.
    std::string xml = "<device><friendlyName>" + name + "</friendlyName><UDN>" + udn + "</UDN>";
    if (!services.empty()) {
        xml += "<serviceList>" + services + "</serviceList>";
    }
    // Takes finished <device> elements, so the result of one deviceXml call can be nested in
    // another.
    if (!embedded.empty()) {
        xml += "<deviceList>" + embedded + "</deviceList>";
    }
    return xml + "</device>";
}

// Expects one finished <device> element. The default namespace set on <root> also applies to the
// elements inside it, which carry no prefix.
inline std::string rootXml(const std::string& device)
{
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>"
        + device + "</root>";
}

}}}}
