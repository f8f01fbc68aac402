// The importer on play trees built in memory: rows written once and left
// alone when unchanged, vanished children deleted with cascade, files whose
// tags are not read yet, folders updated in place, duplicate ids, export,
// the finishing steps; album extras; the orphan cleanup in bounded steps;
// the updater.
#include <gtest/gtest.h>

#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/ForeignKeyManager.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/ItemUpdater.h"
#include "lib/media/database/Manager.h"
#include "tests/lib/media/database/CoreTestSupport.h"
#include "tests/lib/media/database/DatabaseTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::TempDir;
using qrn::media::playlist::Directory;
using qrn::media::playlist::File;
using qrn::media::playlist::Item;
using test::ProjectSettings;
using test::Tree;
using test::dumpTable;

namespace {

// Holds one open medium database per test, with its importer and without cover art. The helpers
// import a whole tree, take a snapshot of the item tables, run the cleanup and set a tree back to
// be imported again.
struct ImportTest : ::testing::Test {
    ImportTest() : manager(dir.path() + "/", settings, 6)
    {
        context = manager.openDatabase("m", true, test::collatingCallbacks(), "test");
        context->setupMainDatabase();
        context->createItemProcessor(false);
        context->m_PendingOperations.setTransactionWanted(true);
    }
    // The context goes back to the manager here, before the members are destroyed, while the
    // manager and the folder still exist.
    ~ImportTest() override { manager.closeDatabase(std::move(context)); }

    ItemProcessor& processor() { return context->getItemProcessor(); }
    int count(const std::string& table) { return context->m_Connection.queryScalar("SELECT COUNT(*) FROM " + table); }
    // Imports every folder of the tree and its files and playlists, top down.
    // Gives the OR of the results.
    uint32_t importAll(Directory* folder)
    {
        // The folder goes first so that its row exists before the rows of its children refer to
        // it. Subfolders come back through this function, while files and playlists go to
        // importItem.
        uint32_t result = processor().importDirectory(folder);
        for (uint32_t i = 0; i < folder->getNumItems(); ++i) {
            Item* child = folder->getChild(i);
            if (child->getKind() == Item::KindDirectory) {
                result |= importAll(static_cast<Directory*>(child));
            } else {
                result |= processor().importItem(child);
            }
        }
        return result;
    }
    std::vector<std::string> itemTables()
    {
        std::vector<std::string> all;
        for (const char* t : {"Directories", "Files", "Playlists", "Albums", "Artists", "Genres"}) {
            for (const std::string& row : dumpTable(context->m_Connection, t)) {
                // The table name in front keeps equal rows of different tables apart. The ids are
                // part of the rows, so a row deleted and written again under a new id would show
                // up in a comparison.
                all.push_back(std::string(t) + ":" + row);
            }
        }
        return all;
    }
    void runCleanup()
    {
        for (int step = 0; processor().finishSync(step) <= 0; ++step) {
        }
        // The wanted transaction is withdrawn while the pending operations run until none is left,
        // then asked for again, so that later imports find the state the constructor set up.
        context->m_PendingOperations.setTransactionWanted(false);
        while (context->m_PendingOperations.hasWorkLeft()) {
            context->m_PendingOperations.performOperation();
        }
        context->m_PendingOperations.setTransactionWanted(true);
    }
    void resetStatus(Item* item)
    {
        // Files go back to Read because their tags are still in memory; folders and playlists go
        // back to Unread. Left at Synchronized, a file would be passed over by the importer and
        // the second import would prove nothing.
        item->setStatus(item->getKind() == Item::KindFile ? Item::Read : Item::Unread);
        if (item->isGroup() && item->getKind() == Item::KindDirectory) {
            Directory* d = static_cast<Directory*>(item);
            for (uint32_t i = 0; i < d->getNumItems(); ++i) {
                resetStatus(d->getChild(i));
            }
        }
    }

