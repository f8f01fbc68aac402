// The device-message switch on task doubles: what each kind does to the
// medium records, which queries go to the source and in what order, and what
// the player, browsers, last-state memory, speech handler, network services
// and the audio side are told. Messages are handed to the switch on the test
// thread (the main thread's part), so the doubles' answers are there when
// it returns.
#include <gtest/gtest.h>

#include "app/media/app/EntryDetailHandler.h"
#include "app/media/filebrowser/FileBrowserImpl.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaBrowserImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/RadioTaggingImpl.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/upnp/UpnpBrowserImpl.h"
#include "app/media/upnp/UpnpPlayerImpl.h"
#include "tests/app/media/app/AppFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using Strings = std::vector<std::string>;
using qrn::halden2::media::common::Message;

namespace {

class DeviceMessageTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        makeTasks();
        makeApp();
        // The audio source sent by the set-up is out of the way.
        m_Audio.awaitLines(1);
        clearAllCalls();
    }

    void deliver(const std::string& device, const Message& message)
    {
        m_App->handleMessage(*m_App->getDeviceConnection(tools::FakeTask::deviceId(device)), message);
    }

    MediumState& record(int32_t device, int32_t medium) { return *m_App->getMediumState(device, medium); }

    // A medium that is there and plays files.
    MediumState& fileMedium(int32_t device, int32_t medium)
    {
        MediumState& state = record(device, medium);
        state.setMediumType(6, true);
        state.m_PlayState = 3;
        return state;
    }

    // The scripted answers of a source that reports a medium.
    void scriptMedium(const std::string& device)
    {
        ipc::RpcBuffer path(64);
        path.storeString("/media/" + device);
        task(device).answer(102, path);
        ipc::RpcBuffer position(16);
        position.storeInt64(0x100000005LL);
        position.storeInt(7);
        position.storeInt(200);
        task(device).answer(105, position);
        ipc::RpcBuffer id(64);
        id.storeString(device + "-ID");
        task(device).answer(103, id);
        ipc::RpcBuffer name(64);
        name.storeString(device + " name");
        task(device).answer(104, name);
        ipc::RpcBuffer modes(8);
        modes.storeInt(0x1f);
        modes.storeInt(3);
        task(device).answer(106, modes);
        task(device).answerInt(109, cm_RepeatFolder);
    }

    static std::string command(int32_t id, int32_t medium)
    {
        ipc::RpcBuffer buffer(8);
        buffer.storeInt(id);
        buffer.storeInt(medium);
        return tools::CommandPrinter::print(buffer.getData(), buffer.getSize());
    }

    // The queries of an announced medium, in order.
    static Strings mediumQueries(int32_t medium, bool playMode)
    {
        Strings out;
        for (int32_t id : {102, 105, 103, 104, 106}) {
            out.push_back(command(id, medium));
        }
        if (playMode) {
            out.push_back(command(109, medium));
        }
        out.push_back(command(113, medium));
        return out;
    }

    void clearAllCalls()
    {
        m_Calls.player.clear();
        m_Calls.lsm.clear();
        m_Calls.mediaBase.clear();
        m_Calls.speech.clear();
        for (int i = 0; i < MediaApplication::BROWSER_COUNT; ++i) {
            m_Calls.browsers[i].clear();
        }
        m_Com.clear();
        m_Audio.clear();
    }
};

}

