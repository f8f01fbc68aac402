// What a radio tagging service can send to the HMI: the result of a tag
// (2000), the result of a closed group (2001) and the update of attribute 1,
// whether a tag-capable player is present. The last argument of the update
// is the attribute's state (1 valid).
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class IDSIRadioTaggingListener {
public:
    virtual ~IDSIRadioTaggingListener() = default;

    virtual void tagResult(int32_t result) = 0;
    // `count` echoes the groupTags request it answers.
    virtual void groupTagsResult(int32_t count, int32_t result) = 0;

    virtual void updateCompatibleDevAvail(int32_t present, int32_t state) = 0;
};

}}}}}
