// A USB port's task in-process on the application's side of its connection,
// with folders of lame-made MP3 files as partitions: the Checking and
// Inserted messages per device kind, the names the player gives partitions
// and Zunes, the registry of mounted roots, the 20 s rule on manual time,
// removal during the check, and malformed device reports.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/media/usb/UsbTask.h"
#include "common/system/Clock.h"
#include "common/utils/MD5.h"
#include "common/utils/MountedMediaRoots.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tools/devtask/TaskApp.h"

using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::common::utils::MD5;
using qrn::common::utils::MountedMediaRoots;
using qrn::halden2::media::common::Message;
using qrn::halden2::media::usb::UsbTask;
using qrn::tools::devtask::TaskApp;

namespace {

const uint32_t WAIT_MS = 10000;

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

class UsbTaskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-usbtask");
        ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand(
                         "cd " + s_Dir + " && mkdir a b c empty && sox -n -r 44100 -c 2 t.wav synth 1 sine 440" +
                         " && lame --quiet t.wav a/1.mp3 && cp a/1.mp3 b/2.mp3 && cp a/1.mp3 c/3.mp3"));
    }
    static void TearDownTestSuite() { qrn::hmi::i18n::test::runCommand("rm -rf " + s_Dir); }

    void start(const char* port = "usb1")
    {
        m_App.reset(new TaskApp(port, nullptr));
        m_Task.reset(new UsbTask(std::string("qrn.media.") + port, m_App->taskObjectName()));
        m_Task->start();
    }
    void TearDown() override
    {
        m_Task.reset();
        m_App.reset();
        if (Clock::isManual()) {
            Clock::useRealTime();
        }
    }
    void language()
    {
        RpcBuffer b;
        b.storeString("en_GB");
        m_App->call(10, b);
    }
    void addDisk(const std::vector<std::string>& folders, int32_t count)
    {
        RpcBuffer b;
        b.storeInt(0x10000);
        b.storeInt(count);
        for (const std::string& f : folders) {
            b.storeString(s_Dir + "/" + f);
        }
        m_App->send(UsbTask::c_MediumAdded, b);
    }
    void addZune(const std::string& name, const std::string& folder, bool withPath = true)
    {
        RpcBuffer b;
        b.storeInt(2);
        b.storeString(name);
        if (withPath) {
            b.storeString(s_Dir + "/" + folder);
        }
        m_App->send(UsbTask::c_UsbDeviceAdded, b);
    }
    Message next(int32_t kind, size_t& from)
    {
        const int at = m_App->waitForMessage(kind, from, WAIT_MS);
        EXPECT_GE(at, 0) << "waiting for message kind " << kind;
        if (at < 0) {
            return Message{-1, -1, -1, -1};
        }
        from = static_cast<size_t>(at) + 1;
        return m_App->messages()[static_cast<size_t>(at)];
    }
    std::vector<int32_t> kinds(size_t from = 0)
    {
        std::vector<int32_t> list;
        for (size_t i = from; i < m_App->messages().size(); ++i) {
            list.push_back(m_App->messages()[i].kind);
        }
        return list;
    }
    std::string text(int32_t id, int32_t index) { return m_App->callInts(id, {index}).getString(); }
    std::string folderId(const std::string& folder, int index)
    {
        return "usb" + MD5::hexDigest(canonical(s_Dir + "/" + folder)) + "-" + std::to_string(index);
    }

    static std::string s_Dir;
    std::unique_ptr<TaskApp> m_App;
    std::unique_ptr<UsbTask> m_Task;
};

std::string UsbTaskTest::s_Dir;

TEST_F(UsbTaskTest, ADiskOfThreePathsMountsTwoChecksEachAndIsInsertedOnceWithTypePerPartition)
{
    start();
    language();
    addDisk({"a", "b", "c"}, 3);
    size_t from = 0;
    const Message inserted = next(2, from);
    EXPECT_EQ(1, inserted.index);
    EXPECT_EQ(99, inserted.value2);
    std::vector<Message> checking;
    for (const Message& m : m_App->messages()) {
        if (m.kind == 1) {
            checking.push_back(m);
        }
    }
    ASSERT_EQ(2u, checking.size());
    EXPECT_EQ(0, checking[0].index);
    EXPECT_EQ(1, checking[1].index);
    EXPECT_EQ(0, checking[0].value) << "the first device within 20 s is not new";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(3, m_App->callInts(UsbTask::c_QueryMediumType, {i}).getInt());
        // Folders are no mount roots: no file-system identity.
        EXPECT_EQ(folderId(i == 0 ? "a" : "b", i), text(103, i));
    }
    const std::vector<std::string> roots = MountedMediaRoots::roots();
    EXPECT_EQ(2u, roots.size());
    m_App->sendInts(UsbTask::c_Eject, {0});
    next(4, from);
    next(4, from);
    EXPECT_TRUE(MountedMediaRoots::roots().empty());
}