TEST_F(DeviceMessageTest, InsertedAsksTheMediumInOrderAndFillsItsRecord)
{
    // Card 1 has a last-state slot, which brings the play mode; Bluetooth has none.
    struct Case {
        const char* device;
        int32_t id;
        const char* logName;
        bool asksPlayMode;
    };
    for (const Case& c : {Case{"sd1", 3, "Card1", false}, Case{"bt", 5, "Bluetooth", true}}) {
        SCOPED_TRACE(c.device);
        scriptMedium(c.device);
        clearAllCalls();
        deliver(c.device, {2, 0, 1, 3});
        EXPECT_EQ(mediumQueries(0, c.asksPlayMode), printed(c.device));
        const MediumState& medium = record(c.id, 0);
        EXPECT_EQ(6, medium.m_MediumType);
        EXPECT_TRUE(medium.isReady());
        EXPECT_EQ("/media/" + std::string(c.device), medium.m_Path);
        EXPECT_EQ(0x100000005LL, medium.m_EntryId);
        EXPECT_EQ(7, medium.m_Position);
        EXPECT_EQ(200, medium.m_TrackLength);
        EXPECT_EQ(std::string(c.device) + "-ID", medium.m_Identifier);
        EXPECT_EQ(std::string(c.device) + " name", medium.m_Name);
        EXPECT_EQ(0x1f, medium.m_Modes);
        EXPECT_EQ(3, medium.m_Capabilities);
        EXPECT_EQ(4, medium.m_PlayState);
        EXPECT_EQ(c.asksPlayMode ? cm_RepeatFolder : 0, medium.m_PlayMode);
        EXPECT_FALSE(medium.m_HasChapters);
        EXPECT_EQ(1u, countLines(std::string(c.logName) + ".0 -> Inserted"));
        EXPECT_EQ(Strings({"mediumChanged(" + std::to_string(c.id) + ", 0)", "mediumUpdated"}),
                  m_Calls.lsm.calls());
        EXPECT_EQ(Strings{"sendMediaList"}, m_Calls.mediaBase.calls());
        EXPECT_EQ(Strings{"announceAll"}, m_Calls.speech.calls());
        // Not the active medium: the player hears nothing.
        EXPECT_TRUE(m_Calls.player.calls().empty());
    }
    EXPECT_EQ(2u, countLines("  Track $100000005"));
    EXPECT_EQ(1u, countLines(std::string("  Mode ") + playModeName(playModeFromDevice(cm_RepeatFolder))));
}

TEST_F(DeviceMessageTest, AnActiveMediumIsReportedToThePlayerAndLeavesStoppedNoFiles)
{
    scriptMedium("usb1");
    MediumState& medium = fileMedium(6, 0);
    medium.m_PlayState = 11;
    m_App->setActiveMedium(6, 0);
    m_App->getPlayer().setPositionReporting(true);
    clearAllCalls();
    deliver("usb1", {2, 0, 1, 3});
    // It was playable before: its play state is not reset to stopped.
    EXPECT_EQ(1, medium.m_PlayState);
    EXPECT_EQ(Strings({"sendCapabilities", "sendPlaybackModeList", "sendPlaybackMode", "sendPlaybackState",
                       "sendPlayPosition"}),
              m_Calls.player.calls());
}

TEST_F(DeviceMessageTest, AKnownMediumWithALastStateSlotWaitsForItsRestore)
{
    // (device, medium flag new, usable afterwards): an old card has a slot,
    // an old Bluetooth medium has none.
    deliver("sd1", {2, 0, 0, 3});
    EXPECT_EQ(MediumState::pr_Known, record(3, 0).m_Presence);
    deliver("bt", {2, 0, 0, 3});
    EXPECT_TRUE(record(5, 0).isReady());
    deliver("sd2", {2, 0, 1, 3});
    EXPECT_TRUE(record(4, 0).isReady());
}

TEST_F(DeviceMessageTest, NinetyNineAsksTheTypeOfEveryMediumUpToTheGivenOne)
{
    task("usb1").answerInt(108, 3);
    deliver("usb1", {2, 1, 1, 99});
    Strings expected = {command(108, 0)};
    for (const std::string& query : mediumQueries(0, false)) {
        expected.push_back(query);
    }
    expected.push_back(command(108, 1));
    for (const std::string& query : mediumQueries(1, false)) {
        expected.push_back(query);
    }
    EXPECT_EQ(expected, printed("usb1"));
    EXPECT_EQ(6, record(6, 0).m_MediumType);
    EXPECT_EQ(6, record(6, 1).m_MediumType);
    EXPECT_EQ(Strings({"mediumChanged(6, 0)", "mediumChanged(6, 1)", "mediumUpdated"}), m_Calls.lsm.calls());
}

TEST_F(DeviceMessageTest, TheSourceTypeMapsByDevice)
{
    struct Case {
        const char* device;
        int32_t id;
        int32_t sourceType;
        int32_t type;
    };
    for (const Case& c : {Case{"bt", 5, 4, 9}, Case{"bt", 5, 5, 16}, Case{"net", 8, 5, 17}, Case{"sd1", 3, 3, 6},
                          Case{"cd", 1, 3, 4}, Case{"aux", 2, 2, 4}}) {
        deliver(c.device, {2, 0, 1, c.sourceType});
        EXPECT_EQ(c.type, record(c.id, 0).m_MediumType) << c.device << " " << c.sourceType;
    }
    // A type that is not playable asks nothing.
    task("sd2").clearCommands();
    deliver("sd2", {2, 0, 1, 0});
    EXPECT_EQ(12, record(4, 0).m_MediumType);
    EXPECT_TRUE(printed("sd2").empty());
}

