// The HMI's media base service (instance 0): which media sources the unit
// has (the device list) and which media are on them (the media list), the
// preferred language it hands to the device tasks, the user-profile requests
// it carries to the last-state memory and whose results it reports, the
// factory reset of the media part, ejects, and the fixed attributes.
// Requests arrive from DSIMediaBaseProxy on the communication queue thread;
// the application core, its coding handler and the last-state memory call
// the other operations on the main thread. All under the application mutex.
//
// The lists stay silent until the HMI has asked for both (ready bits 1 and
// 2) and the last state is restored (bit 4); from then on every change is
// pushed. A device is available unless the hardware variant lacks it
// (suppressed mask) or the vehicle coding switches it off (coded-off mask).
// The operations the application calls are named to an installed call
// listener (ObservedCalls), so that a test or tool sees where they arrive.
#pragma once

#include <cstdint>
#include <string>

#include "app/hmi/dsi/media/DSIMediaBase.h"
#include "app/hmi/dsi/media/DSIMediaBaseListener.h"
#include "app/media/app/CallListener.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace common { namespace ipc { class RpcBuffer; } } }

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class MediaBaseImpl : public hmi::dsi::media::DSIMediaBase,
                      public qrn::media::common::Loggable,
                      public ObservedCalls {
public:
    enum ReadyBits {
        rb_DeviceList = 1,
        rb_MediaList = 2,
        rb_LastState = 4,
    };
    // Only Disc and Card2 come back from the last state as suppressed; only
    // Aux, Bluetooth, USB1, USB2 and Net as coded off.
    static constexpr int32_t RESTORABLE_SUPPRESSED = 0x12;
    static constexpr int32_t RESTORABLE_CODED_OFF = 0x1e4;
    static constexpr const char* APPLICATION_VERSION = "4101.0.0.1";
    static constexpr int32_t PROFILE_REFUSED = 1024;

    explicit MediaBaseImpl(MediaApplication* application);
    ~MediaBaseImpl() override;

    // Requests.
    void setPreferredLanguage(const qrn::common::types::SmartPtr<std::string>& language) override;
    void setParentalML(int32_t level) override;
    void ejectMedium(int64_t deviceId, int64_t mediumId) override;
    void requestResetFactorySettings(int32_t mask) override;
    void launchApp(int64_t deviceId, int64_t mediumId,
                   const qrn::common::types::SmartPtr<std::string>& app) override;
    void profileChange(int32_t profile) override;
    void profileCopy(int32_t sourceProfile, int32_t targetProfile) override;
    void profileReset(int32_t profile) override;
    void profileResetAll() override;

    // Attribute refreshes.
    void updateParentalML() override;
    void updatePreferredLanguage() override;
    void updateMediaList() override;
    void updateDeviceList() override;
    void updateCustomerUpdate() override;
    void updateApplicationVersion() override;
    void updateMetadataDBVersion() override;
    void updateProfileState() override;

    // For the application core; callers hold the application mutex.
    void sendDeviceList();
    void sendMediaList();
    void setDeviceSet(int32_t previousMask);
    void setDeviceSuppressed(int32_t deviceId, bool suppressed);
    void setDeviceCodedOff(int32_t deviceId, bool codedOff);
    // The coding handler marks the coded-off mask as its own.
    void setCodingApplied() { m_CodingApplied = true; }
    bool isDeviceAvailable(int32_t deviceId) const;
    // The hardware variant was applied (the Disc and Card2 suppressions).
    bool isHardwareInfoApplied() const { return m_HardwareInfoApplied; }
    // Answers the HMI's pending factory-reset request.
    void finishFactoryReset();
    // Profile results of the last-state memory (internal users 0..6, 7 = all).
    void notifyProfileChanged(int32_t user);
    void notifyProfileCopied(int32_t from, int32_t to);
    void notifyProfileReset(int32_t user);
    void sendProfileState(int32_t user);

    // What the last-state memory asks of it. storeState writes two chars
    // (suppressed and coded-off masks shifted down by one), restoreState
    // reads them back; both take the application mutex.
    std::string getPreferredLanguage() const;
    void storeState(qrn::common::ipc::RpcBuffer& buffer) const;
    void restoreState(const std::string& language, qrn::common::ipc::RpcBuffer& buffer, bool notify);
    // Suppresses Card2 and the Disc as the hardware information says.
    void applyHardwareInfo();

    // The database library's version text, ", " and its source id.
    static std::string metadataDbVersion();
    int32_t getReadyBits() const { return m_ReadyBits; }
    int32_t getDeviceMask() const { return m_SuppressedMask | m_CodedOffMask; }
    int32_t getPendingReset() const { return m_PendingReset; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    void storeLanguage(const std::string& language);

    hmi::dsi::media::DSIMediaBaseListener m_Listener;
    MediaApplication* m_Application;
    qrn::common::types::SmartPtr<std::string> m_Language;
    int32_t m_PendingReset;
    int32_t m_ReadyBits;
    int32_t m_SuppressedMask;
    int32_t m_CodedOffMask;
    bool m_HardwareInfoApplied;
    bool m_CodingApplied;
};

}}}}
