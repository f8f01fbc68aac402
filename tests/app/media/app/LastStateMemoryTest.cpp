// The last-state memory against the stand-ins as processes: the first run,
// the stored user, the root's languages, -clear_lsm, the mix-state hand-over,
// saving with its keys and mix files, the save delay, profile copy, user
// change and resets (read back from qrn-persmaster's file with sqlite3), and
// the vehicle memory against qrn-carcom.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/media/app/FileIOThread.h"
#include "app/media/app/UcMemoryLogic.h"
#include "common/utils/Paths.h"
#include "tests/app/media/app/LsmFixture.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

using Media = std::vector<std::pair<int32_t, int32_t>>;
const char* const USER_KEY = "0x286F058C:21";
const char* const ROOT_KEY = "0x80000006:0";

std::vector<uint8_t> patterned(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Whether `wanted` appears in `lines` in this order (other lines between).
::testing::AssertionResult inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        if (at < wanted.size() && line == wanted[at]) {
            ++at;
        }
    }
    if (at == wanted.size()) {
        return ::testing::AssertionSuccess();
    }
    std::string all;
    for (const std::string& line : lines) {
        all += "\n  " + line;
    }
    return ::testing::AssertionFailure() << "missing \"" << wanted[at] << "\" in order; lines:" << all;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += "\n  " + line;
    }
    return all;
}

std::string zeros(size_t bytes)
{
    return std::string(bytes * 2, '0');
}

// The mix chunks (byte count, flags) a double got with c_RestoreState part 3.
std::vector<std::pair<size_t, int32_t>> mixChunks(const std::vector<tools::FakeTask::Command>& restores)
{
    std::vector<std::pair<size_t, int32_t>> chunks;
    for (const auto& command : restores) {
        const Parsed parsed = parse(command, 4);
        if (parsed.ints[2] == 3) {
            chunks.emplace_back(parsed.rest.size(), parsed.ints[3]);
        }
    }
    return chunks;
}

// The blob of the first c_RestoreState part 0 a double got.
std::vector<uint8_t> restoredSegment(const std::vector<tools::FakeTask::Command>& restores)
{
    for (const auto& command : restores) {
        const Parsed parsed = parse(command, 3);
        if (parsed.ints[2] == 0) {
            return parsed.rest;
        }
    }
    return {0xEE};
}

}

class LastStateMemory : public LsmFixture {
protected:
    // Stops what a case of a table started, so the next starts afresh.
    void restart()
    {
        m_App.reset();
        m_Tasks.clear();
        m_Com.reset();
        stopStandIns();
        std::remove(db().c_str());
        std::remove(ucMemory().c_str());
        m_Capture.backEnd().clear();
    }