TEST_F(DeviceMessageTest, CheckingMarksNewAndOldMediaAndAUsbMediumAfterAPowerShortage)
{
    record(3, 0).m_Path = "/old";
    record(3, 0).m_Status = 0x20000;
    deliver("sd1", {1, 0, 1, 0});
    EXPECT_EQ(2, record(3, 0).m_MediumType);
    EXPECT_EQ(MediumState::pr_Changed, record(3, 0).m_Presence);
    EXPECT_EQ("", record(3, 0).m_Path);
    EXPECT_EQ(0u, record(3, 0).m_Status);
    deliver("sd2", {1, 0, 0, 0});
    EXPECT_EQ(3, record(4, 0).m_MediumType);
    EXPECT_EQ(MediumState::pr_Examined, record(4, 0).m_Presence);
    EXPECT_EQ(0u, countLines("Treating Card1 as old after power shortage."));

    // A USB medium that went away in a power down counts as old though new.
    deliver("usb1", {1, 0, 1, 0});
    EXPECT_EQ(3, record(6, 0).m_MediumType);
    EXPECT_EQ(1u, countLines("Treating USB1 as old after power shortage."));
    // One that went away in normal operation is new.
    record(7, 0).m_EjectedInPowerDown = false;
    deliver("usb2", {1, 0, 1, 0});
    EXPECT_EQ(2, record(7, 0).m_MediumType);
    EXPECT_EQ(Strings({"mediumChanged(3, 0)", "mediumChanged(4, 0)", "mediumChanged(6, 0)", "mediumChanged(7, 0)"}),
              m_Calls.lsm.calls());
}

TEST_F(DeviceMessageTest, TracksOfTheActiveMediumAndOfAnotherOne)
{
    fileMedium(6, 0);
    fileMedium(7, 0);
    m_App->setActiveMedium(6, 0);
    m_App->getPlayer().setPositionReporting(true);
    clearAllCalls();
    deliver("usb1", {10, 0, 5, 1});
    EXPECT_EQ(0x100000005LL, record(6, 0).m_EntryId);
    EXPECT_EQ(Strings({"clearTrackInfo", "signOffRequestedTrack", "sendPlaybackFolder"}), m_Calls.player.calls());
    EXPECT_EQ(Strings{"trackChanged"}, m_Calls.lsm.calls());
    EXPECT_EQ(1u, countLines("USB1.0 -> Track $100000005"));

    // USB2's tracks while USB1 plays: its record follows, its connection
    // goes Crazy on the third.
    for (int32_t i = 1; i <= 3; ++i) {
        deliver("usb2", {10, 0, i, 0});
        EXPECT_EQ(i, record(7, 0).m_EntryId);
        EXPECT_EQ(i, m_App->getDeviceConnection(7)->getForeignCount());
    }
    EXPECT_EQ(ch_Crazy, m_App->getDeviceConnection(7)->getHealth());
    EXPECT_EQ(Strings{"trackChanged"}, m_Calls.lsm.calls());

    // Positions and lengths; an active one takes a foreign count back.
    deliver("usb2", {11, 0, 42, 0});
    EXPECT_EQ(42, record(7, 0).m_Position);
    deliver("usb1", {12, 0, 300, 0});
    EXPECT_EQ(300, record(6, 0).m_TrackLength);
    deliver("usb1", {11, 0, 17, 0});
    EXPECT_EQ(17, record(6, 0).m_Position);
    EXPECT_EQ(Strings({"trackChanged", "playStatusChanged", "playStatusChanged"}), m_Calls.lsm.calls());
}

