// One medium of the media list the HMI gets (updateMediaList).
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIRecord.h"
#include "app/hmi/dsi/media/MediumFeatures.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

struct MediaInfo : base::DSIRecord<MediaInfo> {
    int64_t deviceId = 0;
    int64_t mediumId = 0;       // (device id << 8) | medium index
    int32_t mediumType = 0;     // the HMI's medium type
    common::types::SmartPtr<std::string> identifier;   // the medium id text
    common::types::SmartPtr<std::string> name;         // the medium's name
    common::types::SmartPtr<std::string> mountPoint;
    int32_t status = 0;         // status bits; 0x200 for the active medium
    common::types::SmartPtr<MediumFeatures> features;

    template <class F>
    void fields(F&& f)
    {
        f(deviceId);
        f(mediumId);
        f(mediumType);
        f(identifier);
        f(name);
        f(mountPoint);
        f(status);
        f(features);
    }
};

}}}}}
