// The media player service on task doubles: the commands each request sends
// to the active medium's task (compared with python3 struct packs), the
// updates and answers the HMI gets (decoded by the HMI test peer), the
// refusals, and the track-detail cache.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/SpeechHandler.h"
#include "tests/app/media/app/BrowseFixture.h"
#include "tests/app/media/app/RecordWriter.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

using qrn::common::ipc::RpcBuffer;
using Strings = std::vector<std::string>;

namespace {

const int64_t TRACK = 0x100000005LL;

}

class MediaPlayerImplTest : public BrowseFixture {
protected:
    MediaPlayerImpl& player() { return m_App->getPlayer(); }

    // USB1 medium 0 active, a file medium playing TRACK; nothing sent yet.
    MediumState& activeUsb(uint8_t playState = 3)
    {
        m_App->setActiveMedium(6, 0);
        MediumState& medium = *m_App->getMediumState(6, 0);
        medium.setMediumType(6, true);
        medium.m_PlayState = playState;
        medium.m_EntryId = TRACK;
        medium.m_Modes = 0x1f001f;
        sent();
        commandHex("usb1");
        return medium;
    }

    // The hex of the first `count` commands the double got (one-way sends
    // arrive after the request returns); cleared after.
    Strings commandsOf(const std::string& device, size_t count)
    {
        EXPECT_TRUE(task(device).waitForCommands(count, 10000)) << "waits for " << count << " commands";
        return commandHex(device);
    }

    // The application's lines that route the audio source.
    size_t countAudioLines()
    {
        size_t n = 0;
        for (const std::string& line : lines()) {
            n += line.rfind("audio <- ", 0) == 0 && line.find("cancel") == std::string::npos;
        }
        return n;
    }

    size_t countPlayerLog(const std::string& text)
    {
        size_t n = 0;
        for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.DSI.player")) {
            n += record.text.find(text) != std::string::npos;
        }
        return n;
    }

    // Runs the request; "CODE TEXT" of the refusal, "" for none.
    std::string refusalText(const std::function<void()>& request)
    {
        try {
            request();
        } catch (const qrn::halden2::hmi::dsi::base::AsyncException& e) {
            return std::to_string(e.getCode()) + " " + e.getMessage();
        }
        return "";
    }
};

TEST_F(MediaPlayerImplTest, SeekMapsSpeedsAndRefusesOthersEvenWithoutMedium)
{
    for (int32_t speed : {0, 3, 5, 8, 14, 16, -1}) {
        EXPECT_EQ("8305 Invalid speed", refusalText([&] { player().seek(0, speed); })) << speed;
    }
    activeUsb();
    struct Case {
        int32_t direction, speed;
        const char* pack;
        int32_t state;
    };
    const Case cases[] = {{0, 1, "'<iii', 7, 0, 2", 8},  {0, 2, "'<iii', 7, 0, 4", 8},
                          {0, 4, "'<iii', 7, 0, 8", 8},  {0, 6, "'<iii', 7, 0, 16", 8},
                          {0, 7, "'<iii', 7, 0, 32", 8}, {0, 15, "'<iii', 7, 0, 64", 8},
                          {1, 2, "'<iii', 8, 0, 4", 9}};
    for (const Case& c : cases) {
        player().seek(c.direction, c.speed);
        EXPECT_EQ(packed({c.pack}), commandsOf("usb1", 1)) << c.speed;
        EXPECT_EQ(Strings{"updatePlaybackState(" + std::to_string(c.state) + ", 1)"}, sent()) << c.speed;
    }
    player().seek(2, 1);
    EXPECT_EQ(7u + 1u, countPlayerLog("  ERR: unsupported"));
    player().skip(2, 0);   // a command to show that the seek sent none
    EXPECT_EQ(packed({"'<iii', 4, 0, 0"}), commandsOf("usb1", 1));
}

