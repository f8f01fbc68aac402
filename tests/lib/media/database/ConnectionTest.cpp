// The connection of a medium database: the schema text other tools read,
// the PRAGMAs from the file and from inside, transactions, checkpoints, the
// late index steps and the cover-art database.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "tests/lib/media/database/CoreTestSupport.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::test::TempDir;
using qrn::cppsqlite::test::sqliteCli;
using test::ProjectSettings;

namespace {

// Looks in the main database's schema table and returns an empty string when no object has that
// name. A missing table or index therefore fails the comparison with expected text, and also the
// "not empty" checks on the late indexes.
std::string schemaOf(Connection& c, const std::string& name)
{
    qrn::cppsqlite::Statement q = c.createStatement("SELECT sql FROM sqlite_master WHERE name=?1");
    q.bind_text(1, name);
    q.step();
    return q.atEnd() ? std::string() : q.readTextColumn(0);
}

}

// Runs in two stages: one connection builds and inspects the database from inside, then sqliteCli
// reads the finished file on its own.
TEST(Connection, MainSchemaIsTheExactTextWithCollation)
{
    TempDir dir;
    ProjectSettings settings;
    qrn::media::common::Loggable log("test.Connection");
    const std::string path = dir.file("m.sqlite");
    {
        // The inner block makes sure this connection is destroyed before sqliteCli opens the file,
        // since its exclusive locking mode would keep a second process out.
        Connection c(&log, path, dir.file("mcoverart-sqlite"), true, settings, test::collatingCallbacks());
        // The constructor already leaves a transaction open. setupMainDatabase works inside it and
        // does not end it, so the schema stays uncommitted until the explicit commit below.
        EXPECT_TRUE(c.isTransactionRunning());
        c.setupMainDatabase();
        EXPECT_TRUE(c.isTransactionRunning());
        const std::string C = " COLLATE EXTERNALCOLLATOR";
        // SQLite stores the text of a CREATE statement with its inner spacing, so whitespace
        // counts here, including the run of 50 blanks in Directories. Any reformatting of the SQL
        // changes what is compared.
        const std::map<std::string, std::string> expected = {
            {"DatabaseInfo", "CREATE TABLE DatabaseInfo(Key INTEGER PRIMARY KEY, Value INTEGER)"},
            {"Directories", "CREATE TABLE Directories(ID INTEGER PRIMARY KEY, ParentDirectoryID INTEGER, Name TEXT," +
                                std::string(50, ' ') +
                                "FOREIGN KEY(ParentDirectoryID) REFERENCES Directories(ID) ON DELETE CASCADE)"},
            {"ParentDirectoryIDIndex", "CREATE INDEX ParentDirectoryIDIndex ON Directories(ParentDirectoryID)"},
            {"Albums", "CREATE TABLE Albums(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE NOT NULL" + C +
                           ", ArtistID INTEGER, CFLiteCoverLink TEXT, CFLiteFileID INTEGER, CFLiteDirectoryID INTEGER)"},
            {"Artists", "CREATE TABLE Artists(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE NOT NULL" + C + ")"},
            {"Genres", "CREATE TABLE Genres(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE NOT NULL" + C + ")"},
            {"Files", "CREATE TABLE Files(DirectoryID INTEGER, ID INTEGER, Name TEXT, Time INTEGER, Type INTEGER, "
                      "FileFlags INTEGER, Title TEXT" + C + ", TrackNumber INTEGER, AlbumID INTEGER, ArtistID INTEGER, "
                      "GenreID INTEGER, PRIMARY KEY(DirectoryID,ID), FOREIGN KEY(DirectoryID) REFERENCES Directories(ID) "
                      "ON DELETE CASCADE)"},
            {"Playlists", "CREATE TABLE Playlists(DirectoryID INTEGER, ID INTEGER, Name TEXT" + C +
                              ", PRIMARY KEY(DirectoryID,ID), FOREIGN KEY(DirectoryID) REFERENCES Directories(ID) ON "
                              "DELETE CASCADE)"},
            {"AlbumNameIndex", "CREATE INDEX AlbumNameIndex ON Albums(Name)"},
            {"ArtistNameIndex", "CREATE INDEX ArtistNameIndex ON Artists(Name)"},
            {"GenreNameIndex", "CREATE INDEX GenreNameIndex ON Genres(Name)"},
        };
        for (const auto& e : expected) {
            EXPECT_EQ(e.second, schemaOf(c, e.first)) << e.first;
        }
        c.commitTransaction(false);
        // Late indexes: step s builds one, the counter keeps counting below 0.
        const char* indexes[] = {"FileTitleIndex", "AlbumIDIndex", "ArtistAlbumIDIndex", "GenreArtistAlbumIDIndex",
                                 "PlaylistNameIndex"};
        // createIndexStep overwrites its argument, so it gets a copy; passing s itself would
        // derail the loop. Step 0 comes back as -5 and step 4 as -1, while step 5 gives 0, which
        // marks the end and has no index name to look up.
        for (int s = 0; s <= 5; ++s) {
            int step = s;
            c.createIndexStep(step);
            EXPECT_EQ(s - 5, step);
            if (s < 5) {
                EXPECT_NE("", schemaOf(c, indexes[s])) << indexes[s];
            }
        }
        // Column order matters in these composite indexes: this one can serve a search by genre,
        // or by genre and artist, but not a direct search by artist alone.
        EXPECT_EQ("CREATE INDEX GenreArtistAlbumIDIndex ON Files(GenreID,ArtistID,AlbumID)",
                  schemaOf(c, "GenreArtistAlbumIDIndex"));
        EXPECT_EQ("CREATE INDEX ArtistAlbumIDIndex ON Files(ArtistID,AlbumID)", schemaOf(c, "ArtistAlbumIDIndex"));
        // A second setup finds Files and changes nothing.
        c.setupMainDatabase();
        EXPECT_FALSE(c.isTransactionRunning());
        // Per-connection PRAGMAs, read from inside.
        EXPECT_EQ(1, c.queryScalar("PRAGMA foreign_keys"));
        // With automatic checkpoints off, the write-ahead log is not folded back into the database
        // as commits pile up; that is left to explicit checkpoints or the closing of the
        // connection.
        EXPECT_EQ(0, c.queryScalar("PRAGMA wal_autocheckpoint"));
        EXPECT_EQ(1000, c.queryScalar("PRAGMA cache_size"));
        // Counted in pages: 10752 pages of 4096 bytes cap the database at 42 MiB.
        EXPECT_EQ(10752, c.queryScalar("PRAGMA max_page_count"));
        EXPECT_EQ(1048576, c.queryScalar("PRAGMA journal_size_limit"));
        EXPECT_EQ(2, c.queryScalar("PRAGMA temp_store"));
        EXPECT_EQ(100, c.queryScalar("PRAGMA temp.cache_size"));
        EXPECT_EQ("exclusive", c.executeQuery("PRAGMA main.locking_mode").readTextColumn(0));
        EXPECT_EQ("ok", c.executeQuery("PRAGMA integrity_check").readTextColumn(0));
        EXPECT_TRUE(c.executeQuery("PRAGMA foreign_key_check").atEnd());
    }
    // From the file, after the connection has gone.
    EXPECT_EQ("4096\nwal\nUTF-8",
              sqliteCli(path, "PRAGMA page_size; PRAGMA journal_mode; PRAGMA encoding;"));
}