    std::vector<std::string> baseCalls() { return m_Calls.mediaBase.calls(); }
    bool baseCalled(const std::string& call)
    {
        const auto calls = baseCalls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::string mixFile(uint8_t user, uint8_t slot)
    {
        qrn::common::utils::Paths::makeDirectories(qrn::common::utils::Paths::resolve("/qrn/var/media"));
        return MediaLSM::mixFileName(user, slot);
    }
};

TEST_F(LastStateMemory, FirstRunConfiguresLoadsUserAndRootThenRestoresEachMedium)
{
    startStandIns();
    makeTasks();
    makeApp({{di_Disc, 0}, {di_Usb1, 1}});
    startRestored({{di_Disc, 0}, {di_Usb1, 1}});

    EXPECT_TRUE(inOrder(lsmLines(), {"Configuring", "Idle->Configuring", "Configured", "Configuring->LSMUserLoading",
                                     "Loading LSM user", "BCM user loaded", "LSMUserLoading->Idle",
                                     "BCM user load failed, buffer empty, set user to 0", "Loading root",
                                     "Idle->Loading 2", "Loading->Loaded", "Loaded root for user 0",
                                     "Loaded->Syncing", "Syncing->Idle", "Loading Disc.0", "Idle->Loading 1",
                                     "Loaded Disc.0, result suitable, user 0", "Loaded->Syncing",
                                     "Syncing->Idle", "Loading USB1.1"}));
    EXPECT_TRUE(inOrder(lsmLines("qrn.media.UCM"),
                        {"LoadHeaderSlice", "track=0, time=0, medium=$00,user=0, succes=0", "Operable"}));
    // The stored user's item, the root's and the 49 segments'.
    const std::string ours = "((namespace & 4294967295) = 678364556 AND key = 21) OR "
                             "((namespace & 4294967295) = 2147483654 AND key <= 49)";
    EXPECT_EQ("51\n", sqlite(db(), "SELECT count(*) FROM configured WHERE " + ours));
    EXPECT_EQ("21|2|4|84\n0|16|100|52\n1|16|200|52\n49|16|200|52\n",
              sqlite(db(), "SELECT key, attribute1, attribute2, attribute3 FROM configured WHERE (" + ours +
                               ") AND key IN (0, 1, 21, 49) AND NOT (key = 21 AND namespace & 4294967295 = 2147483654)"
                               " ORDER BY namespace & 4294967295, key"));
    // Nothing stored yet: the segment comes empty, then the play mode is asked.
    const auto restores = commandsOf("cd", 14);
    ASSERT_EQ(1u, restores.size());
    EXPECT_EQ((std::vector<int32_t>{14, 0, 0}), parse(restores[0], 3).ints);
    EXPECT_TRUE(parse(restores[0], 3).rest.empty());
    EXPECT_EQ(1u, commandsOf("cd", 109).size());
    EXPECT_EQ(1u, commandsOf("usb1", 109).size());
    EXPECT_TRUE(baseCalled("sendProfileState(0)"));
    EXPECT_TRUE(baseCalled("restoreState(, notify)"));
}

TEST_F(LastStateMemory, StoredUserCharPicksTheInternalUser)
{
    struct Case {
        std::vector<uint8_t> stored;  // empty: nothing stored
        uint8_t user;
        std::string line;
    };
    const Case cases[] = {
        {{3, 0, 0, 0}, 2, "BCM user 2 loaded"},
        {{0, 0, 0, 0}, 0, "BCM user not coded, set to user to 0"},
        {{8, 0, 0, 0}, 0, "BCM user load failed with user = 8, set user to 0"},
        {{}, 0, "BCM user load failed, buffer empty, set user to 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::map<std::string, std::vector<uint8_t>> preload;
        if (!c.stored.empty()) {
            preload[USER_KEY] = c.stored;
        }
        startStandIns(preload);
        makeTasks();
        makeApp({});
        startRestored({});
        EXPECT_EQ(c.user, lsm().getCurrentUser());
        EXPECT_EQ(1u, countLine(c.line));
        EXPECT_EQ(c.user, m_App->getCurrentUser());
        restart();
    }
}

TEST_F(LastStateMemory, RootLanguagesAndSegmentsAreRestoredUnlessClearLsm)
{
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "-clear_lsm" : "stored state");
        startStandIns({{ROOT_KEY, rootRecord({{1, "de_DE"}, {0, "de-DE"}, {0, "deu"}, {0, ""}}, 2)},
                       {"0x80000006:1", {1, 2, 3}}});
        makeTasks();
        makeApp({{di_Disc, 0}}, clear ? MediaLSM::OPT_CLEAR_LSM : 0);
        startRestored({{di_Disc, 0}});
        if (clear) {
            EXPECT_EQ(0, lsm().getUser(0).available);
            EXPECT_EQ("", lsm().getUser(0).language);
            EXPECT_EQ(std::vector<uint8_t>{}, restoredSegment(commandsOf("cd", 14)));
            EXPECT_EQ(0, m_App->getDiagHandler().getMechaErrorCount());
        } else {
            EXPECT_EQ(1, lsm().getUser(0).available);
            EXPECT_EQ("de_DE", lsm().getUser(0).language);
            EXPECT_TRUE(baseCalled("restoreState(de_DE, notify)"));
            EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), restoredSegment(commandsOf("cd", 14)));
            EXPECT_EQ(2, m_App->getDiagHandler().getMechaErrorCount());
            for (const char* rejected : {"1: de-DE", "2: deu", "3: "}) {
                EXPECT_EQ(1u, countLine(std::string("rejecting language for user ") + rejected +
                                        ", devAv 0, setting it to empty"));
            }
        }
        for (uint8_t user = 1; user < 7; ++user) {
            EXPECT_EQ("", lsm().getUser(user).language);
        }
        restart();
    }
}

