// The play loop with a player whose steps are scripted: which step runs
// after which command, when requested states are taken over, trick steps,
// stop flags and the play's result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/decoderstates/DecoderStateMachine.h"
#include "lib/media/decoder/decoderstates/DecoderStateVarContainer.h"

using namespace qrn::media::decoder;
using namespace qrn::media::decoder::decoderstates;

namespace {

// Each step appends its letter (P play, S seek, T trick, Z pause) and sets
// step-done (the first step of a play is always the pause step of the state
// at construction, since nothing was done yet to take the request over); `onStep` runs after it with the step count, as commands that
// arrive while the player plays.
class ScriptedMachine : public qrn::media::common::Loggable, public DecoderStateMachine {
public:
    ScriptedMachine(int32_t factor, int32_t offset, bool wait)
        : Loggable("test.statemachine"), DecoderStateMachine(this, factor, offset, wait)
    {
    }

    std::string steps;
    int count = 0;
    std::function<void(ScriptedMachine&, int)> onStep;
    bool goodAfterPlay = true;
    int finishes = 0;

    int32_t play(bool paused, int maxSteps = 100)
    {
        DecoderStateVarContainer container(nullptr, nullptr);
        setContainer(&container);
        setPlayAfterSeek(true);
        setSpeed(paused ? 0 : 256);
        m_MaxSteps = maxSteps;
        scheduleNewState();
        int32_t result = getResultFlag();
        setContainer(nullptr);
        return result;
    }

protected:
    void prepareState() override {}
    void step(char letter)
    {
        steps += letter;
        m_StepDone = true;
        ++count;
        if (onStep)
            onStep(*this, count);
        if (count >= m_MaxSteps)
            stop(sf_EndOfTrack);
    }
    void doPlayState() override
    {
        if (goodAfterPlay)
            setGoodData();
        step('P');
    }
    void doPauseState() override { step('Z'); }
    void doSeekState() override { step('S'); }
    void doSearchState() override { step('T'); }
    void finishState() override { ++finishes; }
    int32_t getWaitTimeMs() override { return 0; }

private:
    int m_MaxSteps = 100;
};

} // namespace

TEST(DecoderStateMachine, CommandsTakeEffectAfterADoneStep)
{
    struct Case {
        const char* name;
        bool paused;
        std::function<void(ScriptedMachine&, int)> script;
        const char* steps;
    } cases[] = {
        {"play from pause", true, [](ScriptedMachine& m, int n) { if (n == 2) m.setSpeed(256); }, "ZZPP"},
        {"pause during seek", false,
         [](ScriptedMachine& m, int n) {
             if (n == 1) m.seek(5, 0);
             if (n == 2) m.setSpeed(0);
         },
         "ZSZZ"},
        {"seek while paused plays after it", true, [](ScriptedMachine& m, int n) { if (n == 1) m.seek(1, 0); },
         "ZSPP"},
        {"second seek while seeking", false,
         [](ScriptedMachine& m, int n) {
             if (n == 1) m.seek(1, 0);
             if (n == 2) { m.setSpeed(0); m.seek(2, 0); }
         },
         "ZSPP"},
        {"trick play", false, [](ScriptedMachine& m, int n) { if (n == 1) m.setSpeed(1024); }, "ZTTT"},
    };
    for (const auto& c : cases) {
        ScriptedMachine m(520, 0, true);
        m.onStep = c.script;
        EXPECT_EQ(m.play(c.paused, 4), sf_EndOfTrack) << c.name;
        EXPECT_EQ(m.steps, c.steps) << c.name;
        EXPECT_EQ(m.finishes, 4) << c.name;
    }
}

TEST(DecoderStateMachine, SeekWhilePausedWithoutPlayAfterSeekStaysPaused)
{
    ScriptedMachine m(520, 0, false);
    DecoderStateVarContainer container(nullptr, nullptr);
    m.setContainer(&container);
    m.setSpeed(0);
    m.seek(3, 500);
    EXPECT_EQ(m.getNextState(), DecoderStateMachine::Seeking);
    EXPECT_EQ(m.getStateAfterNextState(), DecoderStateMachine::Paused);
    m.setContainer(nullptr);
}

