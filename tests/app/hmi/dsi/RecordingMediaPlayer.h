// A media player service for tests: every request and refresh is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/media/DSIMediaPlayer.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

// Being both a DSIMediaPlayer and a ServiceRecorder lets one object receive calls through the
// interface and write them down itself. record() is protected, so tests cannot add entries through
// the object; what they can reach is the public hook, which they may set or replace at any time
// between calls.
class RecordingMediaPlayer : public halden2::hmi::dsi::media::DSIMediaPlayer, public ServiceRecorder {
public:
    // Shortens the signature of setPlaybackURL without a using directive in a header, which would
    // spill the interface namespace into every file that includes it.
    typedef halden2::hmi::dsi::media::Text Text;

    // Several services may share an instance id and a journal. The fuzzer builds two on instance 1
    // with the tags "r" and "p", and the tag is what tells their entries apart.
    RecordingMediaPlayer(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingMediaPlayer() override;

    // The overrides return nothing, so a test learns of a call from the journal or from the hook.
    // The override keyword makes a changed signature in the interface a compile error here, where
    // it would otherwise leave a method that is no longer called.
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
    void setPlaybackURL(const Text& url) override;
    void setPlaySelection(int32_t browserInstance, int64_t entryId, bool flag) override;
    void setVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5, int32_t value6,
                      int32_t value7, int32_t value8) override;
    void playSimilarEntry(int64_t entryId, int32_t value) override;
    void grantTempPMLRequest() override;
    void denyTempPMLRequest() override;
    void setPlaySelectionAB(int32_t value) override;
    void requestTouchEvent(int32_t value1, int32_t value2, int32_t value3) override;
    // Refreshes carry no arguments, so two refreshes of the same kind give identical entries and
    // only their number and place in the journal differ.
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
};

}}