TEST_F(LastStateMemory, MixStateReachesTheDeviceInChunksEndedByAnEmptyOne)
{
    struct Case {
        size_t size;
        std::vector<std::pair<size_t, int32_t>> chunks;
    };
    const Case cases[] = {
        {1000, {{508, 1}, {492, 0}, {0, 2}}},
        {0, {{0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        startStandIns();
        writeFile(mixFile(0, 0), patterned(c.size, 5));
        tools::LastStateScript disc;
        disc.mode = 16;
        makeTasks({{"cd", disc}});
        makeApp({{di_Disc, 0}});
        startRestored({{di_Disc, 0}});
        EXPECT_EQ(c.chunks, mixChunks(commandsOf("cd", 14)));
        EXPECT_TRUE(inOrder(lsmLines(), {"Syncing->LoadingMix1", "LoadingMix1->LoadingMix2", "LoadingMix2->Idle"}));
        restart();
    }
}

TEST_F(LastStateMemory, DeviceThatWaitsGetsTheSameMixChunkAgain)
{
    startStandIns();
    writeFile(mixFile(0, 0), patterned(1000, 9));
    tools::LastStateScript disc;
    disc.mode = 17;
    makeTasks({{"cd", disc}});
    bool waited = false;
    m_Tasks.at("cd")->answerBy(14, [&waited](qrn::common::ipc::RpcBuffer& arguments, qrn::common::ipc::RpcBuffer& reply,
                                             std::vector<common::Message>&) {
        arguments.getInt();
        const bool mix = arguments.getInt() == 3;
        reply.storeInt(mix && !waited ? 2 : 0);
        waited = waited || mix;
    });
    makeApp({{di_Disc, 0}});
    m_App->start();
    ASSERT_TRUE(pumpUntil([&] { return countLine("Waiting(Mix) for Disc.0, user 0") == 1; }));
    EXPECT_EQ(MediumState::pr_Known, presence(di_Disc, 0));
    lsm().mediumUpdated();
    ASSERT_TRUE(pumpUntil([&] { return presence(di_Disc, 0) == MediumState::pr_Ready; }));
    EXPECT_EQ((std::vector<std::pair<size_t, int32_t>>{{508, 1}, {508, 1}, {492, 0}, {0, 2}}),
              mixChunks(commandsOf("cd", 14)));
}

TEST_F(LastStateMemory, SaveStoresChangedMediaAtTheUsersKeysAndTheirMixFiles)
{
    const std::vector<uint8_t> discState = {0xAA, 0xBB, 0xCC};
    const std::vector<uint8_t> usbState = {1, 2, 3, 4};
    const std::vector<uint8_t> mix = patterned(1300, 3);
    startStandIns({{USER_KEY, {3}}});
    writeFile(mixFile(2, 3), {1, 2, 3});
    tools::LastStateScript disc{discState, mix, 16};
    tools::LastStateScript usb{usbState, {}, 0};
    makeTasks({{"cd", disc}, {"usb1", usb}});
    const Media media = {{di_Disc, 0}, {di_Usb1, 0}};
    makeApp(media);
    startRestored(media);
    waitForHardwareInfo();
    ASSERT_EQ(2, lsm().getCurrentUser());

    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->getMediumState(di_Disc, 0)->m_PlayMode = 16;
    }
    change(media);
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));

    std::map<int, std::string> stored = records();
    // User 2: slot 0 at key 15, slot 3 at key 18; the root holds bits 0 and 3.
    EXPECT_EQ(hexOf(discState), stored[15]);
    EXPECT_EQ(hexOf(usbState), stored[18]);
    EXPECT_EQ(hexOf(rootRecord({{0, ""}, {0, ""}, {9, ""}}, 0, deviceSet())), stored[0]);
    EXPECT_EQ(3u, stored.size());
    EXPECT_EQ(mix, readAll(mixFile(2, 0)));
    EXPECT_FALSE(exists(mixFile(2, 3))) << "a medium without mix bytes has its file removed";
    EXPECT_EQ(1u, countLine("Mix state has 1300 bytes, curr_user 2, save_user 2"));
    EXPECT_NE(0u, m_App->getReadyBits() & MediaApplication::READY_LAST_STATE);

    // Back after a restart: the stored bytes go to the devices unchanged.
    m_App.reset();
    m_Tasks.clear();
    makeTasks({{"cd", disc}, {"usb1", usb}});
    makeApp(media);
    startRestored(media);
    EXPECT_EQ(discState, restoredSegment(commandsOf("cd", 14)));
    EXPECT_EQ(usbState, restoredSegment(commandsOf("usb1", 14)));
    EXPECT_EQ((std::vector<std::pair<size_t, int32_t>>{{508, 1}, {508, 0}, {284, 0}, {0, 2}}),
              mixChunks(commandsOf("cd", 14)));
}

// A power-down's save asked for while the last state is still being loaded is
// made once the root is there, without a further request to wake it.
TEST_F(LastStateMemory, APowerDownDuringTheStartIsSavedOnceTheRootIsLoaded)
{
    startStandIns();
    makeTasks();
    makeApp({});
    m_App->start();
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }, 10000)) << joined(lsmLines());
    EXPECT_TRUE(inOrder(lsmLines(), {"Loaded root for user 0", "Idle->Saving", "Saving->Idle"}));
    EXPECT_NE(0u, m_App->getReadyBits() & MediaApplication::READY_LAST_STATE);
}

TEST_F(LastStateMemory, SaveRequestsWithinTheDelayArmOnceAndOneDuringASaveIsKept)
{
    startStandIns();
    makeTasks({{"cd", {{7, 7}, {}, 0}}});
    makeApp({{di_Disc, 0}});
    startRestored({{di_Disc, 0}});

    lsm().requestSave();
    pumpFor(1000);
    lsm().requestSave();
    pumpFor(700);
    EXPECT_EQ(0u, countLine("Saving->Idle")) << "the save waits 2000 ms from the first request";
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
    pumpFor(1500);
    EXPECT_EQ(1u, countLine("Saving->Idle")) << "the second request did not arm again";

    change({{di_Disc, 0}});
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return lsm().isSaving(); }));
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return countLine("Saving->Idle") == 3 && !lsm().isSaving(); }))
        << "the request posted during the save started the next one";
}

TEST_F(LastStateMemory, CopyStoresTheCurrentUsersMediaForTheTargetThenSavesTheCurrentUser)
{
    const std::vector<uint8_t> discState = {0x10, 0x20};
    const std::vector<uint8_t> usbState = {0x30};
    startStandIns();
    makeTasks({{"cd", {discState, {}, 0}}, {"usb1", {usbState, {}, 0}}});
    const Media media = {{di_Disc, 0}, {di_Usb1, 0}};
    makeApp(media);
    startRestored(media);
    waitForHardwareInfo();

    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->copyProfile(3);
    }
    ASSERT_TRUE(pumpUntil([&] { return baseCalled("notifyProfileCopied(0, 3)") && saveRoundDone(1); }));
    std::map<int, std::string> stored = records();
    EXPECT_EQ(hexOf(discState), stored[22]);
    EXPECT_EQ(hexOf(usbState), stored[25]);
    EXPECT_EQ(hexOf(discState), stored[1]) << "the current user is saved after the copy";
    EXPECT_EQ(hexOf(usbState), stored[4]);
    EXPECT_EQ(hexOf(rootRecord({{9, ""}, {0, ""}, {0, ""}, {9, ""}}, 0, deviceSet())), stored[0]);
    EXPECT_EQ(5u, stored.size());
    EXPECT_EQ(1u, countLine("2 saving user 3, devAv 9, lang "));
}

