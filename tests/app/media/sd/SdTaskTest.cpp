// The SD card task in-process on the application's side of its connection:
// the card questions answered by a double (identity requests A and B, the
// label, failures of each), a folder with one lame-made MP3 as the card.
// Checks the medium identity and label as the application reads them, the
// diagnosis record, the registry of mounted roots, and the state paths of
// insertion, removal, a late language and a removal while the card is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/sd/LinuxCardControl.h"
#include "app/media/sd/SdTask.h"
#include "common/utils/MD5.h"
#include "common/utils/MountedMediaRoots.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tools/devtask/TaskApp.h"

using qrn::common::ipc::RpcBuffer;
using qrn::common::utils::MD5;
using qrn::common::utils::MountedMediaRoots;
using qrn::halden2::media::common::Message;
using qrn::halden2::media::sd::CardControl;
using qrn::halden2::media::sd::LinuxCardControl;
using qrn::halden2::media::sd::SdTask;
using qrn::tools::devtask::TaskApp;

namespace {

const uint32_t WAIT_MS = 10000;

// Answers of the card driver as a test sets them.
class FakeCard : public CardControl {
public:
    bool opens = true;
    bool answersA = true;
    bool answersB = true;
    bool answersLabel = true;
    uint32_t words[4] = {1, 2, 3, 0xDEADBEEF};
    uint8_t kindB = 0x15;
    std::string labelText = "CARDLABEL";
    // While held, open() waits (a check the test wants to catch running).
    bool hold = false;
    std::atomic<bool> opening{false};

    bool open(const std::string& path) override
    {
        opening = true;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Opened = path;
        m_Released.wait(lock, [this] { return !hold; });
        return opens;
    }
    std::string opened()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Opened;
    }
    bool identityA(uint32_t out[4]) override { return answersA && copy(out); }
    bool identityB(uint32_t out[4], uint8_t& kind) override
    {
        kind = kindB;
        return answersB && copy(out);
    }
    bool label(std::string& text) override
    {
        text = labelText;
        return answersLabel;
    }
    void close() override {}
    std::string volumeKey(const std::string&) override { return "KEY"; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        hold = false;
        m_Released.notify_all();
    }

private:
    bool copy(uint32_t out[4])
    {
        std::memcpy(out, words, sizeof words);
        return true;
    }
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    std::string m_Opened;
};

class SdTaskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-sdtask");
        ASSERT_EQ(0, qrn::hmi::i18n::test::runCommand("cd " + s_Dir + " && mkdir card empty && ln -s card link && ln -s / all && mkfifo pipe" +
                                                      " && sox -n -r 44100 -c 2 t.wav synth 1 sine 440" +
                                                      " && lame --quiet t.wav card/1.mp3"));
    }
    static void TearDownTestSuite() { qrn::hmi::i18n::test::runCommand("rm -rf " + s_Dir); }

    void SetUp() override
    {
        m_App.reset(new TaskApp("sd1", nullptr));
        m_Task.reset(new SdTask("qrn.media.sd1", m_App->taskObjectName(), &m_Card));
        m_Task->start();
    }
    void TearDown() override
    {
        m_Card.release();
        m_Task.reset();
        m_App.reset();
    }

    void language()
    {
        RpcBuffer b;
        b.storeString("en_GB");
        m_App->call(10, b);
    }
    void insert(const std::string& folder, int32_t flags = 0) { insertPath(s_Dir + "/" + folder, flags); }
    void insertPath(const std::string& path, int32_t flags = 0)
    {
        RpcBuffer b;
        b.storeInt(flags);
        b.storeInt(1);
        b.storeString(path);
        m_App->send(9, b);
    }
    // The next message of `kind` after `from`; fails the test when none came.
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
    std::vector<uint8_t> diag()
    {
        RpcBuffer r = m_App->callInts(112);
        return std::vector<uint8_t>(r.getData(), r.getData() + r.getSize());
    }
    std::string text(int32_t id) { return m_App->callInts(id, {0}).getString(); }

    static std::string s_Dir;
    FakeCard m_Card;
    std::unique_ptr<TaskApp> m_App;
    std::unique_ptr<SdTask> m_Task;
};

std::string SdTaskTest::s_Dir;

