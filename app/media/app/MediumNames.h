// The small name and mode functions that every log line and HMI mapping of
// the media application uses: device log names, the two codings of the play
// modes (the sources' device play mode and the HMI play mode) and the
// mapping of the sources' medium types to the application's. Where the HMI
// services know a function under another name, that name is kept as a
// second one.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace app {

// Device play modes, as the sources code them.
enum DevicePlayMode {
    cm_RepeatMedium = 0,
    cm_RepeatDevice = 1,
    cm_RepeatFolder = 2,
    cm_RepeatTree = 3,
    cm_RepeatTrack = 4,
    cm_MixMedium = 16,
    cm_MixDevice = 17,
    cm_MixFolder = 18,
    cm_MixTree = 19,
    cm_MixFile = 20,
    cm_MixAndRepeatSelection = 21,
};

// HMI play mode of the default ("Default" in the logs).
const int32_t HMI_PLAY_MODE_DEFAULT = -1;

// "Disc", "USB1", ...; "None" for 0 and "?" for an unknown id.
const char* deviceName(int32_t deviceId);
// The log name of an HMI play mode, "?" for one without name.
const char* playModeName(int32_t hmiPlayMode);

// HMI play mode to device play mode; `tree` takes the selection modes over
// the sub-folders too.
int32_t playModeToDevice(int32_t hmiPlayMode, bool tree);
inline int32_t hmiPlaybackModeToPlayMode(int32_t hmiPlayMode, bool recursive)
{
    return playModeToDevice(hmiPlayMode, recursive);
}
// Device play mode to HMI play mode.
int32_t playModeFromDevice(int32_t devicePlayMode);
inline int32_t playModeToHmiPlaybackMode(int32_t devicePlayMode)
{
    return playModeFromDevice(devicePlayMode);
}
bool isMixMode(int32_t hmiPlayMode);
bool isSelectionMode(int32_t hmiPlayMode);

// The application medium type of a source medium type reported by a device
// (value2 of "Inserted", reply of c_QueryMediumType). `usbPortClass` is the
// class of the USB device behind the device's port, -1 when there is none.
int32_t applicationMediumType(int32_t deviceId, int32_t sourceType, int32_t usbPortClass);

}}}}