TEST_F(MediaPlayerImplTest, SkipKindsSendTheirCommands)
{
    activeUsb();
    const char* const packs[] = {"'<iii', 4, 0, 3",  "'<iii', 4, 0, -3", "'<iii', 4, 0, 0",  "'<iii', 18, 0, 3",
                                 "'<iii', 18, 0, -3", "'<iii', 19, 0, 0", "'<iii', 19, 0, 3", "'<iii', 19, 0, -3"};
    for (int32_t kind = 0; kind < 8; ++kind) {
        player().skip(kind, 3);
        EXPECT_EQ(packed({packs[kind]}), commandsOf("usb1", 1)) << kind;
    }
    player().skip(8, 1);
    EXPECT_EQ(1u, countPlayerLog("  ERR: unsupported"));

    // A paused medium is played again first, but not for a kind that is
    // refused; one stopped with error refuses.
    m_App->getActiveMediumState()->m_PlayState = 5;
    sent();
    player().skip(8, 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(5, m_App->getActiveMediumState()->m_PlayState);
    player().skip(0, 1);
    EXPECT_EQ(Strings{"updatePlaybackState(3, 1)"}, sent());
    EXPECT_EQ(packed({"'<iii', 4, 0, 1"}), commandsOf("usb1", 1));
    for (uint8_t failed : {0, 11}) {
        m_App->getActiveMediumState()->m_PlayState = failed;
        player().skip(0, 1);
        EXPECT_EQ(Strings{"updatePlaybackState(" + std::to_string(failed) + ", 1)"}, sent());
    }
}

TEST_F(MediaPlayerImplTest, SetEntrySeeksInTheTrackOrPlaysTheEntry)
{
    MediumState& medium = activeUsb();
    medium.m_TrackLength = 200;
    player().setPositionReporting(true);
    player().setEntry(TRACK, 61500);
    EXPECT_EQ(packed({"'<iiiqi', 11, 0, 61, 0x100000005, 500"})[0], commandsOf("usb1", 1)[0]);
    Strings events = sent();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("updatePlayPosition(4294967301, 61500, 200001, 1)", events[0]);
    EXPECT_EQ(3, medium.m_PlayState);

    // A seek at or past the end of the 200 s track goes to the task as
    // asked (the decoder ends the track there as at its end); the HMI is
    // told the end, never a position past it. A track whose length is not
    // known yet gets the position asked for.
    struct Case {
        int32_t length, positionMs;
        const char* pack;
        const char* answer;
    };
    const Case cases[] = {
        {200, 2147483647, "'<iiiqi', 11, 0, 2147483, 0x100000005, 647",
         "updatePlayPosition(4294967301, 200000, 200001, 1)"},
        {200, 200000, "'<iiiqi', 11, 0, 200, 0x100000005, 0", "updatePlayPosition(4294967301, 200000, 200001, 1)"},
        {200, 199999, "'<iiiqi', 11, 0, 199, 0x100000005, 999", "updatePlayPosition(4294967301, 199999, 200001, 1)"},
        {0, 5000, "'<iiiqi', 11, 0, 5, 0x100000005, 0", "updatePlayPosition(4294967301, 5000, 1, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionMs);
        medium.m_TrackLength = c.length;
        player().setEntry(TRACK, c.positionMs);
        EXPECT_EQ(packed({c.pack})[0], commandsOf("usb1", 1)[0]);
        events = sent();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(c.answer, events[0]);
    }

    // A negative position plays the entry from its start through the
    // browser slot of the medium's browser instance (instance 2: slot 5).
    medium.m_Reserved = 2;
    player().setEntry(TRACK, -1);
    EXPECT_EQ(packed({"'<iiiq', 253, 0, 5, 0x100000005"})[0], commandsOf("usb1", 1)[0]);
}

TEST_F(MediaPlayerImplTest, PlayLeftMostKeepsTheRequestedTrack)
{
    MediumState& medium = activeUsb();
    player().playEntry(7);
    EXPECT_EQ(packed({"'<iiiq', 253, 0, -1, 7"})[0], commandsOf("usb1", 1)[0]);
    player().playEntry(0);
    EXPECT_EQ(packed({"'<ii', 15, 0"})[0], commandsOf("usb1", 1)[0]);
    EXPECT_EQ(0, medium.m_EntryId);
    sent();
    // The request of 7 is still there to be signed off.
    player().signOffRequestedTrack();
    EXPECT_EQ(Strings{"updatePlayPosition(7, 0, 0, 1)"}, sent());
    player().signOffRequestedTrack();
    EXPECT_TRUE(sent().empty());
}

TEST_F(MediaPlayerImplTest, SetActiveMediaStopsTheOldMediumAndResetsTheView)
{
    MediumState& old = activeUsb(3);
    MediumState& card = *m_App->getMediumState(3, 0);
    card.setMediumType(6, true);
    card.m_Modes = 1 << cm_MixMedium;
    card.m_PlayMode = cm_MixTree;
    task("sd1").answerInt(21, 0);
    m_Calls.lsm.clear();
    player().setActiveMedia(3, 0x300, 7);
    EXPECT_EQ(packed({"'<iii', 3, 0, 16", "'<iii', 22, 0, 0"}), commandsOf("usb1", 2));
    EXPECT_EQ(4, old.m_PlayState);
    EXPECT_TRUE(old.m_Status & MediumState::ST_SELECTION);
    EXPECT_EQ(packed({"'<ii', 21, 0"}), commandHex("sd1"));
    EXPECT_EQ(3, m_App->getActiveDevice());
    EXPECT_TRUE(player().isRecurseMode());
    const Strings expected = {"updatePlayPosition(0, 0, 0, 2)",
                              "updateCapabilities(None, 2)",
                              "updatePlaybackModeList(None, 2)",
                              "updatePlaybackFolder(None, 2)",
                              "updatePlaybackContentFolder(None, 2)",
                              "updatePlaybackMode(0, 2)",
                              "updateActiveMedia(3, 768, 0, 1, 1)",
                              "updatePlaybackState(2, 1)"};
    Strings events = sent();
    ASSERT_GE(events.size(), expected.size() + 3);
    EXPECT_EQ(expected, Strings(events.begin(), events.begin() + expected.size()));
    EXPECT_EQ(0u, events[expected.size()].find("updateCapabilities(("));
    EXPECT_EQ("updatePlaybackModeList([(42, 3, 2)], 1)", events[expected.size() + 1]);
    EXPECT_EQ("updatePlaybackState(1, 1)", events.back());   // no init: ready at once
    EXPECT_FALSE(player().isPositionReporting());
    EXPECT_EQ((Strings{"requestUcMemoryUpdate", "requestSave"}), m_Calls.lsm.calls());
}

TEST_F(MediaPlayerImplTest, SetActiveMediaWaitsForAnInitialisingMedium)
{
    task("usb1").answerInt(21, 1);
    m_App->getMediumState(6, 1)->setMediumType(6, true);
    player().setActiveMedia(6, 0x601, 0);
    EXPECT_EQ(1, m_App->getActiveMedium());
    EXPECT_TRUE(player().isWaitingForReady());
    EXPECT_EQ(1u, countPlayerLog("init: waiting"));
}

TEST_F(MediaPlayerImplTest, SetActiveMediaRefusesMismatchedIdsAndAbsentMediaButStillSaves)
{
    activeUsb();
    // A mismatched pair, an id beyond 16 bits, a medium index the device does
    // not have, a device that does not exist.
    for (auto ids : {std::make_pair(7LL, 0x601LL), std::make_pair(6LL, 0x10600LL), std::make_pair(6LL, 0x605LL),
                     std::make_pair(3LL, 0x3FFLL), std::make_pair(9LL, 0x900LL)}) {
        m_Calls.lsm.clear();
        m_Calls.speech.clear();
        player().setActiveMedia(ids.first, ids.second, 0);
        EXPECT_EQ(6, m_App->getActiveDevice());
        EXPECT_EQ(Strings{"requestSave"}, m_Calls.lsm.calls());
        EXPECT_EQ(Strings{"sendActiveMedium"}, m_Calls.speech.calls());
    }
    EXPECT_EQ(5u, countPlayerLog("  ERR: invalid"));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(commandHex("usb1").empty());
}

// An empty card slot, a disc slot whose disc is gone and a medium index USB
// 1 does not have: never made active, so never said to play. The HMI gets
// the error answer; the medium that was active stays so, untouched.
TEST_F(MediaPlayerImplTest, SetActiveMediaRefusesAMediumThatIsNotThere)
{
    m_App->getMediumState(1, 0)->setMediumType(1, false);
    const std::pair<int64_t, int64_t> absent[] = {{3, 0x300}, {1, 0x100}, {6, 0x601}};
    for (const auto& ids : absent) {
        SCOPED_TRACE(ids.second);
        EXPECT_EQ("8302 des geht so ned", refusalText([&] { player().setActiveMedia(ids.first, ids.second, 0); }));
        EXPECT_EQ(0, m_App->getActiveDevice());
        player().play();
        player().seek(0, 1);
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_EQ(1u, countPlayerLog("  ERR: no medium in Card1.0"));
    EXPECT_EQ(1u, countPlayerLog("  ERR: no medium in USB1.1"));

    MediumState& playing = activeUsb(3);
    for (const auto& ids : absent) {
        EXPECT_EQ("8302 des geht so ned", refusalText([&] { player().setActiveMedia(ids.first, ids.second, 0); }));
    }
    EXPECT_EQ(6, m_App->getActiveDevice());
    EXPECT_EQ(0, m_App->getActiveMedium());
    EXPECT_EQ(3, playing.m_PlayState);
    EXPECT_TRUE(sent().empty());
    player().skip(2, 0);   // a command to show that the refusals sent none
    EXPECT_EQ(packed({"'<iii', 4, 0, 0"}), commandsOf("usb1", 1));
    for (const char* device : {"sd1", "cd"}) {
        EXPECT_TRUE(commandHex(device).empty()) << device;
    }
}

// A card being examined is there already; the network source is taken
// without a server (a cast plays once it is active).
TEST_F(MediaPlayerImplTest, SetActiveMediaTakesAMediumBeingExaminedAndTheNetworkSource)
{
    m_App->getMediumState(3, 0)->setMediumType(3, false);
    for (const char* device : {"sd1", "net"}) {
        task(device).answerInt(21, 0);
    }
    for (const auto& ids : {std::make_pair(3LL, 0x300LL), std::make_pair(8LL, 0x800LL)}) {
        SCOPED_TRACE(ids.second);
        EXPECT_EQ("", refusalText([&] { player().setActiveMedia(ids.first, ids.second, 0); }));
        EXPECT_EQ(ids.first, m_App->getActiveDevice());
        const Strings events = sent();
        EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                          "updateActiveMedia(" + std::to_string(ids.first) + ", " +
                                              std::to_string(ids.second) + ", 0, 1, 1)"))
            << ::testing::PrintToString(events);
    }
}

TEST_F(MediaPlayerImplTest, UnsupportedRequestsAreRefusedWithTheirTexts)
{
    const std::string tooHigh = "8305 this function is too high for me";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { player().requestTouchEvent(1, 2, 3); }, tooHigh},
        {[&] { player().fidForPlaylistEntryID(); }, tooHigh},
        {[&] { player().setPlaySelectionAB(1); }, tooHigh},
        {[&] { player().denyTempPMLRequest(); }, tooHigh},
        {[&] { player().grantTempPMLRequest(); }, tooHigh},
        {[&] { player().playSimilarEntry(1, 2); }, tooHigh},
        {[&] { player().requestFullyQualifiedName(5); }, tooHigh},
        {[&] { player().setRating(5, 1); }, tooHigh},
        {[&] { player().setVideoRect(1, 2, 3, 4, 5, 6, 7, 8); }, "8305 video"},
        {[&] { player().setSubtitleLanguage(1); }, "8305 video"},
        {[&] { player().setVideoFormat(1); }, "8305 video"},
        {[&] { player().setAudioStream(1); }, "8305 video"},
        {[&] { player().setVideoAngle(1); }, "8305 video"},
        {[&] { player().executeMenuCmd(1); }, "8305 video"},
        {[&] { player().setVideoNorm(1); }, "8305 video"},
        {[&] { player().setPlaybackURL(hmi::dsi::media::Text(new std::string("u"))); }, "8305 geht nich"},
        {[&] { player().requestPlayView(1, 2, 3, 4); }, "8305 play view"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, refusalText(c.first));
    }
    EXPECT_EQ(1u, countPlayerLog("HMI -> Player.setRating($5, 1)"));
    EXPECT_EQ(1u, countPlayerLog("HMI -> Player.requestPlayView($1,2,3,4)"));
}