    // Members are built in this order and destroyed in reverse. The manager takes the folder path
    // and the settings in its constructor, so both must stand above it.
    TempDir dir;
    ProjectSettings settings;
    test::LogCapture log;
    Manager manager;
    std::unique_ptr<DatabaseContext> context;
};

}

TEST_F(ImportTest, UnchangedTreeWritesNothingAndVanishedChildrenGo)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    Directory* b = t.folder(a, "B", 11);
    t.file(a, "1.mp3", 100, "One", "Alb", "Art");
    t.file(b, "2.mp3", 101, "Two", "Alb", "Art");
    t.file(b, "3.mp3", 102, "Three", "Other", "Art2");
    t.playlist(a, "l.m3u", 200);
    importAll(t.root.get());
    EXPECT_EQ(3, count("Directories"));
    EXPECT_EQ(3, count("Files"));
    EXPECT_EQ(1, count("Playlists"));
    EXPECT_EQ(2, count("Albums"));
    const std::vector<std::string> before = itemTables();
    EXPECT_EQ(Item::Synchronized, a->getStatus());

    resetStatus(t.root.get());
    // The results are OR-ed, so 0 means that no single import reported a change. The snapshot
    // confirms it, and the status still moves on to Synchronized.
    EXPECT_EQ(0u, importAll(t.root.get()));
    EXPECT_EQ(before, itemTables());
    EXPECT_EQ(Item::Synchronized, t.root->getStatus());

    // B vanishes from A: its row goes, its files follow by cascade.
    Tree t2;
    Directory* a2 = t2.folder(t2.root.get(), "A", 10);
    t2.file(a2, "1.mp3", 100, "One", "Alb", "Art");
    EXPECT_EQ(1u, processor().importDirectory(a2));
    // The root row stays from the first tree, because just folder A is imported from the second
    // one. Root and A make two; files 101 and 102 go with B, and playlist 200 goes because A no
    // longer lists it.
    EXPECT_EQ(2, count("Directories"));
    EXPECT_EQ(1, count("Files"));
    EXPECT_EQ(0, count("Playlists"));
    EXPECT_TRUE(context->m_Connection.executeQuery("PRAGMA foreign_key_check").atEnd());
}

TEST_F(ImportTest, FilesBeforeAndAfterTheirTags)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    File* f = t.file(a, "1.mp3", 100, "One", "Alb", "Art");
    // Tree::file gives a file with tags, so status and metadata are taken back to what a file has
    // before its tags are read.
    f->setStatus(Item::Unread);
    f->getMetadata().clear();
    processor().importDirectory(t.root.get());
    // The result is a set of bits. The new row gives 3, bits 0 and 1 together; writing the tags
    // later gives 1, and a change of the album name alone gives 2.
    EXPECT_EQ(3u, processor().importFile(f));
    EXPECT_EQ(Item::Unread, f->getStatus());
    // The row is there before the tags are, with folder 10 and id 100, and its last five columns
    // stay NULL. The file keeps the status Unread, so a later import can complete it.
    EXPECT_EQ((std::vector<std::string>{"10|100|1.mp3|0|1|0|NULL|NULL|NULL|NULL|NULL|"}), dumpTable(context->m_Connection, "Files"));
    // Tags read: written again with metadata.
    f->getMetadata().setTitle("One");
    f->getMetadata().setAlbum("Alb");
    f->setStatus(Item::Read);
    EXPECT_EQ(1u, processor().importFile(f));
    EXPECT_EQ(Item::Synchronized, f->getStatus());
    // 1000 is the default time that Tree::file gives to a file.
    EXPECT_EQ(1000u, processor().getLastModificationTimeFromDatabase(f));
    EXPECT_NE(0u, f->getAlbumId());
    // Only the album name differs: a new album row, bit 1.
    const uint32_t oldAlbum = f->getAlbumId();
    f->getMetadata().setAlbum("Alb 2");
    f->setStatus(Item::Changed);
    EXPECT_EQ(2u, processor().importFile(f));
    // The old album row is not renamed or removed by the import, so the table holds two albums
    // until a cleanup runs.
    EXPECT_NE(oldAlbum, f->getAlbumId());
    EXPECT_EQ(2, count("Albums"));
    // Items with another status are not imported.
    EXPECT_EQ(0u, processor().importFile(f));
}

