/*
 * Turns each call on the media player interface into one journal entry and keeps no playback
 * state, so play() called twice gives two entries. Each override hands its own name and its
 * arguments, in declaration order, to record(), which puts the tag in front, adds the entry and
 * then runs the hook if one is set. Because the entry comes first, a call that the hook refuses by
 * throwing is still in the journal, and the exception leaves through the override to its caller.
 */
#include "tests/app/hmi/dsi/RecordingMediaPlayer.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::media;

RecordingMediaPlayer::RecordingMediaPlayer(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIMediaPlayer(instanceId), ServiceRecorder(tag, journal)
{
    // Both bases are complete here, so a call that arrives as soon as the proxy knows the object
    // finds its tag and journal ready. The hook is still empty; a test that assigns it afterwards,
    // as the fuzzer's Pair does, gets earlier calls journalled but not answered.
    registerWithProxy();
}

RecordingMediaPlayer::~RecordingMediaPlayer()
{
    // Must come before the bases are torn down: ServiceRecorder is destroyed ahead of
    // DSIMediaPlayer, so a later call would reach a tag that no longer exists.
    unregisterFromProxy();
}

void RecordingMediaPlayer::setPlaybackMode(int32_t mode)
{
    record("setPlaybackMode", mode);
}

void RecordingMediaPlayer::setVideoNorm(int32_t norm)
{
    record("setVideoNorm", norm);
}

void RecordingMediaPlayer::setRating(int64_t entryId, int32_t rating)
{
    // The literal must stay equal to the method name, since hooks select by it: the fuzzer's
    // refuse() throws an AsyncException on "setRating".
    record("setRating", entryId, rating);
}

void RecordingMediaPlayer::requestCoverArt(int64_t entryId)
{
    record("requestCoverArt", entryId);
}

void RecordingMediaPlayer::requestFullyQualifiedName(int64_t entryId)
{
    record("requestFullyQualifiedName", entryId);
}

void RecordingMediaPlayer::setEntry(int64_t entryId, int32_t positionMs)
{
    record("setEntry", entryId, positionMs);
}

void RecordingMediaPlayer::play()
{
    // Without arguments the parameter pack is empty and peerCall gets the name alone. With the tag
    // "p" the entry is "p:" followed by the notation for "play".
    record("play");
}

void RecordingMediaPlayer::resume()
{
    record("resume");
}

void RecordingMediaPlayer::pause()
{
    record("pause");
}

void RecordingMediaPlayer::stop()
{
    record("stop");
}

void RecordingMediaPlayer::seek(int32_t direction, int32_t speed)
{
    record("seek", direction, speed);
}

void RecordingMediaPlayer::skip(int32_t kind, int32_t count)
{
    record("skip", kind, count);
}

void RecordingMediaPlayer::setActiveMedia(int64_t deviceId, int64_t mediumId, int32_t value)
{
    record("setActiveMedia", deviceId, mediumId, value);
}

void RecordingMediaPlayer::requestPlayView(int64_t entryId, int32_t value1, int32_t value2, int32_t value3)
{
    record("requestPlayView", entryId, value1, value2, value3);
}

void RecordingMediaPlayer::executeMenuCmd(int32_t command)
{
    record("executeMenuCmd", command);
}

void RecordingMediaPlayer::setVideoAngle(int32_t angle)
{
    record("setVideoAngle", angle);
}

void RecordingMediaPlayer::setAudioStream(int32_t stream)
{
    record("setAudioStream", stream);
}

void RecordingMediaPlayer::setVideoFormat(int32_t format)
{
    record("setVideoFormat", format);
}

void RecordingMediaPlayer::setSubtitleLanguage(int32_t language)
{
    record("setSubtitleLanguage", language);
}

void RecordingMediaPlayer::requestDetailInfo(int64_t entryId)
{
    record("requestDetailInfo", entryId);
}

void RecordingMediaPlayer::setPlaybackURL(const Text& url)
{
    record("setPlaybackURL", url);
}

void RecordingMediaPlayer::setPlaySelection(int32_t browserInstance, int64_t entryId, bool flag)
{
    // The template deduces int32_t, int64_t and bool separately, so peerCall sees the flag as a
    // bool and the entry id at its full width.
    record("setPlaySelection", browserInstance, entryId, flag);
}

void RecordingMediaPlayer::setVideoRect(int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                        int32_t value5, int32_t value6, int32_t value7, int32_t value8)
{
    // The eight values share one type, so the compiler would not notice two of them swapped; their
    // order here is what the journal shows.
    record("setVideoRect", value1, value2, value3, value4, value5, value6, value7, value8);
}

void RecordingMediaPlayer::playSimilarEntry(int64_t entryId, int32_t value)
{
    record("playSimilarEntry", entryId, value);
}

void RecordingMediaPlayer::grantTempPMLRequest()
{
    record("grantTempPMLRequest");
}

void RecordingMediaPlayer::denyTempPMLRequest()
{
    record("denyTempPMLRequest");
}

void RecordingMediaPlayer::setPlaySelectionAB(int32_t value)
{
    record("setPlaySelectionAB", value);
}

void RecordingMediaPlayer::requestTouchEvent(int32_t value1, int32_t value2, int32_t value3)
{
    record("requestTouchEvent", value1, value2, value3);
}

void RecordingMediaPlayer::updateVideoFormat()
{
    record("updateVideoFormat");
}

void RecordingMediaPlayer::updateVideoNorm()
{
    record("updateVideoNorm");
}

void RecordingMediaPlayer::updateCmdBlockingMask()
{
    record("updateCmdBlockingMask");
}

void RecordingMediaPlayer::updateNumVideoAngles()
{
    record("updateNumVideoAngles");
}

void RecordingMediaPlayer::updatePlaybackModeList()
{
    record("updatePlaybackModeList");
}

void RecordingMediaPlayer::updatePlaybackMode()
{
    record("updatePlaybackMode");
}

void RecordingMediaPlayer::updatePlaybackState()
{
    record("updatePlaybackState");
}

void RecordingMediaPlayer::updateActiveMedia()
{
    record("updateActiveMedia");
}

void RecordingMediaPlayer::updatePlaybackFolder()
{
    record("updatePlaybackFolder");
}

void RecordingMediaPlayer::updateCapabilities()
{
    record("updateCapabilities");
}

void RecordingMediaPlayer::updatePlayPosition()
{
    record("updatePlayPosition");
}

void RecordingMediaPlayer::updatePlayViewSize()
{
    record("updatePlayViewSize");
}

void RecordingMediaPlayer::updateActiveVideoAngle()
{
    record("updateActiveVideoAngle");
}

void RecordingMediaPlayer::updateAudioStreamList()
{
    // A refresh can fail too: the fuzzer's hook answers this name with a std::runtime_error
    // instead of an AsyncException.
    record("updateAudioStreamList");
}

void RecordingMediaPlayer::updateActiveAudioStream()
{
    record("updateActiveAudioStream");
}

void RecordingMediaPlayer::updateSubtitleList()
{
    record("updateSubtitleList");
}

void RecordingMediaPlayer::updateActiveSubtitle()
{
    record("updateActiveSubtitle");
}

void RecordingMediaPlayer::updatePlaybackContentFolder()
{
    record("updatePlaybackContentFolder");
}

}}
