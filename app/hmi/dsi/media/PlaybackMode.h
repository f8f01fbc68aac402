// One play mode that the active medium offers (the media player's
// updatePlaybackModeList). The HMI sends `mode` back to select it.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct PlaybackMode : base::DSIRecord<PlaybackMode> {
    int32_t mode = 0;    // the HMI's play-mode code (23 to 26, 42 to 45, 59)
    int32_t scope = 0;   // 1 track or file, 2 device, 3 medium, 6 selection
    int32_t group = 0;   // 1 repeat, 2 mix, 3 the further modes of an Apple device

    template <class F>
    void fields(F&& f)
    {
        f(mode);
        f(scope);
        f(group);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<PlaybackMode>>> PlaybackModeList;

}}}}}
