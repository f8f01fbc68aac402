/*
 * Journals network player calls by handing each name and its arguments to record(), which runs the
 * hook after the entry is added. The requests name their renderer in an argument, and nothing is
 * kept per renderer, so calls for different renderers land in one sequence.
 */
#include "tests/app/hmi/dsi/RecordingUPNPPlayer.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::upnp;

RecordingUPNPPlayer::RecordingUPNPPlayer(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIUPNPPlayer(instanceId), ServiceRecorder(tag, journal)
{
    // Last, so that the recorder is ready for the first call.
    registerWithProxy();
}

RecordingUPNPPlayer::~RecordingUPNPPlayer()
{
    unregisterFromProxy();
}

void RecordingUPNPPlayer::pause(const Text& rendererId)
{
    record("pause", rendererId);
}

void RecordingUPNPPlayer::resume(const Text& rendererId)
{
    record("resume", rendererId);
}

void RecordingUPNPPlayer::setEntry(const TextList& rendererIds, const Text& entryId, const ListEntryList& path,
                                   int32_t position)
{
    // One call for a list of renderers gives one entry holding the whole list, not one per
    // renderer.
    record("setEntry", rendererIds, entryId, path, position);
}

void RecordingUPNPPlayer::setPlaybackMode(const Text& rendererId, int32_t mode)
{
    record("setPlaybackMode", rendererId, mode);
}

void RecordingUPNPPlayer::skip(const Text& rendererId, int32_t direction, int32_t count)
{
    record("skip", rendererId, direction, count);
}

void RecordingUPNPPlayer::seek(const Text& rendererId, int32_t direction, int32_t speed)
{
    // Shares its name with the media player's seek, so a hook that tests for "seek" acts on both
    // services.
    record("seek", rendererId, direction, speed);
}

void RecordingUPNPPlayer::setVolume(const Text& rendererId, int32_t volume)
{
    record("setVolume", rendererId, volume);
}

void RecordingUPNPPlayer::increaseVolume(const Text& rendererId)
{
    // No volume is tracked, so neither this nor decreaseVolume can reach a limit.
    record("increaseVolume", rendererId);
}

void RecordingUPNPPlayer::decreaseVolume(const Text& rendererId)
{
    record("decreaseVolume", rendererId);
}

void RecordingUPNPPlayer::updateDetailInfo()
{
    record("updateDetailInfo");
}

void RecordingUPNPPlayer::updateDeviceList()
{
    record("updateDeviceList");
}

void RecordingUPNPPlayer::updatePlaybackMode()
{
    record("updatePlaybackMode");
}

void RecordingUPNPPlayer::updatePlaybackModeList()
{
    record("updatePlaybackModeList");
}

void RecordingUPNPPlayer::updatePlaybackState()
{
    record("updatePlaybackState");
}

void RecordingUPNPPlayer::updatePlayPosition()
{
    record("updatePlayPosition");
}

void RecordingUPNPPlayer::updateVolume()
{
    record("updateVolume");
}

}}
