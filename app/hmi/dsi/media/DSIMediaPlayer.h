// Service base of the media player interface: play control of the active
// medium (play, pause, skip, seek, play modes, the active medium and entry,
// play selections, details and cover art, and the video and DVD controls of
// the interface). The media player service derives from it and implements
// the 28 requests and the 18 attribute refreshes; DSIMediaPlayerProxy calls
// them for the HMI's requests, and the service answers through its
// DSIMediaPlayerListener.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaPlayer : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIMediaPlayer(int32_t instanceId);
    DSIMediaPlayer(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1026 and 1028 (there is no 1027).
    virtual void setPlaybackMode(int32_t mode) = 0;
    virtual void setVideoNorm(int32_t norm) = 0;
    virtual void setRating(int64_t entryId, int32_t rating) = 0;
    virtual void requestCoverArt(int64_t entryId) = 0;
    virtual void requestFullyQualifiedName(int64_t entryId) = 0;
    virtual void setEntry(int64_t entryId, int32_t positionMs) = 0;
    virtual void play() = 0;
    virtual void resume() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(int32_t direction, int32_t speed) = 0;
    virtual void skip(int32_t kind, int32_t count) = 0;
    virtual void setActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value) = 0;
    virtual void requestPlayView(int64_t entryId, int32_t value1, int32_t value2, int32_t value3) = 0;
    virtual void executeMenuCmd(int32_t command) = 0;
    virtual void setVideoAngle(int32_t angle) = 0;
    virtual void setAudioStream(int32_t stream) = 0;
    virtual void setVideoFormat(int32_t format) = 0;
    virtual void setSubtitleLanguage(int32_t language) = 0;
    virtual void requestDetailInfo(int64_t entryId) = 0;
    virtual void setPlaybackURL(const Text& url) = 0;
    virtual void setPlaySelection(int32_t browserInstance, int64_t entryId, bool flag) = 0;
    virtual void setVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5,
                              int32_t value6, int32_t value7, int32_t value8) = 0;
    virtual void playSimilarEntry(int64_t entryId, int32_t value) = 0;
    virtual void grantTempPMLRequest() = 0;
    virtual void denyTempPMLRequest() = 0;
    virtual void setPlaySelectionAB(int32_t value) = 0;
    virtual void requestTouchEvent(int32_t value1, int32_t value2, int32_t value3) = 0;

    // Refreshes of the attributes 1 to 18.
    virtual void updateVideoFormat() = 0;
    virtual void updateVideoNorm() = 0;
    virtual void updateCmdBlockingMask() = 0;
    virtual void updateNumVideoAngles() = 0;
    virtual void updatePlaybackModeList() = 0;
    virtual void updatePlaybackMode() = 0;
    virtual void updatePlaybackState() = 0;
    virtual void updateActiveMedia() = 0;
    virtual void updatePlaybackFolder() = 0;
    virtual void updateCapabilities() = 0;
    virtual void updatePlayPosition() = 0;
    virtual void updatePlayViewSize() = 0;
    virtual void updateActiveVideoAngle() = 0;
    virtual void updateAudioStreamList() = 0;
    virtual void updateActiveAudioStream() = 0;
    virtual void updateSubtitleList() = 0;
    virtual void updateActiveSubtitle() = 0;
    virtual void updatePlaybackContentFolder() = 0;
};

}}}}}
