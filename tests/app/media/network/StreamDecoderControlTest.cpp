// The stream decoder control against a fake decoder peer: one row per state
// and event (new state, commands to the decoder, listener calls, the exact
// log text), the decoder's events while playing, the location gate at each
// place a job goes out, and the withdrawal of a pending play in every order
// of the grant against the withdrawal, after which another thread takes the
// decoder mutex at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/media/network/StreamDecoderControl.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/app/media/network/FakeDecoderPeer.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;
using qrn::halden2::media::network::StreamDecoderControl;
using qrn::halden2::media::network::StreamDecoderControlListener;
using qrn::halden2::media::network::StreamUrlGate;
using qrn::halden2::media::network::TaskContext;
using qrn::halden2::media::network::test::FakeDecoderPeer;
using State = StreamDecoderControl::State;
using Strings = std::vector<std::string>;

namespace {

const char* const URL_A = "http://10.0.0.5:8080/a.mp3";
const char* const URL_B = "http://10.0.0.5:8080/b.mp3";
const char* const OWN = "10.0.0.9";
const std::string PLAY_A = std::string("dc_Play ") + URL_A + " type=1 flags=2 speed=256";
const std::string PLAY_B = std::string("dc_Play ") + URL_B + " type=1 flags=2 speed=256";

class RecordingListener : public StreamDecoderControlListener {
public:
    void decoderStopped(TaskContext&, int32_t flag) override { add("decoderStopped(" + std::to_string(flag) + ")"); }
    void microMuteRequest(TaskContext&, int32_t on) override { add("microMuteRequest(" + std::to_string(on) + ")"); }
    void positionChanged(TaskContext&, uint32_t s) override { add("positionChanged(" + std::to_string(s) + ")"); }
    void playTimeChanged(TaskContext&, uint32_t s) override { add("playTimeChanged(" + std::to_string(s) + ")"); }
    void tagsAvailable(TaskContext&) override { add("tagsAvailable"); }
    void bufferStateChanged(TaskContext&, int32_t h) override { add("bufferStateChanged(" + std::to_string(h) + ")"); }
    void playingStarted(TaskContext&) override { add("playingStarted"); }
    void audioStarved(TaskContext&, bool starved) override { add(starved ? "audioStarved(1)" : "audioStarved(0)"); }

    Strings calls;

private:
    void add(const std::string& call) { calls.push_back(call); }
};

// Whether another thread can take the mutex at once (and gives it back).
bool mutexIsFree(ipc::Object* semaphore)
{
    bool taken = false;
    std::thread t([&] {
        taken = ipc::waitForSemaphore(semaphore, 0);
        if (taken)
            ipc::releaseSemaphore(semaphore);
    });
    t.join();
    return taken;
}

// Another thread that holds the mutex until released.
class Holder {
public:
    explicit Holder(ipc::Object* semaphore) : m_Semaphore(semaphore)
    {
        ipc::Object* taken = ipc::createCountingSemaphore(0);
        m_Thread = std::thread([this, taken] {
            ipc::waitForSemaphore(m_Semaphore);
            ipc::releaseSemaphore(taken);
            ipc::waitForSemaphore(m_Release);
            ipc::releaseSemaphore(m_Semaphore);
        });
        ipc::waitForSemaphore(taken);
        ipc::unlinkObject(taken);
    }
    ~Holder()
    {
        release();
        ipc::unlinkObject(m_Release);
    }
    void release()
    {
        if (!m_Thread.joinable())
            return;
        ipc::releaseSemaphore(m_Release);
        m_Thread.join();
    }

private:
    ipc::Object* m_Semaphore;
    ipc::Object* m_Release = ipc::createCountingSemaphore(0);
    std::thread m_Thread;
};

class StreamDecoderControlTest : public ::testing::Test {
protected:
    StreamDecoderControlTest() : m_Capture(qrn::common::logging::LogConfig::parse("1"))
    {
        m_Gate.addOwnAddress(OWN);
        m_Connection = m_Peer.playerEnd();
        m_Control.reset(new StreamDecoderControl(m_Listener, m_Gate));
        m_Control->attach(m_Connection, m_Semaphore);
    }
    ~StreamDecoderControlTest() override
    {
        m_Holder.reset();
        m_Control.reset();
        ipc::unlinkObject(m_Connection);
        ipc::unlinkObject(m_Semaphore);
    }

