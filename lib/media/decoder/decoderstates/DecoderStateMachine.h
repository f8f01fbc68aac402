// The play loop that the players are built on: it calls one step of the
// player for the current state (play, seek, trick play, pause) again and
// again until the play is stopped, and between steps lets the decoder
// thread's dispatch run, so that the decoder's commands reach the player
// while it plays. Those commands (setSpeed, seek, stop) only record requests
// here; a requested state is taken over after a step that says it is done,
// a stop at once after the current step.
//
// A player derives from FilePlayer and from this class and implements the
// seven step operations. All of it runs on the decoder thread.
#pragma once

#include <cstdint>

#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace media { namespace decoder { namespace decoderstates {

class DecoderStateVarContainer;

class DecoderStateMachine {
public:
    enum State { Playing = 0, Seeking = 1, Searching = 2, Paused = 3, Stopped = 4 };

    DecoderStateMachine(qrn::media::common::Loggable* owner, int32_t trickStepFactor, int32_t trickStepOffset,
                        bool waitBetweenSteps);
    // For players that build the machine in place.
    DecoderStateMachine();
    virtual ~DecoderStateMachine();

    // 0 pauses, 256 plays, anything else is trick play at that speed.
    void setSpeed(int32_t speed);
    // A negative target stops the play with sf_BeginOfTrack.
    void seek(int32_t seconds, int32_t milliseconds);
    // At once, without going through the requested states.
    void stop(StopFlag flag);

    int32_t getSpeed() const;
    // Milliseconds to jump per trick-play step; 0 at pause and normal play.
    int32_t getTrickStep() const;
    int32_t getStopFlag() const;
    // The play's result: sf_Error when play steps ran but no good data came,
    // unless the client stopped the play or a resumed play reached the end
    // of its track.
    int32_t getResultFlag() const;
    bool isStopRequested() const;
    bool isBadQuality() const;

    // After every jump: the next frame follows a discontinuity, and the
    // quality account counts half.
    void markDiscontinuity();
    bool takeDiscontinuity();

    void scheduleNewState();

    void setContainer(DecoderStateVarContainer* container) { m_Container = container; }
    DecoderStateVarContainer* getContainer() const { return m_Container; }
    int32_t getState() const { return m_State; }
    int32_t getNextState() const { return m_NextState; }
    int32_t getStateAfterNextState() const { return m_StateAfterNextState; }
    void setPlayAfterSeek(bool value) { m_PlayAfterSeek = value; }
    void setGoodData() { m_GoodData = true; }
    // The play began at a resume record, inside the track.
    void setResumedPlay() { m_ResumedPlay = true; }
    bool isStateChanged() const { return m_StateChanged; }

protected:
    virtual void prepareState() = 0;
    virtual void doPlayState() = 0;
    virtual void doPauseState() = 0;
    virtual void doSeekState() = 0;
    virtual void doSearchState() = 0;
    virtual void finishState() = 0;
    virtual int32_t getWaitTimeMs() = 0;

    void requestState(int32_t state);
    void applyNextState();

    bool m_WaitBetweenSteps = false;
    int32_t m_TrickSpeed = 0;
    int32_t m_SeekSeconds = 0;
    int32_t m_SeekMilliseconds = 0;
    DecoderStateVarContainer* m_Container = nullptr;
    int32_t m_State = Paused;
    int32_t m_NextState = Paused;
    int32_t m_StateAfterNextState = Paused;
    int32_t m_TrickStepFactor = 0;
    int32_t m_TrickStepOffset = 0;
    bool m_StateChanged = false;
    bool m_Discontinuity = false;
    bool m_PlayAfterSeek = false;
    bool m_StepDone = false;
    bool m_GoodData = false;
    bool m_PlayStepRun = false;
    bool m_ResumedPlay = false;
    qrn::media::common::Loggable* m_Owner = nullptr;
};

}}}}
