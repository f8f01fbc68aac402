// The decoder control against the real decoder engine driving a scripted
// player: a relay on the decoder's connection records every command the
// control sends, so the exact command sequences of play, stop, micro-mute,
// replacement, speed and the race rows are checked, together with the
// events queued for the player and the decoder semaphore's holder. Two
// controls on two threads share the decoder for many rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/media/common/DecoderControl.h"
#include "common/ipc/Ipc.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "tests/app/media/common/DecoderRelay.h"
#include "tests/lib/media/decoder/RecordingAudioDevice.h"
#include "tests/lib/media/decoder/ScriptedPlayer.h"

using namespace qrn::halden2::media::common;
using namespace qrn::halden2::media::common::test;
using qrn::media::decoder::ResumeInfo;
using qrn::media::decoder::test::Script;
using qrn::media::decoder::test::ScriptedFactory;
using Strings = std::vector<std::string>;

namespace {

const int32_t PLAYING = mdec::makeDecoderEvent(mdec::ds_Playing, 0);
const int32_t MUTE = DecoderControl::ev_MuteRequest;
const int32_t UNMUTE = DecoderControl::ev_MuteRelease;
const int32_t END = mdec::sf_EndOfTrack;
const int32_t REQUESTED = mdec::sf_Requested;
const int32_t READ_TAG = mdec::DecoderJob::ReadTag;

std::string playOf(const std::string& file, int speed = 256, int flags = READ_TAG)
{
    return "dc_Play " + file + " speed=" + std::to_string(speed) + " flags=" + std::to_string(flags);
}

// Whether another thread can take the semaphore now (and gives it back).
bool semaphoreIsFree(ipc::Object* semaphore)
{
    bool taken = false;
    std::thread t([&] {
        taken = ipc::waitForSemaphore(semaphore, 200);
        if (taken)
            ipc::releaseSemaphore(semaphore);
    });
    t.join();
    return taken;
}

class DecoderControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipc::Object* decoderEnd = nullptr;
        ipc::Object* relayBack = nullptr;
        ipc::Object* relayFront = nullptr;
        ASSERT_TRUE(ipc::createConnectionPair(decoderEnd, relayBack));
        ASSERT_TRUE(ipc::createConnectionPair(m_ControlEnd, relayFront));
        m_DecoderEnd = decoderEnd;
        m_AudioOut.reset(new mdec::AudioOut("test.audioout", &m_Device, m_Pages.data(), 18432));
        m_Decoder.reset(new mdec::Decoder("qrn.media.decoder", m_AudioOut.get(), &m_Factory, decoderEnd,
                                          ipc::linkObject(decoderEnd)));
        m_Thread.reset(new qrn::common::system::Thread("qrn.media.decoder", m_Decoder.get()));
        m_Thread->start();
        m_Relay.reset(new DecoderRelay(relayFront, relayBack));
        m_Semaphore = ipc::createNestableSemaphore();
        m_Harness.reset(new ControlHarness("test.task", ipc::linkObject(m_ControlEnd), ipc::linkObject(m_Semaphore)));
        m_Root.addChild(m_A);
        m_Root.addChild(m_B);
    }

    void TearDown() override
    {
        // The engine ends only when idle: a job still running is stopped.
        if (control().getState() != DecoderControl::Idle) {
            control().decoderStop(true);
            runUntilState(DecoderControl::Idle);
        }
        m_Harness.reset();
        m_Relay.reset();
        m_Decoder->requestShutdown();
        m_Thread->join();
        m_Thread.reset();
        m_Decoder.reset();
        ipc::unlinkObject(m_ControlEnd);
        ipc::unlinkObject(m_DecoderEnd);
        ipc::unlinkObject(m_Semaphore);
    }

    DecoderControl& control() { return m_Harness->control(); }
    ControlHarness& harness() { return *m_Harness; }
    Strings commands() { return m_Relay->commands(); }

    void play(qrn::media::playlist::Item* item, int32_t flags = 0, int16_t speed = 256)
    {
        control().decoderPlay(item, 1, flags, ResumeInfo(), speed);
    }
    // Plays the file until the player reports ds_Playing.
    void startPlaying(qrn::media::playlist::Item* item)
    {
        play(item);
        ASSERT_TRUE(harness().runUntilEvent(UNMUTE));
        ASSERT_EQ(DecoderControl::Playing, control().getState());
    }
    bool runUntilState(DecoderControl::State state, uint32_t ms = 5000)
    {
        return harness().runUntil([&] { return control().getState() == state; }, ms);
    }
    // Lets stray events arrive, then returns what the player got.
    std::vector<int32_t> settledEvents()
    {
        harness().runFor(300);
        harness().collect();
        return harness().events();
    }

    Script m_Script;
    ScriptedFactory m_Factory{m_Script};
    qrn::media::decoder::test::RecordingAudioDevice m_Device;
    std::vector<int16_t> m_Pages = std::vector<int16_t>(18432);
    std::unique_ptr<mdec::AudioOut> m_AudioOut;
    ipc::Object* m_DecoderEnd = nullptr;
    ipc::Object* m_ControlEnd = nullptr;
    ipc::Object* m_Semaphore = nullptr;
    std::unique_ptr<mdec::Decoder> m_Decoder;
    std::unique_ptr<qrn::common::system::Thread> m_Thread;
    std::unique_ptr<DecoderRelay> m_Relay;
    std::unique_ptr<ControlHarness> m_Harness;
    qrn::media::playlist::Directory m_Root{nullptr, "/media", 1};
    qrn::media::playlist::File* m_A = new qrn::media::playlist::File(&m_Root, "a.mp3", 2, 1, 0);
    qrn::media::playlist::File* m_B = new qrn::media::playlist::File(&m_Root, "b.mp3", 3, 1, 0);
};

}

