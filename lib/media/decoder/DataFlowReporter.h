// Tells the decoder's clients how the data of the job in hand flows, so
// that a network client can say what the listener hears. While the job
// opens it sends ds_ReadProgress whenever the job's network reads got
// answers since its last look: a client that bounds the time to the first
// audio can so tell a server that is slow but answers from one that sends
// nothing. While the job plays it sends ds_Starved 1 once no audio has
// reached the output for STARVED_AFTER_MS although the play is not paused
// (the player waits for its data and the listener hears silence), and
// ds_Starved 0 once FLOWING_PAIRS of audio came again: a few pairs that a
// player flushes as it gives up are no audio that flows.
//
// It looks every LOOK_MS from a timer on the decoder thread, which the
// engine's wait for the opening and the players' waits between their steps
// dispatch. Owned by the decoder engine; decoder thread only.
#pragma once

#include <cstdint>

#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/TimerEvent.h"

namespace qrn { namespace media { namespace decoder {

class AudioOut;
class Decoder;
class FilePlayerFactory;

class DataFlowReporter : public qrn::common::dispatch::ITimerListener {
public:
    static constexpr uint32_t LOOK_MS = 200;
    static constexpr uint32_t STARVED_AFTER_MS = 2000;
    // 0.1 s at the output's 48 kHz.
    static constexpr uint32_t FLOWING_PAIRS = 4800;

    // None is owned; all outlive the reporter.
    DataFlowReporter(Decoder& decoder, FilePlayerFactory& factory, const AudioOut& audioOut);

    // The job's opening begins: answers from now on are progress.
    void openingStarted();
    // The opened job plays: its audio is watched from now on.
    void playStarted();
    // The opening or the play is over: nothing more is sent for the job.
    void ended();

    void timerFired(int timerId) override;

    DataFlowReporter(const DataFlowReporter&) = delete;
    DataFlowReporter& operator=(const DataFlowReporter&) = delete;

private:
    enum Phase { Idle, Opening, Playing };

    void lookAtOpening();
    void lookAtPlay();

    Decoder& m_Decoder;
    FilePlayerFactory& m_Factory;
    const AudioOut& m_AudioOut;
    qrn::common::dispatch::TimerEvent m_Timer;
    Phase m_Phase = Idle;
    uint32_t m_Answers = 0;
    // The output's count of pairs at the last look, and when the audio ran
    // dry.
    uint64_t m_PostedPairs = 0;
    uint64_t m_StarvedAt = 0;
    // When audio last reached the output (or the play began, or a pause
    // held it), in ticks of the system clock.
    uint32_t m_LastFlow = 0;
    bool m_Starved = false;
};

}}}
