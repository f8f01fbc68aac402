// The stream player wired as the network task wires it (track changer over
// a pushed playlist, stream decoder control, the micro-mute answered at
// once), against a fake decoder peer that records every command: a
// deactivate and activate resume the same track where it stopped, a new
// track chosen while playing is stopped with the micro-mute and starts
// without resume information, and the end of a fast-forwarded track brings
// the speed back to normal before the next track starts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/network/FailureReporter.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/PlaylistEntry.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/StreamDecoderControl.h"
#include "app/media/network/StreamPlayer.h"
#include "app/media/network/StreamTrackChanger.h"
#include "app/media/network/StreamUrlGate.h"
#include "app/media/network/TaskRunner.h"
#include "common/ipc/Ipc.h"
#include "tests/app/media/network/FakeDecoderPeer.h"

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;
using namespace qrn::halden2::media::network;
using qrn::halden2::media::network::test::FakeDecoderPeer;
using Strings = std::vector<std::string>;

namespace {

const std::string TRACK_A = "http://10.0.0.5:8080/a.mp3";
const std::string TRACK_B = "http://10.0.0.5:8080/b.mp3";

class StreamPlayerStatesTest : public ::testing::Test,
                  private ServerListListener,
                  private StreamTrackChangerListener,
                  private StreamDecoderControlListener,
                  private StreamPlayerListener {
protected:
    StreamPlayerStatesTest()
        : m_Runner("rig.Worker"), m_Servers("rig.Servers", *this, m_Runner), m_Reporter(nullptr),
          m_Changer("rig.TC", m_Servers, m_Playlist, m_Runner, *this, m_Reporter, m_Gate), m_Control(*this, m_Gate),
          m_Player(m_Control, m_Changer, *this)
    {
        m_Connection = m_Peer.playerEnd();
        m_Control.attach(m_Connection, m_Semaphore);
        m_Runner.start();
        Playlist pushed;
        pushed.addNewEntry(new PlaylistEntry("", TRACK_A));
        pushed.addNewEntry(new PlaylistEntry("", TRACK_B));
        m_Playlist.merge(pushed);
    }
    ~StreamPlayerStatesTest() override
    {
        m_Runner.stop();
        ipc::unlinkObject(m_Connection);
        ipc::unlinkObject(m_Semaphore);
    }

    // The pushed entry (1 a, 2 b) becomes the track.
    void choose(int32_t entryId)
    {
        m_Changer.setPlaylistIndex(m_Context, entryId);
        ASSERT_TRUE(pumpUntil([&] { return m_Changer.getTrackState() == StreamTrackChanger::HasTrack; }));
    }
    // Active and playing track a: the decoder has its play command.
    void playA()
    {
        ASSERT_NO_FATAL_FAILURE(choose(1));
        m_Player.activate(m_Context);
        m_Player.play(m_Context, StreamPlayer::NORMAL_SPEED);
        ASSERT_TRUE(pumpUntil([&] { return m_Control.getState() == StreamDecoderControl::Playing; }));
        ASSERT_EQ(Strings{"dc_Play " + TRACK_A + " type=1 flags=2 speed=256"}, m_Peer.commands());
        m_Peer.clear();
    }
    // The decoder reports its stop (`flag`); until the control is idle again
    // or plays the next track.
    void decoderStops(uint32_t flag)
    {
        ASSERT_TRUE(m_Peer.event(mdec::ds_Stopped, flag));
        ASSERT_TRUE(pumpUntil([&] {
            const StreamDecoderControl::State state = m_Control.getState();
            return state == StreamDecoderControl::Idle || state == StreamDecoderControl::Playing;
        }));
    }

    // One turn of the task's wait loop; the micro-mute is confirmed at once,
    // as the application confirms it.
    void pump(uint32_t ms)
    {
        ipc::Transfer* t = ipc::wait(ms);
        if (t != nullptr && !m_Runner.check(m_Context, t))
            m_Control.check(m_Context, t);
        if (m_MuteAsked) {
            m_MuteAsked = false;
            m_Control.MMComplete(m_Context);
        }
    }
    bool pumpUntil(const std::function<bool()>& done, uint32_t ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump(10);
        }
        return true;
    }