    StreamDecoderControl& control() { return *m_Control; }
    State state() { return m_Control->getState(); }

    // One completion of the task's wait loop, offered to the control.
    bool pump(uint32_t ms = 2000)
    {
        ipc::Transfer* t = ipc::wait(ms);
        return t != nullptr && m_Control->check(m_Context, t);
    }
    bool pumpUntil(const std::function<bool()>& done, uint32_t ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump(10);
        }
        return true;
    }

    // Performs a space-separated list of steps: playA, playB, playBad (a
    // refused location), stop0/stop1 (without/with the mute suppressed), mm
    // (the mute confirmation), end/req (a stop event: end of track /
    // requested, then its completion), grant (the mutex grant's
    // completion), timer (until the settle timer ended Waiting), hold (another
    // thread takes the mutex first).
    void perform(const std::string& steps)
    {
        std::istringstream in(steps);
        std::string s;
        while (in >> s) {
            if (s == "playA" || s == "playB" || s == "playBad")
                m_Control->play(m_Context, s == "playA" ? URL_A : s == "playB" ? URL_B : "http://127.0.0.1:80/x", 1,
                                0, mdec::ResumeInfo(), 256);
            else if (s == "stop0" || s == "stop1")
                m_Control->stop(m_Context, s == "stop1");
            else if (s == "mm")
                m_Control->MMComplete(m_Context);
            else if (s == "end" || s == "req") {
                ASSERT_TRUE(m_Peer.event(mdec::ds_Stopped, s == "end" ? mdec::sf_EndOfTrack : mdec::sf_Requested))
                    << "no event wait was armed in " << StreamDecoderControl::stateName(state());
                ASSERT_TRUE(pump()) << "the stop event did not come back";
            } else if (s == "grant")
                ASSERT_TRUE(pump()) << "no mutex grant in " << StreamDecoderControl::stateName(state());
            else if (s == "timer")
                ASSERT_TRUE(pumpUntil([&] { return state() != StreamDecoderControl::Waiting; }));
            else if (s == "hold")
                m_Holder.reset(new Holder(m_Semaphore));
            else
                FAIL() << "unknown step " << s;
        }
    }

    // The control's log lines since the last call, without the colour codes
    // and the object's address.
    Strings logLines()
    {
        Strings lines;
        for (const auto& r : m_Capture.backEnd().recordsOf("qrn.media.StreamDecoderControl")) {
            std::string text = r.text;
            for (const char* escape : {"\033[0m", "\033[31m", "\033[32m"}) {
                for (size_t at; (at = text.find(escape)) != std::string::npos;)
                    text.erase(at, std::char_traits<char>::length(escape));
            }
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            const size_t arrow = text.find("->");
            lines.push_back(std::to_string(r.level) + " " + (arrow == std::string::npos ? text : text.substr(arrow + 2)));
        }
        m_Capture.backEnd().clear();
        return lines;
    }

    void resetRecords()
    {
        m_Peer.clear();
        m_Listener.calls.clear();
        m_Capture.backEnd().clear();
    }

    qrn::test::ScopedLogCapture m_Capture;
    TaskContext m_Context;
    FakeDecoderPeer m_Peer;
    StreamUrlGate m_Gate;
    RecordingListener m_Listener;
    ipc::Object* m_Connection = nullptr;
    ipc::Object* m_Semaphore = ipc::createNestableSemaphore();
    std::unique_ptr<StreamDecoderControl> m_Control;
    std::unique_ptr<Holder> m_Holder;
};

struct Row {
    const char* setup;
    const char* action;
    State state;
    Strings commands;
    Strings calls;
    const char* log; // first line the action logs: level, then the text after "%p->"
};

const char* const IDLE = "";
const char* const WANT = "hold playA";
const char* const PLAYING = "playA grant";
const char* const STOPPING = "playA grant stop1";
const char* const STOPPING_WANT = "playA grant stop1 playB";
const char* const STOPPING_OTHER = "playA grant stop1 playB stop0";
const char* const MUTING = "playA grant stop0";
const char* const MUTING_WANT = "playA grant stop0 playB";
const char* const MUTING_OTHER = "playA grant stop0 playB stop0";
const char* const MUTED = "playA grant stop0 end";
const char* const MUTED_WANT = "playA grant stop0 playB end";
const char* const MUTED_OTHER = "playA grant stop0 playB stop0 end";
const char* const WAITING = "playA grant end";

