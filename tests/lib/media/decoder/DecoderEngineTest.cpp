// The decoder engine on the IPC layer, driven by a test client on the
// clients' end and a scripted player: the command tables of the idle, opening
// and playing states, the stop events, and two clients sharing the decoder
// through the ownership semaphore.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/lib/media/decoder/RecordingAudioDevice.h"
#include "tests/lib/media/decoder/ScriptedPlayer.h"

using namespace qrn::media::decoder;
using namespace qrn::media::decoder::test;
using qrn::common::ipc::Object;
using qrn::common::ipc::RpcBuffer;

namespace {

const int32_t STOPPED_REQUESTED = makeDecoderEvent(ds_Stopped, sf_Requested);
const int32_t STOPPED_ERROR = makeDecoderEvent(ds_Stopped, sf_Error);
const int32_t PLAYING = makeDecoderEvent(ds_Playing, 0);
const int32_t TAGS_CHANGED = makeDecoderEvent(ds_TagsChanged, 0);
const uint32_t QUIET_MS = 300;

DecoderJob job(int32_t fileType, int32_t flags = DecoderJob::ReadTag, int16_t speed = SPEED_NORMAL)
{
    return DecoderJob(flags, fileType, speed, "/media/test.mp3");
}

class DecoderEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qrn::common::ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd));
        m_AudioOut.reset(new AudioOut("test.audioout", &m_Device, m_Pages.data(), 18432));
        m_Decoder.reset(new Decoder("qrn.media.decoder", m_AudioOut.get(), &m_Factory, m_DecoderEnd,
                                    qrn::common::ipc::linkObject(m_DecoderEnd)));
        m_Thread.reset(new qrn::common::system::Thread("qrn.media.decoder", m_Decoder.get()));
        m_Thread->start();
        m_Client.reset(new DecoderTestClient(m_PlayerEnd));
    }

    void TearDown() override
    {
        m_Decoder->requestShutdown();
        m_Thread->join();
        m_Thread.reset();
        m_Decoder.reset();
        qrn::common::ipc::unlinkObject(m_PlayerEnd);
        qrn::common::ipc::unlinkObject(m_DecoderEnd);
    }

    // Starts a job of the scripted player and waits until it plays.
    void startPlaying(const DecoderJob& j)
    {
        ASSERT_TRUE(m_Client->play(j));
        ASSERT_TRUE(m_Script.playing.down(5000));
        ASSERT_EQ(PLAYING, m_Client->nextEvent());
    }

    void expectNoMoreEvents() { EXPECT_EQ(DecoderTestClient::NO_EVENT, m_Client->nextEvent(QUIET_MS)); }

    Script m_Script;
    ScriptedFactory m_Factory{m_Script};
    RecordingAudioDevice m_Device;
    std::vector<int16_t> m_Pages = std::vector<int16_t>(18432);
    std::unique_ptr<AudioOut> m_AudioOut;
    Object* m_DecoderEnd = nullptr;
    Object* m_PlayerEnd = nullptr;
    std::unique_ptr<Decoder> m_Decoder;
    std::unique_ptr<qrn::common::system::Thread> m_Thread;
    std::unique_ptr<DecoderTestClient> m_Client;
};

}

TEST_F(DecoderEngineTest, StopWhileIdleAnswersWithOneRequestedStop)
{
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    expectNoMoreEvents();
}

TEST_F(DecoderEngineTest, FileTypeWithoutPlayerEndsWithOneError)
{
    ASSERT_TRUE(m_Client->play(job(3)));
    EXPECT_EQ(STOPPED_ERROR, m_Client->nextEvent());
    expectNoMoreEvents();
    EXPECT_TRUE(m_Script.contains("create:3"));
    EXPECT_EQ(0, m_Script.players.load());

    // A play command cut after its id reads as file type 0: no player either.
    ASSERT_TRUE(m_Client->send(dc_Play));
    EXPECT_EQ(STOPPED_ERROR, m_Client->nextEvent());
    expectNoMoreEvents();
    EXPECT_TRUE(m_Script.contains("create:0"));
}

