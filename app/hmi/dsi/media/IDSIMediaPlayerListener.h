// What the media player service can send to the HMI: the indications 3000
// to 3004, the responses 2001, 2002 and 2004 to 2009 (there is no 2000 and
// no 2003) and the attribute updates 1 to 18. The last argument of every
// update is the attribute's state (1 valid, 2 no valid value, 0 for some
// attributes while no medium is active).
#pragma once

#include <cstdint>
#include <vector>

#include "app/hmi/dsi/global/ResourceLocator.h"
#include "app/hmi/dsi/media/AudioStream.h"
#include "app/hmi/dsi/media/Capabilities.h"
#include "app/hmi/dsi/media/EntryInfo.h"
#include "app/hmi/dsi/media/ListEntry.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "app/hmi/dsi/media/PlaybackMode.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// Pointers to single records, unlike the list types, which are pointers to vectors.
typedef common::types::SmartPtr<EntryInfo> EntryInfoPtr;
typedef common::types::SmartPtr<Capabilities> CapabilitiesPtr;
using global::ResourceLocatorPtr;
// Subtitle languages: no presence byte per element on the wire.
typedef common::types::SmartPtr<std::vector<int32_t>> SubtitleList;

// The method names do not reveal the id range: eleven methods are named response, but there are
// only eight response ids, so at least three of them go out as indications from 3000 on.
class IDSIMediaPlayerListener {
public:
    virtual ~IDSIMediaPlayerListener() = default;

    virtual void indicationDvdEvent(int32_t value) = 0;
    virtual void tempPMLRequest(int32_t value) = 0;
    virtual void responseCmdBlocked(int32_t value) = 0;
    // In the record, a bitrate of -1 stands for a variable bit rate, and infoCode 3 marks an
    // answer without details.
    virtual void responseDetailInfo(const EntryInfoPtr& info) = 0;
    // The entry id lets the HMI match the cover art with its entry, which matters when the playing
    // entry has changed in the meantime.
    virtual void responseCoverArt(int64_t entryId, const ResourceLocatorPtr& coverArt) = 0;

    virtual void responseRating(int64_t entryId, int32_t rating) = 0;
    virtual void responseFullyQualifiedName(int64_t entryId, const Text& name) = 0;
    virtual void responsePlayView(const ListEntryList& entries, int32_t value1, int32_t value2, int32_t value3) = 0;
    virtual void responseSetPlaySelection(int32_t browserInstance, int32_t result) = 0;
    virtual void responseSetPlaybackURL(const Text& url) = 0;
    // Eight int32_t values in a row: the compiler cannot detect a wrong order, so callers have to
    // keep to the declared one.
    virtual void responseSetVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5,
                                      int32_t value6, int32_t value7, int32_t value8) = 0;
    virtual void responsePlaySimilarEntry(int64_t entryId, bool done) = 0;
    virtual void responseSetPlaySelectionAB(int32_t value, bool done) = 0;

    // The updates from here on share their names with the refresh methods in DSIMediaPlayerProxy's
    // table, but run the other way: there the HMI asks for an attribute, here the service sends
    // its value.
    virtual void updateVideoFormat(int32_t format, int32_t state) = 0;
    virtual void updateVideoNorm(int32_t norm, int32_t state) = 0;
    virtual void updateCmdBlockingMask(int32_t mask, int32_t state) = 0;
    virtual void updateNumVideoAngles(int32_t count, int32_t state) = 0;
    // Each element offers one play mode, and its mode code is what the HMI sends back to select
    // it.
    virtual void updatePlaybackModeList(const PlaybackModeList& modes, int32_t state) = 0;
    virtual void updatePlaybackMode(int32_t mode, int32_t state) = 0;
    // playState is the value of the attribute; state tells whether that value is valid.
    virtual void updatePlaybackState(int32_t playState, int32_t state) = 0;
    virtual void updateActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value1, int32_t value2,
                                   int32_t state) = 0;
    virtual void updatePlaybackFolder(const ListEntryList& path, int32_t state) = 0;
    virtual void updateCapabilities(const CapabilitiesPtr& capabilities, int32_t state) = 0;
    // Position and length are in milliseconds, while ListEntry::duration holds whole seconds: a
    // length of 90500 here is 91 there, as durationOf computes (90500 + 500) / 1000. An int32_t
    // holds up to 2147483647 ms, about 596 hours, so a longer time has to be limited before the
    // call.
    virtual void updatePlayPosition(int64_t entryId, int32_t positionMs, int32_t lengthMs, int32_t state) = 0;
    virtual void updatePlayViewSize(int32_t value1, int32_t value2, int32_t state) = 0;
    virtual void updateActiveVideoAngle(int32_t angle, int32_t state) = 0;
    virtual void updateAudioStreamList(const AudioStreamList& streams, int32_t state) = 0;
    virtual void updateActiveAudioStream(int32_t stream, int32_t state) = 0;
    // The languages are plain numbers inside the vector, so only the list as a whole can be null,
    // not a single element.
    virtual void updateSubtitleList(const SubtitleList& subtitles, int32_t state) = 0;
    virtual void updateActiveSubtitle(int32_t subtitle, int32_t state) = 0;
    // Has the same signature as updatePlaybackFolder but is a separate attribute, 18 instead of 9,
    // so a call to the wrong one still compiles.
    virtual void updatePlaybackContentFolder(const ListEntryList& path, int32_t state) = 0;
};

}}}}}
