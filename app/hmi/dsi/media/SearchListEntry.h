// One result of the media browser's search list (responseSearchList). The
// browse services refuse searches, so the fields carry no fixed meaning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct SearchListEntry : base::DSIRecord<SearchListEntry> {
    int64_t key1 = 0;
    int64_t key2 = 0;
    common::types::SmartPtr<std::string> text;
    int32_t value1 = 0;
    int32_t value2 = 0;

    template <class F>
    void fields(F&& f)
    {
        f(key1);
        f(key2);
        f(text);
        f(value1);
        f(value2);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<SearchListEntry>>> SearchList;

}}}}}