TEST_F(ImportTest, FoldersAreUpdatedInPlaceAndDuplicateIdsAreSkipped)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    t.file(a, "1.mp3", 100, "One", "Alb", "Art");
    importAll(t.root.get());
    processor().finishSync(5);  // the pass ends

    // A renamed folder keeps its row and its files.
    Tree t2;
    Directory* renamed = t2.folder(t2.root.get(), "A renamed", 10);
    File* f1 = t2.file(renamed, "1.mp3", 100, "One", "Alb", "Art");
    // A second folder with the id of the first is skipped with its files.
    Directory* twin = t2.folder(t2.root.get(), "Twin", 10);
    File* twinFile = t2.file(twin, "9.mp3", 109, "Nine", "Alb", "Art");
    // A second file with the id of a sibling is skipped.
    File* sibling = t2.file(renamed, "1b.mp3", 100, "Other", "Alb", "Art");
    log.clear();
    importAll(t2.root.get());
    EXPECT_EQ((std::vector<std::string>{"1|NULL|/medium|", "10|1|A renamed|"}), dumpTable(context->m_Connection, "Directories"));
    // File 100 is the one row left: 109 fell away with the twin, and the sibling repeats an id
    // already taken.
    EXPECT_EQ(1, count("Files"));
    EXPECT_EQ(Item::Synchronized, f1->getStatus());
    // Skipped items keep the status Read, which tells them apart from imported ones, now
    // Synchronized.
    EXPECT_EQ(Item::Read, twinFile->getStatus());
    EXPECT_EQ(Item::Read, sibling->getStatus());
    int lines = 0;
    for (const std::string& line : log.texts()) {
        lines += line.find("skipped") != std::string::npos;
    }
    // The twin folder in its parent and as a folder, the sibling file.
    EXPECT_EQ(3, lines);
}

TEST_F(ImportTest, ExportRebuildsAFolder)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    t.folder(a, "Sub", 12);
    File* f = t.file(a, "1.mp3", 100, "One", "Alb", "Art");
    // Track number and readability get values of their own so that the export has something to
    // bring back beyond the names.
    f->getMetadata().setTrackNumber(7);
    f->setReadability(2);
    importAll(t.root.get());

    // The copy has the id and name of the folder but no children, so what comes out below was read
    // from the tables.
    Directory copy(nullptr, "A", 10);
    std::vector<Item*> items;
    processor().exportDirectory(&copy, items);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(Item::KindDirectory, items[0]->getKind());
    EXPECT_EQ("Sub", items[0]->getName());
    // The cast relies on the order checked here: the subfolder comes first, then the file.
    File* back = static_cast<File*>(items[1]);
    EXPECT_EQ(Item::Restored, back->getStatus());
    EXPECT_EQ("One", back->getMetadata().getTitle());
    EXPECT_EQ("Alb", back->getMetadata().getAlbum());
    EXPECT_EQ(7, back->getMetadata().getTrackNumber());
    EXPECT_EQ(2u, back->getReadability());
    EXPECT_EQ(f->getAlbumId(), back->getAlbumId());
    for (Item* item : items) {
        // The export hands out loose items and does not attach them. Adding them makes them
        // children of the copy, as Tree does with the items it allocates.
        copy.addChild(item);
    }

    EXPECT_EQ(0, processor().deleteLastFileEntries(0));
    // Twenty entries are asked for but one exists, and the result counts what was really deleted.
    EXPECT_EQ(1, processor().deleteLastFileEntries(20));
    EXPECT_TRUE(processor().isFilesTableEmpty());
    EXPECT_EQ(0, processor().finishSync(7));
    // Step 8 is the first of these two to give a positive result, which is what the loops over
    // finishSync wait for.
    EXPECT_EQ(1, processor().finishSync(8));
}

