/*
 * Turns the player's state and speed into messages for the application, and remembers the last
 * reported state so that the first report after fast play carries a second message.
 */
#include "app/media/network/PlayStateReport.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::halden2::media::common::Message;

size_t PlayStateReport::report(bool playing, int32_t speed, Message out[2])
{
    // The mask makes every negative 16-bit speed large: -512 becomes 65024, so a rewind passes the
    // test for fast.
    const uint32_t unsignedSpeed = static_cast<uint32_t>(speed) & 0xFFFFu;
    if (playing && unsignedSpeed > 256) {
        out[0] = Message{MSG_FAST_STATE, 0, 1, 0};
        m_Reported = Fast;
        return 1;
    }
    ReportedState next = Stopped;
    if (!playing) {
        out[0] = Message{MSG_PLAYER_STOPPED, 0, 0, 0};
    } else if (unsignedSpeed == 0) {
        out[0] = Message{MSG_PLAY_STATE, 0, 0, 0};
        next = Paused;
    } else {
        out[0] = Message{MSG_PLAY_STATE, 0, 1, 0};
        next = Playing;
    }
    size_t count = 1;
    // Leaving fast play is told after the new state.
    if (m_Reported == Fast) {
        out[count++] = Message{MSG_FAST_STATE, 0, 0, 0};
    }
    m_Reported = next;
    return count;
}

}}}}