TEST_F(MediaPlayerImplTest, PlaybackModeRequests)
{
    // Without a medium nothing at all.
    player().setPlaybackMode(-1);
    player().setPlaybackMode(42);
    EXPECT_TRUE(sent().empty());

    MediumState& medium = activeUsb();
    medium.m_PlayMode = cm_RepeatTrack;
    player().setPlaybackMode(-1);
    EXPECT_EQ(Strings{"updatePlaybackMode(26, 1)"}, sent());
    EXPECT_EQ(1u, countPlayerLog("  ignoring, player wins"));

    player().setPlaybackMode(44);
    EXPECT_EQ(packed({"'<iii', 5, 0, 18"}), commandsOf("usb1", 1));
    EXPECT_EQ(cm_MixFolder, medium.m_PlayMode);
    EXPECT_EQ(Strings{"updatePlaybackMode(44, 1)"}, sent());
}

TEST_F(MediaPlayerImplTest, ModeListsAndModeNumbers)
{
    EXPECT_EQ(3, player().getPlayModeNumber());
    MediumState& medium = activeUsb();
    struct Case {
        int32_t type, modes;
        const char* list;
        const char* mode;
    };
    const Case cases[] = {
        {6, 0, "updatePlaybackModeList([], 1)", "updatePlaybackMode(0, 0)"},
        // Only the recursive code of RepeatSelection (3) is enough.
        {6, 1 << 3, "updatePlaybackModeList([(25, 6, 1)], 1)", "updatePlaybackMode(23, 1)"},
        {6, 0x3fffff,
         "updatePlaybackModeList([(23, 3, 1), (24, 2, 1), (25, 6, 1), (26, 1, 1), (42, 3, 2), (43, 2, 2), "
         "(44, 6, 2)], 1)",
         "updatePlaybackMode(23, 1)"},
        // Apple media offer the two further rows.
        {14, 0x3fffff,
         "updatePlaybackModeList([(23, 3, 1), (24, 2, 1), (25, 6, 1), (26, 1, 1), (42, 3, 2), (43, 2, 2), "
         "(44, 6, 2), (59, 6, 3), (45, 1, 3)], 1)",
         "updatePlaybackMode(23, 1)"},
    };
    for (const Case& c : cases) {
        medium.m_MediumType = c.type;
        medium.m_Modes = c.modes;
        medium.m_PlayMode = 0;
        player().sendPlaybackModeList();
        player().sendPlaybackMode();
        EXPECT_EQ((Strings{c.list, c.mode}), sent()) << c.modes;
    }
    EXPECT_EQ(1u, countPlayerLog("  HMI <- updatePlaybackMode <none>"));
    medium.m_MediumType = 6;
    medium.m_PlayMode = cm_MixFolder;
    EXPECT_EQ(6, player().getPlayModeNumber());
    medium.m_PlayMode = cm_RepeatTrack;
    EXPECT_EQ(1, player().getPlayModeNumber());
}