TEST_F(ImportTest, OrphanRowsAreCleanedInBoundedSteps)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    std::vector<File*> files;
    for (uint32_t i = 0; i < 400; ++i) {
        files.push_back(t.file(a, std::to_string(i) + ".mp3", 100 + i, "T", "Album " + std::to_string(i), "Art"));
    }
    importAll(t.root.get());
    // Settles what the first import left to clean, so that the steps counted later belong to the
    // album changes alone.
    runCleanup();
    EXPECT_EQ(400, count("Albums"));
    // 320 files change their album: 320 orphans in 400 + 1 album rows.
    for (uint32_t i = 0; i < 320; ++i) {
        // Files 0 to 319 move to one shared album, and files 320 to 399 keep theirs. That leaves
        // 80 + 1 albums in use out of 401.
        files[i]->getMetadata().setAlbum("Same");
        files[i]->setStatus(Item::Changed);
        processor().importFile(files[i]);
    }
    EXPECT_EQ(401, count("Albums"));
    ForeignKeyManager& keys = context->getForeignKeyManager();
    EXPECT_EQ(1u, keys.getDirtyKeys() & 1);
    // The changes mark the key dirty but do not start the cleanup; it becomes pending after the
    // finishing steps below.
    EXPECT_FALSE(keys.isCleanupPending());
    context->m_Connection.commitTransaction(false);
    for (int step = 0; processor().finishSync(step) <= 0; ++step) {
    }
    int steps = 0;
    EXPECT_TRUE(keys.isCleanupPending());
    while (keys.isCleanupPending()) {
        keys.doCleanupStep();
        ++steps;
    }
    EXPECT_EQ(81, count("Albums"));
    // Albums: 401 rows need three windows of 151; then Artists and Genres.
    EXPECT_EQ(5, steps);
    // The import was committed before the cleanup, so an open transaction here would have been
    // left by a cleanup step.
    EXPECT_FALSE(context->m_Connection.isTransactionRunning());
    bool logged = false;
    for (const std::string& line : log.texts()) {
        logged |= line.find("deleted 320 Albums in 3 steps") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // A key that is not dirty is not released.
    keys.markFinished(ForeignKeyManager::MetadataKey);
    EXPECT_FALSE(keys.isCleanupPending());
}

