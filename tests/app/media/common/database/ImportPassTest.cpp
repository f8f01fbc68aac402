// A whole import pass over a medium made on disk: 2000 folders, 20000
// tagged files and 50 playlists; an unchanged medium imported again changes
// no row; removed files and folders lose their rows with cascade and their
// albums go with the orphan cleanup; album artists are kept. A commit that
// fails ends the pass with its cause, and the next pass completes. Schema
// and integrity are checked through a connection with the same collation.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/FSTreeReader.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/ImportPass.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"
#include "lib/media/playlist/TreeContext.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/database/TaggedTree.h"
#include "tests/support/ScopedMediaRoot.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

using qrn::media::database::DatabaseContext;
using qrn::media::database::Manager;

namespace {

// Holds one temporary folder, the source tree under "tree" and the database under "db", for as
// long as a test runs. Each import() opens the database, runs one pass and closes it again;
// check() then opens the result separately for the tests to query. Keep the Medium declared ahead
// of the connections check() returns, since they use its predicate and its files.
struct Medium {
    Medium()
        : root(qrn::hmi::i18n::test::setUpI18nData()), medium(qrn::hmi::i18n::test::makeTempDir("medium")),
          folder(medium + "/db/"), manager(folder, Database::Settings, 6)
    {
        qrn::hmi::i18n::test::runCommand("mkdir -p '" + folder + "'");
        // Collation order depends on this predicate, and the pass and check() share it. Changing
        // the language between the two would make the indexes look wrongly ordered to the checking
        // connection.
        predicate.setLanguage("en_US");
    }
    // The body runs before the members are destroyed, so the files go while the manager still
    // exists. Connections declared after the Medium in a test are already gone by then.
    ~Medium() { qrn::hmi::i18n::test::runCommand("rm -rf '" + medium + "'"); }

