// What the media base service can send to the HMI: the responses 2000 to 2005
// and the attribute updates 1 to 5 and 7 to 9. The last argument of every
// update is the attribute's state (1 valid, 2 no valid value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/media/DeviceInfo.h"
#include "app/hmi/dsi/media/MediaInfo.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// The list and each of its elements are separate pointers, so a null list, an empty list and a
// list with a null element are three different things.
typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<MediaInfo>>> MediaInfoList;
typedef common::types::SmartPtr<std::vector<common::types::SmartPtr<DeviceInfo>>> DeviceInfoList;

class IDSIMediaBaseListener {
public:
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~IDSIMediaBaseListener() = default;

    virtual void responseResetFactorySettings(int32_t mask, bool done) = 0;
    virtual void launchAppResult(int64_t deviceId, int64_t mediumId, const Text& app, bool started) = 0;
    virtual void profileChanged(int32_t profile, int32_t result) = 0;
    // Source comes before target; all three arguments are int32_t, so the compiler does not notice
    // a swap.
    virtual void profileCopied(int32_t sourceProfile, int32_t targetProfile, int32_t result) = 0;
    virtual void profileReset(int32_t profile, int32_t result) = 0;
    virtual void profileResetAll(int32_t result) = 0;

    // The level is passed even when state is 2, but then it does not count as a value.
    virtual void updateParentalML(int32_t level, int32_t state) = 0;
    virtual void updatePreferredLanguage(const Text& language, int32_t state) = 0;
    // A MediaInfo's mediumId contains its device id: medium index 1 on device 6 gives (6 << 8) | 1
    // = 0x601.
    virtual void updateMediaList(const MediaInfoList& media, int32_t state) = 0;
    virtual void updateDeviceList(const DeviceInfoList& devices, int32_t state) = 0;
    virtual void updateCustomerUpdate(int32_t value, int32_t state) = 0;
    virtual void updateApplicationVersion(const Text& version, int32_t state) = 0;
    virtual void updateMetadataDBVersion(const Text& version, int32_t state) = 0;
    // Here the profile stands between the value and the state, so the state is the third argument,
    // not the second.
    virtual void updateProfileState(int32_t value, int32_t profile, int32_t state) = 0;
};

}}}}}
