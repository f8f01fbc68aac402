// One audio stream of the playing title (the media player's
// updateAudioStreamList). No source of this system has several streams, so
// the five values carry no fixed meaning.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct AudioStream : base::DSIRecord<AudioStream> {
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    int32_t value5 = 0;

    template <class F>
    void fields(F&& f)
    {
        f(value1);
        f(value2);
        f(value3);
        f(value4);
        f(value5);
    }
};

typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<AudioStream>>> AudioStreamList;

}}}}}
