#include "app/media/app/MediaBaseImpl.h"

#include <string>

#include "app/media/app/DeviceId.h"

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

}}}}
