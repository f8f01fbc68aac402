#include "app/media/app/MediaBaseImpl.h"

#include <string>

#include "app/media/app/DeviceId.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

bool MediaBaseImpl::isDeviceAvailable(int32_t deviceId) const
{
    return deviceId >= di_Disc && deviceId <= DEVICE_COUNT;
}

void MediaBaseImpl::finishFactoryReset()
{
    record("finishFactoryReset");
}

void MediaBaseImpl::sendMediaList()
{
    record("sendMediaList");
}

void MediaBaseImpl::notifyProfileChanged(int32_t user)
{
    record("notifyProfileChanged(" + std::to_string(user) + ")");
}

void MediaBaseImpl::sendProfileState(int32_t user)
{
    record("sendProfileState(" + std::to_string(user) + ")");
}

std::string MediaBaseImpl::getPreferredLanguage() const
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_PreferredLanguage;
}

void MediaBaseImpl::storeState(qrn::common::ipc::RpcBuffer& buffer) const
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    buffer.storeChar(m_DeviceSetBytes[0]);
    buffer.storeChar(m_DeviceSetBytes[1]);
}

void MediaBaseImpl::restoreState(const std::string& language, qrn::common::ipc::RpcBuffer& buffer, bool notify)
{
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_PreferredLanguage = language;
        m_DeviceSetBytes[0] = buffer.getChar();
        m_DeviceSetBytes[1] = buffer.getChar();
    }
    record("restoreState(" + language + ", " + (notify ? "notify" : "quiet") + ")");
}

void MediaBaseImpl::applyHardwareInfo()
{
    record("applyHardwareInfo");
}

void MediaBaseImpl::notifyProfileReset(int32_t user)
{
    record("notifyProfileReset(" + std::to_string(user) + ")");
}

void MediaBaseImpl::notifyProfileCopied(int32_t from, int32_t to)
{
    record("notifyProfileCopied(" + std::to_string(from) + ", " + std::to_string(to) + ")");
}

}}}}