TEST_F(MediaPlayerImplTest, CapabilitiesFollowTheMediumType)
{
    player().sendCapabilities();
    const std::string none = "updateCapabilities((" + [] {
        std::string flags;
        for (int i = 0; i < 24; ++i) {
            flags += i ? ", False" : "False";
        }
        return flags;
    }() + "), 2)";
    EXPECT_EQ(Strings{none}, sent());

    MediumState& medium = activeUsb();
    medium.m_MediumType = 6;
    medium.m_Modes = 1;
    player().sendCapabilities();
    Strings events = sent();
    ASSERT_EQ(1u, events.size());
    // Flags 1-5, 10-17, 20 and 22 (counted from 1) for a file medium with modes.
    const std::set<int> on = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 20, 22};
    std::string flags;
    for (int i = 1; i <= 24; ++i) {
        flags += std::string(i > 1 ? ", " : "") + (on.count(i) ? "True" : "False");
    }
    EXPECT_EQ("updateCapabilities((" + flags + "), 1)", events[0]);
}

TEST_F(MediaPlayerImplTest, PositionsAreClampedAndNeedAnEntry)
{
    MediumState& medium = activeUsb();
    medium.m_TrackLength = 10;
    const std::pair<int32_t, const char*> cases[] = {
        {2147483, "updatePlayPosition(4294967301, 2147483000, 10001, 1)"},
        {2147484, "updatePlayPosition(4294967301, 2147483647, 10001, 1)"},
        {-2147483, "updatePlayPosition(4294967301, -2147483000, 10001, 1)"},
        {-2147484, "updatePlayPosition(4294967301, -2147483648, 10001, 1)"},
        {INT32_MIN, "updatePlayPosition(4294967301, -2147483648, 10001, 1)"},
    };
    for (const auto& c : cases) {
        medium.m_Position = c.first;
        player().sendPlayPosition();
        EXPECT_EQ(Strings{c.second}, sent());
    }
    // A file medium without a track length has no position to show.
    medium.m_TrackLength = 0;
    player().sendPlayPosition();
    medium.m_EntryId = 0;
    medium.m_TrackLength = 10;
    player().sendPlayPosition();
    EXPECT_EQ(Strings(2, "updatePlayPosition(0, 0, 0, 2)"), sent());
}

