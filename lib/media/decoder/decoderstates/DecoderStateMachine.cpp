#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"

#include "common/dispatch/TransmissionController.h"
#include "common/errors/Assert.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"

namespace qrn { namespace media { namespace decoder { namespace decoderstates {

DecoderStateMachine::DecoderStateMachine(qrn::media::common::Loggable* owner, int32_t trickStepFactor,
                                         int32_t trickStepOffset, bool waitBetweenSteps)
    : m_WaitBetweenSteps(waitBetweenSteps),
      m_TrickStepFactor(trickStepFactor),
      m_TrickStepOffset(trickStepOffset),
      m_Owner(owner)
{
}

DecoderStateMachine::DecoderStateMachine() = default;

DecoderStateMachine::~DecoderStateMachine()
{
    m_Owner = nullptr;
    m_Container = nullptr;
}

void DecoderStateMachine::setSpeed(int32_t speed)
{
    if (m_State == Stopped)
        return;
    if (speed == 0) {
        requestState(Paused);
    } else if (speed == 256) {
        requestState(Playing);
    } else {
        requestState(Searching);
        m_TrickSpeed = speed;
    }
}

void DecoderStateMachine::seek(int32_t seconds, int32_t milliseconds)
{
    if (m_State == Stopped)
        return;
    if (seconds < 0 || milliseconds < 0) {
        stop(sf_BeginOfTrack);
        return;
    }
    m_SeekSeconds = seconds;
    m_SeekMilliseconds = milliseconds;
    requestState(Seeking);
}

void DecoderStateMachine::stop(StopFlag flag)
{
    m_State = Stopped;
    if (m_Container != nullptr)
        m_Container->m_StopFlag = flag;
}

int32_t DecoderStateMachine::getSpeed() const
{
    if (m_State == Searching)
        return m_TrickSpeed;
    return m_State == Playing ? 256 : 0;
}

int32_t DecoderStateMachine::getTrickStep() const
{
    // Pause and normal play make no jumps. Every other speed does, slow ones
    // (1 to 255) included: a step of 0 would repeat the same stretch for
    // ever. With the players' factors a slow speed steps by less than the
    // half second played between jumps, so the play still moves forward at
    // about speed / 256.
    const int32_t speed = getSpeed();
    if (speed == 0 || speed == 256)
        return 0;
    return m_TrickStepOffset + ((m_TrickStepFactor * speed) >> 8);
}

int32_t DecoderStateMachine::getStopFlag() const
{
    if (m_Container == nullptr) {
        if (m_Owner != nullptr)
            m_Owner->logLevel(4, "StateMachine: StopFlag requested, but no container was provided.");
        return sf_EndOfTrack;
    }
    return m_Container->m_StopFlag;
}

int32_t DecoderStateMachine::getResultFlag() const
{
    // A play that the client stopped before the first good data is a quick
    // skip, not a failure of the file. Nor is a play resumed a few frames
    // before the end that reaches it before enough good frames after the
    // jump: the last state of a unit switched off as a track ended.
    if (m_GoodData || !m_PlayStepRun || isStopRequested() || (m_ResumedPlay && getStopFlag() == sf_EndOfTrack))
        return getStopFlag();
    return sf_Error;
}

bool DecoderStateMachine::isStopRequested() const
{
    return m_Container != nullptr && m_Container->m_StopFlag == sf_Requested;
}

bool DecoderStateMachine::isBadQuality() const
{
    return m_Container != nullptr && m_Container->m_StopFlag == sf_BadQuality;
}

void DecoderStateMachine::markDiscontinuity()
{
    m_Discontinuity = true;
    if (m_Container != nullptr)
        m_Container->m_Quality.halve();
}

bool DecoderStateMachine::takeDiscontinuity()
{
    bool was = m_Discontinuity;
    m_Discontinuity = false;
    return was;
}

void DecoderStateMachine::requestState(int32_t state)
{
    switch (state) {
    case Playing:
    case Searching:
    case Paused:
        if (m_NextState == Seeking) {
            m_StateAfterNextState = state;
        } else {
            m_NextState = state;
            m_StateAfterNextState = state;
        }
        return;
    case Seeking:
        if (m_State == Seeking) {
            // A seek during a seek only replaces the target, which the
            // player's seek step picks up.
            if (m_NextState == Searching || m_PlayAfterSeek) {
                m_NextState = Playing;
                m_StateAfterNextState = Playing;
            }
        } else if (m_NextState == Paused) {
            m_NextState = Seeking;
            m_StateAfterNextState = m_PlayAfterSeek ? Playing : Paused;
        } else {
            m_NextState = Seeking;
            m_StateAfterNextState = Playing;
        }
        break;
    case Stopped:
        m_NextState = Stopped;
        break;
    default:
        QRN_ASSERT_FATAL(0);
    }
    QRN_ASSERT_FATAL(m_StateAfterNextState != Seeking);
}

void DecoderStateMachine::applyNextState()
{
    if (m_State == m_NextState)
        return;
    m_State = m_NextState;
    m_StateChanged = true;
    m_NextState = m_StateAfterNextState;
}

void DecoderStateMachine::scheduleNewState()
{
    if (m_Container == nullptr) {
        if (m_Owner != nullptr)
            m_Owner->logLevel(5, "StateMachine: No container.");
        return;
    }
    for (;;) {
        if (m_State == Stopped)
            return;
        m_Container->m_FrameDecoded = false;
        if (m_StepDone) {
            applyNextState();
            m_StepDone = false;
        }
        prepareState();
        switch (m_State) {
        case Playing:
            doPlayState();
            m_PlayStepRun = true;
            break;
        case Seeking:
            doSeekState();
            break;
        case Searching:
            doSearchState();
            break;
        case Paused:
            doPauseState();
            break;
        case Stopped:
            // A stop from prepareState: the step is not run.
            break;
        default:
            QRN_ASSERT_FATAL(0);
        }
        finishState();
        m_StateChanged = false;
        if (m_WaitBetweenSteps) {
            const int32_t wait = m_Container->m_FrameDecoded ? 0 : getWaitTimeMs();
            qrn::common::dispatch::TransmissionController::waitForTransmission(static_cast<uint32_t>(wait));
            if (m_State == Stopped)
                return;
        }
    }
}

}}}}