TEST_F(UsbTaskTest, ADiskWithNothingPlayableWaitsAndAnswersTheMediumTypePerPartition)
{
    start();
    language();
    addDisk({"empty"}, 1);
    size_t from = 0;
    const Message inserted = next(2, from);
    EXPECT_EQ(0, inserted.index);
    EXPECT_EQ(99, inserted.value2);
    EXPECT_NE(3, m_App->callInts(UsbTask::c_QueryMediumType, {0}).getInt());
    EXPECT_EQ(0, m_App->callInts(UsbTask::c_QueryMediumType, {1}).getInt());
    m_App->sendInts(UsbTask::c_Eject, {0});
    next(4, from);
    next(4, from);
}

// A disk without entries waits blank, one with only a text file plays and
// finds no track: a command that starts play ends alike on both, with no
// playable track for its partition (the application's StoppedNoFiles), and
// c_InitializeNewMedia replies that its play began. Other commands say
// nothing.
TEST_F(UsbTaskTest, APlayOnADiskWithoutEntriesEndsWithNoPlayableTrackAsOnADiskWithoutMusic)
{
    ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand("cd " + s_Dir + " && mkdir -p text && echo hi > text/notes.txt"));
    const int32_t c_Play = 2, c_Stop = 3, c_AdvanceTrack = 4, c_PlayLeftMost = 15, c_InitializeNewMedia = 21;
    start();
    language();
    size_t from = 0;
    for (const char* folder : {"empty", "text"}) {
        SCOPED_TRACE(folder);
        addDisk({folder}, 1);
        next(2, from);
        const size_t inserted = from;
        EXPECT_EQ(1, m_App->callInts(c_InitializeNewMedia, {0}).getInt());
        EXPECT_EQ(0, next(40, from).index);
        for (const int32_t id : {c_Play, c_AdvanceTrack, c_PlayLeftMost}) {
            SCOPED_TRACE(id);
            m_App->sendInts(id, {0, 1});
            EXPECT_EQ(0, next(40, from).index);
        }
        m_App->sendInts(c_Stop, {0, 0});
        m_App->sendInts(UsbTask::c_Eject, {0});
        next(4, from);
        next(4, from);
        const std::vector<int32_t> seen = kinds(inserted);
        EXPECT_EQ(4, std::count(seen.begin(), seen.end(), 40));
    }
}

// Its play ends with no playable track.
TEST_F(UsbTaskTest, AFailedInsertionIsAnOtherDeviceWithNothingToPlay)
{
    start("usb2");
    EXPECT_EQ(7, m_Task->deviceId());
    language();
    addDisk({}, 0);
    size_t from = 0;
    next(2, from);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), kinds());
    EXPECT_EQ(0, m_App->messages()[1].value2);
    EXPECT_TRUE(MountedMediaRoots::roots().empty());
    m_App->sendInts(2, {0, 0});
    EXPECT_EQ(0, next(40, from).index);
    m_App->sendInts(UsbTask::c_Eject, {0});
    next(4, from);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 40, 4}), kinds());
}

TEST_F(UsbTaskTest, AZuneIsOnePartitionNamedAsReportedAndAReportWithoutPathIsIgnored)
{
    start();
    language();
    addZune("Zune 30", "a", false);
    m_App->runFor(200);
    EXPECT_TRUE(kinds().empty());
    addZune("Zune 30", "a");
    size_t from = 0;
    const Message inserted = next(2, from);
    EXPECT_EQ(0, inserted.index);
    EXPECT_EQ("Zune 30", text(104, 0));
    EXPECT_EQ(folderId("a", 0), text(103, 0));
    EXPECT_EQ(std::vector<std::string>{s_Dir + "/a"}, MountedMediaRoots::roots());
    m_App->sendInts(UsbTask::c_Eject, {0});
    next(4, from);
}

