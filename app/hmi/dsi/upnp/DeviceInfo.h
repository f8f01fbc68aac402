// One media renderer on the home network (the network player's
// updateDeviceList).
#pragma once

#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace upnp {

struct DeviceInfo : base::DSIRecord<DeviceInfo> {
    global::Text name;
    // The renderer id the requests name it by: two hexadecimal numbers
    // joined by a dot ("%X.%X").
    global::Text id;
    bool available = false;   // the network task reports the renderer with code 2

    template <class F>
    void fields(F&& f)
    {
        f(name);
        f(id);
        f(available);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<DeviceInfo>>> DeviceInfoList;

}}}}}