TEST_F(LastStateMemory, UserChangeSavesTheOldUserFirstThenRestoresForTheNewOne)
{
    startStandIns({{"0x80000006:15", {0x55}}, {ROOT_KEY, rootRecord({{0, ""}, {0, ""}, {1, "en_GB"}})}});
    makeTasks({{"cd", {{0x44}, {}, 0}}});
    makeApp({{di_Disc, 0}});
    startRestored({{di_Disc, 0}});
    change({{di_Disc, 0}});

    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->changeProfile(2);
    }
    ASSERT_TRUE(pumpUntil([&] {
        return lsm().getCurrentUser() == 2 && lsm().isRootLoaded() &&
               presence(di_Disc, 0) == MediumState::pr_Ready && lsm().getBufferStatus() == MediaLSM::BufferIdle;
    }));
    EXPECT_TRUE(inOrder(lsmLines(), {"Save Disc.0 (1 bytes), curr_user 0, save_user 0", "Saving root (22 bytes)",
                                     "Saving->Idle", "Perform user change from user 0 to user 2",
                                     "Finish broadcast madness", "Loaded root for user 2", "Loading Disc.0",
                                     "Loaded Disc.0, result suitable, user 2"}));
    EXPECT_EQ("44", records()[1]);
    const auto restores = commandsOf("cd", 14);
    ASSERT_EQ(2u, restores.size());
    EXPECT_EQ(std::vector<uint8_t>{0x55}, parse(restores[1], 3).rest) << "user 2's segment";
    EXPECT_EQ("en_GB", lsm().getUser(2).language);
    EXPECT_TRUE(baseCalled("notifyProfileChanged(2)"));
    EXPECT_EQ(1u, commandsOf("cd", 24).size()) << "the position reset of the broadcast";
}

TEST_F(LastStateMemory, ResetErasesExactlyTheUsersAskedFor)
{
    struct Case {
        int32_t mask;
        std::vector<int> erasedUsers;
        std::vector<std::string> notified;
    };
    const Case cases[] = {
        {4, {2}, {"notifyProfileReset(2)"}},
        {0x12, {1, 4}, {"notifyProfileReset(1)", "notifyProfileReset(4)"}},
        {127, {0, 1, 2, 3, 4, 5, 6}, {"notifyProfileReset(7)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::map<std::string, std::vector<uint8_t>> preload;
        std::vector<std::pair<uint8_t, std::string>> users(7, {0x7F, "de_DE"});
        preload[ROOT_KEY] = rootRecord(users);
        for (int key = 1; key <= 49; ++key) {
            preload["0x80000006:" + std::to_string(key)] = {0x11};
        }
        startStandIns(preload);
        makeTasks();
        makeApp({});
        startRestored({});
        waitForHardwareInfo();
        {
            qrn::common::system::MutexGuard guard(m_App->getMutex());
            m_App->resetProfiles(c.mask);
            if (c.mask == 127) {
                m_App->changeProfile(5);
            }
        }
        ASSERT_TRUE(pumpUntil([&] {
            return countLine("Finished Erase") == 1 && lsm().isRootLoaded() && !lsm().isSaving() &&
                   lsm().getBufferStatus() == MediaLSM::BufferIdle && lsm().getCurrentUser() == (c.mask == 127 ? 5 : 0);
        })) << joined(lsmLines());
        if (c.mask == 127) {
            EXPECT_TRUE(inOrder(lsmLines(), {"Finished Erase", "Perform user change from user 0 to user 5"}))
                << "a user change asked for during the reset runs after it";
        }
        for (const std::string& call : c.notified) {
            EXPECT_TRUE(baseCalled(call)) << call;
        }
        std::map<int, std::string> stored = records();
        for (int key = 1; key <= 49; ++key) {
            const int user = (key - 1) / 7;
            const bool erased = std::find(c.erasedUsers.begin(), c.erasedUsers.end(), user) != c.erasedUsers.end();
            EXPECT_EQ(erased ? zeros(200) : "11", stored[key]) << "key " << key;
        }
        if (c.mask == 127) {
            // Erased as 100 zero bytes; then the user change saved user 0
            // (no media, the HMI's language) into a root otherwise empty.
            EXPECT_EQ(1u, countLine("qrn.media.LSM: erasing segment 7 mapped to 0 (if not root) for user 0"));
            EXPECT_EQ(hexOf(rootRecord({{0, "de_DE"}}, 0, deviceSet())), stored[0]);
        } else {
            for (int user : c.erasedUsers) {
                users[user] = {0, ""};
            }
            const std::string root = hexOf(rootRecord(users, 0, deviceSet()));
            EXPECT_EQ(root + zeros(100 - root.size() / 2), stored[0]);
            EXPECT_EQ(0, lsm().getUser(static_cast<uint8_t>(c.erasedUsers[0])).available);
            EXPECT_EQ("", lsm().getUser(static_cast<uint8_t>(c.erasedUsers[0])).language);
        }
        restart();
    }
}

TEST_F(LastStateMemory, VehicleMemoryIsReadAndOfferedToTheStoredSlotsDevice)
{
    // Header: track slice 1, time slice 2, slot 3 (USB1.0), user 2.
    std::vector<uint8_t> memory(256, 0);
    const std::vector<uint8_t> header = {0x09, 0x1A, 1, 2, 3, 4, 5, 6};
    std::copy(header.begin(), header.end(), memory.begin());
    const std::vector<uint8_t> track = patterned(40, 100);
    const std::vector<uint8_t> time = patterned(40, 200);
    std::copy(track.begin(), track.end(), memory.begin() + 8);
    std::copy(time.begin(), time.end(), memory.begin() + 48);
    writeFile(ucMemory(), memory);
    startStandIns({{USER_KEY, {3}}}, {"--verbose"});
    makeTasks();
    makeApp({{di_Usb1, 0}});
    startRestored({{di_Usb1, 0}});

    std::vector<std::string> reads;
    std::string line;
    while (reads.size() < 9 && m_Carcom->readLine(line, c_WaitMs)) {
        reads.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"read 0 8", "read 48 10", "read 58 10", "read 68 10", "read 78 10",
                                        "read 8 10", "read 18 10", "read 28 10", "read 38 10"}),
              reads);
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> parts;
    for (const auto& command : commandsOf("usb1", 14)) {
        const Parsed parsed = parse(command, 3);
        parts.emplace_back(parsed.ints[2], parsed.rest);
    }
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>> wanted = {
        {0, {}}, {4, {1, 2, 3, 4, 5, 6}}, {1, track}, {2, time}};
    EXPECT_EQ(wanted, parts);
    EXPECT_TRUE(inOrder(lsmLines("qrn.media.UCM"),
                        {"track=1, time=2, medium=$03,user=2, succes=1", "RestoreWait", "RestoreHeader", "(header, ok)",
                         "(track, ok)", "(time, done)", "Operable"}));
}