    TaskContext m_Context;
    FakeDecoderPeer m_Peer;
    ipc::Object* m_Connection = nullptr;
    ipc::Object* m_Semaphore = ipc::createNestableSemaphore();
    TaskRunner m_Runner;
    ServerList m_Servers;
    Playlist m_Playlist;
    FailureReporter m_Reporter;
    StreamUrlGate m_Gate;
    StreamTrackChanger m_Changer;
    StreamDecoderControl m_Control;
    StreamPlayer m_Player;
    Strings m_Mutes;
    std::vector<int16_t> m_Speeds;

private:
    void serverContentChanged(TaskContext&, ServerInstance&) override {}
    void serverRemoved(TaskContext&, ServerInstance&) override {}
    void serverListChanged(TaskContext&) override {}
    void trackChanged(TaskContext& context, bool trackChosen) override { m_Player.onNewTrack(context, trackChosen); }
    void decoderStopped(TaskContext& context, int32_t flag) override { m_Player.decoderStopped(context, flag); }
    void microMuteRequest(TaskContext&, int32_t on) override
    {
        m_Mutes.push_back(std::to_string(on));
        m_MuteAsked = m_MuteAsked || on == 1;
    }
    void positionChanged(TaskContext&, uint32_t) override {}
    void playTimeChanged(TaskContext&, uint32_t) override {}
    void tagsAvailable(TaskContext&) override {}
    void bufferStateChanged(TaskContext&, int32_t) override {}
    void playingStarted(TaskContext& context) override { m_Player.playingStarted(context); }
    void audioStarved(TaskContext& context, bool starved) override { m_Player.audioStarved(context, starved); }
    void playerStateChanged(TaskContext&, int32_t) override {}
    void playerSpeedChanged(TaskContext&, int16_t speed) override { m_Speeds.push_back(speed); }

    bool m_MuteAsked = false;
};

}

// Another source takes over and gives the network back: the same track
// goes on from where it stopped (the decoder's resume record, flags 3).
TEST_F(StreamPlayerStatesTest, DeactivateThenActivateResumesTheSameTrack)
{
    ASSERT_NO_FATAL_FAILURE(playA());
    m_Player.deactivate(m_Context);
    m_Control.MMComplete(m_Context);
    EXPECT_EQ(StreamPlayer::InactivePlay, m_Player.getState());
    // Stopped without the micro-mute, the resume record asked for.
    EXPECT_EQ((Strings{"dc_Stop", "dc_GetResumeInfo"}), m_Peer.commands());
    EXPECT_TRUE(m_Mutes.empty());
    ASSERT_NO_FATAL_FAILURE(decoderStops(mdec::sf_Requested));
    m_Peer.clear();

    m_Player.activate(m_Context);
    EXPECT_EQ(StreamPlayer::ActivePlay, m_Player.getState());
    ASSERT_TRUE(pumpUntil([&] { return m_Control.getState() == StreamDecoderControl::Playing; }));
    EXPECT_EQ(Strings{"dc_Play " + TRACK_A + " type=1 flags=3 speed=256"}, m_Peer.commands());
}

// The user picks another entry while a track plays: the playing one stops
// behind the micro-mute, the new one starts from its beginning.
TEST_F(StreamPlayerStatesTest, NewTrackWhilePlayingStopsWithTheMuteAndStartsWithoutResume)
{
    ASSERT_NO_FATAL_FAILURE(playA());
    m_Changer.setPlaylistIndex(m_Context, 2);
    ASSERT_TRUE(pumpUntil([&] { return m_Peer.commands() == Strings{"dc_Stop"}; }));
    EXPECT_EQ(Strings{"1"}, m_Mutes);
    ASSERT_NO_FATAL_FAILURE(decoderStops(mdec::sf_Requested));
    ASSERT_TRUE(pumpUntil([&] { return m_Control.getState() == StreamDecoderControl::Playing; }));
    EXPECT_EQ((Strings{"dc_Stop", "dc_Play " + TRACK_B + " type=1 flags=2 speed=256"}), m_Peer.commands());
    EXPECT_EQ(StreamPlayer::ActivePlay, m_Player.getState());
}

