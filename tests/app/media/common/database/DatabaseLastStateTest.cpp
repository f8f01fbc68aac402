// The last-state records of database play over one generated database (see
// BrowseMedium.h): a title of an album played mixed (mix medium and mix
// folder), its records read with command 107 (database position in the
// full and the compact record, the database shuffle history in chunks), the
// medium ejected and inserted, and the records handed back with command 14:
// the same title, list, mode and history come back, and are written again
// as the same bytes. The compact record handed back before the medium's
// database is open waits for the open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayMode.h"
#include "app/media/common/FSStateRestorer.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "app/media/common/database/FSBackgroundDatabaseManager.h"
#include "app/media/common/database/DatabaseUtil.h"
#include "lib/media/database/Shuffle.h"
#include "lib/media/playlist/Item.h"
#include "tests/app/media/common/database/BrowseMedium.h"
#include "tools/fsplay/LastStateMemory.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

namespace {

using test::ids;
typedef LastStateMemory::Record Record;

// Parameter: the mix mode the album plays in.
class DatabaseLastStateTest : public test::BrowseMediumTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        test::BrowseMediumTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        insertAndSync();
    }
    FSPartitionContext& partition() { return *h->player().getPartition(0); }
    void settle()
    {
        h->player().scheduleNextOperation();
        ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
    }
    std::string current()
    {
        qrn::media::playlist::Item* item = partition().getCurrentItem();
        return item == nullptr ? std::string("-") : item->getName();
    }
    uint32_t historyFill()
    {
        const qrn::media::database::Shuffle* s = partition().getDatabasePosition().getShuffle();
        return s == nullptr ? 0 : s->getHistory().getFill();
    }
    void reinsert()
    {
        h->eject();
        h->insert(m_Medium, "SD1");
        ASSERT_TRUE(h->waitForQuiet(test::SYNC_TIMEOUT_MS));
        ASSERT_NE(nullptr, partition().getDatabase());
    }
    // Plays the second title of the largest album in the mode of the
    // parameter; the album's list.
    DatabasePath playAlbum()
    {
        const uint32_t album =
            ids(rows("SELECT AlbumID FROM Files GROUP BY AlbumID ORDER BY COUNT(*) DESC LIMIT 1").at(0))[0];
        const std::vector<std::string> files =
            rows("SELECT rowid FROM Files WHERE AlbumID=" + std::to_string(album));
        EXPECT_GE(files.size(), 3u);
        const DatabasePath list(259, album, 0, 0);
        partition().setMode(GetParam());
        partition().setPlayModeRootDatabase(list);
        partition().setTrackDatabase(list, ids(files.at(1))[0], -1);
        settle();
        return list;
    }
    // Command 14 once: the player's answer.
    int32_t loadOnce(const Record& record)
    {
        qrn::common::ipc::RpcBuffer args;
        args.storeInt(0);
        args.storeInt(record.kind);
        args.storeBlob(record.bytes.data(), static_cast<uint32_t>(record.bytes.size()));
        qrn::common::ipc::RpcBuffer reply = h->command(14, args);
        reply.setPos(0);
        return reply.getInt();
    }
};