using S = StreamDecoderControl;
const Strings NONE;
const Strings STOP = {"dc_Stop"};
const Strings RESUME = {"dc_GetResumeInfo"};

const Row ROWS[] = {
    // play
    {IDLE, "playB", S::IdleWantToPlay, NONE, NONE, "3 play(Idle)"},
    {WANT, "playB", S::IdleWantToPlay, NONE, NONE, "3 play(IdleWantToPlay)"},
    {PLAYING, "playB", S::Playing, NONE, NONE, "6 play(Playing) - invalid"},
    {STOPPING, "playB", S::StoppingWantToPlay, NONE, NONE, "3 play(Stopping)"},
    {STOPPING_WANT, "playB", S::StoppingWantToPlay, NONE, NONE, "3 play(StoppingWantToPlay)"},
    {STOPPING_OTHER, "playB", S::StoppingWantToPlay, NONE, NONE, "3 play(StoppingOther)"},
    {MUTED, "playB", S::MutingStoppedWantToPlay, NONE, NONE, "3 play(MutingStopped)"},
    {MUTED_WANT, "playB", S::MutingStoppedWantToPlay, NONE, NONE, "3 play(MutingStoppedWantToPlay)"},
    {MUTED_OTHER, "playB", S::MutingStoppedWantToPlay, NONE, NONE, "3 play(MutingStoppedOther)"},
    {MUTING, "playB", S::MutingWantToPlay, NONE, NONE, "3 play(Muting)"},
    {MUTING_WANT, "playB", S::MutingWantToPlay, NONE, NONE, "3 play(MutingWantToPlay)"},
    {MUTING_OTHER, "playB", S::MutingWantToPlay, NONE, NONE, "3 play(MutingOther)"},
    {WAITING, "playB", S::IdleWantToPlay, NONE, NONE, "3 play(Waiting)"},
    // stop with the micro-mute
    {IDLE, "stop0", S::Idle, NONE, NONE, "3 stop(Idle)"},
    {WANT, "stop0", S::Idle, NONE, NONE, "3 stop(IdleWantToPlay)"},
    {PLAYING, "stop0", S::Muting, NONE, {"microMuteRequest(1)"}, "3 stop(Playing) - requesting mute"},
    {STOPPING, "stop0", S::Stopping, NONE, NONE,
     "3 stop(Stopping) - suppressed=0, already stopping, so no change there"},
    {STOPPING_WANT, "stop0", S::StoppingOther, NONE, NONE, "3 stop(StoppingWantToPlay) - suppressed=0"},
    {STOPPING_OTHER, "stop0", S::StoppingOther, NONE, NONE, "3 stop(StoppingOther) - suppressed=0"},
    {MUTED, "stop0", S::MutingStopped, NONE, NONE, "3 stop(MutingStopped) - already stopped, so no change here"},
    {MUTED_WANT, "stop0", S::MutingStoppedOther, NONE, NONE, "3 stop(MutingStoppedWantToPlay) - suppressed=0"},
    {MUTED_OTHER, "stop0", S::MutingStoppedOther, NONE, NONE,
     "3 stop(MutingStoppedOther) - already stopped, so no change here"},
    {MUTING, "stop0", S::Muting, NONE, NONE,
     "3 stop(Muting) - MicroMute requested but already ongoing, so no change there"},
    {MUTING_WANT, "stop0", S::MutingOther, NONE, NONE, "3 stop(MutingWantToPlay)"},
    {MUTING_OTHER, "stop0", S::MutingOther, NONE, NONE,
     "3 stop(MutingOther) - MicroMute requested but already ongoing, so no change there"},
    {WAITING, "stop0", S::Waiting, NONE, NONE, "3 stop(Waiting)"},
    // stop with the micro-mute suppressed
    {IDLE, "stop1", S::Idle, NONE, NONE, "3 stop(Idle)"},
    {WANT, "stop1", S::Idle, NONE, NONE, "3 stop(IdleWantToPlay)"},
    {PLAYING, "stop1", S::Stopping, STOP, NONE, "3 stop(Playing) - suppressing mute"},
    {STOPPING, "stop1", S::Stopping, NONE, NONE,
     "3 stop(Stopping) - suppressed=1, already stopping, so no change there"},
    {STOPPING_WANT, "stop1", S::StoppingOther, NONE, NONE, "3 stop(StoppingWantToPlay) - suppressed=1"},
    {STOPPING_OTHER, "stop1", S::StoppingOther, NONE, NONE, "3 stop(StoppingOther) - suppressed=1"},
    {MUTED, "stop1", S::Idle, NONE, NONE, "3 stop(MutingStopped) without MM - going to idle"},
    {MUTED_WANT, "stop1", S::Idle, NONE, NONE, "3 stop(MutingStoppedWantToPlay) - suppressed=1"},
    {MUTED_OTHER, "stop1", S::Idle, NONE, NONE, "3 stop(MutingStoppedOther) without MM - going to idle"},
    {MUTING, "stop1", S::Stopping, STOP, NONE,
     "3 stop(Muting) - MicroMute suppressed, sending StopCommand to player"},
    {MUTING_WANT, "stop1", S::StoppingOther, STOP, NONE,
     "3 stop(MutingWantToPlay) - MicroMute suppressed, sending StopCommand to player"},
    {MUTING_OTHER, "stop1", S::StoppingOther, STOP, NONE,
     "3 stop(MutingOther) - MicroMute suppressed, sending StopCommand to player"},
    {WAITING, "stop1", S::Waiting, NONE, NONE, "3 stop(Waiting)"},
    // the micro-mute confirmation
    {IDLE, "mm", S::Idle, NONE, NONE, "3 MMComplete(Idle) - and nothing happens"},
    {WANT, "mm", S::IdleWantToPlay, NONE, NONE, "3 MMComplete(IdleWantToPlay) - and nothing happens!"},
    {PLAYING, "mm", S::Playing, NONE, NONE, "3 MMComplete(Playing) - and nothing happens!"},
    {STOPPING, "mm", S::Stopping, NONE, NONE, "3 MMComplete(Stopping) - and nothing happens"},
    {STOPPING_WANT, "mm", S::StoppingWantToPlay, NONE, NONE, "3 MMComplete(StoppingWantToPlay) - and nothing happens"},
    {STOPPING_OTHER, "mm", S::StoppingOther, NONE, NONE, "3 MMComplete(StoppingOther) - and nothing happens"},
    {MUTED, "mm", S::Idle, NONE, NONE, "3 MMComplete(MutingStopped) - back to idle"},
    {MUTED_WANT, "mm", S::IdleWantToPlay, NONE, NONE, "3 MMComplete(MutingStoppedWantToPlay) - start playing new stuff"},
    {MUTED_OTHER, "mm", S::Idle, NONE, NONE, "3 MMComplete(MutingStoppedOther)"},
    {MUTING, "mm", S::Stopping, STOP, NONE, "3 MMComplete(Muting) - stopping now"},
    {MUTING_WANT, "mm", S::StoppingWantToPlay, STOP, NONE, "3 MMComplete(MutingWantToPlay)"},
    {MUTING_OTHER, "mm", S::StoppingOther, STOP, NONE, "3 MMComplete(MutingOther)"},
    {WAITING, "mm", S::Waiting, NONE, NONE, "3 MMComplete(Waiting) - and nothing happens"},
    // completions: the grant, the settle timer, the decoder's stop events
    {"playA", "grant", S::Playing, {PLAY_A}, NONE, "3 mutex(IdleWantToPlay)"},
    {WAITING, "timer", S::Idle, NONE, {"decoderStopped(0)"}, "3 timer(Waiting)"},
    {PLAYING, "end", S::Waiting, RESUME, NONE, "3 Stopped(Playing)"},
    {STOPPING, "req", S::Idle, RESUME, NONE, "3 Stopped(Stopping)"},
    {STOPPING, "end", S::Stopping, NONE, NONE, "3 Stopped(Stopping) - intermediate"},
    {STOPPING_WANT, "req", S::Playing, {PLAY_B}, NONE, "3 Stopped(StoppingWantToPlay)"},
    {STOPPING_WANT, "end", S::StoppingWantToPlay, NONE, NONE, "3 Stopped(StoppingWantToPlay) - intermediate"},
    {STOPPING_OTHER, "req", S::Idle, NONE, NONE, "3 Stopped(StoppingOther)"},
    {STOPPING_OTHER, "end", S::StoppingOther, NONE, NONE, "3 Stopped(StoppingOther) - intermediate"},
    {MUTING, "end", S::MutingStopped, RESUME, NONE, "3 Stopped(Muting) - track ended before MM completed"},
    {MUTING_WANT, "end", S::MutingStoppedWantToPlay, NONE, NONE,
     "3 Stopped(MutingWantToPlay) - track ended before MM completed"},
    {MUTING_OTHER, "end", S::MutingStoppedOther, NONE, NONE,
     "3 Stopped(MutingOther) - track ended before MM completed"},
};

