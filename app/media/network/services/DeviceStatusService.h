// The vendor device-status service of the unit's renderer: two argument-type
// variables and the action QueryDeviceStatus, whose Status is the action's
// return value; the action calls the DeviceStatus interface. The
// implementation owns it and the MediaRenderer device serves it beneath "/ds",
// without eventing.
#pragma once

#include "app/media/network/services/DeviceStatus.h"
#include "lib/media/upnp/soap/Service.h"

namespace qrn { namespace halden2 { namespace media { namespace network { namespace services {

class DeviceStatusService : public qrn::media::upnp::soap::Service {
public:
    static const char* const TYPE;
    static const char* const ID;

    explicit DeviceStatusService(DeviceStatus& status);

    class QueryDeviceStatus;
};

}}}}}