TEST_F(DecoderControlTest, PlayThenMicroMutedStop)
{
    startPlaying(m_A);
    EXPECT_EQ(Strings{playOf("/media/a.mp3")}, commands());
    EXPECT_EQ(m_A, control().getLastItem());
    EXPECT_EQ(1, control().getLastPartition());
    EXPECT_TRUE(control().isBusy());
    EXPECT_FALSE(semaphoreIsFree(m_Semaphore));

    // Nothing goes to the decoder until the application's mute is in place.
    control().decoderStop(false);
    EXPECT_EQ(DecoderControl::Muting, control().getState());
    harness().runFor(100);
    EXPECT_EQ(Strings{playOf("/media/a.mp3")}, commands());
    control().decoderMicroMuteComplete();
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_Stop", "dc_GetResumeInfo"}), commands());
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, MUTE, REQUESTED}), settledEvents());
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));
    EXPECT_FALSE(control().isBusy());
}

TEST_F(DecoderControlTest, SuppressedStopAndTheRaceWithTheTracksOwnEnd)
{
    // The job ends by itself right after ds_Playing; the stop sent on
    // ds_Playing may reach the decoder before or after that end. Either way
    // the control waits for the answering stop, and the player sees one end.
    m_Script.playSteps = 0;
    play(m_A);
    ASSERT_TRUE(harness().runUntil([&] {
        harness().collect();
        return !harness().events().empty();
    }));
    ASSERT_EQ(PLAYING, harness().events().front());
    if (control().getState() == DecoderControl::Playing) {
        control().decoderStop(true);
        ASSERT_TRUE(runUntilState(DecoderControl::Idle));
        EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_Stop", "dc_GetResumeInfo"}), commands());
        EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, REQUESTED}), settledEvents());
    }
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));

    // A suppressed stop of a long play: stop, answer, resume record.
    m_Script.playSteps = -1;
    harness().events().clear();
    m_Relay->clear();
    startPlaying(m_B);
    control().decoderStop(true);
    EXPECT_EQ(DecoderControl::Stopping, control().getState());
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    EXPECT_EQ((Strings{playOf("/media/b.mp3"), "dc_Stop", "dc_GetResumeInfo"}), commands());
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, REQUESTED}), settledEvents());
}

TEST_F(DecoderControlTest, PlayDuringStoppingReplacesTheJobWithoutGivingUpTheDecoder)
{
    startPlaying(m_A);
    harness().events().clear();
    control().decoderStop(true);
    play(m_A);
    play(m_B, 0, 128);    // the newest request is the one sent
    EXPECT_EQ(DecoderControl::StoppingWantToPlay, control().getState());
    ASSERT_TRUE(harness().runUntil([&] { return commands().size() == 3; }));
    ASSERT_TRUE(harness().runUntilEvent(UNMUTE));
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_Stop", playOf("/media/b.mp3", 128)}), commands());
    // The old job's end is not reported; the new job plays.
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE}), settledEvents());
    EXPECT_EQ(DecoderControl::Playing, control().getState());
    EXPECT_EQ(m_B, control().getLastItem());
    EXPECT_FALSE(semaphoreIsFree(m_Semaphore));
}