TEST_F(ImportTest, AlbumExtrasAndArtists)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    File* f1 = t.file(a, "1.mp3", 100, "B", "Alb", "Art");
    t.file(a, "2.mp3", 101, "A", "Alb", "Art");
    File* f3 = t.file(a, "3.mp3", 102, "C", "Mixed", "Art");
    t.file(a, "4.mp3", 103, "D", "Mixed", "Other");
    f1->getMetadata().setCover("file:cover", 2);
    importAll(t.root.get());

    const MetadataType* album = settings.getAlbumType();
    const uint32_t albumId = f1->getAlbumId();
    // Both files of this album have the same artist, so the album has that artist. The album Mixed
    // has two artists and gives 0, as does album id 0.
    EXPECT_EQ(f1->getArtistId(), processor().getAlbumArtist(albumId));
    EXPECT_EQ(0u, processor().getAlbumArtist(f3->getAlbumId()));
    EXPECT_EQ(0u, processor().getAlbumArtist(0));
    // The pair is folder id and file id. File 100 is the one with a cover; no file of Mixed has
    // one, which gives 0 and 0.
    EXPECT_EQ(std::make_pair(10u, 100u), processor().getFirstCoverFile(albumId, nullptr));
    EXPECT_EQ(std::make_pair(0u, 0u), processor().getFirstCoverFile(f3->getAlbumId(), nullptr));

    std::vector<ExtraSlotValue> slots(2);
    slots[0].m_SlotCode = 256;
    slots[0].m_Kind = ExtraSlotValue::KindInteger;
    slots[0].m_IntValue = static_cast<int32_t>(f1->getArtistId());
    slots[1].m_SlotCode = 257;
    slots[1].m_Kind = ExtraSlotValue::KindText;
    // The quotes of both kinds must come back unchanged, which fails if the text is put into SQL
    // unescaped.
    slots[1].m_TextValue = "it's \"a\" link";
    EXPECT_TRUE(processor().updateExtraInfoSlots(album, albumId, slots));
    // True means that a stored value changed, so writing the same values again gives false. Going
    // to NULL and back to the text are two changes, and the text is what remains for the read
    // below.
    EXPECT_FALSE(processor().updateExtraInfoSlots(album, albumId, slots));
    slots[1].m_Kind = ExtraSlotValue::KindNull;
    EXPECT_TRUE(processor().updateExtraInfoSlots(album, albumId, slots));
    slots[1].m_Kind = ExtraSlotValue::KindText;
    EXPECT_TRUE(processor().updateExtraInfoSlots(album, albumId, slots));
    EXPECT_FALSE(processor().updateExtraInfoSlots(album, 0, slots));

    std::vector<ExtraSlotValue> read(2);
    // The slots are asked for in the opposite order to the writing, so values must be matched by
    // slot code and not by position.
    read[0].m_SlotCode = 257;
    read[0].m_Kind = ExtraSlotValue::KindText;
    read[1].m_SlotCode = 256;
    read[1].m_Kind = ExtraSlotValue::KindInteger;
    EXPECT_EQ(1, processor().readExtraInfoSlots(album, albumId, read));
    EXPECT_EQ("it's \"a\" link", read[0].m_TextValue);
    EXPECT_EQ(static_cast<int32_t>(f1->getArtistId()), read[1].m_IntValue);
    // Without the cover-art database the cover operations do nothing.
    EXPECT_EQ(std::make_pair(0u, 0u), processor().getCoverFileEntry(albumId));
    processor().dropCover(albumId);
    processor().clearCover(albumId, 10, 100);
}

TEST_F(ImportTest, UpdaterWritesReadabilityAndReadsIds)
{
    Tree t;
    Directory* a = t.folder(t.root.get(), "A", 10);
    File* f = t.file(a, "1.mp3", 100, "One", "Alb", "Art");
    f->getMetadata().setCover("file:cover", 2);
    importAll(t.root.get());
    ItemUpdater& updater = context->getItemUpdater();
    f->setReadability(3);
    EXPECT_TRUE(updater.importFileReadability(*f));
    // Unlike the importer's results, true here does not mean a change: writing the same
    // readability again gives true as well.
    EXPECT_TRUE(updater.importFileReadability(*f));
    // The column holds more than the bare readability: 3 is stored as 7, yet the export below
    // gives 3 again.
    EXPECT_EQ(7, context->m_Connection.queryScalar("SELECT FileFlags FROM Files"));
    // The value in memory is overwritten first, so the 3 can come from nowhere but the table.
    f->setReadability(0);
    EXPECT_TRUE(updater.exportFileReadability(*f));
    EXPECT_EQ(3u, f->getReadability());

    context->m_Connection.executeSql("UPDATE Files SET AlbumID=NULL, ArtistID=NULL, GenreID=NULL");
    // A stale id in memory must not survive: NULL in the row comes back as 0 and replaces the 9.
    f->setAlbumId(9);
    EXPECT_TRUE(updater.exportFileMetadataIDs(*f));
    EXPECT_EQ(0u, f->getAlbumId());
    EXPECT_EQ(0u, f->getArtistId());
    // This file has no parent folder and was never imported, so there is no row to update and the
    // result is false.
    File orphan(nullptr, "x.mp3", 5, 1, 0);
    EXPECT_FALSE(updater.importFileReadability(orphan));
}

}}}