TEST_F(DecoderEngineTest, IdleCommands)
{
    // Nothing known yet: no resume record; tags and info cleared records.
    EXPECT_EQ(0u, m_Client->call(dc_GetResumeInfo).getSize());
    RpcBuffer tags = m_Client->call(dc_GetTags);
    qrn::media::demux::TrackMetadata md;
    md.deserialize(tags);
    EXPECT_EQ(qrn::media::demux::TrackMetadata(), md);
    RpcBuffer info = m_Client->call(dc_GetInfo);
    DecoderInfo di;
    EXPECT_TRUE(di.deserialize(info));
    EXPECT_EQ(0, di.m_SampleRate);
    // Command 4, ids above 8 and a seek are refused; a speed is forgotten.
    EXPECT_EQ(0u, m_Client->call(4).getSize());
    EXPECT_EQ(0u, m_Client->call(9).getSize());
    EXPECT_EQ(0u, m_Client->call(-1).getSize());
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {0}));
    ASSERT_TRUE(m_Client->send(dc_Seek, {5, 0}));
    // The language given while idle reaches the next job's player at opening.
    ASSERT_TRUE(m_Client->setLanguage("fr_FR"));
    startPlaying(job(1));
    EXPECT_TRUE(m_Script.contains("lang:fr_FR"));
    EXPECT_TRUE(m_Script.contains("speed=256"));
    EXPECT_FALSE(m_Script.contains("seek:5:0"));
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
}

TEST_F(DecoderEngineTest, CommandsWhileOpeningReachThePlayerAfterwards)
{
    m_Script.holdOpen = true;
    DecoderJob j = job(1, DecoderJob::Replay | DecoderJob::ReadTag);
    j.m_ResumeInfo.setMagic(0x4d504547);
    j.m_ResumeInfo.set64(0, 123456789012ull);
    ASSERT_TRUE(m_Client->play(j));
    ASSERT_TRUE(m_Script.created.down(5000));

    // While opening: the job's own resume record; no tags, no info.
    RpcBuffer resumeReply = m_Client->call(dc_GetResumeInfo);
    ResumeInfo resume;
    EXPECT_TRUE(resume.readReply(resumeReply));
    EXPECT_EQ(j.m_ResumeInfo, resume);
    EXPECT_EQ(0u, m_Client->call(dc_GetTags).getSize());
    EXPECT_EQ(0u, m_Client->call(dc_GetInfo).getSize());
    EXPECT_EQ(0u, m_Client->call(4).getSize());

    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {128}));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {256}));
    ASSERT_TRUE(m_Client->send(dc_Seek, {12, 500}));
    ASSERT_TRUE(m_Client->setLanguage("de_DE"));
    // A second play while opening is refused.
    ASSERT_TRUE(m_Client->play(job(1)));
    m_Script.openGate.up();

    ASSERT_TRUE(m_Script.playing.down(5000));
    EXPECT_EQ(PLAYING, m_Client->nextEvent());
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    expectNoMoreEvents();

    std::vector<std::string> expected = {"create:1", "created@Media_Worker", "lang:", "open@Media_Worker",
                                         "seek:12:500", "lang:de_DE", "play@qrn.media.decoder",
                                         "speed=256", "getResumeInfo", "stop", "deleted"};
    EXPECT_EQ(expected, m_Script.journal());
    EXPECT_EQ(1, m_Script.players.load());
}

TEST_F(DecoderEngineTest, SpeedChangedWhileOpeningIsAppliedBeforePlay)
{
    m_Script.holdOpen = true;
    ASSERT_TRUE(m_Client->play(job(1)));
    ASSERT_TRUE(m_Script.created.down(5000));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {0x10200})); // low 16 bits: 512
    m_Script.openGate.up();
    ASSERT_TRUE(m_Script.playing.down(5000));
    ASSERT_TRUE(m_Client->send(dc_Stop));
    m_Client->eventsUntilStopped();
    EXPECT_TRUE(m_Script.contains("setSpeed:512"));
    EXPECT_TRUE(m_Script.contains("speed=512"));
}

