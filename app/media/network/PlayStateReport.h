// What the network task last told the application about the play state
// (0 stopped, 1 paused, 2 playing, 3 fast), and the messages that tell it
// the new one: 2301 when playback stopped, 14 with 1 or 0 for play and
// pause, 13 with 1 when fast forward or rewind begins and 13 with 0 when it
// ends. Fast speeds get no play-state message of their own. Used on the
// network task's thread after every wake-up in which the player changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/media/common/task/Message.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class PlayStateReport {
public:
    enum ReportedState { Stopped = 0, Paused = 1, Playing = 2, Fast = 3 };
    static constexpr int32_t MSG_FAST_STATE = 13;
    static constexpr int32_t MSG_PLAY_STATE = 14;
    static constexpr int32_t MSG_PLAYER_STOPPED = 2301;

    PlayStateReport() : m_Reported(Stopped) {}

    // Fills `out` with the messages for the new state, in posting order, and
    // returns how many (1 or 2). The speed is read as an unsigned 16-bit
    // value: 0 pause, 1 to 256 play, above (every rewind too) fast.
    size_t report(bool playing, int32_t speed, qrn::halden2::media::common::Message out[2]);
    ReportedState getReported() const { return m_Reported; }

private:
    ReportedState m_Reported;
};

}}}}
