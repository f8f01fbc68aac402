// The HMI's radio tagging service (tags of broadcast songs stored on an
// Apple device). The application hands it the tagging devices' messages.
// Recorded until the service is filled in.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class RadioTaggingImpl : public CallRecorder {
public:
    explicit RadioTaggingImpl(MediaApplication* application) : m_Application(application) {}

    void handleTagDeviceAvailable(int32_t deviceId, int32_t medium, bool available)
    {
        record("handleTagDeviceAvailable(" + std::to_string(deviceId) + ", " + std::to_string(medium) + ", " +
               std::to_string(available) + ")");
    }
    void handleTagResult(int32_t deviceId, int32_t medium, int32_t result)
    {
        record("handleTagResult(" + std::to_string(deviceId) + ", " + std::to_string(medium) + ", " +
               std::to_string(result) + ")");
    }
    void handleGroupTagsResult(int32_t deviceId, int32_t medium, int32_t result)
    {
        record("handleGroupTagsResult(" + std::to_string(deviceId) + ", " + std::to_string(medium) + ", " +
               std::to_string(result) + ")");
    }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
