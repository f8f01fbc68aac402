// Saving a partition's play state with command 107 and bringing it back
// with command 14 on a folder tree of empty files: round trips of the
// records in repeat and mix modes (position, play-mode root, mode, resume
// point, shuffle history), the failed checks with their log lines, the
// restorer's own protocol, and every prefix of valid records and random
// bytes checked without reading past their end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSStateRestorer.h"
#include "common/logging/LoggingManager.h"
#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/Item.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tools/fsplay/FSPlayerHarness.h"
#include "tools/fsplay/LastStateMemory.h"

using namespace qrn::halden2::media::common;
using qrn::common::ipc::RpcBuffer;
using qrn::media::playlist::Group;
using qrn::media::playlist::Item;

namespace {

typedef LastStateMemory::Bytes Bytes;
typedef LastStateMemory::Record SavedRecord;

// The assertion leaves only this helper: a failing command marks the test as failed, but the
// caller runs on.
void shell(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

// Each test gets its own medium, log capture and player harness with the medium inserted and
// settled. Tests save records from partition 0, insert the medium again and hand the records back.
class FSStateRestorerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qrn::hmi::i18n::test::setUpI18nData();
        m_Dir = qrn::hmi::i18n::test::makeTempDir("qrn-restore");
        m_Medium = m_Dir + "/medium";
        shell("mkdir -p " + m_Medium + "/a " + m_Medium + "/b/c && cd " + m_Medium +
              " && : > a/01.mp3 && : > a/02.mp3 && : > a/03.mp3 && : > b/06.mp3 && : > b/c/04.mp3" +
              " && : > b/c/05.mp3 && : > b/c/07.mp3 && : > x.mp3");
        // Made before the harness and released after it, so the harness lives wholly inside the
        // capture and its log lines can be checked.
        m_Capture.reset(new qrn::test::ScopedLogCapture(qrn::common::logging::LogConfig::parse("0")));
        h.reset(new FSPlayerHarness("test.restore", nullptr));
        h->setLanguage("en_GB");
        h->insert(m_Medium);
        ASSERT_TRUE(h->waitForQuiet());
    }
    void TearDown() override
    {
        h.reset();
        m_Capture.reset();
        std::system(("rm -rf " + m_Dir).c_str());
    }