// Whether the control holds the mutex in each state the rows end in.
bool holdsMutex(State state)
{
    switch (state) {
    case S::Playing:
    case S::Stopping:
    case S::StoppingWantToPlay:
    case S::StoppingOther:
    case S::Muting:
    case S::MutingWantToPlay:
    case S::MutingOther:
        return true;
    default:
        return false;
    }
}

}

TEST_F(StreamDecoderControlTest, EveryStateAndEvent)
{
    for (const Row& row : ROWS) {
        SCOPED_TRACE(std::string("setup '") + row.setup + "', action " + row.action);
        m_Control.reset();
        m_Holder.reset();
        // Whatever the last row left armed is gone with its control.
        while (ipc::Transfer* stray = ipc::wait(0))
            (void)stray;
        ASSERT_TRUE(mutexIsFree(m_Semaphore));
        m_Control.reset(new StreamDecoderControl(m_Listener, m_Gate));
        m_Control->attach(m_Connection, m_Semaphore);
        perform(row.setup);
        resetRecords();
        perform(row.action);
        EXPECT_EQ(StreamDecoderControl::stateName(row.state), StreamDecoderControl::stateName(state()));
        EXPECT_EQ(row.commands, m_Peer.commands());
        EXPECT_EQ(row.calls, m_Listener.calls);
        const Strings lines = logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(row.log, lines.front());
        // A grant that came while the row waited to play is not yet the
        // control's; every other state says whether it holds the mutex.
        if (m_Holder == nullptr && state() != S::IdleWantToPlay) {
            EXPECT_EQ(!holdsMutex(state()), mutexIsFree(m_Semaphore));
        }
        // The rows' controls hold the mutex or not; the next row starts
        // with it free.
        if (holdsMutex(state())) {
            m_Control->stop(m_Context, true);
            perform("mm");
            if (state() != S::Idle)
                perform("req");
        }
    }
}

