/*
 * Stateless lookups that turn device ids and play modes into log names, translate play modes
 * between the two codings and classify medium types. Out-of-range or unlisted input gets a
 * fallback value instead of an error. The two mode translations are not exact inverses, because
 * several device modes share one HMI mode.
 */
#include "app/media/app/MediumNames.h"

#include "app/media/app/DeviceId.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

// The sources' medium types 0..12 in the application's coding.
const int32_t SOURCE_TYPES[13] = {12, 5, 4, 6, 8, 15, 13, 10, 1, 11, 14, 15, 6};
// Source types above the table are taken for an audio disc.
const int32_t TYPE_ABOVE_TABLE = 5;
// The class of a mass-storage device in the USB port record.
const int32_t USB_CLASS_DISK = 3;

// HMI play mode of each device play mode 0..21.
const int32_t HMI_MODES[22] = {23, 24, 25, 25, 26, 23, 23, 23, 23, 23, 23,
                               23, 23, 23, 23, 23, 42, 43, 44, 44, 45, 59};

}

const char* deviceName(int32_t deviceId)
{
    static const char* const names[] = {"None", "Disc", "Aux", "Card1", "Card2", "Bluetooth", "USB1", "USB2", "Net"};
    // DEVICE_COUNT itself is a valid id, so the table needs DEVICE_COUNT + 1 names, in the order
    // of the device ids.
    return deviceId >= 0 && deviceId <= DEVICE_COUNT ? names[deviceId] : "?";
}

const char* playModeName(int32_t hmiPlayMode)
{
    switch (hmiPlayMode) {
    case 23: return "RepeatMedium";
    case 24: return "RepeatDevice";
    case 25: return "RepeatSelection";
    case 26: return "RepeatTrack";
    case 42: return "MixMedium";
    case 43: return "MixDevice";
    case 44: return "MixSelection";
    case 45: return "MixFile";
    case 59: return "ModeMixAndRepeatSelection";
    case HMI_PLAY_MODE_DEFAULT: return "Default";
    default: return "?";
    }
}

int32_t playModeToDevice(int32_t hmiPlayMode, bool tree)
{
    switch (hmiPlayMode) {
    case 24: return cm_RepeatDevice;
    case 25: return tree ? cm_RepeatTree : cm_RepeatFolder;
    case 26: return cm_RepeatTrack;
    case 42: return cm_MixMedium;
    case 43: return cm_MixDevice;
    case 44: return tree ? cm_MixTree : cm_MixFolder;
    case 45: return cm_MixFile;
    case 59: return cm_MixAndRepeatSelection;
    // Mode 23, the default -1 and unlisted modes all end here.
    default: return cm_RepeatMedium;
    }
}

int32_t playModeFromDevice(int32_t devicePlayMode)
{
    if (devicePlayMode < 0 || devicePlayMode > cm_MixAndRepeatSelection) {
        return 23;
    }
    // Folder and tree modes fall together: 2 and 3 both give 25, so the `tree` choice is lost on
    // the way back.
    return HMI_MODES[devicePlayMode];
}

bool isMixMode(int32_t hmiPlayMode)
{
    return (hmiPlayMode >= 42 && hmiPlayMode <= 45) || hmiPlayMode == 59;
}

bool isSelectionMode(int32_t hmiPlayMode)
{
    return hmiPlayMode == 25 || hmiPlayMode == 44 || hmiPlayMode == 59;
}

// The device rules come before the table, so the order of the tests decides: source type 3 gives
// 17 on di_Net, 7 on a disk-class USB port, 4 on di_Disc and otherwise SOURCE_TYPES[3], which is
// 6.
int32_t applicationMediumType(int32_t deviceId, int32_t sourceType, int32_t usbPortClass)
{
    if (deviceId == di_Bluetooth && sourceType == 4) {
        return 9;
    }
    if (deviceId == di_Bluetooth && sourceType == 5) {
        return 16;
    }
    if (deviceId == di_Net && (sourceType == 3 || sourceType == 5)) {
        return 17;
    }
    if (sourceType == 3 || sourceType == 12) {
        if (usbPortClass == USB_CLASS_DISK) {
            return 7;
        }
        if (deviceId == di_Disc) {
            return 4;
        }
    }
    // A negative type, read unsigned, lies above the table too.
    if (sourceType < 0 || sourceType > 12) {
        return TYPE_ABOVE_TABLE;
    }
    return SOURCE_TYPES[sourceType];
}

}}}}