TEST_F(LastStateMemory, InvalidHeadersAndOtherSlotsGetNoVehicleMemoryData)
{
    struct Case {
        uint8_t header0;
        int32_t device;
        std::string task;
        bool valid;
    };
    // Track 1 and time 1, or no track: invalid; a valid header of USB1.0
    // offers nothing to the disc.
    const Case cases[] = {{0x05, di_Usb1, "usb1", false}, {0x04, di_Usb1, "usb1", false}, {0x09, di_Disc, "cd", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.header0));
        std::vector<uint8_t> memory(256, 0x33);
        memory[0] = c.header0;
        memory[1] = 0x1A;
        writeFile(ucMemory(), memory);
        startStandIns({{USER_KEY, {3}}});
        makeTasks();
        makeApp({{c.device, 0}});
        startRestored({{c.device, 0}});
        const std::vector<std::string> ucm = lsmLines("qrn.media.UCM");
        EXPECT_EQ(c.valid ? 1 : 0, std::count(ucm.begin(), ucm.end(), "LoadTimeSlice")) << joined(ucm);
        if (c.valid) {
            EXPECT_EQ(1, std::count(ucm.begin(), ucm.end(), "qrn.media.LSM: 3 not ours 0")) << joined(ucm);
        }
        const auto restores = commandsOf(c.task, 14);
        ASSERT_EQ(1u, restores.size()) << "only the segment";
        EXPECT_EQ(0, parse(restores[0], 3).ints[2]);
        restart();
    }
}

TEST_F(LastStateMemory, SilentVehicleMemoryStillLetsTheMediaBeRestored)
{
    startStandIns({}, {"--silent"});
    makeTasks();
    makeApp({{di_Disc, 0}});
    const auto started = std::chrono::steady_clock::now();
    startRestored({{di_Disc, 0}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_TRUE(inOrder(lsmLines("qrn.media.UCM"),
                        {"LoadHeaderSlice", "vehicle memory read at offset 0 not answered within 1000 ms, transfer failed",
                         "Operable"}));
}

TEST_F(LastStateMemory, TickWritesTheActiveMediumsSlicesAndHeader)
{
    startStandIns({{USER_KEY, {2}}});
    makeTasks();
    makeApp({{di_Usb1, 1}});
    startRestored({{di_Usb1, 1}});
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        m_App->setActiveMedium(di_Usb1, 1);
        lsm().activeMediumChanged();
    }
    // The tick comes within 5 s; the full save ends with the header.
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> lines = lsmLines("qrn.media.UCM");
        return std::count(lines.begin(), lines.end(), "SaveHeaderSlice") == 1 && lines.back() == "Operable";
    }, 15000));
    const std::vector<uint8_t> memory = readAll(ucMemory());
    ASSERT_EQ(256u, memory.size());
    // Track in slice 1, time in slice 2, user 1 in slot 4.
    EXPECT_EQ(0x09, memory[0]);
    EXPECT_EQ(1 + 4 * 8, memory[1]);
    EXPECT_EQ(tools::lastStatePart(4), std::vector<uint8_t>(memory.begin() + 2, memory.begin() + 8));
    EXPECT_EQ(tools::lastStatePart(1), std::vector<uint8_t>(memory.begin() + 8, memory.begin() + 48));
    EXPECT_EQ(tools::lastStatePart(2), std::vector<uint8_t>(memory.begin() + 48, memory.begin() + 88));

    // A device that does not answer leaves the slices as they are.
    m_Tasks["usb1"]->refuse(107);
    lsm().trackChanged();
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> lines = lsmLines("qrn.media.UCM");
        return std::count(lines.begin(), lines.end(), "Device of slot 4 did not answer, vehicle memory kept") == 1;
    }, 15000));
    EXPECT_EQ(memory, readAll(ucMemory()));
}