TEST_F(StreamDecoderControlTest, EventsReachTheListenerOnlyWhilePlaying)
{
    perform(PLAYING);
    resetRecords();
    const struct {
        uint32_t status;
        uint32_t value;
    } events[] = {{mdec::ds_PlayTime, 7},  {mdec::ds_TotalTime, 300},      {mdec::ds_EstimatedTotalTime, 290},
                  {mdec::ds_TagsChanged, 0}, {mdec::ds_Playing, 0},         {mdec::ds_BufferState, 3},
                  {mdec::ds_BufferState, 0}, {mdec::ds_ReadProgress, 0}, {mdec::ds_Starved, 1},
                  {mdec::ds_Starved, 0},     {7, 1},                        {10, 1}};
    for (const auto& e : events) {
        ASSERT_TRUE(m_Peer.event(e.status, e.value));
        ASSERT_TRUE(pump());
    }
    EXPECT_EQ((Strings{"positionChanged(7)", "playTimeChanged(300)", "playTimeChanged(290)", "tagsAvailable",
                       "playingStarted", "microMuteRequest(0)", "bufferStateChanged(1)", "bufferStateChanged(0)",
                       "audioStarved(1)", "audioStarved(0)"}),
              m_Listener.calls);
    uint32_t position = 0;
    uint32_t playTime = 0;
    control().getPosition(m_Context, position, playTime);
    EXPECT_EQ(7u, position);
    EXPECT_EQ(290u, playTime);

    // While stopping the events are taken and dropped.
    perform("stop1");
    m_Listener.calls.clear();
    ASSERT_TRUE(m_Peer.event(mdec::ds_PlayTime, 9));
    ASSERT_TRUE(pump());
    EXPECT_TRUE(m_Listener.calls.empty());
    control().getPosition(m_Context, position, playTime);
    EXPECT_EQ(7u, position);
}

