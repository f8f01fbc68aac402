// The chapters of the playing track (EntryInfo::chapter), present while the
// active medium reports that the track has chapters.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIRecord.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct ChapterInfo : base::DSIRecord<ChapterInfo> {
    int32_t chapterIndex = 0;   // the current chapter
    int32_t chapterCount = 0;   // above 1: the track has chapters
    int64_t value1 = 0;         // further chapter values; -1 from an Apple device
    int64_t value2 = 0;

    template <class F>
    void fields(F&& f)
    {
        f(chapterIndex);
        f(chapterCount);
        f(value1);
        f(value2);
    }
};

}}}}}