TEST_P(DatabaseLastStateTest, MixedAlbumComesBackWithItsHistory)
{
    const DatabasePath list = playAlbum();
    for (int i = 0; i < 2; ++i) {
        partition().advance(1, false);
        settle();
    }
    ASSERT_TRUE(partition().hasValidTrack());
    ASSERT_FALSE(partition().getPlayMode().isPhysical());
    const uint32_t fill = historyFill();
    ASSERT_GE(fill, 2u);
    const std::string track = current();
    // The titles the mode plays through: the album, or for mix medium the
    // list of all albums (the record keeps that list's code).
    const DatabasePath playing = getPlayModeRootForPlayMode(partition().getPlayMode());
    EXPECT_TRUE(playing == (GetParam() == FSPlayMode::cm_MixFolder ? list : DatabasePath(2, 0, 0, 0)));
    const uint32_t entry = partition().getDatabasePosition().getPublishedEntryId();

    LastStateMemory memory(*h);
    const Record header = {FSPartitionContext::rk_Header, memory.query(0, FSPartitionContext::rk_Header)};
    const Record compact = {FSPartitionContext::rk_Compact, memory.query(0, FSPartitionContext::rk_Compact)};
    const std::vector<Record> saved = memory.save(0, true);
    ASSERT_GE(saved.size(), 2u);
    ASSERT_EQ(2, saved[0].bytes[1] & 2) << "the full record carries the database position";
    ASSERT_EQ(24u, compact.bytes.size());
    const LastStateMemory::Bytes history = memory.queryHistory(0);

    // The full record, then the compact one after its header.
    for (const Record& position : {saved[0], compact}) {
        SCOPED_TRACE(position.kind);
        reinsert();
        std::vector<Record> records = {header, position};
        records.insert(records.end(), saved.begin() + 1, saved.end());
        for (const Record& r : records) {
            EXPECT_EQ(0, memory.load(0, r)) << "kind " << r.kind;
        }
        settle();
        EXPECT_EQ(track, current());
        EXPECT_FALSE(partition().getPlayMode().isPhysical());
        EXPECT_EQ(GetParam(), partition().getPlayMode().getMode());
        EXPECT_TRUE(getPlayModeRootForPlayMode(partition().getPlayMode()) == playing);
        EXPECT_EQ(entry, partition().getDatabasePosition().getPublishedEntryId());
        EXPECT_EQ(saved[0].bytes, memory.query(0, FSPartitionContext::rk_Full));
        // Pending until the next move, which takes it over.
        EXPECT_EQ(history, memory.queryHistory(0));
        partition().advance(1, false);
        settle();
        EXPECT_GE(historyFill(), fill);
    }
}

// The vehicle memory hands the compact record back as soon as the medium is
// in, which may be before its database is open (here the quick open gave
// none, so the open with the right to create comes later): the player
// answers 2 until the open ended and then checks the record. An open that
// ends without a database (a blocked one) ends the wait with 1.
TEST_P(DatabaseLastStateTest, CompactRecordWaitsForTheDatabaseStillToBeOpened)
{
    playAlbum();
    ASSERT_TRUE(partition().hasValidTrack());
    const std::string track = current();
    const uint32_t entry = partition().getDatabasePosition().getPublishedEntryId();
    LastStateMemory memory(*h);
    const Record header = {FSPartitionContext::rk_Header, memory.query(0, FSPartitionContext::rk_Header)};
    const Record compact = {FSPartitionContext::rk_Compact, memory.query(0, FSPartitionContext::rk_Compact)};
    ASSERT_EQ(2, header.bytes[0] & 2) << "the header marks a database position";

    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked database" : "database opened later");
        h->eject();
        if (blocked) {
            ASSERT_EQ(0, test::run("sqlite3 '" + m_File + "' \"INSERT OR REPLACE INTO DatabaseInfo VALUES(6,1)\""));
        }
        // The medium is in, its open asked for, the player not yet active.
        h->startMediumCheck(m_Medium, "SD1");
        h->finishMediumCheck();
        FSBackgroundDatabaseManager& databases = h->player().getDatabaseManager();
        databases.clearRequest(FSBackgroundDatabaseManager::rq_FastOpen);
        ASSERT_TRUE(databases.isOpenPending());
        ASSERT_EQ(nullptr, partition().getDatabase());

        EXPECT_EQ(0, loadOnce(header));
        const size_t from = h->messages().size();
        EXPECT_EQ(FSStateRestorer::r_Checking, loadOnce(compact));
        ASSERT_LE(0, h->waitForMessage(FSStateRestorer::MSG_LOAD_STATE_COMPLETE, from, test::SYNC_TIMEOUT_MS, 0));
        EXPECT_FALSE(databases.isOpenPending());
        if (blocked) {
            EXPECT_EQ(FSStateRestorer::r_NotApplicable, loadOnce(compact));
            EXPECT_EQ(nullptr, partition().getDatabase());
            h->player().activate();
        } else {
            ASSERT_NE(nullptr, partition().getDatabase());
            EXPECT_EQ(FSStateRestorer::r_Applied, loadOnce(compact));
            h->player().activate();
            settle();
            EXPECT_EQ(track, current());
            EXPECT_FALSE(partition().getPlayMode().isPhysical());
            EXPECT_EQ(GetParam(), partition().getPlayMode().getMode());
            EXPECT_EQ(entry, partition().getDatabasePosition().getPublishedEntryId());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MixModes, DatabaseLastStateTest,
                         ::testing::Values(static_cast<uint32_t>(FSPlayMode::cm_MixMedium),
                                           static_cast<uint32_t>(FSPlayMode::cm_MixFolder)));

}

}}}}}