struct IdentityCase {
    const char* what;
    bool opens, a, b, label;
    int32_t flags;
    const char* identity;   // null: "sd" + MD5 of the volume key
    const char* volume;
    uint8_t byte16, byte17;
};

TEST_F(SdTaskTest, IdentityLabelAndDiagnosisFollowTheDriversAnswers)
{
    const IdentityCase cases[] = {
        {"A answers", true, true, true, true, 0, "000000010000000200000003DEADBEEF", "CARDLABEL", 3, 0},
        {"B answers", true, false, true, true, 1 << 16, "000000010000000200000003DEADBEEF", "CARDLABEL", 0x15, 1},
        {"both fail", true, false, false, true, 0, nullptr, "CARDLABEL", 3, 0},
        {"label fails", true, true, true, false, 0, "000000010000000200000003DEADBEEF", "err", 3, 0},
        {"no open", false, true, true, true, 1 << 16, nullptr, "?", 0, 0},
    };
    language();
    size_t from = 0;
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_Card.opens = c.opens;
        m_Card.answersA = c.a;
        m_Card.answersB = c.b;
        m_Card.answersLabel = c.label;
        insert("card", c.flags);
        const Message inserted = next(2, from);
        EXPECT_EQ(3, inserted.value2);
        std::string identity = c.identity != nullptr ? c.identity : "sd" + MD5::hexDigest("KEY");
        EXPECT_EQ(identity, text(103));
        EXPECT_EQ(c.volume, text(104));
        const std::vector<uint8_t> d = diag();
        ASSERT_EQ(20u, d.size());
        EXPECT_EQ(c.byte16, d[16]);
        EXPECT_EQ(c.byte17, d[17]);
        if (c.opens && (c.a || c.b)) {
            uint32_t word3;
            std::memcpy(&word3, &d[12], 4);
            EXPECT_EQ(0xDEADBEEFu, word3);
        }
        m_App->sendInts(1, {0});
        next(4, from);
        next(4, from);
    }
}

TEST_F(SdTaskTest, RemovalBeforeAnyCardAndTheDiagnosisRecordAcrossACard)
{
    EXPECT_EQ(std::vector<uint8_t>(20, 0), diag());
    size_t from = 0;
    m_App->sendInts(1, {0});
    next(4, from);
    language();
    insert("card");
    EXPECT_EQ(3, next(2, from).value2);
    std::vector<uint8_t> in = diag();
    EXPECT_EQ(3, in[16]);
    m_App->sendInts(1, {0});
    next(4, from);
    next(4, from);
    std::vector<uint8_t> out = diag();
    EXPECT_EQ(0, out[16]);
    EXPECT_EQ(0, out[17]);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 16, out.begin()));
}

TEST_F(SdTaskTest, UnusableCardIsReportedAsType9WithoutAPartitionOrARoot)
{
    language();
    size_t from = 0;
    insert("card", 1 << 20);
    EXPECT_EQ(1, next(1, from).kind);
    EXPECT_EQ(9, next(2, from).value2);
    EXPECT_EQ("", text(103));
    EXPECT_EQ(3, diag()[16]);
    EXPECT_TRUE(MountedMediaRoots::roots().empty());
}

TEST_F(SdTaskTest, EmptyCardWaitsBlankWithThePartitionsState)
{
    language();
    size_t from = 0;
    insert("empty");
    const Message inserted = next(2, from);
    EXPECT_NE(3, inserted.value2);
    EXPECT_NE(9, inserted.value2);
}

// A card that waits blank, empty or unusable (no partition at all), ends a
// command that starts play with no playable track for it, as a card whose
// files do not play does; c_InitializeNewMedia replies that its play began.
TEST_F(SdTaskTest, APlayOnACardThatWaitsBlankEndsWithNoPlayableTrack)
{
    const struct {
        const char* folder;
        int32_t flags;
    } cards[] = {{"empty", 0}, {"card", 1 << 20}};
    language();
    size_t from = 0;
    for (const auto& card : cards) {
        SCOPED_TRACE(card.folder);
        insert(card.folder, card.flags);
        EXPECT_NE(3, next(2, from).value2);
        EXPECT_EQ(1, m_App->callInts(21, {0}).getInt());
        EXPECT_EQ(0, next(40, from).index);
        m_App->sendInts(2, {0, 0});
        EXPECT_EQ(0, next(40, from).index);
        m_App->sendInts(1, {0});
        next(4, from);
        next(4, from);
    }
}

