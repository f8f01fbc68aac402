// The HMI's media player service: play control of the active medium and its
// status to the HMI. The application asks it to send play-control commands
// to the active source (sendDeviceCommand, done here), to play an entry and
// to report the active medium's track, position, play state, mode and
// capabilities (recorded until the service is filled in). What the service
// waits for (the medium's readiness, a track-info request) and whether the
// HMI shows the play position are its flags, which the device-message
// switch reads.
#pragma once

#include <cstdint>
#include <string>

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
    void sendPlaybackModeList() { record("sendPlaybackModeList"); }
    void sendCapabilities() { record("sendCapabilities"); }
    void sendPlaybackState() { record("sendPlaybackState"); }
    void sendPlayPosition() { record("sendPlayPosition"); }
    void sendPlaybackFolder() { record("sendPlaybackFolder"); }
    void sendPositionReset(int64_t entryId) { record("sendPositionReset(" + std::to_string(entryId) + ")"); }
    void resetPlayPosition() { record("resetPlayPosition"); }
    void clearTrackInfo() { record("clearTrackInfo"); }
    void signOffRequestedTrack() { record("signOffRequestedTrack"); }
    void refreshStatus() { record("refreshStatus"); }
    void processTrackInfo() { record("processTrackInfo"); }
    void markReady()
    {
        m_WaitingForReady = false;
        record("markReady");
    }
    // To the HMI through the player's listener.
    void updatePlayViewSize(int32_t first, int32_t second, int32_t third)
    {
        record("updatePlayViewSize(" + std::to_string(first) + ", " + std::to_string(second) + ", " +
               std::to_string(third) + ")");
    }

    // Set while the HMI shows the play position.
    bool isPositionReporting() const { return m_PositionReporting; }
    void setPositionReporting(bool on) { m_PositionReporting = on; }
    // Set while a play request waits for the medium to be ready.
    bool isWaitingForReady() const { return m_WaitingForReady; }
    void setWaitingForReady(bool waiting) { m_WaitingForReady = waiting; }
    // Set while a track-info or cover-art request of the HMI waits.
    bool hasTrackInfoRequest() const { return m_TrackInfoRequest; }
    void setTrackInfoRequest(bool waiting) { m_TrackInfoRequest = waiting; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
    bool m_PositionReporting = false;
    bool m_WaitingForReady = false;
    bool m_TrackInfoRequest = false;
};

}}}}
