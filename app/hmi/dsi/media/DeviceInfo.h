// One media device of the device list the HMI gets (updateDeviceList).
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIRecord.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct DeviceInfo : base::DSIRecord<DeviceInfo> {
    int64_t deviceId = 0;      // 1 disc, 2 AUX, 3 and 4 SD cards, 5 Bluetooth, 6 and 7 USB, 8 network
    int32_t deviceType = 0;    // the HMI's device type code
    int32_t mediumCount = 0;   // media the device can present
    int32_t flags = 0;         // 0x10: the disc drive is too hot

    template <class F>
    void fields(F&& f)
    {
        f(deviceId);
        f(deviceType);
        f(mediumCount);
        f(flags);
    }
};

}}}}}
