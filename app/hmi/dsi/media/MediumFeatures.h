// The twelve feature flags of a medium, the last member of MediaInfo. On the
// wire each flag is an int32 of 0 or 1 in index order; any non-zero value
// reads as set. The media base service sets 0 (file medium), 6, 8 (play
// modes) and 9 (USB medium).
#pragma once

#include <array>

#include "app/hmi/dsi/base/DSIRecord.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct MediumFeatures : base::DSIRecord<MediumFeatures> {
    static constexpr size_t c_Count = 12;
    std::array<bool, c_Count> flags{};

    template <class F>
    void fields(F&& f)
    {
        for (bool& flag : flags) {
            f(flag);
        }
    }
};

}}}}}
