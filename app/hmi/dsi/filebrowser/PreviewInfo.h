// One preview image of a file browser window with previews
// (getViewWindowWithPreviewsResult). The file browser service makes no
// previews, so only the wire form is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/filebrowser/FloatTriple.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

struct PreviewInfo : base::DSIRecord<PreviewInfo> {
    common::types::SmartPtr<global::ResourceLocator> locator;
    int64_t value = 0;
    common::types::SmartPtr<FloatTriple> floats;
    common::types::SmartPtr<std::string> text1;
    common::types::SmartPtr<std::string> text2;
    common::types::SmartPtr<std::string> text3;

    template <class F>
    void fields(F&& f)
    {
        f(locator);
        f(value);
        f(floats);
        f(text1);
        f(text2);
        f(text3);
    }
};

}}}}}