TEST_F(DecoderControlTest, SpeedSeekAndLanguage)
{
    // Before the grant the speed only changes the job.
    m_Script.sendTags = true;
    ipc::waitForSemaphore(m_Semaphore, 1000);
    play(m_A);
    control().decoderSetSpeed(512);
    control().decoderSeek(1, 2);    // not playing: nothing
    EXPECT_EQ(DecoderControl::IdleWantToPlay, control().getState());
    ipc::releaseSemaphore(m_Semaphore);
    ASSERT_TRUE(harness().runUntilEvent(UNMUTE));
    control().decoderSetSpeed(0);
    control().decoderSeek(3, 250);
    control().decoderSetLanguage("de_DE");
    qrn::common::ipc::RpcBuffer info;
    control().decoderGetInfo(info);
    qrn::media::demux::TrackMetadata tags;
    control().decoderGetTags(tags);
    harness().runFor(100);
    EXPECT_EQ((Strings{playOf("/media/a.mp3", 512), "dc_SetSpeed 0", "dc_Seek 3:250", "dc_SetLanguage de_DE",
                       "dc_GetInfo", "dc_GetTags"}),
              commands());
    EXPECT_EQ("Scripted", tags.getTitle());
    EXPECT_EQ(3, tags.getTrackNumber());
    EXPECT_TRUE(m_Script.contains("speed=512"));
    EXPECT_TRUE(m_Script.contains("seek:3:250"));
    EXPECT_TRUE(m_Script.contains("lang:de_DE"));
    // Bit rate, channels, sample rate and the codec name.
    EXPECT_EQ(128000, info.getInt());
    EXPECT_EQ(2, info.getInt());
    EXPECT_EQ(44100, info.getInt());
    EXPECT_EQ("scripted", info.getString());
    EXPECT_FALSE(info.hasError());
}

TEST_F(DecoderControlTest, ResumeRecordIsFetchedOnTheStopAndReplayedWithItsPosition)
{
    m_Script.hasResume = true;
    m_Script.resume.setMagic(0x51);
    m_Script.resume.setWord(1, 42500);
    startPlaying(m_A);
    control().decoderStop(true);
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    ResumeInfo resume;
    ASSERT_TRUE(control().getResumeInfo(resume));
    EXPECT_EQ(m_Script.resume, resume);
    control().decoderPlay(m_A, 1, mdec::DecoderJob::Replay, resume, 256);
    uint32_t position = 0, total = 0;
    control().getPosition(position, total);
    EXPECT_EQ(42u, position);
    EXPECT_EQ(0u, total);
    ASSERT_TRUE(harness().runUntil([&] { return commands().size() == 4; }));
    EXPECT_EQ(playOf("/media/a.mp3", 256, READ_TAG | mdec::DecoderJob::Replay), commands()[3]);
}

// The race rows: the track ends while the micro-mute is under way.
TEST_F(DecoderControlTest, TrackEndingDuringTheMicroMute)
{
    m_Script.playSteps = 30;
    startPlaying(m_A);
    control().decoderStop(false);
    ASSERT_TRUE(runUntilState(DecoderControl::MutingStopped));
    // The end is reported and the decoder is free; the completion returns
    // to Idle without a command.
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));
    control().decoderMicroMuteComplete();
    EXPECT_EQ(DecoderControl::Idle, control().getState());
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_GetResumeInfo"}), commands());
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, MUTE, END}), settledEvents());

    // With a new job waiting: nothing is reported, the new job starts on the
    // completion.
    harness().events().clear();
    m_Relay->clear();
    startPlaying(m_A);
    control().decoderStop(false);
    play(m_B);
    EXPECT_EQ(DecoderControl::MutingWantToPlay, control().getState());
    ASSERT_TRUE(runUntilState(DecoderControl::MutingStoppedWantToPlay));
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));
    control().decoderMicroMuteComplete();
    ASSERT_TRUE(harness().runUntil([&] { return commands().size() == 2; }));
    ASSERT_TRUE(runUntilState(DecoderControl::Playing));
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), playOf("/media/b.mp3")}), commands());
    // (b.mp3 may have ended by itself meanwhile.)
    std::vector<int32_t> events = settledEvents();
    events.resize(5);
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, MUTE, PLAYING, UNMUTE}), events);
}

