// The HMI's media player service: play control of the active medium and its
// status to the HMI. The application asks it to send play-control commands
// to the active source (sendDeviceCommand, done here), to play an entry and
// to report the play mode (recorded until the service is filled in).
#pragma once

#include <cstdint>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class MediaPlayerImpl : public CallRecorder {
public:
    explicit MediaPlayerImpl(MediaApplication* application) : m_Application(application) {}

    // {id, active medium, argument} to the active device's connection;
    // nothing without an active device. Called with the application mutex.
    void sendDeviceCommand(int32_t commandId, int32_t argument);
    void playEntry(int64_t entryId);
    void sendPlaybackMode();
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
