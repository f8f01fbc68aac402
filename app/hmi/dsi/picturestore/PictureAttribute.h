// One attribute of a stored picture, two texts (the picture store's
// getPictureAttributesResult).
#pragma once

#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/Text.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

struct PictureAttribute : base::DSIRecord<PictureAttribute> {
    global::Text text1;
    global::Text text2;

    template <class F>
    void fields(F&& f)
    {
        f(text1);
        f(text2);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<PictureAttribute>>> PictureAttributeList;

}}}}}