TEST_F(DeviceMessageTest, PlayStateModeChapterAndReadinessOfTheActiveMedium)
{
    MediumState& medium = fileMedium(6, 0);
    m_App->setActiveMedium(6, 0);
    clearAllCalls();
    deliver("usb1", {14, 0, 0, 0});
    EXPECT_EQ(5, medium.m_PlayState);
    deliver("usb1", {14, 0, 1, 0});
    EXPECT_EQ(3, medium.m_PlayState);
    deliver("usb1", {15, 0, cm_MixFolder, 0});
    EXPECT_EQ(cm_MixFolder, medium.m_PlayMode);
    // Another medium's play mode is kept without a word to the player.
    deliver("usb1", {15, 1, cm_RepeatTrack, 0});
    EXPECT_EQ(cm_RepeatTrack, record(6, 1).m_PlayMode);
    ipc::RpcBuffer chapters(16);
    for (int32_t value : {3, 1, 60, 120}) {
        chapters.storeInt(value);
    }
    task("usb1").answer(113, chapters);
    deliver("usb1", {16, 0, 1, 0});
    EXPECT_TRUE(medium.m_HasChapters);
    EXPECT_EQ(60, medium.m_ChapterStart);
    // The player waits while the activated medium is not ready (state 2).
    medium.m_PlayState = 2;
    m_App->getPlayer().setWaitingForReady(true);
    deliver("usb1", {18, 0, 0, 0});
    EXPECT_EQ(1, medium.m_PlayState);
    deliver("usb1", {18, 0, 0, 0});
    deliver("usb1", {17, 0, 9, 0});
    // The first refresh after activation sends the whole status, the next
    // one the state; the player's own steps show up in between.
    EXPECT_EQ(Strings({"refreshStatus", "sendPlaybackFolder", "sendPlayPosition", "sendPlaybackState",
                       "refreshStatus", "sendPlaybackState", "sendPlaybackMode", "resetPlayPosition",
                       "clearTrackInfo", "sendPlayPosition", "markReady", "sendPlaybackState", "processTrackInfo",
                       "processTrackInfo", "sendPlaybackFolder", "sendPositionReset(9)"}),
              m_Calls.player.calls());
    EXPECT_EQ(1u, countLines("Medium finished initializing"));
}

TEST_F(DeviceMessageTest, DatabaseAvailabilityBitsAndTheSwitchBackToTheFolderTree)
{
    MediumState& medium = fileMedium(3, 0);
    medium.m_EntryId = 5;
    clearAllCalls();
    deliver("sd1", {23, 0, 3, 77});
    const uint32_t ready = MediumState::ST_DB_AVAILABLE | MediumState::ST_DB_READY2 | MediumState::ST_DB_READY;
    EXPECT_EQ(ready, medium.m_Status & ready);
    EXPECT_EQ(77, medium.m_DbState2);
    deliver("sd1", {23, 0, 1, 0});
    EXPECT_EQ(MediumState::ST_DB_AVAILABLE, medium.m_Status & ready);
    for (int i = 0; i < MediaApplication::BROWSER_COUNT; ++i) {
        EXPECT_EQ(Strings(2, "handleDatabaseChanged(3, 0, 1)"), m_Calls.browsers[i].calls()) << i;
    }
    EXPECT_TRUE(printed("sd1").empty());

    // Without the database the source is asked where it stands.
    ipc::RpcBuffer position(16);
    position.storeInt64(0x2a);
    task("sd1").answer(105, position);
    m_App->setActiveMedium(3, 0);
    deliver("sd1", {23, 0, 0, 0});
    EXPECT_EQ(0u, medium.m_Status & ready);
    // The player then asks the source for the playing folder and content.
    EXPECT_EQ((Strings{command(105, 0), command(101, 0), command(110, 0)}), printed("sd1"));
    EXPECT_EQ(0x2a, medium.m_EntryId);
    EXPECT_EQ(1u, countLines("Switch to physical, id changed from 5 to 2a"));
    EXPECT_EQ(Strings({"sendPlaybackFolder", "sendPlayPosition"}), m_Calls.player.calls());
    // The same id again changes nothing.
    deliver("sd1", {23, 0, 0, 0});
    EXPECT_EQ(2u, m_Calls.player.calls().size());

    // Bit 0 of kind 24: the database is full.
    deliver("sd1", {24, 0, 2, 0});
    EXPECT_EQ(0u, medium.m_Status & MediumState::ST_DB_FULL);
    deliver("sd1", {24, 0, 1, 0});
    EXPECT_NE(0u, medium.m_Status & MediumState::ST_DB_FULL);
    EXPECT_EQ("handleDatabaseChanged(3, 0, 0)", m_Calls.browsers[4].calls().back());
}