TEST_F(StreamDecoderControlTest, QueriesSpeedAndSeekByState)
{
    qrn::media::demux::TrackMetadata tags;
    qrn::common::ipc::RpcBuffer info;
    // Outside Playing nothing goes to the decoder.
    EXPECT_FALSE(control().getTags(m_Context, tags));
    EXPECT_FALSE(control().seek(m_Context, 5, 0));
    control().getDecoderInfo(m_Context, info);
    EXPECT_EQ(0u, info.getSize());
    control().setSpeed(m_Context, 512);
    // In IdleWantToPlay the speed goes with the job.
    perform("hold playA");
    control().setSpeed(m_Context, 0);
    m_Holder->release();
    perform("grant");
    EXPECT_EQ(Strings{std::string("dc_Play ") + URL_A + " type=1 flags=2 speed=0"}, m_Peer.commands());
    m_Peer.clear();

    EXPECT_TRUE(control().getTags(m_Context, tags));
    EXPECT_TRUE(control().seek(m_Context, 5, 250));
    control().setSpeed(m_Context, -512);
    control().getDecoderInfo(m_Context, info);
    control().setLanguage(m_Context, "de_DE");
    EXPECT_EQ((Strings{"dc_GetTags", "dc_Seek 5:250", "dc_SetSpeed -512", "dc_GetInfo", "dc_SetLanguage de_DE"}),
              m_Peer.commands());
    EXPECT_EQ(128000, info.getInt());
    EXPECT_EQ(2, info.getInt());
    EXPECT_EQ(44100, info.getInt());
    EXPECT_EQ("mp3", info.getString());

    // A stop's speed is not remembered while stopping.
    perform("stop1");
    control().setSpeed(m_Context, 128);
    perform("req");
    EXPECT_EQ(-512, control().getJob().m_Speed);
}

TEST_F(StreamDecoderControlTest, ResumeRecordAfterAStopAndReplayPosition)
{
    perform("playA grant stop1 req");
    EXPECT_EQ(mdec::DecoderJob::Replay | mdec::DecoderJob::ReadTag, control().getJob().m_Flags);
    mdec::ResumeInfo resume;
    ASSERT_TRUE(control().getResumeInfo(m_Context, resume));
    EXPECT_EQ(42000, resume.getWord(1));
    // A replay reports the resume position until the first play time.
    control().play(m_Context, URL_A, 1, mdec::DecoderJob::Replay, resume, 256);
    uint32_t position = 0;
    uint32_t playTime = 1;
    control().getPosition(m_Context, position, playTime);
    EXPECT_EQ(42u, position);
    EXPECT_EQ(0u, playTime);
    perform("grant");
    ASSERT_TRUE(m_Peer.event(mdec::ds_PlayTime, 43));
    ASSERT_TRUE(pump());
    control().getPosition(m_Context, position, playTime);
    EXPECT_EQ(43u, position);

    // An empty answer leaves no resume record.
    m_Peer.setResumeMs(0);
    perform("end");
    EXPECT_FALSE(control().getResumeInfo(m_Context, resume));
}

TEST_F(StreamDecoderControlTest, TrackEndIsToldAfterTheSettleUnlessAPlayComesFirst)
{
    perform("playA grant end");
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    EXPECT_TRUE(m_Listener.calls.empty());
    perform("timer");
    EXPECT_EQ(Strings{"decoderStopped(0)"}, m_Listener.calls);

    // A play within the settle time drops the pending decoderStopped.
    m_Listener.calls.clear();
    perform("playA grant end playB");
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * S::SETTLE_MS);
    while (std::chrono::steady_clock::now() < settled)
        pump(10);
    EXPECT_TRUE(m_Listener.calls.empty());
    EXPECT_EQ(S::Playing, state()) << "the new job was granted and sent";
}

TEST_F(StreamDecoderControlTest, MicroMutedStopAndTheTrackEndingBeforeTheConfirmation)
{
    perform("playA grant stop0");
    EXPECT_FALSE(mutexIsFree(m_Semaphore));
    // The track ends before the application confirms the mute.
    perform("end");
    EXPECT_EQ(S::MutingStopped, state());
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    m_Peer.clear();
    perform("mm");
    EXPECT_EQ(S::Idle, state());
    EXPECT_TRUE(m_Peer.commands().empty()) << "no dc_Stop after the track ended";

    // Play while stopping: the new job goes out on the requested stop
    // without the mutex being given up in between.
    perform("playA grant stop0 mm playB");
    EXPECT_EQ(S::StoppingWantToPlay, state());
    perform("req");
    EXPECT_EQ(S::Playing, state());
    EXPECT_FALSE(mutexIsFree(m_Semaphore));
    EXPECT_EQ((Strings{PLAY_A, "dc_Stop", PLAY_B}), m_Peer.commands());
}

