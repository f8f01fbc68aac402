// The HMI's media base service: language, parental level, eject, factory
// reset, user profiles, and the device and media lists. The application
// creates it first and calls it for the factory reset's answer, the media
// list and the profile reports. This is its seam: which devices exist is
// answered, the other calls are recorded until the service is filled in.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace common { namespace ipc { class RpcBuffer; } } }

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class MediaBaseImpl : public CallRecorder {
public:
    explicit MediaBaseImpl(MediaApplication* application) : m_Application(application) {}

    // Devices 1 to 8 exist on the unit.
    bool isDeviceAvailable(int32_t deviceId) const;
    // Answers the HMI's pending factory-reset request.
    void finishFactoryReset();
    void sendMediaList();
    void notifyProfileChanged(int32_t user);
    void sendProfileState(int32_t user);

    // What the last-state memory asks of it. The two device-set bytes go
    // back out as restoreState last read them (0, 0 at first).
    std::string getPreferredLanguage() const;
    void storeState(qrn::common::ipc::RpcBuffer& buffer) const;
    void restoreState(const std::string& language, qrn::common::ipc::RpcBuffer& buffer, bool notify);
    void applyHardwareInfo();
    void notifyProfileReset(int32_t user);
    void notifyProfileCopied(int32_t from, int32_t to);
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
    mutable std::mutex m_StateMutex;
    std::string m_PreferredLanguage;
    char m_DeviceSetBytes[2] = {0, 0};
};

}}}}