// Begin and commit do not nest: one commit ends the transaction however many begins came before
// it.
TEST(Connection, TransactionsAndCommitFailures)
{
    TempDir dir;
    ProjectSettings settings;
    qrn::media::common::Loggable log("test.Connection");
    Connection c(&log, dir.file("t.sqlite"), "", true, settings, DatabaseCallbacks());
    c.commitTransaction(false);
    c.beginTransaction();
    c.beginTransaction();  // sends nothing: a second BEGIN would fail
    EXPECT_TRUE(c.isTransactionRunning());
    c.commitTransaction(false);
    EXPECT_FALSE(c.isTransactionRunning());
    try {
        // No transaction is open here, so SQLite rejects the COMMIT and the connection reports
        // that as an exception. FAIL returns from the test rather than throwing, so the catch
        // block cannot swallow it.
        c.commitTransaction(true);
        FAIL() << "COMMIT without a transaction succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Commit failed, issued Rollback.", e.what());
    }
    EXPECT_FALSE(c.isTransactionRunning());
    // Without a collation the schema has no COLLATE clause.
    c.setupMainDatabase();
    c.commitTransaction(false);
    EXPECT_EQ(std::string::npos, schemaOf(c, "Files").find("COLLATE"));
    // Must follow the commit, because SQLite refuses a checkpoint while the same connection holds
    // a write transaction.
    c.checkpoint();
    c.checkpoint_CADB();  // cover art off: nothing
    EXPECT_FALSE(c.initCADB());
}

TEST(Connection, CoverArtFiles)
{
    TempDir dir;
    qrn::media::common::Loggable log("test.Connection");
    ProjectSettings off;
    try {
        Connection c(&log, dir.file("xcoverart-sqlite"), off, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("CoverArts from Database not supported", e.what());
    }
    ProjectSettings on(true);
    std::string empty = dir.file("ecoverart-sqlite");
    {
        // SQLite accepts a zero-byte file as an empty database, so the error expected next
        // concerns the missing contents, not a missing file.
        FILE* f = fopen(empty.c_str(), "w");
        fclose(f);
    }
    try {
        Connection c(&log, empty, on, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Database not initialized", e.what());
    }
    {
        // Same file as in the failed attempt; only the last argument differs, and with true the
        // CoverArts table gets created.
        Connection c(&log, empty, on, true);
        EXPECT_TRUE(c.hasTable("CoverArts", "main"));
    }
    // The page size differs from the main database's 4096. It has to be set before WAL mode is
    // entered, as SQLite cannot change it afterwards.
    EXPECT_EQ("8192\nwal", sqliteCli(empty, "PRAGMA page_size; PRAGMA journal_mode;"));

    // A main connection attaches its cover-art file once, even when the
    // path holds quotes; the second call re-applies the PRAGMAs only.
    const std::string odd = dir.file("it's \"odd\"coverart-sqlite");
    // Declared before the connection that receives its address, so it is destroyed after it.
    qrn::common::system::Mutex mutex;
    Connection main(&log, dir.file("m.sqlite"), odd, true, on, DatabaseCallbacks());
    main.setCACheckpointMutex(&mutex);
    // SQLite will not switch a database to WAL inside a transaction, so this one has to end before
    // initCADB.
    main.commitTransaction(false);  // the opening's DatabaseInfo
    EXPECT_TRUE(main.initCADB());
    EXPECT_TRUE(main.initCADB());
    EXPECT_TRUE(main.hasTable("CoverArts", "coverdb"));
    main.checkpoint_CADB();
    // Cache size is kept per attached database, hence the coverdb prefix; without it the main
    // database's value would be read.
    EXPECT_EQ(25, main.queryScalar("PRAGMA coverdb.cache_size"));
    EXPECT_EQ("wal", main.executeQuery("PRAGMA coverdb.journal_mode").readTextColumn(0));
}

}}}