TEST_F(MediaPlayerImplTest, RefreshSendsTheFullStatusOnceAfterActivation)
{
    activeUsb();
    RpcBuffer path;
    path.storeInt(1);
    Record root;
    root.flags = 4;
    root.id = 1;
    root.name = "Music";
    root.write(path);
    task("usb1").answer(101, path);
    player().refreshStatus();
    Strings events = sent();
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ("updatePlaybackFolder([(1, '/', 'Music', 4, 0, 0, None)], 1)", events[0]);
    EXPECT_EQ("updatePlaybackContentFolder(None, 1)", events[1]);
    EXPECT_EQ(0u, events[2].find("updatePlayPosition("));
    EXPECT_EQ("updatePlaybackState(3, 1)", events[3]);
    EXPECT_TRUE(player().isPositionReporting());
    player().refreshStatus();
    EXPECT_EQ(Strings{"updatePlaybackState(3, 1)"}, sent());
}

TEST_F(MediaPlayerImplTest, ContentFolderOfADatabaseLevelNamesItsCategories)
{
    activeUsb();
    // Command 110 as the task writes it: an artist's album's songs (level
    // 258, artist 3, album 7), then the names of the artist and the album.
    const std::string hex = packed({"'<iiii5s5s', 258, 3, 7, 0, b'Abba', b'Gold'"}).at(0);
    RpcBuffer content;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        content.storeChar(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    task("usb1").answer(110, content);
    player().sendPlaybackFolder();
    const Strings events = sent();
    ASSERT_EQ(2u, events.size());
    // Artist ids (3 + 16) x 16 + 1, album ids (7 + 16) x 16 + 2.
    EXPECT_EQ("updatePlaybackContentFolder([(0, '', '', 4, 0, 0, None), (2, 'filterCriteria.artists', "
              "'filterCriteria.artists', 13, 0, 16, None), (305, 'Abba', 'Abba', 13, 0, 0, (None, 0, 'Abba', 305, "
              "None, 0, 0, 0, 0)), (370, 'Gold', 'Gold', 14, 0, 0, ('Gold', 370, None, 0, None, 0, 0, 0, 0))], 1)",
              events[1]);
    EXPECT_EQ(packed({"'<ii', 101, 0", "'<ii', 110, 0"}), commandHex("usb1"));
}

TEST_F(MediaPlayerImplTest, UnknownBrowserInstanceFailsTheSelection)
{
    MediumState& medium = activeUsb();
    medium.m_PlayMode = cm_RepeatMedium;
    player().setPlaySelection(9, 5, false);
    EXPECT_EQ(Strings{"responseSetPlaySelection(9, 1)"}, sent());
    EXPECT_EQ(cm_RepeatMedium, medium.m_PlayMode);
}

// A selection the player refuses (a browser instance that does not exist, a
// browser whose selection gives no range) leaves the medium as it was, fresh
// or paused: no state update, no audio source, the play mode the device had
// (changed for the recursion and taken back), the recursion and the
// medium's browser instance. An accepted one plays.
TEST_F(MediaPlayerImplTest, ARefusedSelectionChangesNothing)
{
    MediumState& medium = activeUsb();
    medium.m_PlayMode = cm_MixTree;
    task("usb1").answerInt(21, 0);
    player().setActiveMedia(6, 0x600, 0);
    ASSERT_TRUE(player().isRecurseMode());
    // Browser 3 at the database root without a selection: no range.
    browser(3).setBrowseMedia(6, 0x600);
    browser(3).setBrowseMode(1);
    // Mode 18 for the recursion, 19 taken back; then a marker command sent
    // after the request, up to which the device's commands are compared.
    const Strings packs = packed({"'<iii', 5, 0, 18", "'<iii', 5, 0, 19", "'<iii', 18, 0, 0"});
    const int32_t marker = 18;
    struct Case {
        int32_t instance;
        uint8_t state;
        Strings commands;
    };
    const Case cases[] = {{3, 1, packs}, {3, 5, packs}, {9, 1, {packs[2]}}, {9, 5, {packs[2]}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.instance) + " in state " + std::to_string(c.state));
        medium.m_PlayState = c.state;
        medium.m_Reserved = 2;
        sent();
        commandHex("usb1");
        const size_t audioLines = countAudioLines();
        player().setPlaySelection(c.instance, TRACK, false);
        player().updatePlaybackState();
        EXPECT_EQ((Strings{"responseSetPlaySelection(" + std::to_string(c.instance) + ", 1)",
                           "updatePlaybackState(" + std::to_string(c.state) + ", 1)"}),
                  sent());
        EXPECT_EQ(c.state, medium.m_PlayState);
        EXPECT_EQ(cm_MixTree, medium.m_PlayMode);
        EXPECT_TRUE(player().isRecurseMode());
        EXPECT_EQ(2, medium.m_Reserved);
        EXPECT_EQ(audioLines, countAudioLines());
        player().sendDeviceCommand(marker, 0);
        EXPECT_EQ(c.commands, commandsOf("usb1", c.commands.size()));
    }

    // A recursive selection of a category gives the range: the paused
    // medium plays.
    browser(3).enableRecurseSubdirectories(true);
    browser(3).addSelection(true, 0, 2, 13, false);
    sent();
    const size_t audioLines = countAudioLines();
    player().setPlaySelection(3, TRACK, false);
    const Strings events = sent();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ((Strings{"updatePlaybackState(3, 1)", "responseSetPlaySelection(3, 0)"}),
              Strings(events.begin(), events.begin() + 2));
    EXPECT_EQ(3, medium.m_PlayState);
    EXPECT_EQ(3, medium.m_Reserved);
    EXPECT_EQ(audioLines + 1, countAudioLines());
}

