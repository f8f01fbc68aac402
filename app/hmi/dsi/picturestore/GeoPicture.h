// A stored picture with a geographic position (the picture store's
// getRectanglePicturesGridResult). Which coordinate is the latitude is the
// picture store service's to say.
#pragma once

#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

struct GeoPicture : base::DSIRecord<GeoPicture> {
    global::ResourceLocatorPtr locator;
    float coordinate1 = 0.0f;
    float coordinate2 = 0.0f;

    template <class F>
    void fields(F&& f)
    {
        f(locator);
        f(coordinate1);
        f(coordinate2);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<GeoPicture>>> GeoPictureList;

}}}}}