TEST_F(DecoderControlTest, MuteAndStopChangesOfMind)
{
    // From Muting with a new job waiting (MutingWantToPlay).
    startPlaying(m_A);
    control().decoderStop(false);
    play(m_B);
    control().decoderStop(false);    // the waiting job is dropped
    EXPECT_EQ(DecoderControl::Muting, control().getState());
    control().decoderStop(false);    // already muting: no change
    EXPECT_EQ(DecoderControl::Muting, control().getState());
    play(m_B);
    control().decoderMicroMuteComplete();    // stop goes out, the new job waits
    EXPECT_EQ(DecoderControl::StoppingWantToPlay, control().getState());
    control().decoderStop(false);    // the new job is dropped again
    EXPECT_EQ(DecoderControl::Stopping, control().getState());
    control().decoderMicroMuteComplete();    // nothing
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_Stop"}), commands());
    EXPECT_EQ((std::vector<int32_t>{PLAYING, UNMUTE, MUTE}), settledEvents());
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));

    // A suppressed stop during the mute sends the stop at once.
    harness().events().clear();
    m_Relay->clear();
    startPlaying(m_A);
    control().decoderStop(false);
    control().decoderStop(true);
    EXPECT_EQ(DecoderControl::Stopping, control().getState());
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    EXPECT_EQ((Strings{playOf("/media/a.mp3"), "dc_Stop", "dc_GetResumeInfo"}), commands());
}

TEST_F(DecoderControlTest, LostMuteAnswerStopsAfterTheTimeout)
{
    startPlaying(m_A);
    auto asked = std::chrono::steady_clock::now();
    control().decoderStop(false);
    ASSERT_TRUE(runUntilState(DecoderControl::Idle, 3000));
    std::vector<RecordedCommand> c = m_Relay->timedCommands();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ("dc_Stop", c[1].text);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(c[1].when - asked).count();
    EXPECT_GE(waited, DecoderControl::MUTE_TIMEOUT_MS - 20);
    EXPECT_LT(waited, 2000);
    // The late answer changes nothing.
    control().decoderMicroMuteComplete();
    EXPECT_EQ(DecoderControl::Idle, control().getState());
    EXPECT_EQ(3u, commands().size());
}

TEST_F(DecoderControlTest, StopWhileWaitingForTheDecoderCancelsTheWait)
{
    // Another client holds the decoder.
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread other([&] {
        held = ipc::waitForSemaphore(m_Semaphore, 1000);
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ipc::releaseSemaphore(m_Semaphore);
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    play(m_A);
    EXPECT_EQ(DecoderControl::IdleWantToPlay, control().getState());
    EXPECT_TRUE(control().isBusy());
    control().decoderStop(false);
    EXPECT_EQ(DecoderControl::Idle, control().getState());
    release = true;
    other.join();
    harness().runFor(100);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ((std::vector<int32_t>{DecoderControl::ev_PlayCancelled}), settledEvents());
    EXPECT_TRUE(semaphoreIsFree(m_Semaphore));
}

// The grant races the cancel: it has fired (and, in the second round, been
// taken from the wait loop) before the stop. The hold goes back exactly
// once and the decoder stays free for others.
TEST_F(DecoderControlTest, CancelRacingTheGrant)
{
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "grant taken from the loop" : "grant fired");
        harness().events().clear();
        play(m_A);
        // The grant's completion waits for this thread's loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ipc::Transfer* grant = taken ? ipc::wait(1000) : nullptr;
        EXPECT_EQ(taken, grant != nullptr);
        control().decoderStop(true);
        if (grant != nullptr)
            harness().dispatch(grant);
        harness().runFor(100);
        EXPECT_EQ(DecoderControl::Idle, control().getState());
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ((std::vector<int32_t>{DecoderControl::ev_PlayCancelled}), settledEvents());
        EXPECT_TRUE(semaphoreIsFree(m_Semaphore));
    }
    // The control still plays afterwards.
    startPlaying(m_A);
}

TEST_F(DecoderControlTest, PositionAndLengthReachTheApplicationOnlyWhilePlaying)
{
    startPlaying(m_A);
    // Events of the job, injected on the decoder's connection.
    m_Relay->inject(mdec::makeDecoderEvent(mdec::ds_TotalTime, 200));
    m_Relay->inject(mdec::makeDecoderEvent(mdec::ds_PlayTime, 7));
    ASSERT_TRUE(harness().runUntil([&] { return harness().messages().size() == 2; }));
    control().decoderStop(false);
    m_Relay->inject(mdec::makeDecoderEvent(mdec::ds_PlayTime, 8));    // Muting: no message
    harness().runFor(200);
    control().decoderMicroMuteComplete();
    ASSERT_TRUE(runUntilState(DecoderControl::Idle));
    harness().runFor(100);
    ASSERT_EQ(2u, harness().messages().size());
    EXPECT_EQ(12, harness().messages()[0].kind);
    EXPECT_EQ(1, harness().messages()[0].index);
    EXPECT_EQ(200, harness().messages()[0].value);
    EXPECT_EQ(11, harness().messages()[1].kind);
    EXPECT_EQ(7, harness().messages()[1].value);
    uint32_t position = 0, total = 0;
    control().getPosition(position, total);
    EXPECT_EQ(7u, position);
    EXPECT_EQ(200u, total);
}