TEST(DecoderStateMachine, StopIsImmediateAndFinal)
{
    ScriptedMachine m(520, 0, true);
    m.onStep = [](ScriptedMachine& s, int n) {
        if (n == 2) {
            s.stop(sf_Requested);
            s.setSpeed(256);
            s.seek(10, 0);
        }
    };
    EXPECT_EQ(m.play(false), sf_Requested);
    EXPECT_EQ(m.steps, "ZP");
    EXPECT_EQ(m.finishes, 2);
    EXPECT_EQ(m.getState(), DecoderStateMachine::Stopped);

    ScriptedMachine back(520, 0, true);
    back.onStep = [](ScriptedMachine& s, int n) { if (n == 1) s.seek(-1, 0); };
    EXPECT_EQ(back.play(false), sf_BeginOfTrack);
    EXPECT_EQ(back.steps, "Z");
}

TEST(DecoderStateMachine, ResultWithoutGoodData)
{
    ScriptedMachine bad(520, 0, true);
    bad.goodAfterPlay = false;
    bad.onStep = [](ScriptedMachine& s, int n) { if (n == 3) s.stop(sf_BadQuality); };
    EXPECT_EQ(bad.play(false), sf_Error);

    // The client's stop before any good data is a skip, not a failure.
    ScriptedMachine skipped(520, 0, true);
    skipped.goodAfterPlay = false;
    skipped.onStep = [](ScriptedMachine& s, int n) { if (n == 1) s.stop(sf_Requested); };
    EXPECT_EQ(skipped.play(false), sf_Requested);

    // No play step at all: the stop flag as it is.
    ScriptedMachine paused(520, 0, true);
    paused.goodAfterPlay = false;
    EXPECT_EQ(paused.play(true, 3), sf_EndOfTrack);
    EXPECT_EQ(paused.steps, "ZZZ");
}

TEST(DecoderStateMachine, TrickStepsAndSpeeds)
{
    struct { int32_t factor, offset, speed, step; } cases[] = {
        {520, 0, 1024, 2080}, {520, 0, -1024, -2080}, {500, -500, 1024, 1500}, {500, -500, -1024, -2500},
        // Slow speeds step forward by less than the half second played
        // between jumps (frame-based players keep their position while
        // trick playing, the others advance it and step back).
        {520, 0, 128, 260},   {520, 0, 1, 2},          {520, 0, 255, 517},      {500, -500, 128, -250},
        {500, -500, 1, -499}, {500, -500, 256, 0},     {520, 0, 0, 0},
    };
    ScriptedMachine m(520, 0, true);
    int32_t speedSeen = -1;
    int32_t stepSeen = -1;
    m.onStep = [&](ScriptedMachine& s, int n) {
        if (n == 1)
            s.setSpeed(-1024);
        if (n == 2) {
            speedSeen = s.getSpeed();
            stepSeen = s.getTrickStep();
        }
    };
    m.play(false, 2);
    EXPECT_EQ(speedSeen, -1024);
    EXPECT_EQ(stepSeen, -2080);
    for (const auto& c : cases) {
        ScriptedMachine t(c.factor, c.offset, false);
        int32_t seen = -99;
        t.onStep = [&](ScriptedMachine& s, int n) {
            if (n == 1)
                s.setSpeed(c.speed);
            if (n == 2)
                seen = s.getTrickStep();
        };
        t.play(false, 2);
        EXPECT_EQ(seen, c.step) << c.factor << " " << c.speed;
    }
}

TEST(DecoderStateMachine, NoContainerRunsNothing)
{
    ScriptedMachine m(520, 0, true);
    m.scheduleNewState();
    EXPECT_EQ(m.steps, "");
    EXPECT_EQ(m.getStopFlag(), 0);
}