TEST_F(DeviceMessageTest, StoppedMessagesByPlayMode)
{
    struct Case {
        int32_t kind;
        int32_t playMode;
        bool stoppedBit;
    };
    const Case cases[] = {{40, cm_RepeatFolder, false}, {40, cm_RepeatTrack, false}, {40, cm_MixFolder, false},
                          {40, cm_RepeatMedium, true},  {40, cm_RepeatDevice, true}, {40, cm_MixMedium, true},
                          {40, cm_MixDevice, true},     {41, cm_RepeatFolder, true}};
    for (const Case& c : cases) {
        MediumState& medium = fileMedium(6, 0);
        medium.m_Status = 0;
        medium.m_PlayMode = c.playMode;
        deliver("usb1", {c.kind, 0, 0, 0});
        EXPECT_EQ(11, medium.m_PlayState) << c.kind << " " << c.playMode;
        EXPECT_EQ(c.stoppedBit, (medium.m_Status & MediumState::ST_STOPPED) != 0) << c.kind << " " << c.playMode;
    }
    EXPECT_TRUE(m_Calls.player.calls().empty());
    m_App->setActiveMedium(6, 0);
    deliver("usb1", {40, 0, 0, 0});
    deliver("usb1", {41, 0, 0, 0});
    EXPECT_EQ(Strings({"sendPlaybackState", "updatePlayViewSize(0, 8, 2)", "updatePlayViewSize(0, 8, 1)",
                       "sendPlaybackState"}),
              m_Calls.player.calls());
}