// The power-down's save ends the process's saving before the next tick: it
// writes the active medium's time to the vehicle memory first (a start
// offers that memory after the segment, so an older time there would win),
// and stores the segment only once that write has ended. A vehicle memory
// that does not answer delays the save by its time-out only.
TEST_F(LastStateMemory, PowerDownSaveWritesTheTimeToTheVehicleMemoryBeforeTheSegment)
{
    const std::vector<uint8_t> state = {0x5A, 0xA5};
    const std::vector<uint8_t> later = patterned(40, 9);
    const std::string segment = "Save USB1.0 (2 bytes), curr_user 0, save_user 0";
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent vehicle memory" : "vehicle memory");
        startStandIns({{USER_KEY, {1}}}, silent ? std::vector<std::string>{"--silent"} : std::vector<std::string>{});
        makeTasks({{"usb1", {state, {}, 0}}});
        makeApp({{di_Usb1, 0}});
        startRestored({{di_Usb1, 0}});
        {
            qrn::common::system::MutexGuard guard(m_App->getMutex());
            m_App->setActiveMedium(di_Usb1, 0);
            lsm().activeMediumChanged();
        }
        if (!silent) {
            // The tick's full save holds the time the device gave then.
            ASSERT_TRUE(pumpUntil([&] {
                const std::vector<std::string> lines = lsmLines("qrn.media.UCM");
                return std::count(lines.begin(), lines.end(), "SaveHeaderSlice") == 1 && lines.back() == "Operable";
            }, 15000));
        }
        // The track has played on since; no status change marked the time.
        m_Tasks["usb1"]->answerBy(107, [state, later](qrn::common::ipc::RpcBuffer& arguments,
                                                      qrn::common::ipc::RpcBuffer& reply,
                                                      std::vector<common::Message>&) {
            arguments.getInt();
            const int32_t part = arguments.getInt();
            const std::vector<uint8_t> bytes = part == 0 ? state : part == 2 ? later : tools::lastStatePart(part);
            reply.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        });
        m_Capture.backEnd().clear();
        change({{di_Usb1, 0}});
        const auto asked = std::chrono::steady_clock::now();
        lsm().requestSaveAndReport();
        ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
        EXPECT_EQ(hexOf(state), records()[MediaLSM::keyOf(0, 3)]);

        std::vector<std::string> lines;
        for (const auto& record : m_Capture.backEnd().records()) {
            if (record.logger == "qrn.media.LSM" || record.logger == "qrn.media.UCM") {
                lines.push_back(test::plainLogText(record.text));
            }
        }
        if (silent) {
            // The write fails after its time-out; the save goes on.
            EXPECT_TRUE(inOrder(lines, {"SaveNewHeaderSlice", "Operable", segment, "Saving->Idle"}));
        } else {
            EXPECT_TRUE(inOrder(lines, {"SaveTimeSlice", "SaveHeaderSlice", "Operable", segment, "Saving->Idle"}));
            const std::vector<uint8_t> memory = readAll(ucMemory());
            ASSERT_EQ(256u, memory.size());
            const uint32_t time = UcMemoryLogic::sliceOffset(static_cast<uint8_t>((memory[0] >> 2) & 3));
            EXPECT_EQ(later, std::vector<uint8_t>(memory.begin() + time, memory.begin() + time + 40));
            restart();
        }
    }
}

// Without a master, or with one that never answers, every load completes
// empty: the media become usable and the saves store nothing. A master that
// registers later is configured, its root's records kept, and the media in
// use stored there at the next save.
TEST_F(LastStateMemory, WithoutAnAnsweringMasterMediaStartEmptyAndALateMasterIsUsed)
{
    const std::vector<uint8_t> cardState = {0x5A, 0xA5};
    const Media media = {{di_Card1, 0}};
    for (Master master : {Master::Silent, Master::Absent}) {
        const bool silent = master == Master::Silent;
        SCOPED_TRACE(silent ? "silent master" : "no master");
        if (!silent) {
            restart();
        }
        startStandIns({}, {}, true, master);
        makeTasks({{"sd1", {cardState, {}, 0}}});
        makeApp(media);
        const auto started = std::chrono::steady_clock::now();
        startRestored(media);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(silent ? 8 : 3));
        const auto restores = commandsOf("sd1", 14);
        ASSERT_EQ(1u, restores.size());
        EXPECT_TRUE(parse(restores[0], 3).rest.empty()) << "the medium starts with an empty state";
        EXPECT_TRUE(baseCalled("sendMediaList"));
        EXPECT_EQ(silent ? 1u : 0u,
                  countLine("Persistence master qrn.persmaster.tx does not answer, the last state is not kept"));

        // A save stores nothing, keeps the medium to be saved, and still
        // reports its end (power-down does not wait for it).
        change(media);
        lsm().requestSaveAndReport();
        ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
        EXPECT_EQ(MediumState::pr_Changed, presence(di_Card1, 0));
        EXPECT_NE(0u, m_App->getReadyBits() & MediaApplication::READY_LAST_STATE);
    }

    // The master comes now; user 3's record in its root stays.
    const std::vector<std::pair<uint8_t, std::string>> users = {{0, ""}, {0, ""}, {0, ""}, {0x11, "fr_FR"}};
    startMaster({{ROOT_KEY, rootRecord(users)}});
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(1); }, 15000)) << joined(lsmLines());
    EXPECT_EQ(1u, countLine("Persistence master qrn.persmaster.tx registered, the last state is kept from now on"));
    EXPECT_EQ(hexOf(cardState), records()[2]);
    // The users' records; the settings after them are the media base's.
    std::vector<std::pair<uint8_t, std::string>> saved = users;
    saved[0].first = 2;
    const std::string root = hexOf(rootRecord(saved));
    EXPECT_EQ(root.substr(0, root.size() - 6), records()[0].substr(0, root.size() - 6));
}