TEST_F(SdTaskTest, RegistryHoldsTheCardOnlyWhileItIsIn)
{
    language();
    size_t from = 0;
    insert("card", 1 << 18);
    const Message inserted = next(2, from);
    EXPECT_EQ(1, inserted.value);
    const std::vector<std::string> roots = MountedMediaRoots::roots();
    ASSERT_EQ(1u, roots.size());
    std::string resolved;
    EXPECT_TRUE(MountedMediaRoots::confine(s_Dir + "/card/1.mp3", resolved));
    // A second report while the card plays reaches the player, not the task.
    insert("empty");
    EXPECT_EQ("000000010000000200000003DEADBEEF", text(103));
    EXPECT_LT(m_App->waitForMessage(1, from, 300), 0);
    m_App->sendInts(1, {0});
    next(4, from);
    next(4, from);
    EXPECT_TRUE(MountedMediaRoots::roots().empty());
}

TEST_F(SdTaskTest, LanguageArrivingLateStartsTheCheck)
{
    size_t from = 0;
    insert("card");
    next(1, from);
    // Without a language the card is not read: no identity in the record.
    EXPECT_EQ(0, diag()[16]);
    EXPECT_EQ(m_App->messages().size(), from);
    language();
    EXPECT_EQ(3, next(2, from).value2);
}

TEST_F(SdTaskTest, RemovalWhileTheCardIsReadWaitsForTheCheckAndAReinsertionStartsOver)
{
    language();
    m_Card.hold = true;
    size_t from = 0;
    insert("card");
    next(1, from);
    ASSERT_TRUE(m_App->runUntil([&] { return m_Card.opening.load(); }, WAIT_MS)) << "waiting for the check to open";
    m_App->sendInts(1, {0});
    next(4, from);
    // The task answers while it waits for the check.
    EXPECT_EQ(20u, diag().size());
    insert("card");
    m_Card.release();
    next(1, from);
    EXPECT_EQ(3, next(2, from).value2);
    ASSERT_EQ(1u, MountedMediaRoots::roots().size());
}

// The card is mounted and opened by its checked real path: a link to the
// card's folder by that folder; a path that leads to the whole file system,
// a FIFO or a missing path leaves no path, as a failed medium does.
TEST_F(SdTaskTest, TheCardIsMountedAndOpenedByItsCheckedRealPath)
{
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath((s_Dir + "/card").c_str(), real));
    const std::string card = real;
    const struct {
        std::string path;
        std::string opened;   // empty: refused
    } cases[] = {
        {s_Dir + "/link", card},
        {"/proc/self/root", ""},
        {s_Dir + "/all", ""},
        {s_Dir + "/all/.", ""},
        {s_Dir + "/pipe", ""},
        {s_Dir + "/missing", ""},
    };
    language();
    size_t from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        insertPath(c.path);
        const Message inserted = next(2, from);
        EXPECT_EQ(!c.opened.empty(), inserted.value2 == 3) << "plays only from its real folder";
        EXPECT_EQ(c.opened, m_Card.opened());
        EXPECT_EQ(c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{card},
                  MountedMediaRoots::roots());
        m_App->sendInts(1, {0});
        next(4, from);
        next(4, from);
    }
}

// The card control opens a mount path without waiting: a FIFO (which an open
// for reading would wait on until a writer came) is refused at once.
TEST(LinuxCardControlTest, OpensFoldersOnlyAndNeverWaitsOnAFifo)
{
    const std::string dir = qrn::hmi::i18n::test::makeTempDir("qrn-cardcontrol");
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    LinuxCardControl control;
    std::future<bool> opened = std::async(std::launch::async, [&] { return control.open(fifo); });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the waiting open return before the test fails.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        ::close(writer);
        ADD_FAILURE() << "the open waited on the FIFO";
    } else {
        EXPECT_FALSE(opened.get());
    }
    control.close();
    EXPECT_TRUE(control.open(dir));
    control.close();
    qrn::hmi::i18n::test::runCommand("rm -rf " + dir);
}

}