TEST_F(DecoderEngineTest, FailedOpeningGetsNothingOfWhatArrivedMeanwhile)
{
    m_Script.holdOpen = true;
    m_Script.openResult = sf_Protected;
    ASSERT_TRUE(m_Client->play(job(1)));
    ASSERT_TRUE(m_Script.created.down(5000));
    ASSERT_TRUE(m_Client->send(dc_Seek, {30, 0}));
    ASSERT_TRUE(m_Client->setLanguage("it_IT"));
    m_Script.openGate.up();
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_Protected), m_Client->nextEvent());
    expectNoMoreEvents();
    std::vector<std::string> expected = {"create:1", "created@Media_Worker", "lang:",
                                         "open@Media_Worker", "deleted"};
    EXPECT_EQ(expected, m_Script.journal());
}

TEST_F(DecoderEngineTest, StopWhileOpeningEndsWithoutPlaying)
{
    m_Script.holdOpen = true;
    ASSERT_TRUE(m_Client->play(job(1)));
    ASSERT_TRUE(m_Script.created.down(5000));
    ASSERT_TRUE(m_Client->send(dc_Stop));
    m_Script.openGate.up();
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    expectNoMoreEvents();
    EXPECT_TRUE(m_Script.contains("deleted"));
    EXPECT_FALSE(m_Script.contains("play@qrn.media.decoder"));
    EXPECT_FALSE(m_Script.contains("stop"));
}

TEST_F(DecoderEngineTest, ExceptionWhileOpeningIsAnError)
{
    m_Script.openThrows = true;
    ASSERT_TRUE(m_Client->play(job(1)));
    EXPECT_EQ(STOPPED_ERROR, m_Client->nextEvent());
    expectNoMoreEvents();
    // The next job still runs.
    m_Script.openThrows = false;
    startPlaying(job(1));
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
}

TEST_F(DecoderEngineTest, CommandsWhilePlaying)
{
    m_Script.sendTags = true;
    m_Script.hasResume = true;
    m_Script.resume.setMagic(77);
    m_Script.holdAfterStop = true;
    startPlaying(job(1));
    EXPECT_EQ(TAGS_CHANGED, m_Client->nextEvent());

    RpcBuffer tags = m_Client->call(dc_GetTags);
    qrn::media::demux::TrackMetadata md;
    md.deserialize(tags);
    EXPECT_EQ("Scripted", md.getTitle());
    EXPECT_EQ(3, md.getTrackNumber());

    RpcBuffer infoReply = m_Client->call(dc_GetInfo);
    DecoderInfo info;
    ASSERT_TRUE(info.deserialize(infoReply));
    EXPECT_EQ(128000, info.m_BitRate);
    EXPECT_STREQ("scripted", info.getCodec());

    RpcBuffer resumeReply = m_Client->call(dc_GetResumeInfo);
    ResumeInfo resume;
    ASSERT_TRUE(resume.readReply(resumeReply));
    EXPECT_EQ(77, resume.getMagic());

    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {512}));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {512}));
    ASSERT_TRUE(m_Client->send(dc_Seek, {40, 250}));
    ASSERT_TRUE(m_Client->setLanguage(""));
    ASSERT_TRUE(m_Client->setLanguage("sv_SE"));
    ASSERT_TRUE(m_Client->play(job(1)));
    EXPECT_EQ(0u, m_Client->call(4).getSize());

    // Stop: the resume record is taken first; then speed, seek and info no
    // longer reach the player, which plays on until its gate opens.
    ASSERT_TRUE(m_Client->send(dc_Stop));
    ASSERT_TRUE(m_Client->send(dc_Stop));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {-256}));
    ASSERT_TRUE(m_Client->send(dc_Seek, {1, 0}));
    RpcBuffer lastInfo = m_Client->call(dc_GetInfo);
    ASSERT_TRUE(info.deserialize(lastInfo));
    EXPECT_EQ(44100, info.m_SampleRate);
    m_Script.endGate.up();
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    expectNoMoreEvents();

    std::vector<std::string> expected = {
        "create:1", "created@Media_Worker", "lang:", "open@Media_Worker", "play@qrn.media.decoder",
        "speed=256", "getInfo", "getResumeInfo", "setSpeed:512", "speed=512", "seek:40:250",
        "speed=256", "lang:sv_SE", "getResumeInfo", "stop", "deleted"};
    EXPECT_EQ(expected, m_Script.journal());
    EXPECT_EQ(1, m_Script.players.load());

    // Idle again: the record taken at the stop, the tags and info of the job.
    RpcBuffer idleResume = m_Client->call(dc_GetResumeInfo);
    ASSERT_TRUE(resume.readReply(idleResume));
    EXPECT_EQ(77, resume.getMagic());
    RpcBuffer idleTags = m_Client->call(dc_GetTags);
    md.deserialize(idleTags);
    EXPECT_EQ("Scripted", md.getTitle());
}

