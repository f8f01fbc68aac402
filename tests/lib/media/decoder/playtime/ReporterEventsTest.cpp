// The read-ahead reporter and the play position as a client of the decoder
// sees them: a player on the real engine runs them on the decoder thread and
// the test client receives the status events they send.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/BufferStateReporter.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/FilePlayerFactory.h"
#include "lib/media/decoder/PlayTimeCounter.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/lib/media/decoder/RecordingAudioDevice.h"

using namespace qrn::media::decoder;
using qrn::media::decoder::test::DecoderTestClient;
using qrn::media::decoder::test::RecordingAudioDevice;

namespace {

using PlayBody = std::function<void(Decoder*)>;

// Runs the test's body as its play and ends the track.
class BodyPlayer : public FilePlayer {
public:
    explicit BodyPlayer(PlayBody body) : FilePlayer("test.bodyplayer"), m_Body(std::move(body)) {}
    int32_t open() override { return 0; }
    int32_t play(AudioOut*, Decoder* decoder) override
    {
        m_Body(decoder);
        return sf_EndOfTrack;
    }
    void stop() override {}
    void setSpeed(int32_t) override {}
    bool getResumeInfo(ResumeInfo*) override { return false; }
    void seek(int32_t, int32_t) override {}
    void getInfo(DecoderInfo*) override {}
    void setLanguage(std::string) override {}

private:
    PlayBody m_Body;
};

class BodyFactory : public FilePlayerFactory {
public:
    PlayBody body;
    std::unique_ptr<FilePlayerContainer> createFilePlayer(const DecoderJob&) override
    {
        return std::unique_ptr<FilePlayerContainer>(
            new FilePlayerContainer(std::unique_ptr<FilePlayer>(new BodyPlayer(body))));
    }
};

class ReporterEvents : public ::testing::Test {
protected:
    // The engine on its own thread, its command end linked to the client's.
    ReporterEvents()
        : m_AudioOut("test.audioout", &m_Device, m_Pages.data(), static_cast<uint32_t>(m_Pages.size())),
          m_Connected(qrn::common::ipc::createConnectionPair(m_DecoderEnd, m_PlayerEnd)),
          m_Decoder("qrn.media.decoder", &m_AudioOut, &m_Factory, m_DecoderEnd,
                    qrn::common::ipc::linkObject(m_DecoderEnd)),
          m_Thread("qrn.media.decoder", &m_Decoder),
          m_Client(m_PlayerEnd)
    {
        m_Thread.start();
    }

    ~ReporterEvents() override
    {
        m_Decoder.requestShutdown();
        m_Thread.join();
    }

    static void unlink(qrn::common::ipc::Object* end) { qrn::common::ipc::unlinkObject(end); }

    // The events of one play of `body`, ds_Stopped left out.
    std::vector<int32_t> eventsOf(PlayBody body, int16_t speed = SPEED_NORMAL)
    {
        m_Factory.body = std::move(body);
        EXPECT_TRUE(m_Connected);
        EXPECT_TRUE(m_Client.play(DecoderJob(0, DecoderJob::ft_MpegAudio, speed, "/x.mp3")));
        std::vector<int32_t> events = m_Client.eventsUntilStopped();
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), events.back());
        events.pop_back();
        return events;
    }

    BodyFactory m_Factory;
    RecordingAudioDevice m_Device;
    std::vector<int16_t> m_Pages = std::vector<int16_t>(18432);
    AudioOut m_AudioOut;
    qrn::common::ipc::Object* m_DecoderEnd = nullptr;
    qrn::common::ipc::Object* m_PlayerEnd = nullptr;
    // Unlinks both ends after the engine and the client are gone (members
    // are destroyed in reverse order).
    struct Ends {
        qrn::common::ipc::Object** decoder;
        qrn::common::ipc::Object** player;
        ~Ends()
        {
            unlink(*player);
            unlink(*decoder);
        }
    } m_Ends{&m_DecoderEnd, &m_PlayerEnd};
    bool m_Connected;
    Decoder m_Decoder;
    qrn::common::system::Thread m_Thread;
    DecoderTestClient m_Client;
};

// Lets the event sent last go out before the next one is queued (a queued
// event of the same class would be replaced).
void settle()
{
    qrn::common::dispatch::TransmissionController::waitForTransmission(100);
}

int32_t bufferState(uint32_t value) { return makeDecoderEvent(ds_BufferState, value); }
int32_t playTime(uint32_t value) { return makeDecoderEvent(ds_PlayTime, value); }

} // namespace

TEST_F(ReporterEvents, BufferStateHysteresis)
{
    std::vector<int32_t> events = eventsOf([](Decoder* d) {
        BufferStateReporter r(d);
        r.update(4999); // not above 4999: nothing
        settle();
        r.update(5000);
        settle();
        r.update(3000); // between the thresholds: nothing
        settle();
        r.update(2999);
        settle();
        r.forceGood();
        settle();
        r.forceGood();
        settle();
    });
    EXPECT_EQ((std::vector<int32_t>{bufferState(1), bufferState(0), bufferState(1)}), events);
}

TEST_F(ReporterEvents, PlayTimeReportsWholeSecondChanges)
{
    std::vector<int32_t> events = eventsOf([](Decoder* d) {
        PlayTimeCounter c(d);
        c.setPosition(0, 0, true);           // still 0: nothing
        settle();
        c.advance(44100 * 3 / 2, 44100, true); // 1.5 s
        settle();
        c.advance(22050, 44100, true);         // 2.0 s
        settle();
        c.advance(22050, 44100, false);        // 2.5 s, not reported
        settle();
        c.setPositionMs(7300, false);          // a jump without report
        settle();
        c.advance(44100, 44100, true);         // 8.3 s
        settle();
        c.moveBack(44100 * 20, 44100, true);   // below 0: stops at 0
        settle();
    });
    EXPECT_EQ((std::vector<int32_t>{playTime(1), playTime(2), playTime(8), playTime(0)}), events);
}

TEST_F(ReporterEvents, NoPlayTimeWhileRewinding)
{
    std::vector<int32_t> events = eventsOf(
        [](Decoder* d) {
            PlayTimeCounter c(d);
            c.setPositionMs(10000, true);
            c.advance(48000, 48000, true); // rewinding: the jumps alone are shown
        },
        -1024);
    EXPECT_EQ((std::vector<int32_t>{playTime(10)}), events);
}