// A master that paused (SIGSTOP) or was killed and started again is asked
// again at the next save: a save while it is away asks it once (one status
// 42 per save from a paused one, none at all from a dead one), what was not
// stored meanwhile is stored once it is back, as the device has it then,
// and the root with it.
TEST_F(LastStateMemory, AMasterThatPausedOrRestartedIsAskedAgainAtTheNextSave)
{
    const Media media = {{di_Card1, 0}};
    const std::string silence = "Persistence master qrn.persmaster.tx does not answer, the last state is not kept";
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed and started again" : "paused");
        if (killed) {
            restart();
        }
        startStandIns({{ROOT_KEY, rootRecord({{2, ""}})}, {"0x80000006:2", {0x11}}});
        makeTasks({{"sd1", {{0x22}, {}, 0}}});
        makeApp(media);
        startRestored(media);
        waitForHardwareInfo();
        change(media);
        lsm().requestSaveAndReport();
        ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
        ASSERT_EQ("22", records()[2]);

        if (killed) {
            m_Master->signal(SIGKILL);
            m_Master->wait(c_WaitMs);
            m_Master.reset();
        } else {
            m_Master->signal(SIGSTOP);
        }
        tools::answerLastState(*m_Tasks["sd1"], {{0x33}, {}, 0});
        change(media);
        for (size_t save = 1; save <= 2; ++save) {
            lsm().requestSaveAndReport();
            ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(save); }));
            EXPECT_EQ(killed ? 0u : save, countLine("Save to persistence failed with status 42]"));
            EXPECT_EQ(MediumState::pr_Changed, presence(di_Card1, 0)) << "to be stored at the next save";
        }

        if (killed) {
            startMaster({});
        } else {
            m_Master->signal(SIGCONT);
        }
        // The device's state by the time the master is back. A master still
        // busy with what it took while paused may let a save pass its wait:
        // the next save asks it again.
        tools::answerLastState(*m_Tasks["sd1"], {{0x44}, {}, 0});
        for (size_t save = 3; save < 8 && records()[2] != "44"; ++save) {
            lsm().requestSaveAndReport();
            ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(save); }));
        }
        EXPECT_EQ("44", records()[2]) << joined(lsmLines());
        EXPECT_EQ(hexOf(rootRecord({{2, ""}}, 0, deviceSet())), records()[0]);
        EXPECT_EQ(MediumState::pr_Ready, presence(di_Card1, 0));
        EXPECT_EQ(killed ? 0u : 1u, countLine(silence));
        EXPECT_EQ(killed ? 0u : 1u,
                  countLine("Persistence master qrn.persmaster.tx answers again, the last state is kept"));
    }
}

// A master that stops answering right after the memory opened it gives no
// root: the saves store nothing over its records until it answers again;
// the first save after that reads its root first, so that the other users'
// records stay, and then stores the media in use.
TEST_F(LastStateMemory, AMasterSilentFromTheStartIsAskedForItsRootAtTheNextSave)
{
    const Media media = {{di_Card1, 0}};
    const std::vector<std::pair<uint8_t, std::string>> users = {{0, ""}, {0, ""}, {0, ""}, {0x11, "fr_FR"}};
    startStandIns({{ROOT_KEY, rootRecord(users)}});
    makeTasks({{"sd1", {{0x22}, {}, 0}}});
    makeApp(media);
    // The memory's requests run in the dispatch loop, after this.
    m_App->start();
    m_Master->signal(SIGSTOP);
    waitRestored(media);
    change(media);
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
    EXPECT_EQ(1u, countLine("Late root for user 0 not read")) << joined(lsmLines());

    // A master still busy with what it took while paused may let a save
    // pass its wait: the next save asks it again.
    m_Master->signal(SIGCONT);
    for (size_t save = 1; save < 6 && countLine("Loaded late root for user 0") == 0; ++save) {
        lsm().requestSaveAndReport();
        ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(save); }));
    }
    EXPECT_EQ(1u, countLine("Loaded late root for user 0")) << joined(lsmLines());
    EXPECT_EQ("22", records()[2]);
    // The users' records; the settings after them are the media base's.
    std::vector<std::pair<uint8_t, std::string>> saved = users;
    saved[0].first = 2;
    const std::string root = hexOf(rootRecord(saved));
    EXPECT_EQ(root.substr(0, root.size() - 6), records()[0].substr(0, root.size() - 6));
}

