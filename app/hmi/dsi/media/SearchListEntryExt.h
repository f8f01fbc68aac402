// One result of the media browser's extended search list
// (responseSearchListExt): three texts and a resource locator. The browse
// services refuse searches, so the fields carry no fixed meaning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/global/ResourceLocator.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct SearchListEntryExt : base::DSIRecord<SearchListEntryExt> {
    int64_t key1 = 0;
    int64_t key2 = 0;
    common::types::SmartPtr<std::string> text1;
    int32_t value1 = 0;
    int64_t key3 = 0;
    common::types::SmartPtr<std::string> text2;
    int64_t key4 = 0;
    common::types::SmartPtr<std::string> text3;
    int32_t value2 = 0;
    common::types::SmartPtr<global::ResourceLocator> resourceLocator;

    template <class F>
    void fields(F&& f)
    {
        f(key1);
        f(key2);
        f(text1);
        f(value1);
        f(key3);
        f(text2);
        f(key4);
        f(text3);
        f(value2);
        f(resourceLocator);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<SearchListEntryExt>>> SearchListExt;

}}}}}