// Two controls, each on its own thread with its own wait loop, share the
// decoder: each round plays a job that ends by itself at once and either
// lets it end, stops it on ds_Playing, or stops it with a micro-mute. Every
// round must see exactly its own events: ds_Playing first, one end last.
TEST(DecoderControlSharing, TwoClientsAlternateWithoutSeeingEachOthersEvents)
{
    Script script;
    script.playSteps = 0;
    ScriptedFactory factory(script);
    qrn::media::decoder::test::RecordingAudioDevice device;
    std::vector<int16_t> pages(18432);
    mdec::AudioOut audioOut("test.audioout", &device, pages.data(), 18432);
    ipc::Object* decoderEnd = nullptr;
    ipc::Object* playerEnd = nullptr;
    ASSERT_TRUE(ipc::createConnectionPair(decoderEnd, playerEnd));
    mdec::Decoder decoder("qrn.media.decoder", &audioOut, &factory, decoderEnd, ipc::linkObject(decoderEnd));
    qrn::common::system::Thread thread("qrn.media.decoder", &decoder);
    thread.start();
    ipc::Object* mutex = ipc::createNestableSemaphore();
    ASSERT_TRUE(ipc::registerNamedObject(mdec::DECODER_MUTEX_NAME, mutex, ipc::rn_LocalOnly));
    ipc::Object* named = ipc::linkObject(playerEnd);
    ASSERT_TRUE(ipc::registerNamedObject(mdec::PLAYER_END_NAME, named, ipc::rn_LocalOnly));

    const int ROUNDS = 30;
    std::atomic<int> failures{0};
    std::atomic<int> rounds{0};
    auto client = [&](const std::string& name) {
        qrn::media::playlist::Directory root(nullptr, "/" + name, 1);
        auto* file = new qrn::media::playlist::File(&root, "x.mp3", 2, 1, 0);
        root.addChild(file);
        ControlHarness h(name, ipc::getNamedObject(mdec::PLAYER_END_NAME),
                         ipc::getNamedObject(mdec::DECODER_MUTEX_NAME));
        DecoderControl& c = h.control();
        for (int i = 0; i < ROUNDS; ++i) {
            h.events().clear();
            c.decoderPlay(file, 0, 0, ResumeInfo(), 256);
            bool stopped = false;
            bool ok = h.runUntil(
                [&] {
                    h.collect();
                    std::vector<int32_t>& e = h.events();
                    if (!stopped && !e.empty() && e.front() == PLAYING && i % 3 != 0 &&
                        c.getState() == DecoderControl::Playing) {
                        c.decoderStop(i % 3 == 1);
                        stopped = true;
                    }
                    if (!e.empty() && e.back() == MUTE)
                        c.decoderMicroMuteComplete();
                    return !e.empty() && e.back() >= 0 && e.back() <= 5 && c.getState() == DecoderControl::Idle;
                },
                10000);
            std::vector<int32_t> e = h.events();
            size_t ends = 0;
            for (int32_t v : e)
                ends += v >= 0 && v <= 5 ? 1 : 0;
            if (!ok || e.size() < 3 || e.size() > 4 || e[0] != PLAYING || e[1] != UNMUTE || ends != 1) {
                ++failures;
                std::string text;
                for (int32_t v : e)
                    text += std::to_string(v) + " ";
                ADD_FAILURE() << name << " round " << i << ": " << text;
                break;
            }
            ++rounds;
        }
    };
    std::thread a(client, "usb");
    std::thread b(client, "sd");
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2 * ROUNDS, rounds.load());
    EXPECT_EQ(2 * ROUNDS, script.players.load());
    // Nothing was left for a next client.
    int32_t event = 0;
    ipc::Transfer t;
    t.init(&event, sizeof event);
    EXPECT_FALSE(playerEnd->receive(t, 300));

    ipc::unregisterNamedObject(mdec::PLAYER_END_NAME);
    ipc::unlinkObject(named);
    ipc::unregisterNamedObject(mdec::DECODER_MUTEX_NAME);
    decoder.requestShutdown();
    thread.join();
    ipc::unlinkObject(mutex);
    ipc::unlinkObject(playerEnd);
    ipc::unlinkObject(decoderEnd);
}