TEST_F(StreamDecoderControlTest, WithdrawnPlayLeavesTheMutexFreeWhateverTheGrantsTiming)
{
    // Before the grant: another thread holds the mutex.
    perform("hold playA stop0");
    EXPECT_EQ(S::Idle, state());
    m_Holder->release();
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    EXPECT_EQ(nullptr, ipc::wait(0)) << "the withdrawn wait completed after all";

    // The grant completed but the loop has not taken it yet.
    perform("playA");
    perform("stop0");
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    EXPECT_EQ(nullptr, ipc::wait(0));

    // The loop took the grant but had not offered it to the control yet.
    perform("playA");
    ipc::Transfer* grant = ipc::wait(2000);
    ASSERT_NE(nullptr, grant);
    perform("stop0");
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    EXPECT_TRUE(control().check(m_Context, grant));
    EXPECT_EQ(S::Idle, state());
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    EXPECT_TRUE(m_Peer.commands().empty()) << "nothing was sent to the decoder";
    // No release was refused: none was made twice.
    for (const std::string& line : logLines())
        EXPECT_EQ(std::string::npos, line.find("refused")) << line;
}

TEST_F(StreamDecoderControlTest, RefusedLocationsEndAsUnplayableWithoutReachingTheDecoder)
{
    // Refused at the play: no mutex, no command, a level-5 line, stop flag 2
    // after the settle.
    perform("hold playBad");
    EXPECT_EQ(S::Waiting, state());
    EXPECT_EQ((Strings{"3 play(Idle)", "5 refused 'http://127.0.0.1:80/x': only http://A.B.C.D:PORT/ locations of "
                                        "other hosts are played"}),
              logLines());
    perform("timer");
    EXPECT_EQ(Strings{"decoderStopped(2)"}, m_Listener.calls);
    m_Holder->release();

    // Refused at the grant: the job was replaced while waiting.
    m_Listener.calls.clear();
    perform("hold playA playBad");
    m_Holder->release();
    perform("grant");
    EXPECT_EQ(S::Waiting, state());
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    perform("timer");
    EXPECT_EQ(Strings{"decoderStopped(2)"}, m_Listener.calls);

    // Refused at the requested stop that would send the waiting job.
    m_Listener.calls.clear();
    perform("playA grant stop1 playBad req");
    EXPECT_EQ(S::Waiting, state());
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    perform("timer");
    EXPECT_EQ(Strings{"decoderStopped(2)"}, m_Listener.calls);
    EXPECT_EQ((Strings{PLAY_A, "dc_Stop"}), m_Peer.commands());
}

// A job whose audio does not start within the bound (a server that drips
// its bytes) is stopped without a micro-mute and ends like a track the
// decoder could not play; audio that starts in time, a paused job, a stop
// or a new play asked for meanwhile keep their usual ends.
TEST_F(StreamDecoderControlTest, AJobWithoutAudioWithinTheBoundEndsAsUnplayable)
{
    const uint32_t bound = 300;
    control().setNoAudioBound(bound);
    const auto waitBound = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * bound);
        while (std::chrono::steady_clock::now() < end)
            pump(10);
    };
    perform("playA grant");
    resetRecords();
    ASSERT_TRUE(pumpUntil([&] { return state() == S::Stopping; }, 10 * bound));
    EXPECT_EQ(Strings{"dc_Stop"}, m_Peer.commands());
    EXPECT_TRUE(m_Listener.calls.empty()) << "no micro-mute: nothing sounds";
    EXPECT_EQ(Strings{"5 no audio within 300 ms of 'http://10.0.0.5:8080/a.mp3' - stopping it as unplayable"},
              logLines());
    perform("end req");
    EXPECT_EQ(S::Waiting, state());
    EXPECT_TRUE(mutexIsFree(m_Semaphore));
    perform("timer");
    EXPECT_EQ(Strings{"decoderStopped(2)"}, m_Listener.calls);

    // Audio in time, and a job started paused: no stop.
    for (int16_t speed : {256, 0}) {
        resetRecords();
        control().play(m_Context, URL_A, 1, 0, mdec::ResumeInfo(), speed);
        perform("grant");
        if (speed != 0) {
            ASSERT_TRUE(m_Peer.event(mdec::ds_Playing, 0));
            ASSERT_TRUE(pump());
        }
        waitBound();
        EXPECT_EQ(S::Playing, state());
        EXPECT_EQ(1u, m_Peer.commands().size());
        perform("stop1 req");
    }

    // A stop or a new play while the bound's stop is under way.
    resetRecords();
    perform("playA grant");
    ASSERT_TRUE(pumpUntil([&] { return state() == S::Stopping; }, 10 * bound));
    perform("stop1 req");
    EXPECT_EQ(S::Idle, state());
    resetRecords();
    perform("playA grant");
    ASSERT_TRUE(pumpUntil([&] { return state() == S::Stopping; }, 10 * bound));
    perform("playB req");
    EXPECT_EQ(S::Playing, state());
    EXPECT_TRUE(m_Listener.calls.empty());
    EXPECT_EQ((Strings{PLAY_A, "dc_Stop", PLAY_B}), m_Peer.commands());
}

