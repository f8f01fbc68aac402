// What the Bluetooth task knows of the phone as a medium, as the Bluetooth
// service last reported it: connection, medium type, current track and its
// metadata, play modes, capabilities and the path of the playing item. The
// task answers the application's queries from it alone. Guarded by the
// task's lock.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/bluetooth/BtMediaProtocol.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

struct BtMediumData {
    // capabilityFlags bits.
    static constexpr uint32_t CAP_NO_BROWSING = 1;
    static constexpr uint32_t CAP_NO_DETAILS = 2;
    static constexpr uint32_t CAP_NO_POSITION = 4;
    static constexpr uint32_t CAP_NO_SET_TIME = 8;

    static constexpr int32_t smt_Line = 4;
    static constexpr int32_t smt_RCP = 5;

    uint32_t mediaState = MediaState_Disconnected;
    std::string deviceName;
    int32_t mediumType = smt_Line;
    uint64_t trackUid = 0;
    std::string title;
    std::string artist;
    // Milliseconds, as the phone gives its times.
    uint32_t trackLength = 0;
    uint32_t metaNumber1 = 1;
    uint32_t metaNumber2 = 0;
    std::string metaText1;
    std::string metaText2;
    uint32_t repeatMode = MediaRepeatMode_Off;
    uint32_t shuffleMode = MediaShuffleMode_Off;
    int32_t playMode = 0;
    uint32_t supportedRepeat = 0;
    uint32_t supportedShuffle = 0;
    uint32_t supportedModes = 0;
    uint32_t capabilityFlags = 0;
    MediaElementList playingPath{MediaElement(1, "Root", 4, 0)};
    uint64_t rangeUid = 0;
    uint64_t requestedUid = 0;

    // Back to the initial values, except the media state and the requested uid.
    void reset();
    // The application's play mode of a repeat and shuffle pair.
    static int32_t playModeOf(uint32_t repeat, uint32_t shuffle);
    // The play modes (bit k for mode k) that the phone's repeat and shuffle
    // support give.
    static uint32_t supportedModesOf(uint32_t repeatBits, uint32_t shuffleBits);
    // The application keeps a medium's times in whole seconds: the track's
    // length rounded, and a position of the phone in whole seconds passed,
    // never past the length when the phone gave one (a phone's clock runs
    // on a little past a length it rounded, and a broken one reports any
    // number: the track is then at its end).
    int32_t trackLengthSeconds() const;
    int32_t positionSeconds(uint32_t positionMs) const;
    bool playingPathIsRoot() const { return playingPath.size() == 1 && playingPath[0].uid == 1; }
};

}}}}
