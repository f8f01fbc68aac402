/*
 * Copies what identifies a device out of its RemoteDevice record, so an instance can later be
 * matched against records without keeping a pointer to one. The match uses key and generation;
 * name and UDN play no part.
 */
#include "app/media/network/DeviceInfo.h"

#include <cstdio>

#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::ssdp::RemoteDevice;

DeviceInfo::DeviceInfo(RemoteDevice& device)
    : key(device.getKey()), generation(device.getGeneration()), downloadJobId(0)
{
    address.parse(qrn::media::upnp::URL(device.getLocation()).getAuthority());
    // A friendlyName that is present but empty also falls back to modelName.
    if (!device.getProperty("friendlyName", name) || name.empty())
        device.getProperty("modelName", name);
    device.getProperty("UDN", udn);
}

DeviceInfo::DeviceInfo(uint32_t key_, uint32_t generation_, const std::string& name_, const std::string& udn_)
    : key(key_), generation(generation_), name(name_), udn(udn_), downloadJobId(0)
{
}

std::string DeviceInfo::getVersionText() const
{
    char text[24];
    // Two 32-bit values take at most 8 hex digits each, so with dot and terminator 18 of the 24
    // bytes are used; key 26 and generation 3 give "1A.3".
    std::snprintf(text, sizeof text, "%X.%X", key, generation);
    return text;
}

bool DeviceInfo::isSameDevice(RemoteDevice& device) const
{
    return device.getState() == RemoteDevice::DeviceUsable && device.getKey() == key &&
           device.getGeneration() == generation;
}

void DeviceInfo::logDevice(qrn::media::common::Loggable& logger, const char* message) const
{
    logger.logLevel(3, "%s: %X.%X '%s' %s", message, key, generation, name.c_str(), address.toString().c_str());
}

bool DeviceInfo::isTablet(RemoteDevice& device)
{
    std::string model;
    std::string manufacturer;
    return device.getProperty("modelName", model) && device.getProperty("manufacturer", manufacturer) &&
           model == "Tablet" && manufacturer == "AVD";
}

}}}}