TEST_F(MediaPlayerImplTest, PauseAndStopSaveEvenWithoutMedium)
{
    m_Calls.lsm.clear();
    player().pause();
    player().stop();
    EXPECT_EQ(Strings(2, "requestSave"), m_Calls.lsm.calls());
    EXPECT_TRUE(sent().empty());

    MediumState& medium = activeUsb();
    player().setPositionReporting(true);
    player().pause();
    EXPECT_EQ(5, medium.m_PlayState);
    player().stop();
    EXPECT_EQ(4, medium.m_PlayState);
    EXPECT_EQ(packed({"'<iii', 3, 0, 1", "'<iii', 3, 0, 0"}), commandsOf("usb1", 2));
}

// ---- track details --------------------------------------------------------------

class TrackInfoTest : public MediaPlayerImplTest {
protected:
    // The task's detailed record of TRACK.
    static RpcBuffer detailedRecord(int64_t id)
    {
        RpcBuffer b;
        Record r;
        r.flags = 1 | 0x800;
        r.id = id;
        r.name = "song.mp3";
        r.title = "Song";
        r.ms = 1000;
        r.album = "Album";
        r.artist = "Artist";
        r.cover = "/media/usb1/cover.jpg";
        r.write(b);
        b.storeInt(3);   // track number
        b.storeInt(0);
        b.storeString("Rock");
        b.storeInt(1);
        b.storeString("2001");
        b.storeString("");
        b.storeInt(0);
        b.storeInt(128000);
        b.storeInt(44100);
        return b;
    }

