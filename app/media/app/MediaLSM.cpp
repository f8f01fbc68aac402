#include "app/media/app/MediaLSM.h"

#include <string>

#include "app/media/app/DeviceId.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

// Device and medium of each slot 0..6.
const int32_t SLOT_MEDIA[MediaLSM::SLOT_COUNT][2] = {
    {di_Disc, 0}, {di_Card1, 0}, {di_Card2, 0}, {di_Usb1, 0}, {di_Usb1, 1}, {di_Usb2, 0}, {di_Usb2, 1}};

}

void MediaLSM::start()
{
    record("start");
}

bool MediaLSM::isLsmMedium(int32_t deviceId, int32_t mediumIndex) const
{
    for (const auto& slot : SLOT_MEDIA) {
        if (slot[0] == deviceId && slot[1] == mediumIndex) {
            return true;
        }
    }
    return false;
}

void MediaLSM::changeProfile(int32_t user)
{
    record("changeProfile(" + std::to_string(user) + ")");
}

void MediaLSM::copyProfile(int32_t user)
{
    record("copyProfile(" + std::to_string(user) + ")");
}

void MediaLSM::resetProfiles(int32_t userMask)
{
    record("resetProfiles(" + std::to_string(userMask) + ")");
}

void MediaLSM::requestUcMemoryUpdate()
{
    record("requestUcMemoryUpdate");
}

}}}}
