// The play position of a play, as whole seconds and a remainder in units of
// 10 ns, moved by the samples a player writes and set on every jump. Sends
// ds_PlayTime to the decoder's clients when asked to report and the whole
// seconds changed (not while rewinding). Part of a play's state container;
// decoder thread only.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class Decoder;

class PlayTimeCounter {
public:
    static constexpr uint32_t UNITS_PER_SECOND = 100000000;

    explicit PlayTimeCounter(Decoder* decoder) : m_Decoder(decoder) {}

    uint32_t getPositionMs() const { return m_Seconds * 1000 + m_Fraction / 100000; }
    void setPosition(uint32_t seconds, uint32_t ms, bool report);
    void setPositionMs(uint32_t ms, bool report) { setPosition(ms / 1000, ms % 1000, report); }
    void advance(uint64_t samples, uint32_t rate, bool report);
    // Never below 0.
    void moveBack(uint64_t samples, uint32_t rate, bool report);

private:
    void reportIfChanged(uint32_t seconds);

    Decoder* m_Decoder;
    uint32_t m_Seconds = 0;
    uint32_t m_Fraction = 0;
    uint32_t m_LastReported = 0;
};

}}}
