// Sends the media player service's indications, responses and attribute
// updates to the HMI as events 0x2029800 | instance. Owned by the service as
// a member; each call sends one event through the process's communication
// client (and throws NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/IDSIMediaPlayerListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// Joins two bases: the interface declares the calls the service may make, and DSIInterfaceListener
// supplies the sending. A new message needs a declaration in the interface, an override here and
// an unused id in the source file.
class DSIMediaPlayerListener : public IDSIMediaPlayerListener, public base::DSIInterfaceListener {
public:
    explicit DSIMediaPlayerListener(int32_t instanceId);

    void indicationDvdEvent(int32_t value) override;
    void tempPMLRequest(int32_t value) override;
    void responseCmdBlocked(int32_t value) override;
    // The answer to requestDetailInfo; the entry is described by info alone.
    void responseDetailInfo(const EntryInfoPtr& info) override;
    void responseCoverArt(int64_t entryId, const ResourceLocatorPtr& coverArt) override;

    // Takes the same two values as setRating, entry first, so the answer names the entry it is
    // about.
    void responseRating(int64_t entryId, int32_t rating) override;
    void responseFullyQualifiedName(int64_t entryId, const Text& name) override;
    void responsePlayView(const ListEntryList& entries, int32_t value1, int32_t value2, int32_t value3) override;
    // browserInstance corresponds to the first argument of setPlaySelection and tells which
    // browser the selection came from.
    void responseSetPlaySelection(int32_t browserInstance, int32_t result) override;
    void responseSetPlaybackURL(const Text& url) override;
    void responseSetVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5,
                              int32_t value6, int32_t value7, int32_t value8) override;
    void responsePlaySimilarEntry(int64_t entryId, bool done) override;
    void responseSetPlaySelectionAB(int32_t value, bool done) override;

    // From here on each method is the counterpart of a refresh with the same name in
    // DSIMediaPlayer: the refresh takes no arguments, and the value goes out through the method
    // here, with state last.
    void updateVideoFormat(int32_t format, int32_t state) override;
    void updateVideoNorm(int32_t norm, int32_t state) override;
    void updateCmdBlockingMask(int32_t mask, int32_t state) override;
    void updateNumVideoAngles(int32_t count, int32_t state) override;
    void updatePlaybackModeList(const PlaybackModeList& modes, int32_t state) override;
    // Sends the current mode only; the list of modes is a separate attribute above.
    void updatePlaybackMode(int32_t mode, int32_t state) override;
    void updatePlaybackState(int32_t playState, int32_t state) override;
    void updateActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value1, int32_t value2, int32_t state) override;
    void updatePlaybackFolder(const ListEntryList& path, int32_t state) override;
    void updateCapabilities(const CapabilitiesPtr& capabilities, int32_t state) override;
    // positionMs uses the same unit as in setEntry, so 90000 means one and a half minutes.
    void updatePlayPosition(int64_t entryId, int32_t positionMs, int32_t lengthMs, int32_t state) override;
    void updatePlayViewSize(int32_t value1, int32_t value2, int32_t state) override;
    void updateActiveVideoAngle(int32_t angle, int32_t state) override;
    void updateAudioStreamList(const AudioStreamList& streams, int32_t state) override;
    void updateActiveAudioStream(int32_t stream, int32_t state) override;
    void updateSubtitleList(const SubtitleList& subtitles, int32_t state) override;
    // The counterpart of setSubtitleLanguage, just as updateActiveAudioStream is that of
    // setAudioStream.
    void updateActiveSubtitle(int32_t subtitle, int32_t state) override;
    void updatePlaybackContentFolder(const ListEntryList& path, int32_t state) override;
};

}}}}}