// A device that does not answer c_SaveState keeps what was stored for its
// medium, and the next save tries it again.
TEST_F(LastStateMemory, FailedDeviceSaveKeepsTheStoredSegment)
{
    startStandIns({{"0x80000006:2", {0x11, 0x22}}, {ROOT_KEY, rootRecord({{2, ""}})}});
    makeTasks({{"sd1", {{0x33}, {}, 0}}});
    const Media media = {{di_Card1, 0}};
    makeApp(media);
    startRestored(media);
    waitForHardwareInfo();

    m_Tasks["sd1"]->refuse(107);
    change(media);
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(0); }));
    EXPECT_EQ(1u, countLine("Save Card1.0: the device did not answer, its stored state is kept"));
    EXPECT_EQ("1122", records()[2]);
    EXPECT_EQ(hexOf(rootRecord({{2, ""}}, 0, deviceSet())), records()[0]) << "slot 1 stays available";
    EXPECT_EQ(MediumState::pr_Changed, presence(di_Card1, 0));

    // Asked again (or, until the health tick, not even asked: the connection
    // counts as failed) it still keeps the stored state; once the device
    // answers again, the next save stores its state.
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(1); }));
    EXPECT_EQ("1122", records()[2]);
    tools::answerLastState(*m_Tasks["sd1"], {{0x33}, {}, 0});
    ASSERT_TRUE(pumpUntil([&] { return !m_App->getDeviceConnection(di_Card1)->isFailed(); }));
    lsm().requestSaveAndReport();
    ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(2); }));
    EXPECT_EQ("33", records()[2]);
    EXPECT_EQ(MediumState::pr_Ready, presence(di_Card1, 0));
}

// The HMI's language reaches the root only in its five-character form: a
// longer one would push the other users' records and the settings out of
// the root. A text of another form is refused and the root keeps the
// language it had.
TEST_F(LastStateMemory, LanguageNotOfTheFormNeverReachesTheRoot)
{
    startStandIns({{ROOT_KEY, rootRecord({{0, ""}, {0, ""}, {0, ""}, {0x11, "fr_FR"}}, 2)}});
    makeTasks({{"cd", {{0x44}, {}, 0}}});
    makeApp({{di_Disc, 0}});
    startRestored({{di_Disc, 0}});
    waitForHardwareInfo();
    for (const std::string& language : {std::string("de_DE"), std::string(250, 'x')}) {
        SCOPED_TRACE(language.size());
        const size_t before = countLine("Saving->Idle");
        try {
            m_App->getMediaBase().setPreferredLanguage(
                qrn::common::types::SmartPtr<std::string>(new std::string(language)));
            EXPECT_EQ(5u, language.size()) << "a language of another form was taken";
        } catch (const std::exception&) {
            EXPECT_NE(5u, language.size()) << "a language of the form was refused";
        }
        change({{di_Disc, 0}});
        lsm().requestSaveAndReport();
        ASSERT_TRUE(pumpUntil([&] { return saveRoundDone(before); }));
        EXPECT_EQ(hexOf(rootRecord({{1, "de_DE"}, {0, ""}, {0, ""}, {0x11, "fr_FR"}}, 2, deviceSet())), records()[0]);
    }
}

TEST(LastStateKeys, RootAndSegmentsMapToTheirKeys)
{
    const uint32_t cases[][3] = {{0, MediaLSM::SLOT_ROOT, 0}, {0, 0, 1}, {2, 3, 18}, {6, 6, 49}};
    for (const auto& c : cases) {
        EXPECT_EQ(c[2], MediaLSM::keyOf(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1])));
    }
}

TEST(UcMemorySlices, NextFreeSliceIsNeverAnOccupiedOne)
{
    const uint8_t cases[][3] = {{1, 2, 3}, {3, 0, 1}, {2, 1, 3}, {0, 0, 1}, {1, 0, 2}, {2, 3, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c[2], UcMemoryLogic::nextFreeSlice(c[0], c[1])) << int(c[0]) << " " << int(c[1]);
    }
    EXPECT_EQ(224u, UcMemoryLogic::sliceOffset(0));
    EXPECT_EQ(88u, UcMemoryLogic::sliceOffset(3));
}

TEST(FileIOThreadTest, LoadsInPiecesCompletesOnceAndReadsChunksFromTheBuffer)
{
    test::TempDir dir;
    const std::string path = dir.path() + "/mix0A";
    std::vector<uint8_t> bytes(1300);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    qrn::common::ipc::Object* done = qrn::common::ipc::createCountingSemaphore(0);
    FileIOThread thread;
    thread.setCompletionSemaphore(done);
    thread.start();

    thread.load(path);
    ASSERT_TRUE(qrn::common::ipc::waitForSemaphore(done, 10000));
    EXPECT_EQ((std::vector<uint32_t>{512, 512, 276}), thread.lastPieces());
    EXPECT_EQ(bytes, thread.buffer());
    qrn::common::ipc::RpcBuffer chunk;
    EXPECT_EQ(300u, thread.readFromBuffer(chunk, 1000, 508));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()),
              std::vector<uint8_t>(chunk.getData(), chunk.getData() + chunk.getSize()));
    qrn::common::ipc::RpcBuffer none;
    EXPECT_EQ(0u, thread.readFromBuffer(none, 5000, 508));
    EXPECT_EQ(0u, none.getSize());

    thread.load(dir.path() + "/missing");
    ASSERT_TRUE(qrn::common::ipc::waitForSemaphore(done, 10000));
    EXPECT_FALSE(qrn::common::ipc::waitForSemaphore(done, 200)) << "one completion per request";
    EXPECT_EQ(0u, thread.size());
    EXPECT_TRUE(thread.lastSucceeded());

    // A save into a folder that does not exist fails and leaves no file.
    thread.appendToBuffer(bytes.data(), 10);
    thread.save(dir.path() + "/nofolder/mix0B");
    ASSERT_TRUE(qrn::common::ipc::waitForSemaphore(done, 10000));
    EXPECT_FALSE(thread.lastSucceeded());
    EXPECT_FALSE(exists(dir.path() + "/nofolder/mix0B"));
    thread.stop();
    thread.join();
    qrn::common::ipc::unlinkObject(done);
}

}}}}