    // The track-tag events among what the application sent.
    std::vector<const qrn::communication::event::QrnEvent*> tagEvents()
    {
        std::vector<const qrn::communication::event::QrnEvent*> out;
        for (const auto& event : m_Com.events()) {
            if (event->getEventId() == MediaPlayerImpl::EV_TRACK_TAG) {
                out.push_back(event.get());
            }
        }
        return out;
    }
};

TEST_F(TrackInfoTest, WaitingRequestIsAnsweredWhenTheMediumIsReady)
{
    activeUsb();
    task("usb1").answerInt(100, 0);
    player().requestDetailInfo(TRACK);
    player().requestDetailInfo(TRACK);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(2u, countPlayerLog("  (waiting)"));
    EXPECT_EQ(0u, countPlayerLog("overwriting"));
    EXPECT_EQ(packed({"'<iii', 100, 0, 1"}), Strings{commandHex("usb1")[0]});

    task("usb1").answer(100, detailedRecord(TRACK));
    m_App->handleMessage(*m_App->getDeviceConnection(6), common::Message{18, 0, 0, 0});
    Strings events = sent();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0u, events[0].find("responseDetailInfo((4294967301, 'song.mp3', "));
    EXPECT_NE(std::string::npos, events[0].find("'Song'"));
    EXPECT_NE(std::string::npos, events[0].find("'Rock'"));
    EXPECT_FALSE(player().hasTrackInfoRequest());

    // The cover art comes from the cache, without asking the task again.
    commandHex("usb1");
    player().requestCoverArt(TRACK);
    EXPECT_EQ(Strings{"responseCoverArt(4294967301, (0, '/media/usb1/cover.jpg'))"}, sent());
    EXPECT_TRUE(commandHex("usb1").empty());
}

// A request that the task leaves waiting (a track made ready that does not
// start) is answered on the first health tick TRACK_INFO_WAIT_MS after it:
// with the details the task has by then, else as a track that does not
// play, the external request with empty texts. The answer of a track that
// never brought its details is not kept: asked again, the task is asked.
TEST_F(TrackInfoTest, AWaitingRequestIsAnsweredWithinItsBound)
{
    startApp();
    awaitLastState();
    activeUsb();
    const std::string notPlaying = "asyncException(10001, 'we are currently not playing that file', ";
    for (const bool detailsComeLate : {false, true}) {
        SCOPED_TRACE(detailsComeLate ? "details come late" : "details never come");
        task("usb1").answerInt(100, 0);
        m_Com.clear();
        player().requestDetailInfo(TRACK);
        player().requestCoverArt(TRACK);
        player().getTrackTag();
        advance(MediaApplication::HEALTH_PERIOD_MS);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(tagEvents().empty());
        if (detailsComeLate) {
            task("usb1").answer(100, detailedRecord(TRACK));
        }
        const uint32_t ticks = MediaPlayerImpl::TRACK_INFO_WAIT_MS / MediaApplication::HEALTH_PERIOD_MS + 1;
        for (uint32_t i = 0; i < ticks; ++i) {
            advance(MediaApplication::HEALTH_PERIOD_MS);
        }
        EXPECT_FALSE(player().hasTrackInfoRequest());
        const Strings events = sent();
        ASSERT_EQ(2u, events.size()) << ::testing::PrintToString(events);
        const auto tags = tagEvents();
        ASSERT_EQ(1u, tags.size());
        RpcBuffer tag;
        tags[0]->serialize(tag);
        ASSERT_EQ(4, tag.getInt());
        if (detailsComeLate) {
            EXPECT_EQ(0u, events[0].find("responseDetailInfo((4294967301, 'song.mp3', "));
            EXPECT_EQ("responseCoverArt(4294967301, (0, '/media/usb1/cover.jpg'))", events[1]);
            EXPECT_EQ("Song", tag.getString());
        } else {
            EXPECT_EQ((Strings{notPlaying + "1019)", notPlaying + "1003)"}), events);
            EXPECT_EQ("", tag.getString());
            task("usb1").answer(100, detailedRecord(TRACK));
            player().requestDetailInfo(TRACK);
            const Strings again = sent();
            ASSERT_EQ(1u, again.size());
            EXPECT_EQ(0u, again[0].find("responseDetailInfo((4294967301, 'song.mp3', "));
        }
        // The next wait has a new key.
        m_App->handleMessage(*m_App->getDeviceConnection(6),
                             common::Message{10, 0, static_cast<int32_t>(TRACK), static_cast<int32_t>(TRACK >> 32)});
        sent();
    }
}

