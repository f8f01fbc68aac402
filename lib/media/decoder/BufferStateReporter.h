// Tells the decoder's clients whether a player's read-ahead is comfortably
// filled (ds_BufferState 1: more than 5 s of audio ahead) or runs low (0: at
// most 3 s), with hysteresis in between so that the state does not flicker.
// Part of a play's state container; decoder thread only.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class Decoder;

class BufferStateReporter {
public:
    // Events go to the decoder's clients; nothing is sent at construction.
    explicit BufferStateReporter(Decoder* decoder) : m_Decoder(decoder) {}

    // `level`: milliseconds of audio in the read-ahead as the player
    // measures it.
    void update(uint32_t level);
    // Reports the read-ahead as full, once.
    void forceGood();

    bool getState() const { return m_State; }

private:
    void send(uint32_t value);

    Decoder* m_Decoder;
    bool m_State = false;
};

}}}
