// The state of one play, shared by the decoder state machine and a player's
// steps: where events and PCM go, the play position, the quality account,
// the bit-rate sums, the read-ahead reporter, whether the current step wrote
// audio, and the stop reason that becomes the play's result. Lives on the
// stack of the player's play operation; the state machine points at it only
// while that runs.
#pragma once

#include <cstdint>

#include "lib/media/decoder/BitRateAccounting.h"
#include "lib/media/decoder/BufferStateReporter.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/PlayTimeCounter.h"
#include "lib/media/decoder/QualitySignal.h"

namespace qrn { namespace media { namespace decoder {

class AudioOut;
class Decoder;

namespace decoderstates {

class DecoderStateVarContainer {
public:
    DecoderStateVarContainer(AudioOut* audioOut, Decoder* decoder)
        : m_Decoder(decoder),
          m_AudioOut(audioOut),
          m_PlayTime(decoder),
          m_Quality(this),
          m_BufferState(decoder)
    {
    }
    virtual ~DecoderStateVarContainer() = default;

    Decoder* m_Decoder;
    AudioOut* m_AudioOut;
    PlayTimeCounter m_PlayTime;
    QualitySignal m_Quality;
    BitRateAccounting m_BitRate;
    BufferStateReporter m_BufferState;
    bool m_FrameDecoded = false;
    int32_t m_StopFlag = sf_EndOfTrack;

    DecoderStateVarContainer(const DecoderStateVarContainer&) = delete;
    DecoderStateVarContainer& operator=(const DecoderStateVarContainer&) = delete;
};

} // namespace decoderstates
}}}