    // Looked up on each call, because ejecting and inserting replaces the partition; a reference
    // held across reinsert() must not be used. A partition 0 has to exist.
    FSPartitionContext& partition() { return *h->player().getPartition(0); }
    Bytes queryRecord(int32_t kind) { return LastStateMemory(*h).query(0, kind); }
    Bytes queryHistory() { return LastStateMemory(*h).queryHistory(0); }
    static std::vector<SavedRecord> historyChunks(const Bytes& history)
    {
        return LastStateMemory::historyChunks(history);
    }
    int32_t loadState(int32_t kind, const Bytes& bytes) { return LastStateMemory(*h).load(0, {kind, bytes}); }
    // The records in the order the memory hands them back: header, full
    // state, resume point and, with `mix`, the history chunks.
    std::vector<SavedRecord> saveState(bool mix)
    {
        // The header goes first, as the other records are checked after it.
        std::vector<SavedRecord> out = {{FSPartitionContext::rk_Header, queryRecord(FSPartitionContext::rk_Header)}};
        for (const SavedRecord& r : LastStateMemory(*h).save(0, mix)) {
            out.push_back(r);
            if (r.kind == FSPartitionContext::rk_Full) {
                // Placed right behind the full state, which gives the fixed order header, full
                // state, resume point; a test that swaps in a compact record relies on the full
                // state being at index 1.
                out.push_back({FSPartitionContext::rk_Resume, queryRecord(FSPartitionContext::rk_Resume)});
            }
        }
        return out;
    }
    // The group at a path below the root ("" the root).
    Group* group(const std::string& path)
    {
        Group* g = partition().getRoot();
        size_t at = 0;
        while (at < path.size()) {
            // Without a further slash, find gives npos and the minimum falls back to the end of
            // the path. For "b/c" the parts are 0 to 1 and 2 to 3, then at becomes 4 and the loop
            // ends. An empty path skips the loop and gives the root.
            const size_t end = std::min(path.find('/', at), path.size());
            Item* child = partition().getTreeContext().getChildByName(g, path.substr(at, end - at));
            EXPECT_TRUE(child != nullptr && child->isGroup()) << path;
            // A fatal assertion cannot be used in a function that returns a value, so the failure
            // is recorded above and null is returned for the caller to check.
            if (child == nullptr || !child->isGroup()) {
                return nullptr;
            }
            g = static_cast<Group*>(child);
            at = end + 1;
        }
        // Read here so that callers can go through the children of the returned group.
        partition().getTreeContext().read(g);
        return g;
    }
    void settle()
    {
        h->player().scheduleNextOperation();
        ASSERT_TRUE(h->waitForQuiet());
    }
    // Puts the partition on a track: its folder, the file name, the mode
    // and the play-mode root.
    void place(const std::string& folder, const std::string& file, uint32_t mode, const std::string& root)
    {
        Group* g = group(folder);
        ASSERT_NE(nullptr, g);
        Group* r = group(root);
        // Stays -1 when no child has the name, which the assertion after the loop turns into a
        // failure.
        int32_t index = -1;
        for (uint32_t i = 0; i < g->getNumItems(); ++i) {
            if (g->getChild(i)->getName() == file) {
                index = static_cast<int32_t>(i);
            }
        }
        ASSERT_GE(index, 0) << file;
        partition().setMode(mode);
        partition().setPlayModeRoot(r);
        // Mode and root settle before the track is set, so the move to the track already runs
        // under them.
        settle();
        partition().setTrack(g, index);
        settle();
        ASSERT_TRUE(partition().hasValidTrack());
    }
    // The current track relative to the medium.
    std::string current()
    {
        Item* item = partition().getCurrentItem();
        // The extra 1 drops the slash after the medium: "/m/b/c/05.mp3" on the medium "/m" gives
        // "b/c/05.mp3".
        return item == nullptr ? std::string("-") : item->getPath().substr(m_Medium.size() + 1);
    }
    std::string playModeRoot()
    {
        Group* g = partition().getPlayMode().getPlayModeRootGroup();
        // The leading slash stays here, so folder b gives "/b" and the root gives an empty string.
        // The minimum keeps substr from throwing should the path be shorter than the medium's.
        return g == nullptr ? std::string("-") : g->getPath().substr(std::min(g->getPath().size(), m_Medium.size()));
    }
    // A fresh partition of the same medium.
    void reinsert()
    {
        // Tests keep the track and the root as strings relative to the medium, which can still be
        // compared after this step.
        h->eject();
        h->insert(m_Medium);
        ASSERT_TRUE(h->waitForQuiet());
    }
    // The results of handing the records back, in order.
    std::vector<int32_t> restore(const std::vector<SavedRecord>& records)
    {
        std::vector<int32_t> results;
        for (const SavedRecord& r : records) {
            results.push_back(loadState(r.kind, r.bytes));
        }
        // Settled once after the last record, so the player moves on only when all of them have
        // been handed in.
        settle();
        return results;
    }
    bool logged(const std::string& text)
    {
        // Searches everything captured since the last clear, so a line from an earlier step also
        // counts unless the capture was cleared in between.
        for (const auto& r : m_Capture->backEnd().records()) {
            if (r.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static qrn::media::decoder::ResumeInfo resumePoint()
    {
        qrn::media::decoder::ResumeInfo resume;
        for (uint32_t i = 0; i < qrn::media::decoder::ResumeInfo::WORDS; ++i) {
            // Every word gets its own value, 0x1007, 0x2007 and so on, so a lost or swapped word
            // shows up in the comparison.
            resume.setWord(i, static_cast<int32_t>(0x1000 * (i + 1) + 7));
        }
        return resume;
    }

    std::string m_Dir;
    std::string m_Medium;
    std::unique_ptr<qrn::test::ScopedLogCapture> m_Capture;
    std::unique_ptr<FSPlayerHarness> h;
};

TEST_F(FSStateRestorerTest, RecordsComeBackAsTheyWereWritten)
{
    // The cases cover four repeat modes, a play-mode root at, above and far above the track's
    // folder, both record forms, and states with and without a resume point.
    const struct {
        const char* folder;
        const char* file;
        uint32_t mode;
        const char* root;
        bool resume;
        bool compact;
    } cases[] = {
        {"b/c", "05.mp3", FSPlayMode::cm_RepeatFolder, "b/c", true, false},
        {"b/c", "07.mp3", FSPlayMode::cm_RepeatTree, "b", false, true},
        {"a", "02.mp3", FSPlayMode::cm_RepeatMedium, "", true, true},
        {"", "x.mp3", FSPlayMode::cm_RepeatTrack, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.file + (c.compact ? " compact" : " full"));
        place(c.folder, c.file, c.mode, c.root);
        if (c.resume) {
            partition().setResumePoint(resumePoint());
        }
        // Taken before the medium is inserted again, as the groups and items behind them belong to
        // the old partition.
        const std::string track = current();
        const std::string root = playModeRoot();
        std::vector<SavedRecord> saved = saveState(false);
        if (c.compact) {
            // The compact record takes the place of the full one; header and resume point stay
            // around it.
            saved[1] = {FSPartitionContext::rk_Compact, queryRecord(FSPartitionContext::rk_Compact)};
        }
        reinsert();
        // One zero for each of header, state and resume point: every record was accepted.
        EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), restore(saved));
        EXPECT_EQ(track, current());
        EXPECT_EQ(root, playModeRoot());
        EXPECT_EQ(c.mode, partition().getPlayMode().getMode());
        EXPECT_EQ(c.resume, partition().isResumeValid());
        if (c.resume) {
            EXPECT_TRUE(resumePoint() == partition().getResumePoint());
        }
        // Written again, the records are the same bytes (a resume record
        // without its flag carries whatever value was stored).
        for (const SavedRecord& r : saved) {
            if (r.kind != FSPartitionContext::rk_Resume || c.resume) {
                EXPECT_EQ(r.bytes, queryRecord(r.kind)) << "kind " << r.kind;
            }
        }
    }
}

TEST_F(FSStateRestorerTest, MixHistoryComesBackInChunks)
{
    place("", "x.mp3", FSPlayMode::cm_MixMedium, "");
    for (int i = 0; i < 5; ++i) {
        // Each step settles before the next, so each one has its own track to add to the history.
        partition().advance(1, false);
        settle();
    }
    ASSERT_NE(nullptr, partition().getShuffle());
    // Kept for two later checks: the number in the log line and the lower limit after the history
    // is taken over.
    const uint32_t fill = partition().getShuffle()->getHistory().getFill();
    ASSERT_GE(fill, 5u);
    const Bytes history = queryHistory();
    const std::string track = current();
    std::vector<SavedRecord> saved = saveState(true);
    // The new partition starts without the history, so what is found afterwards must come from the
    // records.
    reinsert();
    const std::vector<int32_t> results = restore(saved);
    ASSERT_EQ(saved.size(), results.size());
    EXPECT_EQ(0, results.back()) << "the last chunk applies the history";
    EXPECT_EQ(track, current()) << "the restored track, not a new pick";
    EXPECT_EQ(static_cast<uint32_t>(FSPlayMode::cm_MixMedium), partition().getPlayMode().getMode());
    EXPECT_TRUE(logged("    ok, " + std::to_string(fill) + " physical"));
    // Pending until the next move, and written as it came.
    EXPECT_EQ(history, queryHistory());

    // The next move takes it over.
    partition().advance(-1, false);
    settle();
    EXPECT_TRUE(logged("(physical history take-over)"));
    ASSERT_NE(nullptr, partition().getShuffle());
    EXPECT_GE(partition().getShuffle()->getHistory().getFill(), fill);
}

TEST_F(FSStateRestorerTest, LongHistoryIsCutIntoChunksAndAnOverlongOneFails)
{
    place("", "x.mp3", FSPlayMode::cm_MixMedium, "");
    const Bytes history = queryHistory();
    ASSERT_FALSE(history.empty());
    // A history beyond 64 KiB: the chunks stop collecting and it fails.
    Bytes huge = history;
    // 70 * 1024 is 71680 bytes, above the limit of 65536. The valid beginning is kept and the rest
    // is zeros.
    huge.resize(70 * 1024, 0);
    std::vector<SavedRecord> records = {{FSPartitionContext::rk_Header, queryRecord(4)}};
    for (const SavedRecord& chunk : historyChunks(huge)) {
        records.push_back(chunk);
    }
    // The header and at least three chunks, which shows that the history really was cut up.
    ASSERT_GT(records.size(), 3u);
    const std::vector<int32_t> results = restore(records);
    // Only the last answer is checked, because the history is judged when its final chunk arrives.
    EXPECT_EQ(1, results.back());
    EXPECT_TRUE(logged("    fail physical"));
}

// Edge cases of the check, each from the records of the track b/c/05.mp3
// (repeat folder) of a freshly made medium, checked on a fresh partition.
TEST_F(FSStateRestorerTest, FailedChecksKeepThePositionAndAnswerOne)
{
    typedef std::function<Bytes(const Bytes&)> Make;
    const Make same = [](const Bytes& full) { return full; };
    // Replaces one byte of a copy and leaves the rest valid, so the check can fail only for that
    // byte. The position must lie inside the record, which has 19 bytes here.
    const auto setByte = [](size_t at, uint8_t value) {
        return Make([at, value](const Bytes& full) {
            Bytes b = full;
            b[at] = value;
            return b;
        });
    };
    // Flags 2 and 4 without a database: six ints after the index are read
    // past, the file id after them still counts.
    const auto withDatabaseInts = [](int32_t fileIdDelta) {
        return Make([fileIdDelta](const Bytes& full) {
            // Leaves out the last four bytes, the file id, which is added again behind the filler.
            Bytes b(full.begin(), full.end() - 4);
            b[1] = 6;
            // 24 bytes are the six ints. With the id back at the end the record has 15 + 24 + 4 =
            // 43 bytes.
            b.insert(b.end(), 24, 0x5A);
            // The id goes through RpcBuffer for reading and writing, so the byte order is the
            // record's own. The cast only satisfies the constructor; the bytes are just read.
            RpcBuffer id(const_cast<uint8_t*>(full.data()) + full.size() - 4, 4, 4);
            RpcBuffer out;
            // With a delta of 0 the record must pass and with 1 it must be rejected, which
            // together prove that the id is read from behind the six ints.
            out.storeInt(id.getInt() + fileIdDelta);
            b.insert(b.end(), out.getData(), out.getData() + 4);
            return b;
        });
    };
    const std::string medium = m_Medium;
    // Kinds are plain numbers here: 0 the full state, 2 the resume point, 3 a history chunk.
    // Folder b/c lies two levels down, so a root depth of 3 is below it, and it holds three files,
    // so an index of 9 is past its end. A cut resume record is logged as a failure but still
    // answers 0.
    const struct {
        const char* name;
        std::string change;
        int32_t kind;
        Make make;
        int32_t result;
        const char* log;
    } cases[] = {
        {"deleted folder", "rm -rf b/c", 0, same, 1, "  fail, null group"},
        {"depth 21", "", 0, setByte(2, 21), 1, "  fail, bad syntax"},
        {"root below the folder", "", 0, setByte(3, 3), 1, "  fail, bad syntax"},
        {"wrong magic", "", 0, setByte(0, 'G'), 1, "  fail, bad syntax"},
        {"cut record", "", 0, [](const Bytes& full) { return Bytes(full.begin(), full.end() - 7); }, 1,
         "  fail, bad syntax"},
        {"index past the folder", "", 0, setByte(13, 9), 1, "  fail, bad index"},
        {"replaced file", "cd b/c && cp 05.mp3 n && mv n 05.mp3", 0, same, 1, "  verifier rejected"},
        {"database ints without a database", "", 0, withDatabaseInts(0), 0, "  success, '05.mp3'"},
        {"database ints, other file id", "", 0, withDatabaseInts(1), 1, "  verifier rejected"},
        {"history without a mix mode", "", 3, [](const Bytes&) { return historyChunks(Bytes(40, 1))[0].bytes; }, 1,
         "    fail no mix mode"},
        {"resume record cut", "", 2, [](const Bytes&) { return Bytes{1, 2, 3}; }, 0, "  fail, bad syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The medium is ejected before its folder is deleted and made anew, so no change of an
        // earlier case is left for the next one.
        h->eject();
        shell("rm -rf " + medium + " && mkdir -p " + medium + "/a " + medium + "/b/c && cd " + medium +
              " && : > a/01.mp3 && : > a/02.mp3 && : > a/03.mp3 && : > b/06.mp3 && : > b/c/04.mp3" +
              " && : > b/c/05.mp3 && : > b/c/07.mp3 && : > x.mp3");
        h->insert(medium);
        ASSERT_TRUE(h->waitForQuiet());
        place("b/c", "05.mp3", FSPlayMode::cm_RepeatFolder, "b/c");
        const Bytes full = queryRecord(FSPartitionContext::rk_Full);
        // The positions used in the cases rest on this layout: 5 + 8 bytes put the two-byte index
        // at 13, and the file id takes the last four.
        ASSERT_EQ(5u + 8u + 2u + 4u, full.size());
        ASSERT_EQ(4, full[1]) << "a file in a directory, no resume point";
        const Bytes header = queryRecord(FSPartitionContext::rk_Header);
        const Bytes bytes = c.make(full);
        if (!c.change.empty()) {
            // Done after the record was made and before the medium is inserted again, so the
            // record describes files that are no longer there as they were.
            shell("cd " + medium + " && " + c.change);
        }
        reinsert();
        const std::string before = current();
        // Cleared only after the new partition has settled, so the lines looked for below come
        // from these two records alone.
        m_Capture->backEnd().clear();
        EXPECT_EQ(0, loadState(FSPartitionContext::rk_Header, header));
        EXPECT_EQ(c.result, loadState(c.kind, bytes));
        EXPECT_TRUE(logged(c.log)) << c.log;
        if (c.result == 1 && c.kind == 0) {
            // The record is opened a second time to fetch the answer of its check, and that second
            // call writes this line.
            EXPECT_TRUE(logged("FSStateRestorer::open() same, not found"));
            settle();
            // A rejected record leaves the fresh partition on the track it had chosen itself.
            EXPECT_EQ(before, current());
        }
    }
}

TEST_F(FSStateRestorerTest, RestorerProtocol)
{
    place("a", "03.mp3", FSPlayMode::cm_RepeatFolder, "a");
    const Bytes full = queryRecord(FSPartitionContext::rk_Full);
    const Bytes header = queryRecord(FSPartitionContext::rk_Header);
    place("b/c", "04.mp3", FSPlayMode::cm_RepeatFolder, "b/c");
    const Bytes other = queryRecord(FSPartitionContext::rk_Full);
    // The two records have to differ, or the test could not tell which one the restorer kept.
    ASSERT_NE(full, other);

    // A restorer of its own, so the test runs each step by hand instead of leaving it to the
    // player.
    FSStateRestorer restorer(h->player());
    const auto open = [&](FSPartitionContext& p, int32_t kind, const Bytes& bytes, int32_t playing) {
        // A new buffer for each call, so reading always starts at the beginning of the record.
        RpcBuffer record;
        record.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return restorer.open(p, kind, record, playing);
    };
    const auto work = [&] {
        MessageQueue queue;
        ASSERT_TRUE(restorer.isActive());
        // The check runs first; finishing then posts exactly one message and makes the restorer
        // free for the next record.
        restorer.performOperation();
        restorer.finishOperation(queue);
        EXPECT_EQ(1, queue.getCount());
        EXPECT_FALSE(restorer.isActive());
    };

    // A second record while the first waits is not stored.
    EXPECT_EQ(2, open(partition(), 0, full, 0));
    EXPECT_EQ(2, open(partition(), 0, other, 0));
    EXPECT_TRUE(logged("FSStateRestorer::open() while working"));
    work();
    // The answer belongs to the first record, so the second one did not replace it.
    EXPECT_EQ(0, open(partition(), 0, full, 0));
    EXPECT_TRUE(logged("FSStateRestorer::open() same, found"));
    settle();
    // The partition stood on b/c/04.mp3, so this track can only come from the first record.
    EXPECT_EQ("a/03.mp3", current());

    // Applied once; handed in again it is checked again.
    EXPECT_EQ(2, open(partition(), 0, full, 0));
    // Finishes the check, so that the restorer is idle again for the next calls.
    work();

    // Larger than 512 bytes: refused at once.
    EXPECT_EQ(1, open(partition(), 0, Bytes(513, 70), 0));
    EXPECT_TRUE(logged("FSStateRestorer::open() complex"));

    // A compact record of partition 1 after the header of partition 0.
    EXPECT_EQ(0, open(partition(), 4, header, 0));
    h->player().addPartition(1, m_Medium + "/a");
    h->player().finishMediumCheck();
    FSPartitionContext* second = h->player().getPartition(1);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1, open(*second, 1, Bytes(40, 0), 1));
    // The refusal was given at once, without leaving any work behind.
    EXPECT_FALSE(restorer.isActive());
}

// A record check of each prefix of valid records and of random bytes:
// every read stays inside the record (the check copies it into memory of
// exactly its size, so AddressSanitizer sees a read past it).
TEST_F(FSStateRestorerTest, PrefixesAndRandomBytesAreReadWithinTheirEnd)
{
    // A mix mode and a resume point are set so that the saved records include history chunks and a
    // resume point with content.
    place("b/c", "05.mp3", FSPlayMode::cm_MixFolder, "b/c");
    partition().setResumePoint(resumePoint());
    std::vector<SavedRecord> valid = saveState(true);
    valid.push_back({FSPartitionContext::rk_Compact, queryRecord(FSPartitionContext::rk_Compact)});
    const Bytes header = valid[0].bytes;

    FSStateRestorer restorer(h->player());
    MessageQueue queue;
    // Hands in the header and then the record under test. If that one has to wait, its check is
    // run and it is handed in again for the final answer.
    const auto check = [&](int32_t kind, const Bytes& bytes) {
        RpcBuffer head;
        head.storeBlob(header.data(), static_cast<uint32_t>(header.size()));
        restorer.open(partition(), 4, head, 0);
        RpcBuffer record;
        record.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        const int32_t first = restorer.open(partition(), kind, record, 0);
        if (first == 2) {
            restorer.performOperation();
            restorer.finishOperation(queue);
            // The first call read the buffer, so it is set back to hand in the same bytes again.
            record.setPos(0);
            const int32_t second = restorer.open(partition(), kind, record, 0);
            // After its check a record may only pass or fail; a second 2 would mean that the
            // answer was lost.
            EXPECT_TRUE(second == 0 || second == 1) << second;
        }
    };
    for (const SavedRecord& r : valid) {
        // Runs from the empty record up to and including the complete one.
        for (size_t n = 0; n <= r.bytes.size(); ++n) {
            check(r.kind, Bytes(r.bytes.begin(), r.bytes.begin() + n));
        }
    }
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        Bytes bytes(random() % 80);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        if (!bytes.empty() && i % 2 == 0) {
            // Applies to even i only, so the records starting with 70 go to kinds 0 and 2, while 1
            // and 3 start with a random byte.
            bytes[0] = 70;
        }
        check(static_cast<int32_t>(i % 4), bytes);
    }
    settle();
    // Whatever the records held, the player must still stand on a usable track.
    EXPECT_TRUE(partition().hasValidTrack());
}

}