// A server slow to answer but answering: each answer to the opening's
// reads (ds_ReadProgress) gives the job the whole bound again, so it runs
// on well past the bound while the answers come, and is stopped one bound
// after the last of them. A paused job gets no bound from an answer.
TEST_F(StreamDecoderControlTest, AnsweredReadsStartTheBoundAgain)
{
    const uint32_t bound = 400;
    control().setNoAudioBound(bound);
    const auto pumpFor = [&](uint32_t ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            pump(10);
    };
    perform("playA grant");
    resetRecords();
    for (int i = 0; i < 6; ++i) {
        pumpFor(bound / 2);
        ASSERT_TRUE(m_Peer.event(mdec::ds_ReadProgress, 0));
        ASSERT_TRUE(pump());
    }
    const auto lastAnswer = std::chrono::steady_clock::now();
    EXPECT_EQ(S::Playing, state()) << "3 bounds after the play";
    EXPECT_TRUE(m_Peer.commands().empty());
    EXPECT_TRUE(m_Listener.calls.empty());
    ASSERT_TRUE(pumpUntil([&] { return state() == S::Stopping; }, 10 * bound));
    EXPECT_GE(std::chrono::steady_clock::now() - lastAnswer, std::chrono::milliseconds(bound - 50));
    EXPECT_EQ(Strings{"dc_Stop"}, m_Peer.commands());
    perform("end req timer");
    EXPECT_EQ(Strings{"decoderStopped(2)"}, m_Listener.calls);

    resetRecords();
    control().play(m_Context, URL_A, 1, 0, mdec::ResumeInfo(), 0);
    perform("grant");
    ASSERT_TRUE(m_Peer.event(mdec::ds_ReadProgress, 0));
    ASSERT_TRUE(pump());
    pumpFor(3 * bound);
    EXPECT_EQ(S::Playing, state());
    EXPECT_EQ(1u, m_Peer.commands().size());
    perform("stop1 req");
}

TEST(StreamUrlGate, OnlyHttpToAnotherHostsDottedAddress)
{
    StreamUrlGate gate;
    EXPECT_TRUE(gate.addOwnAddress("192.168.1.20"));
    EXPECT_FALSE(gate.addOwnAddress("unit.local"));
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://192.168.1.5:8200/MediaItems/22.mp3", true},
        {"http://192.168.1.5:8200", true},
        {"http://192.168.1.20:8200/a.mp3", false}, // own interface
        {"http://127.0.0.1:8080/a.mp3", false},
        {"http://127.200.0.1:8080/a.mp3", false},
        {"http://0.0.0.0:8080/a.mp3", false},
        {"https://192.168.1.5:8200/a.mp3", false},
        {"HTTP://192.168.1.5:8200/a.mp3", false},
        {"http://server.local:8200/a.mp3", false},
        {"http://192.168.1.5/a.mp3", true}, // port 80
        {"http://192.168.1.20/a.mp3", false},
        {"http://127.0.0.1/a.mp3", false},
        {"http://192.168.1.5:/a.mp3", false},
        {"http://192.168.1.5:0/a.mp3", false},
        {"http://192.168.1.5:65536/a.mp3", false},
        {"http://user@192.168.1.5:8200/a.mp3", false},
        {"file:///media/usb1/a.mp3", false},
        {"/media/usb1/a.mp3", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, gate.accepts(c.url)) << c.url;
    EXPECT_TRUE(gate.removeOwnAddress("192.168.1.20"));
    EXPECT_TRUE(gate.accepts("http://192.168.1.20:8200/a.mp3"));
}
