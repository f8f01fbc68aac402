/*
 * Keeps the set of known device ids and answers queries against it, with replacing and looking up
 * under the same mutex.
 */
#include "app/media/network/DeviceStatusImpl.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::system::MutexGuard;

DeviceStatusImpl::DeviceStatusImpl() : m_Service(*this), m_Logger("qrn.media.net.DeviceStatus") {}

void DeviceStatusImpl::setDeviceList(std::set<std::string>& devices)
{
    MutexGuard guard(m_Mutex);
    // The swap avoids copying the strings while the mutex is held.
    m_Devices.swap(devices);
    if (m_Devices.empty()) {
        m_Logger.at(1) << "device list now empty";
    }
    for (const std::string& device : m_Devices) {
        m_Logger.at(1) << "device list entry: '" << device << "'";
    }
}

bool DeviceStatusImpl::queryDeviceStatus(const std::string& deviceId)
{
    MutexGuard guard(m_Mutex);
    // A stored "uuid:abc" is found by the query "abc" as well as by "uuid:abc".
    const bool known = m_Devices.count(deviceId) != 0 || m_Devices.count("uuid:" + deviceId) != 0;
    m_Logger.at(1) << "QueryDeviceStatus('" << deviceId << "') = " << (known ? 1 : 0);
    return known;
}

}}}}
