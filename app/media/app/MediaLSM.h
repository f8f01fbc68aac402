// The last-state memory: per user and per media slot the sources' saved
// states, restored when a medium comes back. The application starts it and
// hands it profile changes. This is its seam: which media have a slot is
// answered (disc, both cards, both media of both USB ports); the other calls
// are recorded until the memory is filled in.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class MediaLSM : public CallRecorder {
public:
    static constexpr int32_t SLOT_COUNT = 7;

    explicit MediaLSM(MediaApplication* application) : m_Application(application) {}

    void start();
    // True for the media that have a slot.
    bool isLsmMedium(int32_t deviceId, int32_t mediumIndex) const;
    void changeProfile(int32_t user);
    void copyProfile(int32_t user);
    void resetProfiles(int32_t userMask);
    // The active medium changed: the vehicle memory takes it as changed.
    void requestUcMemoryUpdate();
    void activeMediumChanged() { requestUcMemoryUpdate(); }
    // What the device messages tell it.
    void mediumChanged(int32_t deviceId, int32_t mediumIndex)
    {
        record("mediumChanged(" + std::to_string(deviceId) + ", " + std::to_string(mediumIndex) + ")");
    }
    void mediumUpdated() { record("mediumUpdated"); }
    void trackChanged() { record("trackChanged"); }
    void playStatusChanged() { record("playStatusChanged"); }
    // Power: saves the last state (and reports it to the vehicle side).
    void requestSave() { record("requestSave"); }
    void requestSaveAndReport() { record("requestSaveAndReport"); }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