    // With failCommit n > 0 the n-th COMMIT of the pass fails (SQLite's
    // commit hook turns it into a ROLLBACK) and the pass must say so.
    ImportPass::Counts import(int failCommit = 0)
    {
        // The context, reader, top directory and tree are built anew on each call, so a repeated
        // import can recognise known files only by what the database and the manager kept.
        std::unique_ptr<DatabaseContext> context =
            manager.openDatabase("usb1", true, Database::makeCallbacks(predicate), "test");
        EXPECT_TRUE(context != nullptr);
        qrn::media::common::Loggable owner("test.FSPlayer");
        FSTreeReader reader(owner);
        const qrn::test::ScopedMediaRoot mounted(medium + "/tree");
        FSDirectory top(nullptr, medium + "/tree", 1);
        qrn::media::playlist::TreeContext tree(reader, predicate, &top);
        ImportPass pass(*context, tree);
        // Both counters are set before the hook is installed, so numbering starts at 1 with the
        // first commit of this pass, and commits made while opening the database don't count.
        commits = 0;
        commitToFail = failCommit;
        sqlite3_commit_hook(context->m_Connection.getHandle(), &Medium::commitHook, this);
        EXPECT_EQ(failCommit == 0, pass.run(top));
        // The hook comes off before closing, so a commit made by closeDatabase can neither be
        // counted nor be made to fail.
        sqlite3_commit_hook(context->m_Connection.getHandle(), nullptr, nullptr);
        // The pass is local to this function, so its cause is copied into the fixture for the test
        // to read after import() returns.
        failure = pass.getFailure();
        manager.closeDatabase(std::move(context));
        return pass.getCounts();
    }
    static int commitHook(void* self)
    {
        Medium* m = static_cast<Medium*>(self);
        // The counter is raised before the comparison: with commitToFail 3 the calls return 0, 0,
        // 1. With 0 nothing matches, because the first value compared is already 1. SQLite takes a
        // non-zero result as the order to roll back.
        return ++m->commits == m->commitToFail ? 1 : 0;
    }
    // A connection of our own on the closed file, with the same collation.
    std::unique_ptr<qrn::cppsqlite::Database> check()
    {
        std::unique_ptr<qrn::cppsqlite::Database> db(new qrn::cppsqlite::Database());
        db->open(qrn::cppsqlite::Database::fileUri(manager.mainPath("usb1"), "unix"), SQLITE_OPEN_READWRITE, "NORMAL",
                 true);
        // SQLite can't compare or check columns that use a collation unknown to the connection, so
        // this has to precede the queries. The predicate is passed by address and must outlive the
        // connection.
        db->createCollation("EXTERNALCOLLATOR", &Database::sqliteCompare, &predicate);
        return db;
    }
    // Flattens the item tables into text so that two states can be compared as a whole. The IDs
    // are part of each row, so a row deleted and inserted again under a new ID shows as a change.
    // DatabaseInfo stays out, as its update value may rise between passes.
    std::vector<std::string> itemRows(qrn::cppsqlite::Database& db)
    {
        std::vector<std::string> rows;
        for (const char* table : {"Directories", "Files", "Playlists", "Albums", "Artists", "Genres"}) {
            qrn::cppsqlite::Query q = db.executeQuery(std::string("SELECT * FROM ") + table + " ORDER BY 1,2");
            for (; !q.atEnd(); q.step()) {
                std::string row = table;
                for (int i = 0; i < q.resultColumnCount(); ++i) {
                    // NULL is spelled out so that it differs from an empty text.
                    row += "|" + (q.isResultColumnNull(i) ? std::string("NULL") : q.readTextColumn(i));
                }
                rows.push_back(row);
            }
        }
        return rows;
    }
    // Holds after any completed pass. In the album query, files by artists 7 and 7 demand ArtistID
    // 7, files by 7 and 9 demand 0. IFNULL turns a missing ArtistID into -1, which matches
    // neither; a plain comparison with NULL would drop the row from the count and hide it.
    void expectSound(qrn::cppsqlite::Database& db)
    {
        EXPECT_EQ("ok", db.executeQuery("PRAGMA integrity_check").readTextColumn(0));
        EXPECT_TRUE(db.executeQuery("PRAGMA foreign_key_check").atEnd());
        // Every album's artist is the one its files share, else 0.
        EXPECT_EQ(0, db.queryScalar(
                         "SELECT COUNT(*) FROM Albums a WHERE IFNULL(a.ArtistID,-1) != (CASE WHEN (SELECT COUNT("
                         "DISTINCT ArtistID) FROM Files WHERE AlbumID=a.ID)=1 THEN (SELECT ArtistID FROM Files WHERE "
                         "AlbumID=a.ID LIMIT 1) ELSE 0 END)"));
        // At least one album must have a real artist, so the test data really exercises the
        // shared-artist case.
        EXPECT_LT(0, db.queryScalar("SELECT COUNT(*) FROM Albums WHERE ArtistID != 0"));
        // No orphan rows are left.
        EXPECT_EQ(0, db.queryScalar("SELECT COUNT(*) FROM Albums WHERE ID NOT IN (SELECT AlbumID FROM Files)"));
        EXPECT_EQ(0, db.queryScalar("SELECT COUNT(*) FROM Artists WHERE ID NOT IN (SELECT ArtistID FROM Files)"));
    }

    std::string root;
    std::string medium;
    std::string folder;
    FSSortPredicate predicate;
    Manager manager;
    int commits = 0;
    int commitToFail = 0;
    std::string failure;
};

}

