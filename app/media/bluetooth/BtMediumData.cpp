/*
 * Computes what BtTask answers from the phone's last reports: times in whole seconds, the play
 * mode of a repeat and shuffle pair, and the set of supported modes. The conversions change
 * nothing; reset() alone writes the data.
 */
#include "app/media/bluetooth/BtMediumData.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

void BtMediumData::reset()
{
    // Both values are saved first because assigning a fresh object overwrites them too.
    const uint32_t state = mediaState;
    const uint64_t requested = requestedUid;
    *this = BtMediumData();
    mediaState = state;
    requestedUid = requested;
}

int32_t BtMediumData::trackLengthSeconds() const
{
    // Widened to 64 bits so that adding 500 cannot wrap; 1499 ms gives 1 and 1500 ms gives 2.
    return static_cast<int32_t>((uint64_t{trackLength} + 500) / 1000);
}

int32_t BtMediumData::positionSeconds(uint32_t positionMs) const
{
    // A length of 0 sets no limit. With a length of 200000 a position of 200400 gives 200.
    const uint32_t ms = trackLength != 0 && positionMs > trackLength ? trackLength : positionMs;
    return static_cast<int32_t>(ms / 1000);
}

// BtTask::setMode() is the way back from these numbers, so the two must be changed together.
int32_t BtMediumData::playModeOf(uint32_t repeat, uint32_t shuffle)
{
    if (shuffle == MediaShuffleMode_Off) {
        switch (repeat) {
        case MediaRepeatMode_Off: return 0;
        case MediaRepeatMode_AllTracks: return 2;
        case MediaRepeatMode_Group: return 3;
        case MediaRepeatMode_SingleTrack: return 4;
        default: return 0;
        }
    }
    if (shuffle != MediaShuffleMode_Group && shuffle != MediaShuffleMode_AllTracks) {
        return 0;
    }
    switch (repeat) {
    case MediaRepeatMode_Off: return shuffle == MediaShuffleMode_AllTracks ? 18 : 19;
    case MediaRepeatMode_SingleTrack: return 20;
    case MediaRepeatMode_Group:
    case MediaRepeatMode_AllTracks: return 21;
    default: return 0;
    }
}

uint32_t BtMediumData::supportedModesOf(uint32_t r, uint32_t s)
{
    uint32_t modes = 0;
    // With r = 0x07 and s = 0x03 the result has bits 0, 2, 4, 16, 18, 20 and 21; without shuffle
    // support 20 and 21 stay clear.
    const bool shuffles = (s & (SHUFFLE_BIT_ALL | SHUFFLE_BIT_GROUP)) != 0;
    if ((r & REPEAT_BIT_OFF) != 0 || (s & SHUFFLE_BIT_OFF) != 0) {
        modes |= 1u << 0;
    }
    if ((r & REPEAT_BIT_ALL) != 0) {
        modes |= 1u << 2;
    }
    if ((r & REPEAT_BIT_GROUP) != 0) {
        modes |= 1u << 3;
    }
    if ((r & REPEAT_BIT_SINGLE) != 0) {
        modes |= 1u << 4;
    }
    if ((s & SHUFFLE_BIT_ALL) != 0) {
        modes |= (1u << 16) | (1u << 18);
    }
    if ((s & SHUFFLE_BIT_GROUP) != 0) {
        modes |= 1u << 19;
    }
    if ((r & REPEAT_BIT_SINGLE) != 0 && shuffles) {
        modes |= 1u << 20;
    }
    if ((r & (REPEAT_BIT_ALL | REPEAT_BIT_GROUP)) != 0 && shuffles) {
        modes |= 1u << 21;
    }
    return modes;
}

}}}}
