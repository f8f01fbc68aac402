// The address of a resource (a file, a picture, a cover art) as the HMI gets
// it and hands it back: to the application's services or to the picture
// server. Carried by the media player's cover art, list-entry details, the
// extended search results, the file browser and the network player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace global {

struct ResourceLocator : base::DSIRecord<ResourceLocator> {
    int32_t kind = 0;   // every locator the application builds has kind 0
    common::types::SmartPtr<std::string> locator;

    template <class F>
    void fields(F&& f)
    {
        f(kind);
        f(locator);
    }
};

typedef common::types::SmartPtr<ResourceLocator> ResourceLocatorPtr;
typedef common::types::SmartPtr<std::vector<ResourceLocatorPtr>> ResourceLocatorList;

}}}}}
