/*
 * Turns each call of the media player service into one event for the HMI, made of the method's
 * name, a message id and the arguments in declared order. The ids form three groups: 3000 to 3004,
 * then 2001 to 2009 without 2003, and 1 to 18 for the attributes. The attribute ids follow the
 * order of the refreshes in DSIMediaPlayer. The name does not decide the group, since some methods
 * called response use ids from 3002 on.
 */
#include "app/hmi/dsi/media/DSIMediaPlayerListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// Instance 1 sends as 0x2029801. The quoted class name contains a cpp part that the C++ namespace
// does not have, so it cannot be derived from the namespace.
DSIMediaPlayerListener::DSIMediaPlayerListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_MEDIA_PLAYER_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.media.DSIMediaPlayerListener")
{
}

void DSIMediaPlayerListener::indicationDvdEvent(int32_t value)
{
    send("indicationDvdEvent", 3000, value);
}

void DSIMediaPlayerListener::tempPMLRequest(int32_t value)
{
    send("tempPMLRequest", 3001, value);
}

void DSIMediaPlayerListener::responseCmdBlocked(int32_t value)
{
    send("responseCmdBlocked", 3002, value);
}

// Sends no separate entry id, unlike the cover art answer below.
void DSIMediaPlayerListener::responseDetailInfo(const EntryInfoPtr& info)
{
    send("responseDetailInfo", 3003, info);
}

// The entryId goes along with the picture's locator, so the HMI can tell which entry the answer
// belongs to.
void DSIMediaPlayerListener::responseCoverArt(int64_t entryId, const ResourceLocatorPtr& coverArt)
{
    send("responseCoverArt", 3004, entryId, coverArt);
}

void DSIMediaPlayerListener::responseRating(int64_t entryId, int32_t rating)
{
    send("responseRating", 2001, entryId, rating);
}

void DSIMediaPlayerListener::responseFullyQualifiedName(int64_t entryId, const Text& name)
{
    send("responseFullyQualifiedName", 2002, entryId, name);
}

// Leaves out the entryId that requestPlayView takes; only the entries and three numbers go back.
void DSIMediaPlayerListener::responsePlayView(const ListEntryList& entries, int32_t value1, int32_t value2,
                                              int32_t value3)
{
    send("responsePlayView", 2004, entries, value1, value2, value3);
}

// Reports a numeric result, while the two answers for similar entries and AB selection report a
// bool.
void DSIMediaPlayerListener::responseSetPlaySelection(int32_t browserInstance, int32_t result)
{
    send("responseSetPlaySelection", 2005, browserInstance, result);
}

void DSIMediaPlayerListener::responseSetPlaybackURL(const Text& url)
{
    send("responseSetPlaybackURL", 2006, url);
}

// Eight numbers of one type: a changed order still compiles, so keep it equal to that of
// setVideoRect.
void DSIMediaPlayerListener::responseSetVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                                  int32_t value5, int32_t value6, int32_t value7, int32_t value8)
{
    send("responseSetVideoRect", 2007, value1, value2, value3, value4, value5, value6, value7, value8);
}

void DSIMediaPlayerListener::responsePlaySimilarEntry(int64_t entryId, bool done)
{
    send("responsePlaySimilarEntry", 2008, entryId, done);
}

void DSIMediaPlayerListener::responseSetPlaySelectionAB(int32_t value, bool done)
{
    send("responseSetPlaySelectionAB", 2009, value, done);
}

void DSIMediaPlayerListener::updateVideoFormat(int32_t format, int32_t state)
{
    send("updateVideoFormat", 1, format, state);
}

void DSIMediaPlayerListener::updateVideoNorm(int32_t norm, int32_t state)
{
    send("updateVideoNorm", 2, norm, state);
}

void DSIMediaPlayerListener::updateCmdBlockingMask(int32_t mask, int32_t state)
{
    send("updateCmdBlockingMask", 3, mask, state);
}

void DSIMediaPlayerListener::updateNumVideoAngles(int32_t count, int32_t state)
{
    send("updateNumVideoAngles", 4, count, state);
}

void DSIMediaPlayerListener::updatePlaybackModeList(const PlaybackModeList& modes, int32_t state)
{
    send("updatePlaybackModeList", 5, modes, state);
}

void DSIMediaPlayerListener::updatePlaybackMode(int32_t mode, int32_t state)
{
    send("updatePlaybackMode", 6, mode, state);
}

// playState is the value of the attribute, and state is the closing argument common to all
// updates. Both are int32_t, so a swapped call goes unnoticed.
void DSIMediaPlayerListener::updatePlaybackState(int32_t playState, int32_t state)
{
    send("updatePlaybackState", 7, playState, state);
}

void DSIMediaPlayerListener::updateActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value1, int32_t value2,
                                               int32_t state)
{
    send("updateActiveMedia", 8, deviceId, mediumId, value1, value2, state);
}

void DSIMediaPlayerListener::updatePlaybackFolder(const ListEntryList& path, int32_t state)
{
    send("updatePlaybackFolder", 9, path, state);
}

void DSIMediaPlayerListener::updateCapabilities(const CapabilitiesPtr& capabilities, int32_t state)
{
    send("updateCapabilities", 10, capabilities, state);
}

// Both times are in milliseconds. At 1:05 of a track of 3:00 the service passes 65000 and 180000.
void DSIMediaPlayerListener::updatePlayPosition(int64_t entryId, int32_t positionMs, int32_t lengthMs, int32_t state)
{
    send("updatePlayPosition", 11, entryId, positionMs, lengthMs, state);
}

void DSIMediaPlayerListener::updatePlayViewSize(int32_t value1, int32_t value2, int32_t state)
{
    send("updatePlayViewSize", 12, value1, value2, state);
}

void DSIMediaPlayerListener::updateActiveVideoAngle(int32_t angle, int32_t state)
{
    send("updateActiveVideoAngle", 13, angle, state);
}

void DSIMediaPlayerListener::updateAudioStreamList(const AudioStreamList& streams, int32_t state)
{
    send("updateAudioStreamList", 14, streams, state);
}

// The active stream travels apart from the stream list, as 15 against 14, so a change of stream
// does not need the list sent again.
void DSIMediaPlayerListener::updateActiveAudioStream(int32_t stream, int32_t state)
{
    send("updateActiveAudioStream", 15, stream, state);
}

void DSIMediaPlayerListener::updateSubtitleList(const SubtitleList& subtitles, int32_t state)
{
    send("updateSubtitleList", 16, subtitles, state);
}

void DSIMediaPlayerListener::updateActiveSubtitle(int32_t subtitle, int32_t state)
{
    send("updateActiveSubtitle", 17, subtitle, state);
}

// Has the same parameters as updatePlaybackFolder; only the name and the id, 18 instead of 9, tell
// the two apart.
void DSIMediaPlayerListener::updatePlaybackContentFolder(const ListEntryList& path, int32_t state)
{
    send("updatePlaybackContentFolder", 18, path, state);
}

}}}}}