TEST_F(DecoderEngineTest, PlayEndingByItselfThenStopGivesTwoStops)
{
    m_Script.playSteps = 3;
    m_Script.playResult = sf_EndOfTrack;
    ASSERT_TRUE(m_Client->play(job(1)));
    EXPECT_EQ(PLAYING, m_Client->nextEvent());
    EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), m_Client->nextEvent());
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    expectNoMoreEvents();
    // Nothing was asked of the player, so nothing is held for resuming.
    EXPECT_EQ(0u, m_Client->call(dc_GetResumeInfo).getSize());
}

// Two clients share the decoder through "qrn.media.decoder.mutex". Each job
// ends by itself at once; on every other round the client sends dc_Stop on
// seeing ds_Playing, which reaches a decoder that is already idle or about to
// be. The client then waits for the ds_Stopped(sf_Requested) that answers its
// stop before it gives the semaphore back, so the other client never sees a
// stop event of the first one: its first event is always its own ds_Playing.
TEST_F(DecoderEngineTest, TwoClientsNeverSeeEachOthersStop)
{
    Object* mutex = qrn::common::ipc::createNestableSemaphore();
    ASSERT_TRUE(qrn::common::ipc::registerNamedObject(DECODER_MUTEX_NAME, mutex, qrn::common::ipc::rn_LocalOnly));
    m_Script.playSteps = 0;

    std::atomic<int> failures{0};
    auto client = [&](int rounds) {
        Object* semaphore = qrn::common::ipc::getNamedObject(DECODER_MUTEX_NAME);
        DecoderTestClient c(m_PlayerEnd);
        for (int i = 0; i < rounds; ++i) {
            if (!qrn::common::ipc::waitForSemaphore(semaphore, 10000)) {
                ++failures;
                break;
            }
            c.play(job(1));
            if (c.nextEvent() != PLAYING)
                ++failures;
            bool stopSent = i % 2 == 0;
            if (stopSent)
                c.send(dc_Stop);
            // Own events until the stop that ends the job and, when a stop
            // was sent, the one that answers it.
            bool ended = false;
            bool answered = false;
            while (!ended || (stopSent && !answered)) {
                int32_t e = c.nextEvent();
                if (e == DecoderTestClient::NO_EVENT) {
                    ++failures;
                    break;
                }
                if (decoderEventClass(e) == ds_Stopped) {
                    ended = true;
                    answered = answered || e == STOPPED_REQUESTED;
                }
            }
            c.call(dc_GetResumeInfo);
            qrn::common::ipc::releaseSemaphore(semaphore);
        }
        qrn::common::ipc::unlinkObject(semaphore);
    };
    std::thread a(client, 20);
    std::thread b(client, 20);
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    expectNoMoreEvents();
    EXPECT_EQ(40, m_Script.players.load());
    qrn::common::ipc::unregisterNamedObject(DECODER_MUTEX_NAME);
    qrn::common::ipc::unlinkObject(mutex);
}

