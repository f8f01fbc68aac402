// The action of the renderer's vendor device-status service as the service
// object calls it: whether a device is a renderer the unit knows at present.
// DeviceStatusImpl answers it, on the HTTP server thread.
#pragma once

#include <string>

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class DeviceStatus {
public:
    virtual ~DeviceStatus() {}

    virtual bool queryDeviceStatus(const std::string& deviceId) = 0;
};

}}}}}
