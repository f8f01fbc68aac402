// The identity of a discovered device as the server and renderer instances
// hold it: the control point's key and the record's generation (together
// one announcement of one device), the address of its description, its
// name and UDN, and, for a renderer, the HTTP job fetching its volume range.
// The server and renderer instances begin with it.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/common/Loggable.h"
#include "lib/media/upnp/NetworkAddress.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {
class RemoteDevice;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

struct DeviceInfo {
    // Reads key, generation, description address, name (friendlyName, else
    // modelName) and UDN from the record.
    explicit DeviceInfo(qrn::media::upnp::ssdp::RemoteDevice& device);
    DeviceInfo(uint32_t key, uint32_t generation, const std::string& name, const std::string& udn);

    // "%X.%X" of key and generation.
    std::string getVersionText() const;
    const std::string& getName() const { return name; }
    const std::string& getUdn() const { return udn; }
    uint32_t getKey() const { return key; }
    uint32_t getGeneration() const { return generation; }
    bool isSameDevice(qrn::media::upnp::ssdp::RemoteDevice& device) const;
    // modelName "Tablet" and manufacturer "AVD".
    // One level-3 line: message, key, generation, name and address.
    void logDevice(qrn::media::common::Loggable& logger, const char* message) const;
    static bool isTablet(qrn::media::upnp::ssdp::RemoteDevice& device);

    uint32_t key;
    uint32_t generation;
    qrn::media::upnp::NetworkAddress address;
    std::string name;
    std::string udn;
    uint32_t downloadJobId;
};

}}}}