TEST_F(DecoderEngineTest, ShutdownStopsAPlayThatWouldNeverEnd)
{
    // A play that only a stop ends (as a paused file does): the shutdown
    // stops it, the client gets the requested stop, and run returns.
    startPlaying(job(1));
    m_Decoder->requestShutdown();
    m_Thread->join();
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    EXPECT_TRUE(m_Script.contains("stop"));
    EXPECT_TRUE(m_Script.contains("deleted"));
}

TEST_F(DecoderEngineTest, ShutdownWhileOpeningPlaysNothing)
{
    m_Script.holdOpen = true;
    ASSERT_TRUE(m_Client->play(job(1)));
    ASSERT_TRUE(m_Script.created.down(5000));
    m_Decoder->requestShutdown();
    m_Script.openGate.up();
    m_Thread->join();
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
    EXPECT_FALSE(m_Script.contains("play@qrn.media.decoder"));
}

// While a job opens, each look that finds new answers to its network reads
// sends one ds_ReadProgress; without new answers nothing is sent.
TEST_F(DecoderEngineTest, AnsweredReadsOfAnOpeningAreReported)
{
    const int32_t progress = makeDecoderEvent(ds_ReadProgress, 0);
    m_Script.holdOpen = true;
    ASSERT_TRUE(m_Client->play(job(1)));
    ASSERT_TRUE(m_Script.created.down(5000));
    expectNoMoreEvents();
    m_Script.readAnswers += 3;
    EXPECT_EQ(progress, m_Client->nextEvent(2000));
    expectNoMoreEvents();
    m_Script.readAnswers += 1;
    EXPECT_EQ(progress, m_Client->nextEvent(2000));
    m_Script.openGate.up();
    ASSERT_TRUE(m_Script.playing.down(5000));
    EXPECT_EQ(PLAYING, m_Client->nextEvent());
    // Playing, answers are no news.
    m_Script.writeAudio = true;
    m_Script.readAnswers += 1;
    expectNoMoreEvents();
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
}

// A play whose audio stops reaching the output while it is not paused is
// reported starved once the silence lasted STARVED_AFTER_MS, and flowing as
// soon as audio comes again; the silence of a pause is no starvation, and
// the wait counts afresh when the play goes on.
TEST_F(DecoderEngineTest, APlayWhoseAudioRunsDryIsReportedStarvedUntilItFlowsAgain)
{
    const auto starvedAfter = std::chrono::milliseconds(DataFlowReporter::STARVED_AFTER_MS);
    m_Script.writeAudio = true;
    startPlaying(job(1));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {SPEED_PAUSE}));
    m_Script.writeAudio = false;
    EXPECT_EQ(DecoderTestClient::NO_EVENT, m_Client->nextEvent(DataFlowReporter::STARVED_AFTER_MS + 400));
    ASSERT_TRUE(m_Client->send(dc_SetSpeed, {SPEED_NORMAL}));
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_EQ(makeDecoderEvent(ds_Starved, 1), m_Client->nextEvent(DataFlowReporter::STARVED_AFTER_MS + 2000));
    // The pause's last look (at most LOOK_MS before the resume) is where
    // the wait began again.
    EXPECT_GE(std::chrono::steady_clock::now() - resumed,
              starvedAfter - std::chrono::milliseconds(DataFlowReporter::LOOK_MS + 100));
    expectNoMoreEvents();
    m_Script.writeAudio = true;
    EXPECT_EQ(makeDecoderEvent(ds_Starved, 0), m_Client->nextEvent(2000));
    expectNoMoreEvents();
    ASSERT_TRUE(m_Client->send(dc_Stop));
    EXPECT_EQ(STOPPED_REQUESTED, m_Client->nextEvent());
}