TEST_F(DeviceMessageTest, MicroMuteRequestsOfTheActiveSourceAndOfAnother)
{
    fileMedium(6, 0);
    m_App->setActiveMedium(6, 0);
    clearAllCalls();
    // The mute events among what is sent (the diagnosis handler's drive
    // poll runs on the same clock).
    const auto muteEvents = [&] {
        Strings out;
        for (const std::string& line : m_Com.printed()) {
            if (line.rfind("0x0b000001 ", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    };
    // (1, 0): mute and the timer; again while it runs: cancel and mute once more.
    deliver("usb1", {60, 1, 0, 0});
    EXPECT_TRUE(m_App->isMuteTimerArmed());
    EXPECT_EQ(1u, countLines("App -> setting mute timer"));
    deliver("usb1", {60, 1, 0, 0});
    EXPECT_EQ(1u, countLines("App -> setting mute timer"));
    EXPECT_EQ(Strings{"call 3 8"}, m_Audio.awaitLines(1));
    EXPECT_EQ(Strings({"0x0b000001 6 1 0", "0x0b000001 6 1 0"}), muteEvents());
    EXPECT_TRUE(printed("usb1").empty());
    advance(MediaApplication::MUTE_DELAY_MS);
    ASSERT_TRUE(task("usb1").waitForCommands(1, 10000)) << "waiting for c_MicroMuteComplete at USB1";
    EXPECT_EQ(Strings{command(16, 0) + " 0"}, printed("usb1"));
    EXPECT_FALSE(m_App->isMuteTimerArmed());

    // (0, 0) releases; (1, 1) is an eject's mute, unanswered.
    deliver("usb1", {60, 0, 0, 0});
    deliver("usb1", {60, 1, 1, 0});
    EXPECT_EQ(Strings({"call 3 8", "call 3 8"}), m_Audio.awaitLines(2));
    EXPECT_EQ(Strings({"0x0b000001 6 1 0", "0x0b000001 6 1 0", "0x0b000001 6 0 0", "0x0b000001 6 1 0"}),
              muteEvents());
    EXPECT_EQ(1u, countLines("audio <- muting since eject was triggered"));

    // A source that is not active may go on at once: the id alone.
    deliver("sd1", {60, 1, 0, 0});
    ASSERT_TRUE(task("sd1").waitForCommands(1, 10000)) << "waiting for c_MicroMuteComplete at Card1";
    EXPECT_EQ(Strings{"16 c_MicroMuteComplete"}, printed("sd1"));
    EXPECT_EQ(1u, task("usb1").commands().size());
    EXPECT_EQ(4u, muteEvents().size());
}

TEST_F(DeviceMessageTest, AnEjectRemovesEveryMediumOfTheDevice)
{
    fileMedium(6, 0).m_Reserved = 2;
    fileMedium(6, 1).m_Status = 0x20000;
    m_App->setActiveMedium(6, 1);
    clearAllCalls();
    deliver("usb1", {4, 0, 0, 0});
    for (int32_t index : {0, 1}) {
        const MediumState& medium = record(6, index);
        EXPECT_EQ(1, medium.m_MediumType) << index;
        EXPECT_EQ(0u, medium.m_Status) << index;
        EXPECT_EQ(-1, medium.m_Reserved) << index;
        EXPECT_FALSE(medium.m_EjectedInPowerDown) << index;
        EXPECT_EQ(qrn::common::system::Clock::getTickCounter(), medium.m_EjectTime) << index;
    }
    EXPECT_EQ(0, m_App->getActiveDevice());
    // The speech handler owns a browse slot too.
    EXPECT_EQ(Strings({"handleBrowserLost(1536)", "sendActiveMedium", "handleBrowserLost(1537)", "announceAll"}),
              m_Calls.speech.calls());
    EXPECT_EQ(Strings({"mediumChanged(6, 0)", "requestUcMemoryUpdate", "mediumChanged(6, 1)"}),
              m_Calls.lsm.calls());
    EXPECT_EQ(Strings({"handleBrowserLost(1536)", "handleBrowserLost(1537)"}), m_Calls.browsers[3].calls());
    EXPECT_EQ(Strings({"handleBrowserLost(1536)", "handleBrowserLost(1537)"}),
              m_Calls.entryDetail.calls());
    EXPECT_EQ(Strings{"handleTagDeviceAvailable(6, 0, 0)"}, m_Calls.radioTagging.calls());
    EXPECT_EQ(1, m_App->getFileBrowser().getLocatorGeneration());
    EXPECT_EQ(1u, countLines("USB1.0 -> EjectXxx"));
}

TEST_F(DeviceMessageTest, NetworkRadioTagAndUnhandledKinds)
{
    // What the network services ask the (silent) network task: the renderer
    // count, the first renderer's status, and the path that never opened
    // again on the path's completion and on a content change; nothing waits
    // for 2201 and 2204.
    task("net").clearCommands();
    for (int32_t kind : {2100, 2101, 2200, 2201, 2202, 2203, 2204}) {
        deliver("net", {kind, 0, 0, 0});
    }
    std::vector<int32_t> asked;
    for (const auto& command : task("net").commands()) {
        asked.push_back(command.id());
    }
    EXPECT_EQ((std::vector<int32_t>{2100, 2110, 2200, 2200}), asked);
    EXPECT_EQ(1u, countLines("Net -> ns_GetBrowser*Complete [2204]"));
    deliver("net", {2300, 4, 0, 0});
    EXPECT_EQ(Strings{"handleBrowseFolderChanged"}, m_Calls.speech.calls());
    MediumState& net = fileMedium(8, 0);
    m_App->setActiveMedium(8, 0);
    deliver("net", {2301, 0, 0, 0});
    EXPECT_EQ(4, net.m_PlayState);

    deliver("usb1", {70, 1, 1, 0});
    deliver("usb1", {71, 0, 5, 0});
    deliver("usb1", {72, 0, 6, 0});
    EXPECT_EQ(Strings({"handleTagDeviceAvailable(6, 1, 1)", "handleTagResult(6, 0, 5)", "handleGroupTagsResult(6, 0, 6)"}),
              m_Calls.radioTagging.calls());

    // Network kinds from another source, and kinds nobody handles.
    deliver("usb1", {2100, 0, 0, 0});
    deliver("sd1", {19, 0, 0, 0});
    EXPECT_EQ(1u, countLines("MeApp: unhandled message from device 6 = (2100, 0, 0, 0)"));
    EXPECT_EQ(1u, countLines("MeApp: unhandled message from device 3 = (19, 0, 0, 0)"));
    // A message of a medium without record changes nothing.
    deliver("cd", {10, 1, 5, 0});
    EXPECT_EQ(0, record(1, 0).m_EntryId);
}

// Through the connection: the message goes from the task's thread to the
// main thread's dispatch loop.
TEST_F(DeviceMessageTest, APostedMessageReachesTheSwitchThroughTheLoop)
{
    task("sd1").post({2, 0, 1, 3});
    ASSERT_TRUE(pumpUntil([&] { return countLines("  Track $0") == 1; }))
        << "waiting for \"Card1.0 -> Inserted\" and its queries";
    EXPECT_EQ(1u, countLines("Card1.0 -> Inserted"));
    EXPECT_EQ(mediumQueries(0, false), printed("sd1"));
}

}}}}
