// Service base of the media base interface: the application-wide settings and
// lists (preferred language, parental level, eject, factory reset, launching
// an application, user profiles, device and media lists). The media base
// service derives from it and implements the nine requests and the eight
// attribute refreshes; DSIMediaBaseProxy calls them for the HMI's requests,
// and the service answers through its DSIMediaBaseListener.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/base/DSIService.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBase : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIMediaBase(int32_t instanceId);
    DSIMediaBase(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1008.
    virtual void setPreferredLanguage(const common::types::SmartPtr<std::string>& language) = 0;
    virtual void setParentalML(int32_t level) = 0;
    virtual void ejectMedium(int64_t deviceId, int64_t mediumId) = 0;
    virtual void requestResetFactorySettings(int32_t mask) = 0;
    virtual void launchApp(int64_t deviceId, int64_t mediumId, const common::types::SmartPtr<std::string>& app) = 0;
    virtual void profileChange(int32_t profile) = 0;
    virtual void profileCopy(int32_t sourceProfile, int32_t targetProfile) = 0;
    virtual void profileReset(int32_t profile) = 0;
    virtual void profileResetAll() = 0;

    // Refreshes of the attributes 1 to 5 and 7 to 9.
    virtual void updateParentalML() = 0;
    virtual void updatePreferredLanguage() = 0;
    virtual void updateMediaList() = 0;
    virtual void updateDeviceList() = 0;
    virtual void updateCustomerUpdate() = 0;
    virtual void updateApplicationVersion() = 0;
    virtual void updateMetadataDBVersion() = 0;
    virtual void updateProfileState() = 0;
};

}}}}}