TEST_F(TrackInfoTest, ATrackWithChaptersCarriesTheChapterRecord)
{
    MediumState& medium = activeUsb();
    medium.m_HasChapters = true;
    medium.m_ChapterCount = 5;
    medium.m_Chapter = 2;
    medium.m_ChapterStart = 1000;
    medium.m_ChapterLength = 2500;
    task("usb1").answer(100, detailedRecord(TRACK));
    player().requestDetailInfo(TRACK);
    const Strings events = sent();
    ASSERT_EQ(1u, events.size());
    // The current chapter, the count, then the two wide values.
    const std::string chapter = ", (2, 5, 1000, 2500)))";
    ASSERT_GT(events[0].size(), chapter.size());
    EXPECT_EQ(chapter, events[0].substr(events[0].size() - chapter.size())) << events[0];
}

TEST_F(TrackInfoTest, RequestsAboutAnotherTrackAreRefused)
{
    activeUsb();
    task("usb1").answerInt(100, 0);
    player().requestDetailInfo(TRACK);
    EXPECT_TRUE(sent().empty());
    // Another entry overwrites the waiting request; both are refused.
    player().requestCoverArt(TRACK + 1);
    EXPECT_EQ(1u, countPlayerLog("  WARN: overwriting previous request"));
    EXPECT_EQ((Strings{"asyncException(10001, 'we are currently not playing that file', 1019)",
                       "asyncException(10001, 'we are currently not playing that file', 1003)"}),
              sent());
}

TEST_F(TrackInfoTest, EmptyReplyIsNoTrackAndTheExternalRequestGetsEmptyTexts)
{
    activeUsb();
    player().requestDetailInfo(TRACK);
    EXPECT_EQ(Strings{"asyncException(10001, 'we are currently not playing that file', 1019)"}, sent());

    m_Com.clear();
    player().getTrackFilename();
    player().getTrackTag();
    const auto& events = m_Com.events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(MediaPlayerImpl::EV_TRACK_FILENAME, events[0]->getEventId());
    EXPECT_EQ(MediaPlayerImpl::EV_TRACK_TAG, events[1]->getEventId());
    RpcBuffer tag;
    events[1]->serialize(tag);
    EXPECT_EQ(4, tag.getInt());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ("", tag.getString());
    }
}

TEST_F(TrackInfoTest, ExternalRequestsReadTheActiveTrack)
{
    activeUsb();
    task("usb1").answer(100, detailedRecord(TRACK));
    m_Com.clear();
    player().getTrackFilename();
    player().getTrackTag();
    const auto& events = m_Com.events();
    ASSERT_EQ(2u, events.size());
    RpcBuffer name;
    events[0]->serialize(name);
    EXPECT_EQ("song.mp3", name.getString());
    RpcBuffer tag;
    events[1]->serialize(tag);
    ASSERT_EQ(4, tag.getInt());
    EXPECT_EQ((Strings{"Song", "Artist", "Album", "Rock"}),
              (Strings{tag.getString(), tag.getString(), tag.getString(), tag.getString()}));

    // No active medium: empty texts at once.
    m_App->setActiveMedium(0, 0);
    m_Com.clear();
    player().getTrackFilename();
    ASSERT_EQ(1u, m_Com.events().size());
    RpcBuffer empty;
    m_Com.events()[0]->serialize(empty);
    EXPECT_EQ("", empty.getString());
}

}}}}

namespace qrn { namespace halden2 { namespace media { namespace app {

// Requests on a second thread (the communication queue's part) against the
// task's messages on this one (the main thread's part): both take the
// application mutex, so the sanitizer sees no race on the player's cache,
// flags or the medium record.
TEST_F(TrackInfoTest, RequestsAndTaskMessagesDoNotRace)
{
    activeUsb();
    task("usb1").answer(100, detailedRecord(TRACK));
    player().setPositionReporting(true);
    const int rounds = 40;
    std::thread requests([this] {
        for (int i = 0; i < rounds; ++i) {
            player().play();
            player().requestDetailInfo(TRACK);
            player().skip(0, 1);
            player().setEntry(TRACK, 1000 * i);
            player().pause();
            player().requestCoverArt(TRACK + (i % 2));
        }
    });
    DeviceConnection& usb1 = *m_App->getDeviceConnection(6);
    for (int i = 0; i < rounds; ++i) {
        m_App->handleMessage(usb1,
                             common::Message{10, 0, static_cast<int32_t>(TRACK), static_cast<int32_t>(TRACK >> 32)});
        m_App->handleMessage(usb1, common::Message{11, 0, i, 0});
        m_App->handleMessage(usb1, common::Message{14, 0, i % 2, 0});
        m_App->handleMessage(usb1, common::Message{20, 0, 0, 0});
        m_App->handleMessage(usb1, common::Message{18, 0, 0, 0});
    }
    requests.join();
    qrn::common::system::MutexGuard guard(m_App->getMutex());
    EXPECT_FALSE(player().hasTrackInfoRequest());
    EXPECT_EQ(TRACK, m_App->getActiveMediumState()->m_EntryId);
}

}}}}
