// The last-state records of database play over one generated database (see
// BrowseMedium.h): a title of an album played mixed (mix medium and mix
// folder), its records read with command 107 (database position in the
// full and the compact record, the database shuffle history in chunks), the
// medium ejected and inserted, and the records handed back with command 14:
// the same title, list, mode and history come back, and are written again
// as the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayMode.h"
#include "app/media/common/database/DatabasePositionModifier.h"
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
};

TEST_P(DatabaseLastStateTest, MixedAlbumComesBackWithItsHistory)
{
    const uint32_t album =
        ids(rows("SELECT AlbumID FROM Files GROUP BY AlbumID ORDER BY COUNT(*) DESC LIMIT 1").at(0))[0];
    const std::vector<std::string> files = rows("SELECT rowid FROM Files WHERE AlbumID=" + std::to_string(album));
    ASSERT_GE(files.size(), 3u);
    const DatabasePath list(259, album, 0, 0);
    partition().setMode(GetParam());
    partition().setPlayModeRootDatabase(list);
    partition().setTrackDatabase(list, ids(files[1])[0], -1);
    settle();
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

INSTANTIATE_TEST_SUITE_P(MixModes, DatabaseLastStateTest,
                         ::testing::Values(static_cast<uint32_t>(FSPlayMode::cm_MixMedium),
                                           static_cast<uint32_t>(FSPlayMode::cm_MixFolder)));

}

}}}}}