TEST(ImportPass, LargeMediumImportedReimportedAndShrunk)
{
    Medium m;
    // 50 top folders with 39 sub-folders each give 50 + 50 * 39 = 2000 folders, and 10 files in
    // each give 20000.
    const test::TaggedTree tree = test::makeTaggedTree(m.medium + "/tree", 50, 39, 10);
    ASSERT_EQ(2000u, tree.folders);
    ASSERT_EQ(20000u, tree.files);

    const ImportPass::Counts first = m.import();
    EXPECT_EQ(20000u, first.filesRead);
    EXPECT_EQ(50u, first.playlists);
    std::vector<std::string> before;
    uint64_t firstUpdate = 0;
    {
        std::unique_ptr<qrn::cppsqlite::Database> db = m.check();
        // One more than the folders made, for the top directory itself.
        EXPECT_EQ(2001, db->queryScalar("SELECT COUNT(*) FROM Directories"));
        EXPECT_EQ(20000, db->queryScalar("SELECT COUNT(*) FROM Files"));
        EXPECT_EQ(50, db->queryScalar("SELECT COUNT(*) FROM Playlists"));
        EXPECT_EQ(2000, db->queryScalar("SELECT COUNT(*) FROM Albums"));
        EXPECT_EQ(97, db->queryScalar("SELECT COUNT(*) FROM Artists"));
        EXPECT_EQ(11, db->queryScalar("SELECT COUNT(*) FROM Genres"));
        EXPECT_EQ("Title 0", db->executeQuery("SELECT Title FROM Files WHERE Name='track0.mp3' ORDER BY rowid")
                                 .readTextColumn(0));
        EXPECT_TRUE(db->hasTable("Files", "main"));
        for (const char* index : {"FileTitleIndex", "AlbumIDIndex", "ArtistAlbumIDIndex", "GenreArtistAlbumIDIndex",
                                  "PlaylistNameIndex"}) {
            EXPECT_EQ(1, db->queryScalar(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + index + "'"))
                << index;
        }
        m.expectSound(*db);
        before = m.itemRows(*db);
        firstUpdate = static_cast<uint64_t>(db->executeQuery("SELECT Value FROM DatabaseInfo WHERE Key=2")
                                                .readInt64Column(0));
    }

    const ImportPass::Counts second = m.import();
    // All files are still visited, but none is read again.
    EXPECT_EQ(0u, second.filesRead);
    EXPECT_EQ(20000u, second.files);
    {
        std::unique_ptr<qrn::cppsqlite::Database> db = m.check();
        EXPECT_EQ(before, m.itemRows(*db));
        // The value may stay equal or grow, but must not fall back.
        EXPECT_LE(firstUpdate, static_cast<uint64_t>(
                                   db->executeQuery("SELECT Value FROM DatabaseInfo WHERE Key=2").readInt64Column(0)));
    }

    // A sub-folder and three files go.
    qrn::hmi::i18n::test::runCommand("rm -rf '" + m.medium + "/tree/Folder 3/Sub 5' '" + m.medium +
                                     "/tree/Folder 4/track1.mp3' '" + m.medium + "/tree/Folder 4/track2.mp3' '" +
                                     m.medium + "/tree/Folder 4/track3.mp3'");
    m.import();
    std::unique_ptr<qrn::cppsqlite::Database> db = m.check();
    EXPECT_EQ(2000, db->queryScalar("SELECT COUNT(*) FROM Directories"));
    // The sub-folder takes its 10 files with it, and three more go from Folder 4.
    EXPECT_EQ(20000 - 13, db->queryScalar("SELECT COUNT(*) FROM Files"));
    // Only the sub-folder's album disappears; Folder 4 still has seven files to keep its own.
    EXPECT_EQ(1999, db->queryScalar("SELECT COUNT(*) FROM Albums"));
    EXPECT_EQ(0, db->queryScalar("SELECT COUNT(*) FROM Albums WHERE Name='Album 3.5'"));
    m.expectSound(*db);
}

// The third commit of the pass fails: the pass ends there without touching
// the database again, names the cause and keeps what the first two
// committed; the next pass completes the database.
TEST(ImportPass, FailedCommitEndsThePassAndTheNextPassCompletes)
{
    Medium m;
    // 4 + 4 * 4 = 20 folders with 30 files each make 600 files, enough for the pass to need more
    // than two commits.
    const test::TaggedTree tree = test::makeTaggedTree(m.medium + "/tree", 4, 4, 30);
    ASSERT_EQ(600u, tree.files);
    const ImportPass::Counts failed = m.import(3);
    EXPECT_LT(failed.files, 600u);
    // Position 0 means the message begins with this text.
    EXPECT_EQ(0u, m.failure.find("Commit failed, issued Rollback. ")) << m.failure;
    EXPECT_NE(std::string::npos, m.failure.find("constraint failed")) << m.failure;
    // Declared outside the block because the connection must end before the next import, while the
    // count is needed after it.
    int64_t kept = 0;
    {
        std::unique_ptr<qrn::cppsqlite::Database> db = m.check();
        EXPECT_EQ("ok", db->executeQuery("PRAGMA integrity_check").readTextColumn(0));
        kept = db->queryScalar("SELECT COUNT(*) FROM Files");
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 600);
    }

    const ImportPass::Counts next = m.import();
    EXPECT_EQ(600u, next.files);
    // Only files without a committed row are read: with 200 kept, 400 would be.
    EXPECT_EQ(600u - static_cast<uint32_t>(kept), next.filesRead);
    std::unique_ptr<qrn::cppsqlite::Database> db = m.check();
    EXPECT_EQ(600, db->queryScalar("SELECT COUNT(*) FROM Files"));
    EXPECT_EQ(21, db->queryScalar("SELECT COUNT(*) FROM Directories"));
    m.expectSound(*db);
}

}}}}}
