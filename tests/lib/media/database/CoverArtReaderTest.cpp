// The cover-art reader over a medium's cover-art database: covers opened by
// album, read in pieces, skipped and rewound; cleared and missing covers;
// the importer's cover rows and the cleanup of covers of deleted albums.
#include <gtest/gtest.h>

#include "lib/media/database/CoverArtReader.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ForeignKeyManager.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/Manager.h"
#include "tests/lib/media/database/CoreTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::TempDir;

// Covers are written through the item processor inside one transaction, and the transaction is
// committed before the manager's reader for the same medium opens them.
TEST(CoverArtReader, ReadsCoversInPieces)
{
    TempDir dir;
    test::ProjectSettings settings(true);
    Manager manager(dir.path() + "/", settings, 6);
    std::unique_ptr<DatabaseContext> c = manager.openDatabase("cd", true, DatabaseCallbacks(), "test");
    ASSERT_TRUE(c != nullptr);
    c->setupMainDatabase();
    ASSERT_TRUE(manager.prepareCADB(*c));
    ASSERT_TRUE(c->m_Connection.initCADB());
    c->createItemProcessor(true);
    ItemProcessor& processor = c->getItemProcessor();
    std::vector<uint8_t> picture(250);
    for (size_t i = 0; i < picture.size(); ++i) {
        // Offset n holds the value n, since 250 values fit in a byte without wrapping. A byte that
        // was read therefore shows the position it came from.
        picture[i] = static_cast<uint8_t>(i);
    }
    c->m_Connection.beginTransaction();
    processor.importCover(1, 10, 100, 3, picture.data(), 250);
    processor.importCover(2, 10, 101, 4, picture.data(), 10);
    processor.importCover(3, 10, 102, 4, picture.data(), 10);
    processor.clearCover(2, 10, 999);  // not the stored file: nothing
    EXPECT_EQ(std::make_pair(10u, 101u), processor.getCoverFileEntry(2));
    // Folder and file both match the stored entry here, so it falls back to 0 and 0, and openID
    // below refuses album 2.
    processor.clearCover(2, 10, 101);
    EXPECT_EQ(std::make_pair(0u, 0u), processor.getCoverFileEntry(2));
    processor.dropCover(3);
    c->m_Connection.commitTransaction(false);
    c->m_Connection.checkpoint_CADB();

    CoverArtReader* reader = manager.getCoverArtReader("cd");
    ASSERT_TRUE(reader != nullptr);
    uint8_t buffer[300];
    EXPECT_EQ(0u, reader->skip(10));
    EXPECT_FALSE(reader->openID(2));  // cleared: FileID 0
    EXPECT_FALSE(reader->openID(3));  // dropped
    EXPECT_FALSE(reader->openID(0));
    ASSERT_TRUE(reader->openID(1));
    EXPECT_EQ(3, reader->getImageType());
    EXPECT_EQ(0u, reader->read(buffer, 0));
    EXPECT_EQ(0u, reader->skip(10));  // nothing loaded yet
    EXPECT_EQ(100u, reader->read(buffer, 100));
    EXPECT_EQ(100u, reader->read(buffer, 100));
    // The second piece starts where the first ended, at offset 100, and the picture holds 100
    // there.
    EXPECT_EQ(100, buffer[0]);
    // After 200 of the 250 bytes a request for 100 gives the 50 left, and the next one gives 0 as
    // the end mark.
    EXPECT_EQ(50u, reader->read(buffer, 100));
    EXPECT_EQ(0u, reader->read(buffer, 100));
    reader->rewind();
    EXPECT_EQ(250u, reader->read(buffer, 300));
    EXPECT_EQ(0, memcmp(buffer, picture.data(), 250));
    reader->rewind();
    // Skip moves the same position that read uses: 200 skipped from the start leave 50 for the
    // next read.
    EXPECT_EQ(200u, reader->skip(200));
    EXPECT_EQ(50u, reader->read(buffer, 300));
    reader->close();
    EXPECT_EQ(0u, reader->read(buffer, 10));

    // An album row goes: its cover row goes with the cover-art key's cleanup.
    c->m_Connection.executeSql("INSERT INTO Albums(ID,Name) VALUES(1,'kept')");
    // The finishing steps run in order from 0 until one gives a positive result, which ends the
    // pass and lets the cleanup start.
    for (int step = 0; processor.finishSync(step) <= 0; ++step) {
    }
    ForeignKeyManager& keys = c->getForeignKeyManager();
    c->m_Connection.executeSql("INSERT INTO Albums(ID,Name) VALUES(5,'orphan')");
    while (keys.isCleanupPending()) {
        keys.doCleanupStep();
    }
    // Nothing in Files refers to album 1 or album 5, so both rows go, and no cover row outlives
    // its album.
    EXPECT_EQ(0, c->m_Connection.queryScalar("SELECT COUNT(*) FROM Albums"));
    EXPECT_EQ(0, c->m_Connection.queryScalar("SELECT COUNT(*) FROM coverdb.CoverArts"));
    manager.closeDatabase(std::move(c));
    // Closing the database disconnects the reader but does not free it. It can still be called,
    // refuses to open covers, and has to be handed back to the manager.
    EXPECT_FALSE(reader->isConnected());
    EXPECT_FALSE(reader->openID(1));
    manager.releaseCoverArtReader(reader);
}

}}}