// Mount paths reach the player and the registry as their checked real
// paths; a disk or a Zune with a path that leads to the whole file system,
// or to anything but a folder, is a device with nothing to play, as for a
// failed mount.
TEST_F(UsbTaskTest, MountPathsAreTakenAsTheirCheckedRealPaths)
{
    ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand("cd " + s_Dir + " && ln -sfn a link-a && ln -sfn / all" +
                                                  " && rm -f pipe && mkfifo pipe"));
    const std::string a = canonical(s_Dir + "/a");
    const struct {
        const char* what;
        std::vector<std::string> disk;   // empty: a Zune
        std::string zune;
        bool plays;
    } cases[] = {
        {"disk by a link", {s_Dir + "/link-a"}, "", true},
        {"Zune by a link", {}, s_Dir + "/link-a", true},
        {"disk with the whole file system", {s_Dir + "/a", s_Dir + "/all"}, "", false},
        {"disk at /proc/self/root", {"/proc/self/root"}, "", false},
        {"disk on a FIFO", {s_Dir + "/pipe"}, "", false},
        {"Zune with the whole file system", {}, s_Dir + "/all/.", false},
    };
    start();
    language();
    size_t from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RpcBuffer b;
        if (c.disk.empty()) {
            b.storeInt(2);
            b.storeString("Zune");
            b.storeString(c.zune);
        } else {
            b.storeInt(0x10000);
            b.storeInt(static_cast<int32_t>(c.disk.size()));
            for (const std::string& path : c.disk) {
                b.storeString(path);
            }
        }
        m_App->send(c.disk.empty() ? UsbTask::c_UsbDeviceAdded : UsbTask::c_MediumAdded, b);
        const Message inserted = next(2, from);
        EXPECT_EQ(c.plays ? 99 : 0, inserted.value2);
        EXPECT_EQ(c.plays ? std::vector<std::string>{a} : std::vector<std::string>{}, MountedMediaRoots::roots());
        if (c.plays) {
            EXPECT_EQ(folderId("a", 0), text(103, 0));
        }
        m_App->sendInts(UsbTask::c_Eject, {0});
        next(4, from);
        EXPECT_TRUE(m_App->runUntil([] { return MountedMediaRoots::roots().empty(); }, WAIT_MS));
    }
}

TEST_F(UsbTaskTest, OnlyTheFirstDeviceWithinTwentySecondsIsNotNew)
{
    Clock::useManualTime(1000);
    start();
    language();
    addDisk({"a"}, 1);
    size_t from = 0;
    EXPECT_EQ(0, next(1, from).value);
    m_App->sendInts(UsbTask::c_Eject, {0});
    next(4, from);
    next(4, from);
    addDisk({"a"}, 1);
    EXPECT_EQ(1, next(1, from).value) << "every later device is new";

    m_Task.reset();
    m_App.reset();
    start("usb2");
    // The answer shows the task thread has taken its start time.
    language();
    Clock::advance(UsbTask::NEW_MEDIUM_AFTER_MS + 1);
    addDisk({"b"}, 1);
    from = 0;
    EXPECT_EQ(1, next(1, from).value) << "a first device after 20 s is new";
}

TEST_F(UsbTaskTest, RemovalDuringTheCheckWaitsForItAndReportsTheEjectTwice)
{
    // 256 folders of one (linked) track: the check reads a while.
    ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand("cd " + s_Dir + " && mkdir -p big/x && ln a/1.mp3 big/x/1.mp3" +
                                                  " && for i in 1 2 3 4 5 6 7 8; do cp -rl big t && mv t big/y$i; done"));
    start();
    language();
    // On a loaded machine the check can still beat the removal (then the
    // disk plays first, 1 2 4 4); a few tries catch the check running.
    bool caught = false;
    size_t from = 0;
    for (int attempt = 0; attempt < 4 && !caught; ++attempt) {
        const size_t first = m_App->messages().size();
        addDisk({"big"}, 1);
        m_App->sendInts(UsbTask::c_Eject, {0});
        next(4, from);
        next(4, from);
        const std::vector<int32_t> seen = kinds(first);
        caught = seen == std::vector<int32_t>{1, 4, 4};
        if (!caught) {
            // Only an Inserted before the removal excuses another sequence.
            ASSERT_NE(seen.end(), std::find(seen.begin(), seen.end(), 2)) << "attempt " << attempt;
        }
    }
    EXPECT_TRUE(caught) << "the removal never came while the check ran";
    EXPECT_TRUE(MountedMediaRoots::roots().empty());
    // The task takes the next device.
    addDisk({"a"}, 1);
    next(2, from);
}

}
