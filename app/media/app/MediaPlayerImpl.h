// The HMI's media player service (instance 0): plays what the HMI selects
// on the active medium and reports its state. Requests arrive from
// DSIMediaPlayerProxy on the communication queue thread and become commands
// to the active medium's device task; the device-message switch calls the
// status operations on the main thread; the communication handler asks for
// the playing track's file name and tags for the external media control.
// Everything runs under the application mutex (markReady takes it itself).
//
// The track-detail cache answers detail-info, cover-art and external
// requests for one track (TrackKey); a request that finds the task without
// details stays pending until a later medium-ready or tag-change message,
// or until the application's health tick finds it older than
// TRACK_INFO_WAIT_MS and answers it as well as it can then (the details the
// task has by then, else as a track that does not play).
// The operations the application calls are named to an installed call
// listener (ObservedCalls), so that a test or tool sees where they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/hmi/dsi/media/DSIMediaPlayer.h"
#include "app/hmi/dsi/media/DSIMediaPlayerListener.h"
#include "app/media/app/CallListener.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;
class MediumState;

class MediaPlayerImpl : public hmi::dsi::media::DSIMediaPlayer,
                        public qrn::media::common::Loggable,
                        public ObservedCalls {
public:
    // The track whose details are cached or asked for.
    struct TrackKey {
        int32_t deviceId = 0;
        uint8_t mediumIndex = 0;
        int64_t entryId = 0;
        bool operator==(const TrackKey& o) const
        {
            return deviceId == o.deviceId && mediumIndex == o.mediumIndex && entryId == o.entryId;
        }
    };

    // Error code and text for detail and cover-art requests about a track
    // that does not play.
    static constexpr int32_t ERROR_NOT_PLAYING = 10001;
    static constexpr uint32_t EV_TRACK_FILENAME = 0x0600300B;
    static constexpr uint32_t EV_TRACK_TAG = 0x0600300D;
    // How long a request waits for the task's details: the tag change that
    // brings them answers nothing while no status goes out (just after an
    // activation), and a track that does not start may never bring them.
    // Checked on the health tick, so a request is answered at most one tick
    // period (2000 ms) later.
    static constexpr uint32_t TRACK_INFO_WAIT_MS = 4000;

    explicit MediaPlayerImpl(MediaApplication* application);
    ~MediaPlayerImpl() override;

    // Requests.
    void setPlaybackMode(int32_t mode) override;
    void setVideoNorm(int32_t norm) override;
    void setRating(int64_t entryId, int32_t rating) override;
    void requestCoverArt(int64_t entryId) override;
    void requestFullyQualifiedName(int64_t entryId) override;
    void setEntry(int64_t entryId, int32_t positionMs) override;
    void play() override;
    void resume() override;
    void pause() override;
    void stop() override;
    void seek(int32_t direction, int32_t speed) override;
    void skip(int32_t kind, int32_t count) override;
    void setActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value) override;
    void requestPlayView(int64_t entryId, int32_t value1, int32_t value2, int32_t value3) override;
    void executeMenuCmd(int32_t command) override;
    void setVideoAngle(int32_t angle) override;
    void setAudioStream(int32_t stream) override;
    void setVideoFormat(int32_t format) override;
    void setSubtitleLanguage(int32_t language) override;
    void requestDetailInfo(int64_t entryId) override;
    void setPlaybackURL(const hmi::dsi::media::Text& url) override;
    void setPlaySelection(int32_t browserInstance, int64_t entryId, bool flag) override;
    void setVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5,
                      int32_t value6, int32_t value7, int32_t value8) override;
    void playSimilarEntry(int64_t entryId, int32_t value) override;
    void grantTempPMLRequest() override;
    void denyTempPMLRequest() override;
    void setPlaySelectionAB(int32_t value) override;
    void requestTouchEvent(int32_t value1, int32_t value2, int32_t value3) override;
    // No request reaches it; refused like the other unsupported ones.
    virtual void fidForPlaylistEntryID();

    // Attribute refreshes.
    void updateVideoFormat() override;
    void updateVideoNorm() override;
    void updateCmdBlockingMask() override;
    void updateNumVideoAngles() override;
    void updatePlaybackModeList() override;
    void updatePlaybackMode() override;
    void updatePlaybackState() override;
    void updateActiveMedia() override;
    void updatePlaybackFolder() override;
    void updateCapabilities() override;
    void updatePlayPosition() override;
    void updatePlayViewSize() override;
    void updateActiveVideoAngle() override;
    void updateAudioStreamList() override;
    void updateActiveAudioStream() override;
    void updateSubtitleList() override;
    void updateActiveSubtitle() override;
    void updatePlaybackContentFolder() override;

    // {id, active medium, argument} one-way to the active device's task.
    void sendDeviceCommand(int32_t commandId, int32_t argument);
    void playEntry(int64_t entryId);

    // Status to the HMI; callers hold the application mutex.
    void sendPlaybackState();
    void sendPlaybackMode();
    void sendPlaybackModeList();
    void sendCapabilities();
    void sendPlayPosition();
    void sendActiveMedia();
    void sendPlaybackFolder();
    void sendPlaybackStatus();
    void refreshStatus();
    void sendPositionReset(int64_t entryId);
    void resetPlayPosition();
    // Takes the application mutex itself.
    void markReady();
    void signOffRequestedTrack();
    // To the HMI through the player's listener.
    void updatePlayViewSize(int32_t first, int32_t second, int32_t state);

    // Track details.
    void setTrackKey(const TrackKey& key);
    void setActiveTrackKey(int64_t entryId);
    void clearTrackInfo();
    void processTrackInfo();
    // Health tick (main thread, mutex held): answers requests that waited
    // TRACK_INFO_WAIT_MS for the task's details.
    void expireTrackInfoRequests();
    void refusePendingInfoRequests();
    // For the external media control (communication handler, mutex held).
    void getTrackFilename();
    void getTrackTag();

    // The second value of the active mode's row in the play-mode table; 3
    // without an active medium or row (the engineering menu reads it).
    int32_t getPlayModeNumber();
    static bool isStoppedWithError(const MediumState& medium);

    // Set once the full status went out after the last activation: device
    // messages then push folder and position updates.
    bool isPositionReporting() const { return m_StatusSent; }
    void setPositionReporting(bool on) { m_StatusSent = on; }
    // The active medium was activated and its task has not reported it
    // ready (the active medium still in play state 2).
    bool isWaitingForReady();
    void setWaitingForReady(bool waiting) { m_WaitingForReady = waiting; }
    // A detail-info or cover-art request of the HMI, or a request of the
    // external media control, waits for the task's details: the next tag
    // change answers it.
    bool hasTrackInfoRequest() const
    {
        return m_DetailInfoPending || m_CoverArtPending || m_TagPending || m_FilenamePending;
    }
    // How the decoder thread's audio output is switched off while the old
    // medium stops and on for the new one (its enable/disableAudioOutput);
    // set by whoever owns the decoder, before the requests start.
    void setAudioOutputSwitch(std::function<void(bool on)> audioOutput) { m_AudioOutputSwitch = std::move(audioOutput); }
    bool isRecurseMode() const { return m_RecurseMode; }
    const TrackKey& getTrackKey() const { return m_TrackKey; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    // Refusals of the requests this unit does not serve.
    [[noreturn]] void refuse(const char* text);
    // Play control: the active medium, or null after the log lines of a
    // missing or failed medium (with the state sent again for the latter).
    MediumState* controllableMedium(bool logMissing, int missingLevel);
    // play and resume.
    void playActiveMedium();
    void switchAudioOutput(bool on);
    // Fills m_TrackInfo from the task when it can; false while the task
    // has no details yet ("(waiting)").
    bool fetchTrackInfo();
    // Sets a pending flag; the first of a wait starts its clock.
    void markPending(bool& flag);
    // Answers the pending requests; while the task has no details yet they
    // stay pending, unless `lastChance`: then the placeholder answers.
    void answerTrackInfo(bool lastChance);
    void sendFilename(const std::string& name);
    void sendTag(const std::vector<std::string>& tags);

    hmi::dsi::media::DSIMediaPlayerListener m_Listener;
    MediaApplication* m_Application;
    TrackKey m_TrackKey;
    hmi::dsi::media::EntryInfoPtr m_TrackInfo;
    hmi::dsi::media::ResourceLocatorPtr m_CoverArt;
    int64_t m_RequestedTrack;
    bool m_DetailInfoPending;
    bool m_CoverArtPending;
    bool m_TagPending;
    bool m_FilenamePending;
    bool m_RecurseMode;
    bool m_StatusSent;
    bool m_WaitingForReady;
    // Tick (ms) at which the pending requests began to wait.
    uint32_t m_TrackInfoSince;
    std::function<void(bool)> m_AudioOutputSwitch;
};

}}}}
