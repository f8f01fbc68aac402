// Which EXIF entries a decode stores: those of one directory (or of all) and
// of a list of tag ids (or all). A null filter pointer means every entry.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver {

struct ExifTagFilter {
    static constexpr uint32_t ALL_DIRECTORIES = 0x100000;

    uint32_t directory = ALL_DIRECTORIES;  // tag of the wanted directory
    const uint32_t* tags = nullptr;        // wanted tag ids
    uint32_t tagCount = 0;                 // 0: every tag

    bool matchesDirectory(uint32_t dirTag) const { return directory == ALL_DIRECTORIES || directory == dirTag; }
    bool matchesTag(uint32_t tag) const
    {
        if (tagCount == 0) {
            return true;
        }
        for (uint32_t i = 0; i < tagCount; ++i) {
            if (tags[i] == tag) {
                return true;
            }
        }
        return false;
    }
};

}}}
