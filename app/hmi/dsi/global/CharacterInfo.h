// One line of the alphabetical index of a browse list (the media browser's
// updateAlphabeticalIndex): a letter code as the medium's index gives it and
// the list position where the entries filed under that letter begin.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace global {

struct CharacterInfo : base::DSIRecord<CharacterInfo> {
    int32_t first = 0;    // the letter
    int32_t second = 0;   // index of the first entry under the letter

    template <class F>
    void fields(F&& f)
    {
        f(first);
        f(second);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<CharacterInfo>>> CharacterInfoList;

}}}}}
