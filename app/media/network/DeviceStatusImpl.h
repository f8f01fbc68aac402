// The renderer's device status: answers whether a UDN belongs to a renderer
// in the network task's renderer list. The network task hands over the UDNs
// after every change of that list (setDeviceList, task thread); control
// points query them through the service object this class owns (HTTP server
// thread); one mutex keeps each query to one whole list.
#pragma once

#include <set>
#include <string>

#include "app/media/network/services/DeviceStatus.h"
#include "app/media/network/services/DeviceStatusService.h"
#include "common/logging/Logger.h"
#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class DeviceStatusImpl : public services::DeviceStatus {
public:
    DeviceStatusImpl();
    DeviceStatusImpl(const DeviceStatusImpl&) = delete;
    DeviceStatusImpl& operator=(const DeviceStatusImpl&) = delete;

    services::DeviceStatusService& getService() { return m_Service; }

    // Swaps the list with `devices`, which afterwards holds the old list.
    void setDeviceList(std::set<std::string>& devices);

    // True when the list holds the id as given or with "uuid:" before it.
    bool queryDeviceStatus(const std::string& deviceId) override;

private:
    services::DeviceStatusService m_Service;
    qrn::common::system::Mutex m_Mutex;
    std::set<std::string> m_Devices;
    qrn::common::logging::Logger m_Logger;
};

}}}}