// A track fast-forwarded to its end: the speed is normal again and the
// next track starts at it.
TEST_F(StreamPlayerStatesTest, EndOfAFastForwardedTrackResetsTheSpeed)
{
    ASSERT_NO_FATAL_FAILURE(playA());
    m_Player.setSpeed(m_Context, 512);
    EXPECT_EQ(512, m_Player.getSpeed());
    // The control tells the end after its settle time.
    ASSERT_TRUE(m_Peer.event(mdec::ds_Stopped, mdec::sf_EndOfTrack));
    auto speedsAndPlays = [&] {
        Strings seen;
        for (const std::string& command : m_Peer.commands())
            if (command.compare(0, 7, "dc_Play") == 0 || command.compare(0, 11, "dc_SetSpeed") == 0)
                seen.push_back(command);
        return seen;
    };
    ASSERT_TRUE(pumpUntil([&] { return speedsAndPlays().size() >= 2; }));
    EXPECT_EQ((Strings{"dc_SetSpeed 512", "dc_Play " + TRACK_B + " type=1 flags=2 speed=256"}), speedsAndPlays());
    EXPECT_EQ(StreamPlayer::NORMAL_SPEED, m_Player.getSpeed());
    EXPECT_EQ((std::vector<int16_t>{512, 256}), m_Speeds);
}

// Tracks that end as soon as their audio starts (a body cut short) are not
// fetched again and again: each entry of the pushed list is tried once,
// then the player stands stopped as failed; play tries again and clears it.
TEST_F(StreamPlayerStatesTest, TracksEndingAtOnceStopAfterOnePass)
{
    ASSERT_NO_FATAL_FAILURE(playA());
    // Its audio starts (the control unmutes), then it ends.
    const auto endAtOnce = [&] {
        m_Mutes.clear();
        ASSERT_TRUE(m_Peer.event(mdec::ds_Playing, 0));
        ASSERT_TRUE(pumpUntil([&] { return m_Mutes == Strings{"0"}; }));
        ASSERT_TRUE(m_Peer.event(mdec::ds_Stopped, mdec::sf_EndOfTrack));
    };
    const std::string playB = "dc_Play " + TRACK_B + " type=1 flags=2 speed=256";
    const auto plays = [&] {
        Strings seen;
        for (const std::string& command : m_Peer.commands())
            if (command.compare(0, 7, "dc_Play") == 0)
                seen.push_back(command);
        return seen;
    };
    ASSERT_NO_FATAL_FAILURE(endAtOnce());
    ASSERT_TRUE(pumpUntil([&] {
        return m_Control.getState() == StreamDecoderControl::Playing && plays() == Strings{playB};
    })) << ::testing::PrintToString(m_Peer.commands());
    m_Peer.clear();
    ASSERT_NO_FATAL_FAILURE(endAtOnce());
    ASSERT_TRUE(pumpUntil([&] { return m_Player.getState() == StreamPlayer::ActiveStop; }))
        << ::testing::PrintToString(m_Peer.commands());
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(plays().empty()) << ::testing::PrintToString(m_Peer.commands());
    EXPECT_TRUE(m_Player.hasFailed());

    // The advance after the second end had wrapped to the first entry.
    m_Player.play(m_Context, StreamPlayer::NORMAL_SPEED);
    EXPECT_FALSE(m_Player.hasFailed());
    ASSERT_TRUE(pumpUntil([&] { return plays() == Strings{"dc_Play " + TRACK_A + " type=1 flags=2 speed=256"}; }))
        << ::testing::PrintToString(m_Peer.commands());
}

// The audio flows from the decoder's start until it says the audio ran dry
// waiting for data, and again once it says it flows; the next track starts
// without the dry state of the last.
TEST_F(StreamPlayerStatesTest, AudioFlowsFromItsStartUntilItRunsDry)
{
    ASSERT_NO_FATAL_FAILURE(playA());
    EXPECT_FALSE(m_Player.isAudioFlowing()) << "not started";
    const auto event = [&](mdec::DecoderStatus status, uint32_t value) {
        ASSERT_TRUE(m_Peer.event(status, value));
        pump(2000);
    };
    event(mdec::ds_Playing, 0);
    EXPECT_TRUE(m_Player.isAudioFlowing());
    event(mdec::ds_Starved, 1);
    EXPECT_FALSE(m_Player.isAudioFlowing());
    EXPECT_TRUE(m_Player.hasAudioStarted());
    event(mdec::ds_Starved, 0);
    EXPECT_TRUE(m_Player.isAudioFlowing());
    event(mdec::ds_Starved, 1);
    m_Changer.setPlaylistIndex(m_Context, 2);
    ASSERT_TRUE(pumpUntil([&] { return m_Peer.commands() == Strings{"dc_Stop"}; }));
    ASSERT_NO_FATAL_FAILURE(decoderStops(mdec::sf_Requested));
    ASSERT_TRUE(pumpUntil([&] { return m_Control.getState() == StreamDecoderControl::Playing; }));
    event(mdec::ds_Playing, 0);
    EXPECT_TRUE(m_Player.isAudioFlowing());
}
