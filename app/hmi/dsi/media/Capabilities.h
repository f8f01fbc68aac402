// The feature flags of the active medium (the media player's
// updateCapabilities): 24 flags, capability[0] to capability[23], each an
// int32 of 0 or 1 on the wire; any non-zero value reads as set.
#pragma once

#include <array>
#include <cstddef>

#include "app/hmi/dsi/base/DSIRecord.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct Capabilities : base::DSIRecord<Capabilities> {
    static constexpr size_t c_Count = 24;
    std::array<bool, c_Count> capability{};

    template <class F>
    void fields(F&& f)
    {
        for (bool& flag : capability) {
            f(flag);
        }
    }
};

}}}}}
