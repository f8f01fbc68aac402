// Sends the media base service's responses and attribute updates to the HMI
// as events 0x2027800 | instance. Owned by the service as a member; each call
// sends one event through the process's communication client (and throws
// NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/IDSIMediaBaseListener.h"
#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBaseListener : public IDSIMediaBaseListener, public base::DSIInterfaceListener {
public:
    explicit DSIMediaBaseListener(int32_t instanceId);

    void responseResetFactorySettings(int32_t mask, bool done) override;
    void launchAppResult(int64_t deviceId, int64_t mediumId, const Text& app, bool started) override;
    void profileChanged(int32_t profile, int32_t result) override;
    void profileCopied(int32_t sourceProfile, int32_t targetProfile, int32_t result) override;
    void profileReset(int32_t profile, int32_t result) override;
    void profileResetAll(int32_t result) override;

    void updateParentalML(int32_t level, int32_t state) override;
    void updatePreferredLanguage(const Text& language, int32_t state) override;
    void updateMediaList(const MediaInfoList& media, int32_t state) override;
    void updateDeviceList(const DeviceInfoList& devices, int32_t state) override;
    void updateCustomerUpdate(int32_t value, int32_t state) override;
    void updateApplicationVersion(const Text& version, int32_t state) override;
    void updateMetadataDBVersion(const Text& version, int32_t state) override;
    void updateProfileState(int32_t value, int32_t profile, int32_t state) override;
};

}}}}}
